// run_tui in a child process whose controlling terminal is a pseudo-terminal; the test plays the user on
// the master side.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../src/texts.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "term/terminal.hpp"
#include "ui/dashboard.hpp"
#include "ui/tui.hpp"

namespace orvik::ui {
namespace {

using namespace std::chrono_literals;
using session_log::SessionEvent;

constexpr std::string_view FIRST_FRAME_MARK = "Waiting for session events…";
constexpr std::string_view QUIT_TAIL = "\x1b[?1049l\x1b[?25h";

// Exit statuses of the child.
constexpr int RETURNED_OK = 0;
constexpr int RETURNED_ERROR = 1;
constexpr int SETTINGS_CHANGED = 2;
constexpr int THREW = 3;

using support::same_settings;

// Runs run_tui with the channel's receiving end; `feed` gets the sending end first (drop it to close). The test
// holds the terminal's other side open too, as the shell that started the dashboard would, so its settings
// outlive the child and can be compared with those from before the start.
struct Dashboard {
  pid_t pid = -1;
  support::Pty pty;
  termios before{};
  std::string output;
  int status = -1;

  explicit Dashboard(std::function<void(base::Sender<SessionEvent>&)> feed = {}, std::uint16_t cols = 80,
                     std::uint16_t rows = 24)
      : pty(cols, rows) {
    if (!pty.opened()) return;
    // Settings no default would put back.
    termios start{};
    ::tcgetattr(pty.slave, &start);
    start.c_cc[VINTR] = 0x07;
    start.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    ::tcsetattr(pty.slave, TCSANOW, &start);
    ::tcgetattr(pty.slave, &before);
    pid = ::fork();
    if (pid == 0) {
      ::alarm(120);  // a dashboard that never quits must not outlive the test
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);  // the signals that dump core
      ::setsid();
      ::ioctl(pty.slave, TIOCSCTTY, 0);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(pty.slave, fd);
      ::close(pty.slave);
      ::close(pty.master);
      termios at_start{}, after{};
      ::tcgetattr(STDIN_FILENO, &at_start);
      auto [tx, rx] = base::channel<SessionEvent>();
      std::optional<base::Sender<SessionEvent>> sender(std::move(tx));
      if (feed) feed(*sender);
      try {
        const auto result = run_tui(std::move(rx));
        ::tcgetattr(STDIN_FILENO, &after);
        ::_exit(!result ? RETURNED_ERROR : same_settings(at_start, after) ? RETURNED_OK : SETTINGS_CHANGED);
      } catch (const std::bad_alloc&) {
        ::_exit(THREW);
      }
    }
  }
  ~Dashboard() {
    if (status == -1 && pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Reads until `done` holds for the output so far, the child's side closes, or a generous time passes.
  bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 30s) {
    return pty.read_until(output, done, limit);
  }
  bool shows(std::string_view text) {
    return read_until([&](const std::string& out) { return out.find(text) != std::string::npos; });
  }
  void type(std::string_view keys) { ASSERT_TRUE(base::write_all(pty.master, keys)); }

  // Waits for the child to end, reading what it writes meanwhile and after; 128 + the signal that ended it.
  int exit_status() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int raw = 0;
    pid_t ended = 0;
    while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
      read_until([](const std::string&) { return false; }, 50ms);
      ended = ::waitpid(pid, &raw, WNOHANG);
    }
    if (ended != pid) return -1;
    read_until([](const std::string&) { return false; }, 200ms);  // what is still on its way
    status = support::exit_code(raw);
    return status;
  }
  // Still running after a while in which a quit would have ended it.
  bool still_running() {
    read_until([](const std::string&) { return false; }, 1s);
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
  }
  termios settings() const { return pty.settings(); }
};

using support::read_to_end;

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

TEST(RunTui, QuitKeysEndItCleanly) {
  for (std::string_view key : {"q", "\x1b", "\x11", "\x1bq"}) {  // q, Esc, Ctrl+q, Alt+q
    Dashboard d;
    ASSERT_TRUE(d.shows(FIRST_FRAME_MARK)) << d.output;
    EXPECT_TRUE(d.output.starts_with(term::ENTER_ALTERNATE_SCREEN));
    d.type(key);
    EXPECT_EQ(d.exit_status(), RETURNED_OK) << testing::PrintToString(std::string(key));
    EXPECT_TRUE(ends_with(d.output, QUIT_TAIL)) << testing::PrintToString(d.output.substr(d.output.size() - 20));
    EXPECT_TRUE(same_settings(d.before, d.settings()));
  }
}

