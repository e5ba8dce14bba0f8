/*
 * Tests watch_sessions, which follows the session logs under HOME's .claude/projects and
 * .claude/sessions trees. It sends their records over a channel as SessionEvents, with Heartbeats
 * between them, and writes its notices to stderr. WatchSessionsTest runs it on a thread of its own
 * with HOME pointed at a temporary tree and stderr captured. start returns at the first Heartbeat,
 * and stop drops the receiver and waits a bounded time for the thread to end. TailFileTest calls
 * tail_file directly and reads the Offsets entry it leaves after each call. Tests that need a low
 * inotify watch limit or a user without a password entry run in child processes.
 */
#include "cli/watcher.hpp"

#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records.hpp"
#include "session_log/parse_line.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "watcher_child.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Receiver;
using session_log::SessionEvent;
using support::append;
using testing::line;
using testing::record;
using support::StderrCapture;
using support::TempDir;
using testing::unparseable;

// Generous: only what never comes runs into it.
constexpr auto DEADLINE = 10s;

// Only User events carry a text these tests compare. Every other kind gives nullopt, which the
// callers show as "?".
std::optional<std::string> user_text(const SessionEvent& e) {
  if (auto* u = std::get_if<session_log::User>(&e.kind)) return u->text;
  return std::nullopt;
}

// HOME pointed at a temporary folder with ~/.claude/projects and ~/.claude/sessions, stderr captured, and
// watch_sessions on a thread of its own over a real channel.
class WatchSessionsTest : public ::testing::Test {
 protected:
  // Stopping here ends the watcher thread, or detaches it, before the fixture's fields that the
  // thread uses are destroyed.
  void TearDown() override { stop(); }

  fs::path claude() const { return home_.claude; }
  fs::path projects() const { return home_.projects; }
  fs::path sessions() const { return home_.sessions; }

  void start() {
    // The sender is moved into the thread and is the only one, so the channel is disconnected once
    // watch_sessions returns.
    auto [tx, rx] = base::channel<SessionEvent>();
    rx_.emplace(std::move(rx));
    // done_ is set under mutex_ and signalled so that stop can wait with a deadline. A bare join
    // could hang the whole test run.
    thread_ = std::thread([this, tx = std::move(tx)]() mutable {
      watch_sessions(std::move(tx));
      std::lock_guard lock(mutex_);
      done_ = true;
      done_cv_.notify_all();
    });
    // The watches are in place once the first pass has ended.
    next_heartbeat();
  }

  // Drops the receiving end; true when the thread then ended in time.
  bool stop() {
    // A watcher that was never started, or has already been stopped, leaves nothing to wait for.
    if (!thread_.joinable()) return true;
    // Dropping the receiver is the only way to end the watcher: its next send fails and it
    // returns.
    rx_.reset();
    std::unique_lock lock(mutex_);
    const bool ended = done_cv_.wait_for(lock, DEADLINE, [&] { return done_; });
    lock.unlock();
    if (ended) {
      thread_.join();
    } else {
      // A thread that did not end in time is detached rather than joined. stop then returns false,
      // so the test fails instead of hanging.
      thread_.detach();
    }
    return ended;
  }

  // A time-out and a disconnected channel both give nullopt.
  std::optional<SessionEvent> next(std::chrono::nanoseconds within = DEADLINE) {
    auto got = rx_->recv_timeout(within);
    if (auto* e = std::get_if<SessionEvent>(&got)) return std::move(*e);
    return std::nullopt;
  }

  void next_heartbeat() {
    for (;;) {
      auto e = next();
      ASSERT_TRUE(e.has_value()) << "no Heartbeat";
      if (session_log::is_heartbeat(*e)) return;
      // Events that come before the first Heartbeat are kept in unexpected_ rather than lost.
      unexpected_.push_back(user_text(*e).value_or("?"));
    }
  }

  // The texts of the next `count` events that are not Heartbeats.
  std::vector<std::string> texts(std::size_t count) {
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    // The loop polls in 100 ms steps until `count` texts have come or DEADLINE passes. Fewer texts
    // are returned on time-out, so EXPECT_EQ shows what did arrive.
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      if (auto e = next(100ms); e && !session_log::is_heartbeat(*e))
        got.push_back(user_text(*e).value_or("?"));
    }
    return got;
  }

  // The texts of everything but Heartbeats that arrives within `window`.
  std::vector<std::string> quiet(std::chrono::milliseconds window = 600ms) {
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < until) {
      // Short 20 ms steps keep the end of the window close to `window`.
      if (auto e = next(20ms); e && !session_log::is_heartbeat(*e))
        got.push_back(user_text(*e).value_or("?"));
    }
    return got;
  }

  // What stderr holds once it holds `lines` lines, or by the deadline.
  std::string stderr_lines(std::size_t lines) {
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    std::string text = stderr_.text();
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines &&
           std::chrono::steady_clock::now() < until) {
      // Events that arrive meanwhile are dropped. The call also serves as the 20 ms pause between
      // reads of stderr.
      next(20ms);
      text = stderr_.text();
    }
    return text;
  }

  using Texts = std::vector<std::string>;

  StderrCapture stderr_;
  support::AgentHome home_;
  // The initialiser reads home_, so home_ must stay declared before home_env_.
  support::EnvVar home_env_{"HOME", home_.dir.path.string()};
  std::optional<Receiver<SessionEvent>> rx_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  // done_ is guarded by mutex_ and set only by the watcher thread.
  bool done_ = false;
  Texts unexpected_;
};

