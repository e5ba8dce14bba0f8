// The watcher on a machine that works against it: too little memory, lost notifications, a folder it may
// not read. Each runs watch_sessions in a child process of its own.
#include <linux/capability.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/watcher.hpp"
#include "records.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "watcher_child.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::append;
using testing::ChildWatcher;
using testing::line;
using testing::unparseable;
using Texts = std::vector<std::string>;

using Home = support::AgentHome;

TEST(WatcherWithLittleMemory, SkipsLinesItCannotHoldAndFollowsTheRest) {
#ifdef ORVIK_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
  // What the watcher may take beyond what it has at start: enough for its threads and the most of a line it
  // holds, not for the long line below.
  constexpr std::size_t HEADROOM = 96u << 20;
  Home home;
  ChildWatcher child(home.dir.path, []() -> std::optional<std::string> {
    ::mallopt(M_ARENA_MAX, 1);  // one heap for every thread, not an address-space reservation for each
    if (!support::limit_address_space_growth(HEADROOM)) return std::nullopt;
    return "limited";
  });
  ASSERT_TRUE(child.ready()) << child.err();
  const auto other = home.projects / "other.jsonl";

  // A preallocated or crash-damaged log: 4 GiB of NULs and no line feed, sparse on disk.
  {
    const int fd = ::open((home.projects / "x.jsonl").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
    ::close(fd);
  }
  append(other, line("beside the NULs"));
  EXPECT_EQ(child.texts(1, 60s), Texts{"beside the NULs"});
  std::string expected = unparseable(std::string(64, '\0'));
  EXPECT_EQ(child.err(1), expected);

  // A line of text longer than the memory left.
  const auto y = home.projects / "y.jsonl";
  const std::string long_line = line(std::string(HEADROOM + (32u << 20), 'h'));
  append(y, long_line + line("after the long one"));
  EXPECT_EQ(child.texts(1, 60s), Texts{"after the long one"});
  expected += fmt::format("skipping a line of {} bytes in {}: it does not fit in memory\n", long_line.size(),
                          y.string());
  EXPECT_EQ(child.err(2), expected);

  append(other, line("still followed"));
  EXPECT_EQ(child.texts(1), Texts{"still followed"});
  EXPECT_EQ(child.quiet(), Texts{});
  EXPECT_EQ(child.err(), expected);
  EXPECT_EQ(child.status(), -1) << "the watcher ended";
#endif
}

TEST(WatcherAfterLostNotifications, ReadsEveryLogChangedMeanwhileOnceAndGoesOn) {
  long queue = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  if (queue <= 0 || queue > (1 << 20))
    GTEST_SKIP() << "fs.inotify.max_queued_events is " << queue << ": no queue a test can overflow";
  Home home;
  const auto folder = home.projects / "p";
  fs::create_directories(folder);
  append(folder / "old.jsonl", line("before start"));  // unchanged since start: never read
  append(folder / "a", "");
  append(folder / "b", "");
  const auto known = folder / "known.jsonl";
  // The queue's length is the machine's (no namespace has one of its own), so the watcher is stopped while
  // more changes are made than the queue holds.
  // Older than the watcher's start by the clock that files are stamped with.
  std::this_thread::sleep_for(50ms);
  ChildWatcher child(home.dir.path, [] { return std::string("stopped"); });
  ASSERT_TRUE(child.ready()) << child.err();
  append(known, line("k1"));
  EXPECT_EQ(child.texts(1), Texts{"k1"});

  child.stop();
  // More changes than the queue holds, alternating, since the kernel merges a repeat of the one before.
  for (long i = 0; i < 2 * queue + 100; ++i)
    ::chmod((folder / (i % 2 ? "a" : "b")).c_str(), (i % 4 < 2) ? 0600 : 0644);
  // At the end of the burst, when nothing more fits in the queue: a line in a known log, and a log in a
  // folder whose creation is lost as well.
  append(known, line("k2"));
  fs::create_directories(home.projects / "new");
  append(home.projects / "new" / "n.jsonl", line("n1"));
  child.resume();

  auto got = child.texts(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Texts{"k2", "n1"}));
  const std::string lost = "notify error: some notifications were lost; "
                           "every log changed meanwhile is read from where it was left\n";
  EXPECT_EQ(child.err(1), lost);
  // And on from there, the new folder watched as well.
  append(known, line("k3"));
  EXPECT_EQ(child.texts(1), Texts{"k3"});
  append(home.projects / "new" / "n.jsonl", line("n2"));
  EXPECT_EQ(child.texts(1), Texts{"n2"});
  EXPECT_EQ(child.quiet(), Texts{});
  EXPECT_EQ(child.err(), lost);
}

// Takes away root's bypass of file permissions from this process; nothing to take from another user.
bool drop_permission_bypass() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const auto bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(WatcherWithoutPermission, FollowsAFolderOnceItIsMadeReadableAndSaysSoOnce) {
  Home home;
  const auto locked = home.projects / "locked";
  fs::create_directories(locked);
  append(locked / "s.jsonl", line("written while locked"));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // Readable again at the end, whatever happens, so that the folder can be removed.
  struct Unlock {
    fs::path path;
    ~Unlock() { ::chmod(path.c_str(), 0755); }
  } unlock{locked};
  ChildWatcher child(home.dir.path, [&locked]() -> std::optional<std::string> {
    if (!drop_permission_bypass()) {
      std::fputs("cannot give up root's bypass of file permissions\n", stderr);
      return std::nullopt;
    }
    if (::access(locked.c_str(), R_OK) == 0) {
      std::fputs("a folder of mode 000 is still readable\n", stderr);
      return std::nullopt;
    }
    return "bypass dropped";
  });
  const bool ready = child.ready();
  if (!ready && child.status() == ChildWatcher::SKIPPED) GTEST_SKIP() << child.err();
  ASSERT_TRUE(ready) << child.err();
  const std::string denied =
      fmt::format("notify error: cannot watch {}: Permission denied (os error 13)\n", locked.string());
  EXPECT_EQ(child.err(1), denied);

  // Changed, and still not readable: tried again, not said again.
  ASSERT_EQ(::chmod(locked.c_str(), 0100), 0);
  append(home.projects / "other.jsonl", line("meanwhile"));
  EXPECT_EQ(child.texts(1), Texts{"meanwhile"});

  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  append(locked / "s.jsonl", line("after"));
  EXPECT_EQ(child.texts(2), (Texts{"written while locked", "after"}));
  EXPECT_EQ(child.quiet(), Texts{});
  EXPECT_EQ(child.err(), denied);
}

}  // namespace
}  // namespace orvik::cli