// A signal sent to end the dashboard hands the terminal back as q does, and still ends it by that signal.
TEST(RunTui, EndingSignalsHandTheTerminalBack) {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGABRT}) {
    Dashboard d;
    ASSERT_TRUE(d.shows(FIRST_FRAME_MARK)) << sigabbrev_np(sig);
    ASSERT_EQ(::kill(d.pid, sig), 0);
    EXPECT_EQ(d.exit_status(), 128 + sig) << sigabbrev_np(sig);
    EXPECT_TRUE(ends_with(d.output, QUIT_TAIL))
        << sigabbrev_np(sig) << testing::PrintToString(d.output.substr(d.output.size() - 20));
    EXPECT_TRUE(same_settings(d.before, d.settings())) << sigabbrev_np(sig);
  }
}

// Whatever size the terminal reports, the dashboard draws at most MAX_SCREEN_SIDE a side and q ends it.
TEST(RunTui, AnyWindowSizeDrawsAndQuits) {
  const struct {
    std::uint16_t cols, rows;
    std::uint16_t drawn_rows;
  } cases[] = {
      {0, 0, 0}, {1, 1, 1}, {65535, 65535, term::MAX_SCREEN_SIDE}, {20000, 20000, term::MAX_SCREEN_SIDE},
      {65535, 30, 30},
  };
  for (const auto& c : cases) {
    const auto size = fmt::format("{}x{}", c.cols, c.rows);
    Dashboard d({}, c.cols, c.rows);
    ASSERT_TRUE(d.shows(term::HIDE_CURSOR)) << size;  // the first draw has begun
    if (c.drawn_rows > 0) {
      ASSERT_TRUE(d.shows(fmt::format("\x1b[{};1H", c.drawn_rows))) << size;
    }
    d.type("q");
    EXPECT_EQ(d.exit_status(), RETURNED_OK) << size;
    EXPECT_EQ(d.output.find(fmt::format("\x1b[{};", c.drawn_rows + 1)), std::string::npos) << size;
    EXPECT_TRUE(ends_with(d.output, QUIT_TAIL)) << size;
    EXPECT_TRUE(same_settings(d.before, d.settings())) << size;
  }
}

#ifndef ORVIK_UNDER_ASAN
// Running out of memory in the loop throws out of run_tui; the terminal is handed back on the way.
TEST(RunTui, AnExceptionOutOfTheLoopHandsTheTerminalBack) {
  // Room for a small screen, not for one at the limit.
  constexpr std::size_t room = std::size_t{term::MAX_SCREEN_SIDE} * term::MAX_SCREEN_SIDE * sizeof(term::Cell) / 2;
  Dashboard d([](base::Sender<SessionEvent>&) { support::limit_address_space_growth(room); });
  ASSERT_TRUE(d.shows(FIRST_FRAME_MARK));
  winsize huge{term::MAX_SCREEN_SIDE, term::MAX_SCREEN_SIDE, 0, 0};
  ASSERT_EQ(::ioctl(d.pty.master, TIOCSWINSZ, &huge), 0);
  EXPECT_EQ(d.exit_status(), THREW);
  EXPECT_TRUE(ends_with(d.output, QUIT_TAIL)) << testing::PrintToString(d.output.substr(d.output.size() - 20));
  EXPECT_TRUE(same_settings(d.before, d.settings()));
}
#endif

TEST(RunTui, OtherKeysDoNotQuit) {
  Dashboard d;
  ASSERT_TRUE(d.shows(FIRST_FRAME_MARK));
  d.type("Q");
  d.type("\x03");  // Ctrl+C is an ordinary key in raw mode
  d.type("\x1b[A");
  EXPECT_TRUE(d.still_running());
  d.type("q");
  EXPECT_EQ(d.exit_status(), RETURNED_OK);
}

TEST(RunTui, AClosedChannelKeepsItRunning) {
  Dashboard d([](base::Sender<SessionEvent>& tx) {
    tx.send(SessionEvent{session_log::User{"hello"}, session_log::Uuid::new_v4(), session_log::Uuid::new_v4(),
                         session_log::now_utc(), std::nullopt, false});
    tx.send(session_log::make_heartbeat());
    auto closed = std::move(tx);
  });
  ASSERT_TRUE(d.shows(" Orvik   1 sessions   1 events ")) << d.output;  // the heartbeat counts for nothing
  EXPECT_TRUE(d.still_running());
  d.type("q");
  EXPECT_EQ(d.exit_status(), RETURNED_OK);
}