// A log present at start is not read until it changes. Then it is read from offset 0, so the two
// earlier lines come before "three".
TEST_F(WatchSessionsTest, ReadsALogThatExistedAtStartFromItsBeginningAtItsFirstChange) {
  fs::create_directories(projects() / "p");
  const auto log = projects() / "p" / "s.jsonl";
  append(log, line("one") + line("two"));
  start();
  EXPECT_EQ(quiet(), Texts{});
  append(log, line("three"));
  EXPECT_EQ(texts(3), (Texts{"one", "two", "three"}));
  EXPECT_EQ(quiet(), Texts{});
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(WatchSessionsTest, SendsTheEventsOfOneWriteInOrderThenOneHeartbeat) {
  // The empty file makes the log exist at start, so the write below is a change to a known file.
  const auto log = sessions() / "s.jsonl";
  append(log, "");
  start();
  append(log, line("a") + line("b"));
  EXPECT_EQ(texts(2), (Texts{"a", "b"}));
  auto after = next();
  ASSERT_TRUE(after.has_value());
  // The two texts of one append are followed by exactly one Heartbeat, before any other event.
  EXPECT_TRUE(session_log::is_heartbeat(*after));
}

TEST_F(WatchSessionsTest, PassesOverBlankLinesAndLineEndsSilently) {
  const auto log = projects() / "s.jsonl";
  start();
  // The summary record yields no events. Blank lines, "\r", tabs and spaces around a record are
  // trimmed, and none of them is reported.
  append(log, "\n   \n" + std::string(R"({"type":"summary","summary":"no events"})") + "\n" + record("a") +
                  "\r\n\t\r\n" + " " + record("b") + " \n");
  EXPECT_EQ(texts(2), (Texts{"a", "b"}));
  EXPECT_EQ(quiet(), Texts{});
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(WatchSessionsTest, ReadsOnlyFilesWithTheLogExtension) {
  start();
  // The match is case-sensitive and needs ".jsonl" as the final extension of a non-empty stem, so
  // none of these five is read.
  for (const char* name : {"x.JSONL", "x.json", "x.jsonl.bak", ".jsonl", "jsonl"})
    append(projects() / name, line(name));
  append(projects() / "x.y.jsonl", line("x.y.jsonl"));
  append(projects() / "x.jsonl", line("x.jsonl"));
  EXPECT_EQ(texts(2), (Texts{"x.y.jsonl", "x.jsonl"}));
  EXPECT_EQ(quiet(), Texts{});
  EXPECT_EQ(stderr_.text(), "");
}

// "..jsonl" counts, because its stem is ".". ".jsonl" is a hidden name with no extension, a path
// whose last component is ".." has no extension, and a byte after "jsonl" spoils the match.
TEST(IsLogPath, TakesTheExtensionOfTheLastComponent) {
  const struct {
    const char* path;
    bool is_log;
  } cases[] = {
      {"/h/x.jsonl", true},     {"/h/x.y.jsonl", true},  {"x.jsonl", true},         {"/h/..jsonl", true},
      {"/h/x.JSONL", false},    {"/h/x.json", false},    {"/h/x.jsonl.bak", false}, {"/h/.jsonl", false},
      {"/h/jsonl", false},      {"/h/x.jsonl/y", false}, {"/h/x.jsonl\xff", false}, {"/h/x.", false},
      {"/h/a.jsonl/..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_log_path(c.path), c.is_log) << c.path;
}

TEST_F(WatchSessionsTest, ReportsADirectoryNamedLikeALog) {
  start();
  fs::create_directory(projects() / "d.jsonl");
  // A directory with a log's name is reported as a parse error with the system's EISDIR text.
  EXPECT_EQ(stderr_lines(1), fmt::format("parse error for {}: Is a directory (os error 21)\n",
                                         (projects() / "d.jsonl").string()));
}

// A Unix socket bound at `path`; the name stays after the socket is closed.
void make_socket(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less than, so the zeroed sun_path keeps a terminating NUL after the copy.
  ASSERT_LT(path.native().size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // bind creates the socket's name in the file system. The name is what the watcher sees.
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// Each kind adds one "not a regular file" line, and the existing log is still followed after it.
// The final stop() must succeed, which shows that no open or read left the thread blocked.
TEST_F(WatchSessionsTest, NeverReadsNorWaitsOnAPathNamedLikeALogThatIsNotARegularFile) {
  const auto log = projects() / "s.jsonl";
  append(log, "");
  start();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      // Opened for reading the usual way, a FIFO without a writer blocks for good.
      {"fifo.jsonl", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      // Endless: the whole of it would never fit in memory.
      {"zero.jsonl", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"random.jsonl", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }},
      {"null.jsonl", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
      {"socket.jsonl", make_socket},
  };
  std::string expected;
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = projects() / c.name;
    c.make(path);
    expected += fmt::format("parse error for {}: not a regular file\n", path.string());
    // stderr_lines waits for the n-th line, and the text so far must match all n reports in order.
    EXPECT_EQ(stderr_lines(++n), expected);
    // The other logs are still followed.
    const std::string word = fmt::format("after {}", c.name);
    append(log, line(word));
    EXPECT_EQ(texts(1), Texts{word});
  }
  EXPECT_EQ(quiet(), Texts{});
  EXPECT_EQ(stderr_.text(), expected);
  EXPECT_TRUE(stop());
}

TEST_F(WatchSessionsTest, ShowsAPathThatIsNotTextSafely) {
  start();
  fs::create_directory(projects() / "\xff\x1b[2J.jsonl");
  // The 0xFF byte is shown as U+FFFD and ESC as U+238B, so no raw control sequence reaches the
  // terminal.
  EXPECT_EQ(stderr_lines(1),
            fmt::format("parse error for {}/\uFFFD\u238B[2J.jsonl: Is a directory (os error 21)\n",
                        projects().string()));
  // The rules of the drawn cells: a bidirectional override would turn the rest of the line around.
  fs::create_directory(projects() / "evil\u202egol.jsonl");
  // The right-to-left override U+202E is also replaced by U+FFFD, and the first report is
  // unchanged.
  EXPECT_EQ(stderr_lines(2),
            fmt::format("parse error for {0}/\uFFFD\u238B[2J.jsonl: Is a directory (os error 21)\n"
                        "parse error for {0}/evil\uFFFDgol.jsonl: Is a directory (os error 21)\n",
                        projects().string()));
}

TEST_F(WatchSessionsTest, ReadsARenamedLogFromItsBeginningAndReportsItsOldName) {
  const auto old_path = projects() / "a.jsonl";
  const auto new_path = projects() / "b.jsonl";
  start();
  append(old_path, line("one") + line("two"));
  EXPECT_EQ(texts(2), (Texts{"one", "two"}));
  EXPECT_EQ(quiet(), Texts{});
  // After the rename the new name is a log never read, so it is read from 0 and "one" and "two"
  // come again. The old name fails to open, which gives a single ENOENT report.
  fs::rename(old_path, new_path);
  EXPECT_EQ(texts(2), (Texts{"one", "two"}));
  EXPECT_EQ(quiet(), Texts{});
  EXPECT_EQ(stderr_.text(),
            fmt::format("parse error for {}: No such file or directory (os error 2)\n", old_path.string()));
}

// Every line here has the same length L. The offset stays at 3L after truncation; writing "4", "5"
// and "6" brings the file back to 3L, and nothing is read. "7" takes it to 4L, and only the bytes
// from 3L on are read.
TEST_F(WatchSessionsTest, KeepsTheOffsetOfATruncatedLog) {
  const auto log = projects() / "s.jsonl";
  start();
  append(log, line("1") + line("2") + line("3"));
  EXPECT_EQ(texts(3), (Texts{"1", "2", "3"}));
  fs::resize_file(log, 0);
  append(log, line("4"));
  EXPECT_EQ(quiet(), Texts{});
  append(log, line("5") + line("6"));  // back to the old length: still nothing new
  EXPECT_EQ(quiet(), Texts{});
  append(log, line("7"));
  EXPECT_EQ(texts(1), Texts{"7"});
  EXPECT_EQ(quiet(), Texts{});
}

TEST_F(WatchSessionsTest, SendsOneHeartbeatPerCreateOrModifyAndNoneForOtherKinds) {
  const auto log = projects() / "s.jsonl";
  append(log, "");
  append(projects() / "other", "");
  start();
  constexpr int WRITES = 100;
  const auto began = std::chrono::steady_clock::now();
  // Each append is a Modify and a close after writing (Access); the latter must add nothing.
  for (int i = 0; i < WRITES; ++i) append(log, line(std::to_string(i)));
  fs::remove(projects() / "other");  // and a Remove, which must add nothing either
  int heartbeats = 0, texts_seen = 0;
  const auto until = std::chrono::steady_clock::now() + DEADLINE;
  while (texts_seen < WRITES && std::chrono::steady_clock::now() < until) {
    // Each event counts as a Heartbeat or as a text.
    if (auto e = next(100ms)) (session_log::is_heartbeat(*e) ? heartbeats : texts_seen)++;
  }
  ASSERT_EQ(texts_seen, WRITES);
  // The extra 500 ms collects any Heartbeats that follow the last text.
  const auto settle_until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < settle_until) {
    if (auto e = next(20ms)) (session_log::is_heartbeat(*e) ? heartbeats : texts_seen)++;
  }
  const auto elapsed = std::chrono::steady_clock::now() - began;
  // At most one time-out per RECV_TIMEOUT of the window, and one for the window's ends.
  const int timeouts = static_cast<int>(elapsed / RECV_TIMEOUT) + 2;
  EXPECT_GE(heartbeats, WRITES);
  EXPECT_LE(heartbeats, WRITES + timeouts);
  EXPECT_EQ(texts_seen, WRITES);
}

TEST_F(WatchSessionsTest, SendsAHeartbeatEveryTimeOutWhenIdleAndNothingForTreesMadeLater) {
  // The .claude tree is gone before start, so the watcher has nothing to watch. The projects tree
  // made afterwards is never seen, and "unseen" must not arrive.
  fs::remove_all(claude());
  start();
  fs::create_directories(projects());
  append(projects() / "s.jsonl", line("unseen"));
  int heartbeats = 0;
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < 2s) {
    if (auto e = next(50ms)) {
      // Only Heartbeats may arrive, since the log written above is outside anything watched.
      EXPECT_TRUE(session_log::is_heartbeat(*e));
      ++heartbeats;
    }
  }
  // About ten; the bounds only tell a steady pace from none at all and from a busy loop.
  EXPECT_GE(heartbeats, 3);
  EXPECT_LE(heartbeats, 15);
}

TEST_F(WatchSessionsTest, SaysOnceThatAWatchedFolderWentAndFollowsItOnceItIsBack) {
  fs::create_directories(projects() / "p");
  append(projects() / "p" / "s.jsonl", "");
  start();
  append(projects() / "p" / "s.jsonl", line("one"));
  EXPECT_EQ(texts(1), Texts{"one"});
  const std::string gone =
      fmt::format("notify error: {} was removed; it is watched again once it is back\n", projects().string());
  // Removed; then made again with a log in it at once, before it can be watched again.
  fs::remove_all(projects());
  // The removal is reported once, as a single notice, even though the folder's subtree went with
  // it.
  EXPECT_EQ(stderr_lines(1), gone);
  fs::create_directories(projects() / "q");
  append(projects() / "q" / "t.jsonl", line("two"));
  // The folder is made again and written at once, and the log in it is still read from its start.
  EXPECT_EQ(texts(1), Texts{"two"});
  append(projects() / "q" / "t.jsonl", line("three"));
  EXPECT_EQ(texts(1), Texts{"three"});
  // Every notification of the log handled, before it goes.
  EXPECT_EQ(quiet(), Texts{});
  // Moved away: gone as well, and not followed where it went.
  fs::rename(projects(), claude() / "elsewhere");
  // Moving the folder away counts as a second removal, and its new place is not followed.
  EXPECT_EQ(stderr_lines(2), gone + gone);
  append(claude() / "elsewhere" / "q" / "t.jsonl", line("moved away"));
  fs::create_directories(projects());
  append(projects() / "u.jsonl", line("four"));
  EXPECT_EQ(texts(1), Texts{"four"});
  // The other tree was followed all along.
  append(sessions() / "s.jsonl", line("five"));
  EXPECT_EQ(texts(1), Texts{"five"});
  EXPECT_EQ(quiet(), Texts{});
  EXPECT_EQ(stderr_.text(), gone + gone);
}

TEST_F(WatchSessionsTest, EndsAtTheHeartbeatAfterTheReceiverIsDropped) {
  start();
  // Dropping the receiver must end the thread within DEADLINE, with no notice on stderr.
  EXPECT_TRUE(stop());
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(WatchSessionsTest, ReportsALineThatIsNotUtf8OnceAndSendsNothingTwice) {
  const auto log = projects() / "s.jsonl";
  start();
  // The middle line has an 0xFF byte. It is reported once and passed over, and the offset moves
  // past it.
  append(log, line("1") + "{\"type\":\"user\xff\"}\n" + line("2"));
  EXPECT_EQ(texts(2), (Texts{"1", "2"}));
  append(log, line("3"));
  // Later reads start after the last line handled, so "1" and "2" are not sent a second time.
  EXPECT_EQ(texts(1), Texts{"3"});
  append(log, line("4"));
  EXPECT_EQ(texts(1), Texts{"4"});
  EXPECT_EQ(quiet(), Texts{});
  EXPECT_EQ(stderr_.text(),
            fmt::format("parse error for {}: stream did not contain valid UTF-8\n", log.string()));
}

TEST_F(WatchSessionsTest, ReadsARecordAppendedInTwoWritesOnceAndSilently) {
  const auto log = projects() / "s.jsonl";
  start();
  const std::string whole = line("split");
  // The first 40 bytes end inside the record. Nothing is sent and nothing is reported until the
  // rest arrives.
  append(log, whole.substr(0, 40));
  EXPECT_EQ(quiet(), Texts{});
  append(log, whole.substr(40));
  EXPECT_EQ(texts(1), Texts{"split"});
  EXPECT_EQ(quiet(), Texts{});
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(WatchSessionsTest, ReportsAnUnparseableLineOnceAndGoesOn) {
  const auto log = projects() / "s.jsonl";
  start();
  append(log, "not a record\n" + line("after"));
  EXPECT_EQ(texts(1), Texts{"after"});
  append(log, line("later"));
  EXPECT_EQ(texts(1), Texts{"later"});
  // The expected text is built from parse_line's own error, so this test follows the parser's
  // wording.
  const auto error = session_log::parse_line("not a record");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(stderr_.text(),
            fmt::format("skipping unparseable line: {}\n", session_log::display_parse_error(error.error())));
}

// What identifies an event apart from its random ids.
std::string signature(const SessionEvent& e) {
  // The overloads cover the kinds these logs produce. std::visit does not compile if an
  // alternative of e.kind has no overload.
  struct {
    std::string operator()(const session_log::ToolUse& t) const {
      return "tool use " + t.tool_use_id + " " + t.name;
    }
    std::string operator()(const session_log::ToolResult& t) const { return "tool result " + t.tool_use_id; }
    std::string operator()(const session_log::Assistant& a) const { return "assistant " + a.text; }
    std::string operator()(const session_log::User& u) const { return "user " + u.text; }
    std::string operator()(const session_log::Thinking& t) const { return "thinking " + t.thinking; }
    std::string operator()(const session_log::Heartbeat&) const { return "heartbeat"; }
  } show;
  return std::visit(show, e.kind);
}

TEST_F(WatchSessionsTest, FollowsTheRealLogsWrittenInPiecesAsParseLineReadsThem) {
  // The test needs a folder of recorded logs and is skipped without one.
  if (!fs::exists(support::real_logs_dir())) GTEST_SKIP() << "no real logs at " << support::real_logs_dir();
  const auto logs = support::real_logs();
  // The folders exist before the watch starts: files found together in a folder made later may be read
  // in any order.
  for (const auto& source : logs) fs::create_directories(projects() / source.parent_path().filename());
  start();
  Texts expected, got;
  std::string expected_stderr;
  for (const auto& source : logs) {
    const std::string bytes = support::read_file(source);
    std::size_t at = 0;
    while (at < bytes.size()) {
      auto end = bytes.find('\n', at);
      // A last line with no line feed is still taken as a line.
      end = end == std::string::npos ? bytes.size() : end;
      const std::string_view text(bytes.data() + at, end - at);
      at = end + 1;
      // Empty lines give no events and no report, as in the watcher.
      if (text.empty()) continue;
      auto parsed = session_log::parse_line(text);
      if (!parsed) {
        expected_stderr +=
            fmt::format("skipping unparseable line: {}\n", session_log::display_parse_error(parsed.error()));
        continue;
      }
      // One line can give several events, and all of them are expected in order.
      for (const auto& e : *parsed) expected.push_back(signature(e));
    }
    // Pieces that end inside lines and inside characters.
    const auto target = projects() / source.parent_path().filename() / source.filename();
    // The last piece may be shorter, since substr stops at the end of the bytes.
    for (std::size_t piece = 0; piece < bytes.size(); piece += 4093)
      append(target, std::string_view(bytes).substr(piece, 4093));
  }
  // This wait is longer than DEADLINE because the logs may hold many events.
  const auto until = std::chrono::steady_clock::now() + 3 * DEADLINE;
  while (got.size() < expected.size() && std::chrono::steady_clock::now() < until) {
    if (auto e = next(100ms); e && !session_log::is_heartbeat(*e)) got.push_back(signature(*e));
  }
  // Anything that arrives after the expected count is appended too, so an extra event shows up as
  // a size mismatch.
  for (const auto& e : quiet()) got.push_back(e);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(stderr_.text(), expected_stderr);
}

// tail_file on its own, where the offsets can be seen.
class TailFileTest : public ::testing::Test {
 protected:
  // try_recv takes only what is already queued. The tests rely on tail_file having sent each event
  // before it returns.
  std::vector<std::string> received() {
    std::vector<std::string> got;
    while (auto e = rx_->try_recv()) got.push_back(user_text(*e).value_or("?"));
    return got;
  }

  TempDir dir_;
  // This field is initialised from dir_, which must stay declared before it.
  fs::path log_ = dir_.path / "s.jsonl";
  Offsets offsets_;
  std::optional<base::Sender<SessionEvent>> tx_;
  std::optional<Receiver<SessionEvent>> rx_;
  StderrCapture stderr_;

  void SetUp() override {
    auto [tx, rx] = base::channel<SessionEvent>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  Result<void> tail() { return tail_file(log_, offsets_, *tx_); }
  // at throws if tail_file made no entry for the path.
  std::uint64_t offset() { return offsets_.at(log_.native()).offset; }
};

TEST_F(TailFileTest, MovesTheOffsetToTheEndOfWhatWasRead) {
  append(log_, line("a") + line("b"));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), (std::vector<std::string>{"a", "b"}));
  // The offset is the file's whole size, so the second call reads nothing.
  EXPECT_EQ(offset(), fs::file_size(log_));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), std::vector<std::string>{});
}

TEST_F(TailFileTest, LeavesAnUnfinishedRecordForTheNextCall) {
  const std::string whole = line("split");
  append(log_, line("a") + whole.substr(0, 30));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), std::vector<std::string>{"a"});
  // The offset stops at the end of the last whole line, and the 30 bytes after it are left for the
  // next call.
  EXPECT_EQ(offset(), line("a").size());
  append(log_, whole.substr(30));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), std::vector<std::string>{"split"});
  EXPECT_EQ(offset(), fs::file_size(log_));
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(TailFileTest, HandlesAFinishedRecordWithoutALineFeed) {
  // A complete record with no line feed is read at once, and the offset moves to the end of the
  // file.
  append(log_, record("last"));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), std::vector<std::string>{"last"});
  EXPECT_EQ(offset(), fs::file_size(log_));
}

