/*
 * Exercises FileWatcher, which watches a directory tree on a thread of its own and hands each
 * NotifyMessage to the handler given at creation. The fixture's handler forwards messages into a
 * channel, and next_for, drain and expect_next read them back against deadlines, because events
 * arrive from the kernel some time after the change. Tests built on Gate hold the watcher's thread
 * inside its handler so that changes pile up unread. That is how they reach an overflow, reads
 * that end between the two ends of a rename, and new directories whose contents exist before they
 * are first looked into. Notifications are checked by kind, detail and exact paths.
 */
#include "cli/file_watcher.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/channel.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::append;
using support::TempDir;

// Generous: these wait on the kernel and on a thread, and only fail when what is awaited never comes.
constexpr auto DEADLINE = 10s;

// Prints kind and detail as numbers, followed by each path, for failure messages.
std::string show(const Notification& n) {
  std::string paths;
  for (const auto& p : n.paths) paths += " " + p.string();
  return fmt::format("kind {} detail {}:{}", static_cast<int>(n.kind), static_cast<int>(n.detail), paths);
}

class FileWatcherTest : public ::testing::Test {
 protected:
  // The result of send is dropped, so the handler ignores a receiver that has gone away, as
  // happens when SetUp runs a second time. The watch on root() must succeed before any test body
  // runs.
  void SetUp() override {
    auto [tx, rx] = base::channel<NotifyMessage>();
    rx_.emplace(std::move(rx));
    auto watcher =
        FileWatcher::create([tx = std::move(tx)](NotifyMessage m) mutable { (void)tx.send(std::move(m)); });
    ASSERT_TRUE(watcher.has_value()) << watcher.error().message;
    watcher_.emplace(std::move(*watcher));
    ASSERT_TRUE(watcher_->watch(root()).has_value());
  }

  fs::path root() const { return dir_.path; }

  // The next notification that names `path` (others are set aside in `seen_`), or none by the deadline.
  std::optional<Notification> next_for(const fs::path& path) {
    // Each wait lasts 100ms, so the overall deadline is checked often. A disconnected channel ends
    // the search at once; timeouts and messages that are not Notifications are skipped.
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (std::chrono::steady_clock::now() < until) {
      auto got = rx_->recv_timeout(100ms);
      if (std::holds_alternative<base::Disconnected>(got)) return std::nullopt;
      auto* message = std::get_if<NotifyMessage>(&got);
      if (message == nullptr) continue;
      auto* n = std::get_if<Notification>(message);
      if (n == nullptr) continue;
      // A match on any path counts, so a rename notification is found through either of its ends.
      for (const auto& p : n->paths) {
        if (p == path) return *n;
      }
      seen_.push_back(*n);
    }
    return std::nullopt;
  }

  // Everything that arrives within `window`.
  std::vector<Notification> drain(std::chrono::milliseconds window) {
    // Unlike next_for, this waits out the whole window even when nothing comes. Tests use it to
    // let earlier events settle before the step under test, or to show that nothing more arrives.
    std::vector<Notification> got;
    const auto until = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < until) {
      auto m = rx_->recv_timeout(20ms);
      if (auto* message = std::get_if<NotifyMessage>(&m)) {
        if (auto* n = std::get_if<Notification>(message)) got.push_back(*n);
      }
    }
    return got;
  }

  // With no paths given, the notification must name exactly `path`; a rename passes both ends, old
  // first.
  void expect_next(const fs::path& path, ChangeKind kind, ChangeDetail detail,
                   std::vector<fs::path> paths = {}) {
    if (paths.empty()) paths = {path};
    auto n = next_for(path);
    ASSERT_TRUE(n.has_value()) << "nothing for " << path;
    EXPECT_EQ(n->kind, kind) << show(*n);
    EXPECT_EQ(n->detail, detail) << show(*n);
    EXPECT_EQ(n->paths, paths) << show(*n);
  }

  // Members are destroyed in reverse order, so the watcher and its thread go first, then the
  // receiver, and the watched trees are removed last.
  TempDir dir_;
  // A second tree outside the watched one, for moves across its edge.
  TempDir outside_;
  std::optional<base::Receiver<NotifyMessage>> rx_;
  std::optional<FileWatcher> watcher_;
  std::vector<Notification> seen_;
};