TEST(RunTui, RedrawsAtANewWindowSize) {
  Dashboard d({}, 80, 24);
  ASSERT_TRUE(d.shows(FIRST_FRAME_MARK));
  ASSERT_TRUE(d.shows("\x1b[24;1H"));  // the footer on the last row
  const auto before = d.output.size();
  winsize ws{30, 100, 0, 0};
  ASSERT_EQ(::ioctl(d.pty.master, TIOCSWINSZ, &ws), 0);  // the kernel signals the child's foreground group
  ASSERT_TRUE(d.read_until([&](const std::string& out) {
    const auto clear = out.find(term::CLEAR_SCREEN, before);
    return clear != std::string::npos && out.find("\x1b[30;1H", clear) != std::string::npos;
  })) << testing::PrintToString(d.output.substr(before));
  d.type("q");
  EXPECT_EQ(d.exit_status(), RETURNED_OK);
}

TEST(RunTui, ARunningCallIsWipedWhenItsWindowEnds) {
  // The last frame that shows the call is followed by one without it, although nothing then moves any more.
  Dashboard d([](base::Sender<SessionEvent>& tx) {
    tx.send(SessionEvent{session_log::ToolUse{"toolu_1", "Slowpoke", nullptr}, session_log::Uuid::new_v4(),
                         session_log::Uuid::new_v4(), session_log::now_utc() - 30'300ms, std::nullopt, false});
  });
  ASSERT_TRUE(d.shows("Slowpoke")) << d.output;
  const std::string blank(20, ' ');
  ASSERT_TRUE(d.read_until([&](const std::string& out) {
    const auto last = out.rfind("s]");
    return out.find("[30.", 0) != std::string::npos && last != std::string::npos &&
           out.find(blank, last) != std::string::npos;
  }, 5s)) << testing::PrintToString(d.output.substr(d.output.size() - 200));
  const auto settled = d.output.size();
  d.read_until([](const std::string&) { return false; }, 1s);
  EXPECT_EQ(d.output.size(), settled);  // and then the idle screen sends nothing
  d.type("q");
  EXPECT_EQ(d.exit_status(), RETURNED_OK);
}

// Whether every frame of the spinner has been drawn since `from`.
bool spinner_turned(const std::string& out, std::size_t from) {
  for (const auto frame : text::SPINNER_FRAMES)
    if (out.find(frame, from) == std::string::npos) return false;
  return true;
}

// A screen that changes with the clock alone is drawn anew on every turn, though nothing else happens: while
// the session awaits its reply, and while its newest call runs, however long an older one has been running.
TEST(RunTui, TheSpinnerTurnsWhileSomethingIsUnderWay) {
  const struct {
    const char* what;
    std::vector<std::pair<session_log::EventKind, std::chrono::seconds>> events;  // with how long ago
    std::string_view shown;
  } cases[] = {
      {"awaiting the reply", {{session_log::User{"hello"}, 0s}}, "Thinking…"},
      {"the newest call running",
       {{session_log::ToolUse{"toolu_old", "Oldcall", nullptr}, 60s},
        {session_log::ToolUse{"toolu_new", "Newcall", nullptr}, 0s}},
       "Newcall"},
  };
  for (const auto& c : cases) {
    Dashboard d([&](base::Sender<SessionEvent>& tx) {
      const auto session = session_log::Uuid::new_v4();
      for (const auto& [kind, ago] : c.events)
        tx.send(SessionEvent{kind, session_log::Uuid::new_v4(), session, session_log::now_utc() - ago,
                             std::nullopt, false});
    });
    ASSERT_TRUE(d.shows(c.shown)) << c.what;
    const auto from = d.output.find(c.shown);
    EXPECT_TRUE(d.read_until([&](const std::string& out) { return spinner_turned(out, from); }))
        << c.what << ", at the end: " << testing::PrintToString(d.output.substr(d.output.size() - 100));
    d.type("q");
    EXPECT_EQ(d.exit_status(), RETURNED_OK) << c.what;
  }
}

// A window that changes size while the first frame is being written, before the loop listens for resizes,
// is drawn at its new size all the same.
TEST(RunTui, AResizeBeforeTheFirstWaitIsRedrawn) {
  // A first frame larger than the terminal's buffer: its write waits for the test to read, so the resize
  // below lands after the size was read for it and before the first wait for input.
  Dashboard d({}, term::MAX_SCREEN_SIDE, term::MAX_SCREEN_SIDE);
  ASSERT_TRUE(d.shows(term::CLEAR_SCREEN));
  winsize ws{30, 100, 0, 0};
  ASSERT_EQ(::ioctl(d.pty.master, TIOCSWINSZ, &ws), 0);
  const auto first = d.output.find(term::CLEAR_SCREEN);
  ASSERT_TRUE(d.read_until([&](const std::string& out) {
    const auto clear = out.find(term::CLEAR_SCREEN, first + 1);
    return clear != std::string::npos && out.find("\x1b[30;1H", clear) != std::string::npos;
  })) << testing::PrintToString(d.output.substr(d.output.size() - std::min<std::size_t>(d.output.size(), 200)));
  d.type("q");
  EXPECT_EQ(d.exit_status(), RETURNED_OK);
}

TEST(RunTui, ATerminalThatHangsUpEndsItWithAnError) {
  // Ignoring the hang-up signal leaves the loop to find out by itself.
  Dashboard d([](base::Sender<SessionEvent>&) { ::signal(SIGHUP, SIG_IGN); });
  ASSERT_TRUE(d.shows(FIRST_FRAME_MARK));
  d.pty.close_master();
  int raw = 0;
  ASSERT_EQ(::waitpid(d.pid, &raw, 0), d.pid);
  d.status = support::exit_code(raw);
  EXPECT_EQ(d.status, RETURNED_ERROR);
}

TEST(RunTui, WithoutATerminalFailsAtOnceAndWritesNothing) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const auto report = support::in_child([&] {
    ::setsid();  // no controlling terminal, so no /dev/tty either
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    auto [tx, rx] = base::channel<SessionEvent>();
    const auto result = run_tui(std::move(rx));
    const std::string text = result ? "success" : result.error().message;
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return 0;
  });
  ::close(out[1]);
  EXPECT_EQ(report.text, "No such device or address (os error 6)");
  EXPECT_EQ(read_to_end(out[0]), "");
}

// What `fd` gives until `mark` has come or it ends.
std::string read_through(int fd, std::string_view mark) {
  std::string s;
  char buf[4096];
  for (ssize_t n; s.find(mark) == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0;)
    s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// A set-up step that fails puts back what the steps before it turned on; in the tear-down, the first step that
// fails gives the error, raw mode's first of all.
TEST(RunTui, AFailedSetUpOrTearDownReturnsItsOwnError) {
  const struct {
    const char* what;
    bool output_readable;  // a pipe, or /dev/null opened for reading only
    bool hang_up;  // the terminal is the controlling one; after the first frame the pipe's reader goes, then it hangs up
    std::string_view outcome;
    std::string written;  // all of it, or with hang_up what it begins with
  } cases[] = {
      {"entering the alternate screen fails", false, false, "Bad file descriptor (os error 9) cooked", ""},
      {"reading the size fails", true, false, "Inappropriate ioctl for device (os error 25) cooked",
       std::string(term::ENTER_ALTERNATE_SCREEN) + std::string(term::LEAVE_ALTERNATE_SCREEN)},
      // Leaving the alternate screen would fail too, on the pipe, but raw mode comes first.
      {"switching raw mode off fails", true, true, "Input/output error (os error 5) gone",
       std::string(term::ENTER_ALTERNATE_SCREEN) + std::string(term::HIDE_CURSOR)},
  };
  for (const auto& c : cases) {
    support::Pty pty;
    ASSERT_TRUE(pty.opened());
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    support::Child child([&] {
      ::alarm(120);
      ::setsid();  // unless made the controlling terminal, the pty is standard input and there is no /dev/tty
      if (c.hang_up) {
        ::ioctl(pty.slave, TIOCSCTTY, 0);
        ::signal(SIGHUP, SIG_IGN);   // the loop finds out by itself
        ::signal(SIGPIPE, SIG_IGN);  // a write without a reader fails
      }
      ::dup2(pty.slave, STDIN_FILENO);
      ::dup2(c.output_readable ? out[1] : ::open("/dev/null", O_RDONLY), STDOUT_FILENO);
      for (int fd : {pty.master, out[0], out[1]}) ::close(fd);  // the test's ends go with the test
      auto [tx, rx] = base::channel<SessionEvent>();
      const auto result = run_tui(std::move(rx));
      termios now{};
      const char* settings = ::tcgetattr(STDIN_FILENO, &now) != 0       ? " gone"
                             : (now.c_lflag & (ICANON | ECHO)) == 0 ? " raw"
                                                                    : " cooked";
      const std::string text = (result ? std::string("success") : result.error().message) + settings;
      (void)!::write(STDERR_FILENO, text.data(), text.size());
      return 0;
    });
    ::close(out[1]);
    ::close(std::exchange(pty.slave, -1));
    std::string written;
    if (c.hang_up) {
      written = read_through(out[0], FIRST_FRAME_MARK);
      ::close(out[0]);
      pty.close_master();
    }
    EXPECT_EQ(child.finish().text, c.outcome) << c.what;
    if (c.hang_up)
      EXPECT_TRUE(written.starts_with(c.written)) << c.what << testing::PrintToString(written.substr(0, 40));
    else
      EXPECT_EQ(read_to_end(out[0]), c.written) << c.what;
  }
}

}  // namespace
}  // namespace orvik::ui