TEST_F(TailFileTest, LeavesALastLineCutInsideACharacter) {
  const std::string whole = line("caf\u00e9");
  // The first byte of é is kept and the second is left out, so the last line ends inside a
  // character.
  const auto cut = whole.find("\u00e9") + 1;  // between the two bytes of é
  append(log_, whole.substr(0, cut));
  ASSERT_TRUE(tail().has_value());
  // The cut line is not reported as invalid and does not move the offset.
  EXPECT_EQ(offset(), 0u);
  append(log_, whole.substr(cut));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), std::vector<std::string>{"caf\u00e9"});
  EXPECT_EQ(stderr_.text(), "");
}

// Trimming follows Unicode white space. A zero width space or a BOM stays in the line, so the line
// fails to parse: it is reported and nothing is sent. The offset still moves past it.
TEST_F(TailFileTest, TrimsUnicodeWhiteSpaceFromBothEndsOfALine) {
  const struct {
    std::string before, after;
    bool reads;
  } cases[] = {
      {" \t", "\t ", true},
      {"", "\r", true},
      {"\r", "\r\r", true},
      {"\u00a0", "\u00a0", true},                // no-break space
      {"\u3000\r", "\r\u3000", true},            // ideographic space
      {"\u2028\u0085", "\u2029\u000b\u000c", true},  // line and paragraph separators, next line, tabs, form feed
      {"\u200b", "", false},                      // zero width space is not white space
      {"", "\ufeff", false},                      // nor is the byte order mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before + "|" + c.after));
    // The offset entry is cleared and the file removed, so each case is read from offset 0.
    offsets_.clear();
    fs::remove(log_);
    StderrCapture err;
    append(log_, c.before + record("t") + c.after + "\n");
    ASSERT_TRUE(tail().has_value());
    EXPECT_EQ(received(), c.reads ? std::vector<std::string>{"t"} : std::vector<std::string>{});
    EXPECT_EQ(err.text().empty(), c.reads) << err.text();
    EXPECT_EQ(offset(), fs::file_size(log_));
  }
}