// One file's changes arrive in this order: creation, the written data, the close after writing,
// the chmod as metadata, then removal.
TEST_F(FileWatcherTest, ReportsTheLifeOfAFile) {
  const auto f = root() / "a.jsonl";
  append(f, "one\n");
  expect_next(f, ChangeKind::Create, ChangeDetail::File);
  expect_next(f, ChangeKind::Modify, ChangeDetail::Data);
  expect_next(f, ChangeKind::Access, ChangeDetail::CloseWrite);
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  expect_next(f, ChangeKind::Modify, ChangeDetail::Metadata);
  fs::remove(f);
  expect_next(f, ChangeKind::Remove, ChangeDetail::File);
}

TEST_F(FileWatcherTest, WatchesDirectoriesThatExistedBelowTheRoot) {
  fs::create_directories(root() / "a" / "b");
  // A new watcher, so that the tree exists before the watch.
  SetUp();
  const auto f = root() / "a" / "b" / "x.jsonl";
  append(f, "x\n");
  expect_next(f, ChangeKind::Create, ChangeDetail::File);
  expect_next(f, ChangeKind::Modify, ChangeDetail::Data);
}

TEST_F(FileWatcherTest, WatchesDirectoriesCreatedLater) {
  const auto d = root() / "new";
  fs::create_directory(d);
  expect_next(d, ChangeKind::Create, ChangeDetail::Folder);
  const auto f = d / "x.jsonl";
  append(f, "x\n");
  expect_next(f, ChangeKind::Create, ChangeDetail::File);
  expect_next(f, ChangeKind::Modify, ChangeDetail::Data);
}

TEST_F(FileWatcherTest, ReportsFilesMadeInANewDirectoryBeforeItsWatch) {
  // Made as fast as possible after the directory, so that many are in place before the watch is.
  for (int i = 0; i < 20; ++i) {
    // Twenty directories two levels deep, each with a file, are made back to back so that the file
    // usually exists before the watcher has looked into its new directory.
    const auto d = root() / fmt::format("p{}", i) / "deep";
    fs::create_directories(d);
    append(d / "s.jsonl", "x\n");
  }
  for (int i = 0; i < 20; ++i) {
    const auto f = root() / fmt::format("p{}", i) / "deep" / "s.jsonl";
    std::optional<Notification> n;
    // Other events for the same file may come first; only Create ends the wait, and each call gets
    // a fresh deadline.
    do {
      n = next_for(f);
      ASSERT_TRUE(n.has_value()) << "never heard of " << f;
    } while (n->kind != ChangeKind::Create);
  }
  // And they stay watched.
  const auto f = root() / "p7" / "deep" / "s.jsonl";
  // Lets the burst settle so that the Modify expected below can only come from the new append.
  drain(300ms);
  append(f, "y\n");
  expect_next(f, ChangeKind::Modify, ChangeDetail::Data);
}

TEST_F(FileWatcherTest, PairsTheTwoEndsOfARenameInsideTheTree) {
  const auto from = root() / "a.jsonl";
  const auto to = root() / "b.jsonl";
  append(from, "x\n");
  drain(300ms);
  fs::rename(from, to);
  // Inside the tree, the two ends arrive as one Modify with RenameBoth, naming the old path and
  // then the new one.
  expect_next(from, ChangeKind::Modify, ChangeDetail::RenameBoth, {from, to});
  // One notification for the rename, not one per end as well.
  for (const auto& n : drain(300ms)) ADD_FAILURE() << "also " << show(n);
}

TEST_F(FileWatcherTest, ReportsOneEndOfARenameAcrossTheTreesEdge) {
  const auto inside = root() / "a.jsonl";
  const auto away = outside_.path / "a.jsonl";
  append(inside, "x\n");
  drain(300ms);
  fs::rename(inside, away);
  // Only the end inside the tree is reported: RenameFrom when the file leaves and RenameTo when it
  // returns.
  expect_next(inside, ChangeKind::Modify, ChangeDetail::RenameFrom);
  fs::rename(away, inside);
  expect_next(inside, ChangeKind::Modify, ChangeDetail::RenameTo);
}