TEST_F(TailFileTest, ReadsARecordWrittenInPiecesOnceWhenItEnds) {
  // Brackets and quotes inside its text, and characters that pieces cut in two.
  const std::string json_text = R"(a}\"{]\\ [x café 中 😀 \"})";
  const std::string shown = "a}\"{]\\ [x café 中 😀 \"}";
  const std::string whole = record(json_text);
  // For each piece size, the offset stays at 0 until the piece that completes the record. It then
  // jumps to whole.size(), and exactly one event has come by then.
  for (const std::size_t piece : {1uz, 7uz, 64uz, 4093uz}) {
    SCOPED_TRACE(piece);
    offsets_.clear();
    fs::remove(log_);
    append(log_, "");
    std::vector<std::string> got;
    for (std::size_t at = 0; at < whole.size(); at += piece) {
      append(log_, std::string_view(whole).substr(at, piece));
      ASSERT_TRUE(tail().has_value());
      for (auto& t : received()) got.push_back(t);
      // Nothing before its last byte; all of it at its last.
      EXPECT_EQ(got.size(), at + piece >= whole.size() ? 1u : 0u) << at;
      // With 64-byte pieces, for example, every call where at + 64 < whole.size() leaves the
      // offset at 0.
      EXPECT_EQ(offset(), at + piece >= whole.size() ? whole.size() : 0u) << at;
    }
    EXPECT_EQ(got, std::vector<std::string>{shown});
    // The rest of its line is a line of its own.
    append(log_, "\n" + line("next"));
    ASSERT_TRUE(tail().has_value());
    EXPECT_EQ(received(), std::vector<std::string>{"next"});
    EXPECT_EQ(offset(), fs::file_size(log_));
  }
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(TailFileTest, ReadsAnUnfinishedLineAgainFromTheFileWhenTheFileChangedUnderIt) {
  const std::string start = R"({"type":"user","junk)";
  // Another file in its place.
  append(log_, start);
  ASSERT_TRUE(tail().has_value());
  const auto other = dir_.path / "other";
  append(other, line("fresh"));
  // A new file replaces the log. It is read from 0 on its own, and nothing held from the old one
  // is joined to it.
  fs::rename(other, log_);
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), std::vector<std::string>{"fresh"});
  // The same file, shorter than what was kept of it, then long again.
  append(log_, start);
  ASSERT_TRUE(tail().has_value());
  // The file becomes shorter than what was held past the offset, so the held bytes are no longer
  // taken to match the file.
  fs::resize_file(log_, line("fresh").size());
  ASSERT_TRUE(tail().has_value());
  append(log_, line("again"));
  ASSERT_TRUE(tail().has_value());
  // Only "again" is read. None of the held bytes from before the truncation is joined to it.
  EXPECT_EQ(received(), std::vector<std::string>{"again"});
  EXPECT_EQ(offset(), fs::file_size(log_));
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(TailFileTest, ReportsAnUnfinishedLineThatIsNotUtf8OnlyOnceItEnds) {
  append(log_, "{\"type\":\"user\xff");
  ASSERT_TRUE(tail().has_value());
  append(log_, "\"}");
  // The braces close the JSON, but the line holds invalid UTF-8 and has no line feed. It is not
  // treated as finished: the offset stays at 0 and nothing is reported.
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(offset(), 0u);
  EXPECT_EQ(stderr_.text(), "");
  append(log_, "\n" + line("after"));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), std::vector<std::string>{"after"});
  // Once the line feed comes, the line is reported exactly once and the next line is read.
  EXPECT_EQ(stderr_.text(), fmt::format("parse error for {}: stream did not contain valid UTF-8\n", log_.string()));
}

TEST_F(TailFileTest, ReadsLinesLongerThanItsBuffer) {
  // The line is more than five buffers long, and it must still come whole, followed by the next
  // one.
  const std::string big(5 * READ_BUFFER_SIZE + 17, 'x');
  append(log_, line(big) + line("small"));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), (std::vector<std::string>{big, "small"}));
}

TEST_F(TailFileTest, ReportsALineHoldingANulOnceAsSoonAsItIsMetAndReadsOnAfterIt) {
  using namespace std::string_literals;
  const std::string head = record("x").substr(0, 70);
  const struct {
    const char* name;
    std::string text;                 // the line, without its "\n"
    std::vector<std::size_t> pieces;  // the writes before the last, each ending this far after the first NUL
    bool reported_before_its_end;
  } cases[] = {
      {"written whole", head + "\0rest\"}]}"s, {}, false},
      {"a preallocated file: NULs only", std::string(5000, '\0'), {0, 3999}, true},
      {"NUL in a string, then more text", head + "\0 and on and on"s, {0, 9}, true},
      // The reader's message here depends on the bytes after the NUL, so they are waited for.
      {"NUL inside an escape", R"({"type":"user","x":"\u00)" + "\0zz\"}"s, {0, 1, 2}, false},
      {"invalid UTF-8 after the NUL", head + "\0\xff\xfe and more"s, {10}, true},
      // Past what is held of a line: its start is read again for the message.
      {"NUL after more than is held",
       R"({"type":"user","message":")" + std::string(MAX_HELD_LINE + 1000, 'b') + "\0 and on and on"s,
       {12},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offsets_.clear();
    fs::remove(log_);
    append(log_, "");
    StderrCapture err;
    // The pieces are measured from the first NUL. For 5000 NULs with {0, 3999}, the writes are
    // bytes [0,1), then [1,4000), then the rest with the line feed.
    const std::size_t nul = c.text.find('\0');
    std::size_t at = 0;
    for (const std::size_t after : c.pieces) {
      const std::size_t end = nul + 1 + after;
      append(log_, std::string_view(c.text).substr(at, end - at));
      at = end;
      ASSERT_TRUE(tail().has_value());
      EXPECT_EQ(offset(), 0u);
      // Not held while its end is waited for.
      EXPECT_LE(offsets_.at(log_.native()).unfinished.bytes.capacity(), 100u);
    }
    if (c.reported_before_its_end) {
      // These cases already have their final report, and it must match what parse_line says of the
      // whole line.
      EXPECT_EQ(err.text(), unparseable(c.text));
    }
    append(log_, c.text.substr(at) + "\n" + line("after"));
    ASSERT_TRUE(tail().has_value());
    EXPECT_EQ(received(), std::vector<std::string>{"after"});
    // The report is the same with or without an early one, so it was written only once in total.
    EXPECT_EQ(err.text(), unparseable(c.text));
    EXPECT_EQ(offset(), fs::file_size(log_));
  }
}