TEST_F(FileWatcherTest, FollowsADirectoryRenamedInsideTheTree) {
  fs::create_directories(root() / "a" / "sub");
  drain(300ms);
  fs::rename(root() / "a", root() / "b");
  // The watch follows the new name, so a file made under b/sub is reported by its new path.
  expect_next(root() / "a", ChangeKind::Modify, ChangeDetail::RenameBoth, {root() / "a", root() / "b"});
  const auto f = root() / "b" / "sub" / "x.jsonl";
  append(f, "x\n");
  expect_next(f, ChangeKind::Create, ChangeDetail::File);
}

TEST_F(FileWatcherTest, ForgetsADirectoryMovedOutOfTheTree) {
  fs::create_directories(root() / "a");
  drain(300ms);
  fs::rename(root() / "a", outside_.path / "a");
  expect_next(root() / "a", ChangeKind::Modify, ChangeDetail::RenameFrom);
  append(outside_.path / "a" / "x.jsonl", "x\n");
  // Nothing made in the moved-out directory may be reported.
  for (const auto& n : drain(300ms)) ADD_FAILURE() << "heard " << show(n);
}

TEST_F(FileWatcherTest, WatchesADirectoryMovedIntoTheTreeWithoutReportingItsContents) {
  fs::create_directories(outside_.path / "d");
  append(outside_.path / "d" / "old.jsonl", "x\n");
  // Only the rename itself is reported, not old.jsonl, yet the directory is watched, as the later
  // Modify of old.jsonl shows.
  fs::rename(outside_.path / "d", root() / "d");
  expect_next(root() / "d", ChangeKind::Modify, ChangeDetail::RenameTo);
  for (const auto& n : drain(300ms)) ADD_FAILURE() << "heard " << show(n);
  append(root() / "d" / "old.jsonl", "y\n");
  expect_next(root() / "d" / "old.jsonl", ChangeKind::Modify, ChangeDetail::Data);
}

TEST_F(FileWatcherTest, ReportsADeletedDirectoryFromItsParentAndItself) {
  const auto d = root() / "gone";
  fs::create_directories(d);
  drain(300ms);
  // Removing a directory gives two Remove notifications for its path, one Any and one Folder, in
  // either order. Sorting makes the order irrelevant, and the expected vector lists them in enum
  // order.
  fs::remove(d);
  std::vector<ChangeDetail> details;
  for (int i = 0; i < 2; ++i) {
    auto n = next_for(d);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->kind, ChangeKind::Remove) << show(*n);
    details.push_back(n->detail);
  }
  std::sort(details.begin(), details.end());
  EXPECT_EQ(details, (std::vector<ChangeDetail>{ChangeDetail::Any, ChangeDetail::Folder}));
}

// Holds the watcher's thread in its handler until opened, so that changes pile up in the kernel meanwhile.
struct Gate {
  // Guards both flags. The waits use predicates, so a notify that comes before its wait is not
  // lost.
  std::mutex mutex;
  std::condition_variable opened_cv, entered_cv;
  bool opened = false;
  bool entered = false;

  // Runs on the watcher's thread for each message: it marks the thread as entered, then blocks
  // until open(), so the first message holds the thread for as long as the test wants.
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    entered_cv.notify_all();
    opened_cv.wait(lock, [&] { return opened; });
  }
  // Until the thread is held in the handler, all it read handed on.
  bool wait_entered() {
    std::unique_lock lock(mutex);
    // Returns false if the thread has not arrived within DEADLINE.
    return entered_cv.wait_for(lock, DEADLINE, [&] { return entered; });
  }
  // The gate stays open from then on, so later messages pass without waiting.
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    opened_cv.notify_all();
  }
};

// The handler keeps a reference to gate, so the gate must outlive the returned watcher; each test
// declares its gate first. EXPECT is used because ASSERT cannot appear in a function that returns
// a value.
FileWatcher gated_watcher(Gate& gate, base::Sender<NotifyMessage> tx, const fs::path& root) {
  auto watcher = FileWatcher::create([&gate, tx = std::move(tx)](NotifyMessage m) mutable {
    gate.pass();
    (void)tx.send(std::move(m));
  });
  EXPECT_TRUE(watcher.has_value());
  EXPECT_TRUE(watcher->watch(root).has_value());
  return std::move(*watcher);
}