TEST_F(TailFileTest, HoldsNoMoreThanItsLimitOfALongLastLineAndReadsItWholeOnceItCan) {
  const std::string text(MAX_HELD_LINE + MAX_HELD_LINE / 4, 'y');
  const std::string whole = record(text);
  // The cuts are at half the limit, just past it, 10 bytes before the end, and at the end.
  const std::size_t cuts[] = {MAX_HELD_LINE / 2, MAX_HELD_LINE + 7, whole.size() - 10, whole.size()};
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    append(log_, std::string_view(whole).substr(at, cut - at));
    at = cut;
    ASSERT_TRUE(tail().has_value());
    if (cut < whole.size()) {
      EXPECT_EQ(received(), std::vector<std::string>{});
      EXPECT_EQ(offset(), 0u);
      // What is held of the unfinished line never grows past MAX_HELD_LINE, even once the line is
      // longer.
      EXPECT_LE(offsets_.at(log_.native()).unfinished.bytes.capacity(), MAX_HELD_LINE);
    }
  }
  // It ended as a record, without "\n": read then, once.
  EXPECT_EQ(received(), std::vector<std::string>{text});
  // The whole record, longer than the limit, was read from the file when it ended.
  EXPECT_EQ(offset(), whole.size());
  append(log_, "\n" + line("next"));
  ASSERT_TRUE(tail().has_value());
  EXPECT_EQ(received(), std::vector<std::string>{"next"});
  EXPECT_EQ(stderr_.text(), "");
}

TEST_F(TailFileTest, StoresNothingPastTheLastLineHandledWhenTheReceiverIsGone) {
  append(log_, line("a"));
  ASSERT_TRUE(tail().has_value());
  append(log_, line("b") + line("c"));
  // Once the receiver is gone, sends fail.
  rx_.reset();
  ASSERT_TRUE(tail().has_value());
  // The offset stays after "a", so "b" and "c" are not marked as handled.
  EXPECT_EQ(offset(), line("a").size());
}

TEST_F(TailFileTest, ReadsNothingFromWhatIsNotARegularFileAndMakesNoEntry) {
  fs::create_symlink("/dev/zero", log_);
  auto result = tail();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "not a regular file");
  // A failed read leaves no entry, so offset() would throw here.
  EXPECT_TRUE(offsets_.empty());
}

TEST_F(TailFileTest, FailsWithTheSystemsErrorAndNoEntryForAMissingFile) {
  auto result = tail();
  ASSERT_FALSE(result.has_value());
  // The message is the system's text with its errno number.
  EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
  EXPECT_TRUE(offsets_.empty());
}

TEST(HomeDir, PrefersANonEmptyHome) {
  {
    const support::EnvVar home("HOME", "/somewhere/else");
    // A non-empty HOME is used as it is.
    EXPECT_EQ(home_dir(), fs::path("/somewhere/else"));
  }
  {
    const support::EnvVar home("HOME", "");
    // An empty or unset HOME falls back to the password entry of the real user id.
    EXPECT_EQ(home_dir(), password_home(::getuid()));
  }
  const support::EnvVar home("HOME", std::nullopt);
  EXPECT_EQ(home_dir(), password_home(::getuid()));
}