// Twenty thousand chmods while the thread is held overflow the kernel's queue, and i % 4 < 2 gives
// each file 0600 and 0644 in turn, so every chmod changes a mode. The loss must come out as one
// Other notification with no paths. The directory made during the lost stretch must still be
// watched, as the later file in it proves.
TEST(FileWatcher, ReportsLostNotificationsAsOtherAndStillWatchesWhatWasMadeMeanwhile) {
  TempDir dir;
  Gate gate;
  auto [tx, rx] = base::channel<NotifyMessage>();
  auto watcher = gated_watcher(gate, std::move(tx), dir.path);
  const auto a = dir.path / "a";
  const auto b = dir.path / "b";
  append(a, "");
  append(b, "");
  // Alternating files, since the kernel merges a repeat of the event just before it.
  for (int i = 0; i < 20000; ++i) ::chmod((i % 2 ? a : b).c_str(), (i % 4 < 2) ? 0600 : 0644);
  // Its creation is lost with the rest; it is watched all the same.
  const auto late = dir.path / "late";
  fs::create_directory(late);
  gate.open();
  bool overflow = false;
  const auto until = std::chrono::steady_clock::now() + DEADLINE;
  while (!overflow && std::chrono::steady_clock::now() < until) {
    auto got = rx.recv_timeout(100ms);
    if (auto* m = std::get_if<NotifyMessage>(&got)) {
      if (auto* n = std::get_if<Notification>(m); n && n->kind == ChangeKind::Other) {
        overflow = true;
        EXPECT_TRUE(n->paths.empty());
      }
    }
  }
  EXPECT_TRUE(overflow);
  append(late / "x.jsonl", "x\n");
  bool heard = false;
  // The second wait gets a full DEADLINE of its own beyond the first.
  while (!heard && std::chrono::steady_clock::now() < until + DEADLINE) {
    auto got = rx.recv_timeout(100ms);
    if (auto* m = std::get_if<NotifyMessage>(&got)) {
      if (auto* n = std::get_if<Notification>(m)) heard = n->paths == std::vector<fs::path>{late / "x.jsonl"};
    }
  }
  EXPECT_TRUE(heard);
}

// With the thread held after a single event, 3000 renames pile up, so reads of the backlog end
// between the two ends of some renames. Every rename must still come out as exactly one
// RenameBoth, with no end reported alone.
TEST(FileWatcher, PairsTheEndsOfEveryRenameWhenAReadEndsBetweenThem) {
  TempDir dir;
  const auto first = dir.path / "first";
  const auto odd = dir.path / "c";
  const auto a = dir.path / "a.jsonl";
  const auto b = dir.path / "b.jsonl";
  for (const auto& f : {first, odd, a}) append(f, "");
  Gate gate;
  auto [tx, rx] = base::channel<NotifyMessage>();
  auto watcher = gated_watcher(gate, std::move(tx), dir.path);
  // One change, read alone, holds the thread while the rest piles up in the kernel.
  ASSERT_EQ(::chmod(first.c_str(), 0600), 0);
  // Makes sure the first read held only the chmod of first before the rest is made.
  ASSERT_TRUE(gate.wait_entered());
  // Every event below takes 32 bytes, so a full read holds 2048 of them; one before the renames puts the
  // end of each full read between the two ends of a rename.
  ASSERT_EQ(::chmod(odd.c_str(), 0600), 0);
  constexpr int RENAMES = 3000;
  // Moves a.jsonl to b.jsonl and back again, over and over, so each rename finds the file under
  // the other name.
  for (int i = 0; i < RENAMES; ++i) fs::rename(i % 2 ? b : a, i % 2 ? a : b);
  gate.open();
  int both = 0;
  std::vector<std::string> alone;
  const auto until = std::chrono::steady_clock::now() + DEADLINE;
  while (both < RENAMES && std::chrono::steady_clock::now() < until) {
    auto got = rx.recv_timeout(100ms);
    auto* m = std::get_if<NotifyMessage>(&got);
    auto* n = m ? std::get_if<Notification>(m) : nullptr;
    if (n == nullptr) continue;
    if (n->detail == ChangeDetail::RenameBoth) ++both;
    if (n->detail == ChangeDetail::RenameFrom || n->detail == ChangeDetail::RenameTo)
      alone.push_back(show(*n));
  }
  EXPECT_EQ(both, RENAMES);
  EXPECT_EQ(alone, std::vector<std::string>{});
}