uid_t uid_without_entry() {
  // The search counts up from 54321 to the first user id with no password entry.
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

TEST(HomeDir, IsNoneForAUserWithoutAPasswordEntry) {
  EXPECT_EQ(password_home(uid_without_entry()), std::nullopt);
}

// Root of a user namespace of its own, where the inotify watch limit can be set low without touching the
// machine's. False where such namespaces are not allowed.
bool own_watch_limit(int limit) {
  // Only root of a user namespace may set its own max_inotify_watches. Both steps must succeed.
  return testing::own_user_namespace() &&
         testing::write_file("/proc/sys/user/max_inotify_watches", std::to_string(limit));
}

// The tree's top and twelve folders need thirteen watches, and only four fit, so nine folders
// fail. The first five are named, then the other four are counted in one line. Each of the two
// folders made later is named once. The log at the top is still read.
TEST(WatchSessions, ReportsEachFolderThatCannotBeWatchedOnceAndFollowsTheRest) {
  constexpr int NO_NAMESPACE = 77;
  TempDir home;
  const fs::path projects = home.path / ".claude" / "projects";
  // Twelve folders at start and room for four watches: the tree's top and three of them.
  for (int i = 0; i < 12; ++i) fs::create_directories(projects / fmt::format("d{:02}", i));
  const std::string limit_text = "the inotify watch limit is reached; raise fs.inotify.max_user_watches";
  // in_child returns the child's status and the text it wrote to stderr.
  auto [status, text] = support::in_child([&] {
    if (!own_watch_limit(4)) return NO_NAMESPACE;
    ::setenv("HOME", home.path.c_str(), 1);
    auto [tx, receiver] = base::channel<SessionEvent>();
    std::optional<Receiver<SessionEvent>> rx(std::move(receiver));
    std::thread watcher(watch_sessions, std::move(tx));
    // The next event that is not a Heartbeat, or with `heartbeat` the next Heartbeat.
    auto next_text = [&rx](bool heartbeat = false) -> std::string {
      const auto until = std::chrono::steady_clock::now() + DEADLINE;
      while (std::chrono::steady_clock::now() < until) {
        auto got = rx->recv_timeout(DEADLINE);
        auto* e = std::get_if<SessionEvent>(&got);
        if (e == nullptr) break;
        // Asked for a Heartbeat, it returns "heartbeat". It gives "nothing" when the channel is
        // empty until DEADLINE or is disconnected.
        if (session_log::is_heartbeat(*e) == heartbeat) return user_text(*e).value_or("heartbeat");
      }
      return "nothing";
    };
    next_text(true);  // the watches are in place
    // Made after start: each is one more folder over the limit.
    fs::create_directory(projects / "new1");
    fs::create_directory(projects / "new2");
    append(projects / "s.jsonl", line("beside them"));
    const std::string first = next_text();
    append(projects / "s.jsonl", line("and later"));
    const std::string second = next_text();
    // Dropping the receiver makes the watcher's next send fail, so the join can finish.
    rx.reset();
    watcher.join();
    std::string summary = "read: " + first + ", " + second + "\n";
    (void)::write(2, summary.data(), summary.size());
    return 0;
  });
  if (status == NO_NAMESPACE) GTEST_SKIP() << "no user namespace of our own with its own inotify watch limit";
  ASSERT_EQ(status, 0) << text;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 9u) << text;
  // Which of the d folders fail can vary, so the named lines are matched by pattern.
  const std::regex named("notify error: cannot watch " + projects.string() + "/d[0-9]{2}: " + limit_text);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::regex_match(lines[i], named)) << lines[i];
  EXPECT_EQ(lines[5], "notify error: 4 more folders could not be watched");
  EXPECT_EQ(lines[6], fmt::format("notify error: cannot watch {}: {}", (projects / "new1").string(), limit_text));
  EXPECT_EQ(lines[7], fmt::format("notify error: cannot watch {}: {}", (projects / "new2").string(), limit_text));
  EXPECT_EQ(lines[8], "read: beside them, and later");
}

TEST(WatchSessions, EndsWithAWatcherErrorWithoutAHomeDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become a user without a password entry";
  const uid_t uid = uid_without_entry();
  const auto [status, text] = support::in_child([uid] {
    ::unsetenv("HOME");
    // Status 2 means setuid failed. That differs from 3, which means the channel was not closed.
    if (::setuid(uid) != 0) return 2;
    auto [tx, rx] = base::channel<SessionEvent>();
    // Without HOME and without a password entry there is no home, so watch_sessions returns at
    // once and drops its sender.
    watch_sessions(std::move(tx));
    // The thread ended at once: nothing but the closed channel is left.
    return std::holds_alternative<base::Disconnected>(rx.recv_timeout(0ms)) ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "watcher error: could not locate ~/.claude directory\n");
}

}  // namespace
}  // namespace orvik::cli