// A link back to the root inside a new directory must not be followed when that directory is first
// looked into, or the tree would be reported again under n/up. The file last, made after the link,
// marks the point where all earlier events have been handed on.
TEST(FileWatcher, DoesNotReportTheTreeAgainThroughALinkInANewDirectory) {
  TempDir dir;
  append(dir.path / "old.jsonl", "x\n");
  Gate gate;
  auto [tx, rx] = base::channel<NotifyMessage>();
  auto watcher = gated_watcher(gate, std::move(tx), dir.path);
  append(dir.path / "first", "");  // holds the thread in the handler
  // So both are in place when the new directory is first looked into.
  fs::create_directory(dir.path / "n");
  fs::create_directory_symlink(dir.path, dir.path / "n" / "up");
  append(dir.path / "last", "");
  gate.open();
  bool last_seen = false;
  const auto until = std::chrono::steady_clock::now() + DEADLINE;
  while (!last_seen && std::chrono::steady_clock::now() < until) {
    auto got = rx.recv_timeout(100ms);
    auto* m = std::get_if<NotifyMessage>(&got);
    if (m == nullptr) continue;
    auto* n = std::get_if<Notification>(m);
    if (n == nullptr) continue;
    for (const auto& p : n->paths) {
      EXPECT_NE(p.parent_path(), dir.path / "n" / "up") << show(*n);
      last_seen |= p == dir.path / "last";
    }
  }
  EXPECT_TRUE(last_seen);
}

TEST(FileWatcher, FailsToWatchAMissingPathWithTheSystemsReason) {
  TempDir dir;
  auto watcher = FileWatcher::create([](NotifyMessage) {});
  ASSERT_TRUE(watcher.has_value());
  const auto missing = dir.path / "missing";
  auto result = watcher->watch(missing);
  ASSERT_FALSE(result.has_value());
  // The error names the path, then the system's text with its errno number.
  EXPECT_EQ(result.error().message,
            fmt::format("cannot watch {}: No such file or directory (os error 2)", missing.string()));
}

#ifndef ORVIK_UNDER_ASAN
// A watcher whose thread cannot be started fails as any thread of the program does.
TEST(FileWatcher, FailsWithTheSystemsTextWhenItsThreadCannotStart) {
  // In a child process that has no room for new threads, watchers are created until one fails, and
  // the failure must carry the spawn error. If 64 watchers all start, the lambda returns false and
  // the test fails.
  EXPECT_TRUE(support::in_child_without_room_for_threads([] {
    std::vector<FileWatcher> started;
    for (int i = 0; i < 64; ++i) {
      auto watcher = FileWatcher::create([](NotifyMessage) {});
      if (!watcher)
        return watcher.error().message == "failed to spawn thread: Resource temporarily unavailable (os error 11)";
      started.push_back(std::move(*watcher));
    }
    return false;
  }));
}
#endif

// The handler holds the only sender. Destroying the watcher must end its thread and destroy the
// handler, so the receiver sees Disconnected rather than a timeout.
TEST(FileWatcher, DroppingItEndsItsThreadAndReleasesTheHandler) {
  TempDir dir;
  auto [tx, rx] = base::channel<NotifyMessage>();
  {
    auto watcher =
        FileWatcher::create([tx = std::move(tx)](NotifyMessage m) mutable { (void)tx.send(std::move(m)); });
    ASSERT_TRUE(watcher.has_value());
    ASSERT_TRUE(watcher->watch(dir.path).has_value());
  }
  EXPECT_TRUE(std::holds_alternative<base::Disconnected>(rx.recv_timeout(DEADLINE)));
}

}  // namespace
}  // namespace orvik::cli
