#include "term/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "signal_restore.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"

namespace orvik::term {
namespace {

Buffer with_text(std::uint16_t width, std::uint16_t height, std::initializer_list<std::pair<Rect, std::string>> texts,
                 Style style = {}) {
  auto buf = Buffer::empty(Rect{0, 0, width, height});
  for (const auto& [at, text] : texts) buf.set_stringn(at.x, at.y, text, 100, style);
  return buf;
}

std::string diff(const Buffer& a, const Buffer& b) {
  std::string out;
  append_diff(a, b, out);
  return out;
}

TEST(Diff, WritesOnlyChangedCellsWithFewMoves) {
  const auto blank = Buffer::empty(Rect{0, 0, 8, 3});
  const struct {
    const char* what;
    Buffer next;
    std::string expected;
  } cases[] = {
      {"nothing changed", Buffer::empty(Rect{0, 0, 8, 3}), ""},
      {"one cell", with_text(8, 3, {{{3, 1}, "x"}}), "\x1b[2;4Hx"},
      {"a run needs one move", with_text(8, 3, {{{0, 0}, "abc"}}), "\x1b[1;1Habc"},
      {"a gap on the row moves forward", with_text(8, 3, {{{0, 0}, "a"}, {{4, 0}, "b"}}), "\x1b[1;1Ha\x1b[3Cb"},
      {"a gap of one", with_text(8, 3, {{{0, 0}, "a"}, {{2, 0}, "b"}}), "\x1b[1;1Ha\x1b[Cb"},
      {"next row", with_text(8, 3, {{{7, 0}, "a"}, {{0, 1}, "b"}}), "\x1b[1;8Ha\x1b[2;1Hb"},
      {"the hidden half of a wide character", with_text(8, 3, {{{0, 2}, "中x"}}), "\x1b[3;1H中\x1b[3;3Hx"},
      {"anything but ASCII is followed by an absolute move", with_text(8, 3, {{{0, 0}, "é─x"}}),
       "\x1b[1;1Hé\x1b[1;2H─\x1b[1;3Hx"},
  };
  for (const auto& c : cases) EXPECT_EQ(diff(blank, c.next), c.expected) << c.what;
}

TEST(Diff, ChangesColourAndBoldOnlyWhereTheyChange) {
  const auto blank = Buffer::empty(Rect{0, 0, 6, 1});
  auto next = Buffer::empty(Rect{0, 0, 6, 1});
  next.set_stringn(0, 0, "ab", 6, Style::with_fg(Color::Red, true));
  next.set_stringn(2, 0, "c", 6, Style::with_fg(Color::Red));
  next.set_stringn(3, 0, "d", 6, Style::with_fg(Color::DarkGray));
  next.set_stringn(4, 0, "e", 6, Style{});
  EXPECT_EQ(diff(blank, next), "\x1b[1;1H\x1b[1;31mab\x1b[22mc\x1b[90md\x1b[0me");
}

// A background is written only where a cell has one, and taken back where the next cell has none.
TEST(Diff, WritesABackgroundOnlyWhereACellHasOne) {
  const auto blank = Buffer::empty(Rect{0, 0, 6, 1});
  auto next = Buffer::empty(Rect{0, 0, 6, 1});
  next.set_stringn(0, 0, "ab", 6, Style::with_fg(Color::Red));
  next.set_stringn(2, 0, "cd", 6, Style{.bg = Color::Red});
  next.set_stringn(4, 0, "e", 6, Style{.fg = Color::Green, .bold = true, .bg = Color::Yellow});
  next.set_stringn(5, 0, "f", 6, Style::with_fg(Color::Green));
  EXPECT_EQ(diff(blank, next), "\x1b[1;1H\x1b[31mab\x1b[39;41mcd\x1b[1;32;43me\x1b[22;49mf\x1b[0m");
  // A background alone, then none: the default look.
  auto on_red = Buffer::empty(Rect{0, 0, 6, 1});
  on_red.set_stringn(0, 0, "x", 6, Style{.bg = Color::Red});
  on_red.set_stringn(1, 0, "y", 6, Style{});
  EXPECT_EQ(diff(blank, on_red), "\x1b[1;1H\x1b[41mx\x1b[0my");
}

TEST(Diff, NamedColours) {
  const struct {
    Color color;
    std::string_view code;
  } cases[] = {{Color::Black, "30"},   {Color::Red, "31"},     {Color::Green, "32"}, {Color::Yellow, "33"},
               {Color::Blue, "34"},    {Color::Magenta, "35"}, {Color::Cyan, "36"},  {Color::Gray, "37"},
               {Color::DarkGray, "90"}, {Color::White, "97"}};
  const auto blank = Buffer::empty(Rect{0, 0, 1, 1});
  for (const auto& c : cases) {
    auto next = Buffer::empty(Rect{0, 0, 1, 1});
    next.set_stringn(0, 0, "x", 1, Style::with_fg(c.color));
    EXPECT_EQ(diff(blank, next), fmt::format("\x1b[1;1H\x1b[{}mx\x1b[0m", c.code)) << c.code;
    next.set_stringn(0, 0, "x", 1, Style{.fg = Color::Reset, .bg = c.color});
    const int bg_code = std::stoi(std::string(c.code)) + 10;
    EXPECT_EQ(diff(blank, next), fmt::format("\x1b[1;1H\x1b[{}mx\x1b[0m", bg_code)) << c.code;
  }
}

TEST(Diff, WidthChangesRepaintWhatTheyDisturb) {
  const auto wide = with_text(4, 1, {{{0, 0}, "中"}});
  // Narrow characters over both halves of a wide one.
  EXPECT_EQ(diff(wide, with_text(4, 1, {{{0, 0}, "ab"}})), "\x1b[1;1Hab");
  // A narrow character over the first half only: the second half is blanked, not left to chance.
  EXPECT_EQ(diff(wide, with_text(4, 1, {{{0, 0}, "a"}})), "\x1b[1;1Ha ");
  // ...even where the cell of the second half is the same in both frames, so only the width change calls
  // for it.
  auto half = wide;
  half.at(0, 0).symbol = "a";
  ASSERT_EQ(half.at(1, 0), wide.at(1, 0));
  EXPECT_EQ(diff(wide, half), "\x1b[1;1Ha ");
  // An empty symbol that no wide character covers is drawn as a blank.
  auto orphan = Buffer::empty(Rect{0, 0, 4, 1});
  orphan.at(2, 0).symbol.clear();
  EXPECT_EQ(diff(with_text(4, 1, {{{0, 0}, "abcd"}}), orphan), "\x1b[1;1H    ");
  // A wide character in the last column would wrap: a blank stands in for it.
  auto edge = Buffer::empty(Rect{0, 0, 4, 1});
  edge.at(3, 0).symbol = "中";
  EXPECT_EQ(diff(Buffer::empty(Rect{0, 0, 4, 1}), edge), "\x1b[1;4H ");
}

// A terminal that counts the code points of a joined emoji one by one draws it wider than its cell and covers
// the cells after it; they are drawn again, whether they changed or not.
TEST(Diff, CellsAJoinedEmojiMayCoverAreDrawnAgain) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"skin tone", "👍🏽ab│", "\x1b[1;1H👍🏽\x1b[1;3Hab"},
      {"flag", "🇯🇵ab│", "\x1b[1;1H🇯🇵\x1b[1;3Hab"},
      {"joined", "👩‍💻ab│", "\x1b[1;1H👩‍💻\x1b[1;3Hab"},
      {"one code point covers nothing", "中ab│", "\x1b[1;1H中"},
      {"the presentation selector makes it narrower, never wider", "⚠️ab│", "\x1b[1;1H⚠️"},
  };
  for (const auto& c : cases) {
    auto before = with_text(6, 1, {{{2, 0}, "ab│"}});
    EXPECT_EQ(diff(before, with_text(6, 1, {{{0, 0}, c.text}})), c.expected) << c.what;
  }
  // Near the right edge it would wrap onto the next row: blanks stand in for the whole of it.
  EXPECT_EQ(diff(Buffer::empty(Rect{0, 0, 4, 1}), with_text(4, 1, {{{1, 0}, "👍🏽"}})), "\x1b[1;2H  ");
  EXPECT_EQ(diff(Buffer::empty(Rect{0, 0, 5, 1}), with_text(5, 1, {{{1, 0}, "👍🏽"}})), "\x1b[1;2H👍🏽\x1b[1;4H  ");
  // The reach of one cluster runs on over the next: the border after them and the cell after it are drawn again.
  auto before = with_text(6, 1, {{{0, 0}, "xxyy│"}});
  EXPECT_EQ(diff(before, with_text(6, 1, {{{0, 0}, "👍🏽👍🏽│"}})), "\x1b[1;1H👍🏽\x1b[1;3H👍🏽\x1b[1;5H│\x1b[1;6H ");
}

// Everything written to a memory file, read back.
struct Capture {
  int fd = ::memfd_create("terminal_test", MFD_CLOEXEC);
  off_t read_from = 0;
  ~Capture() { ::close(fd); }
  std::string take() {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    std::string out(static_cast<std::size_t>(end - read_from), '\0');
    EXPECT_EQ(::pread(fd, out.data(), out.size(), read_from), static_cast<ssize_t>(out.size()));
    read_from = end;
    return out;
  }
};

// What a terminal that draws each cluster it is sent whole shows after `bytes`: the moves, the looks and the
// screen clear that the diff writes are understood; a cell that would not fit on its row wraps onto the next,
// and `wrapped` counts those.
struct Screen {
  std::uint16_t width, height;
  std::vector<std::vector<std::string>> cells;  // "" for the cell a wide character covers
  std::uint16_t x = 0, y = 0;
  int wrapped = 0;

  Screen(std::uint16_t w, std::uint16_t h)
      : width(w), height(h), cells(h, std::vector<std::string>(w, " ")) {}

  void put(const Grapheme& g) {
    if (x + g.width > width) {
      ++wrapped;
      x = 0;
      ++y;
    }
    if (y >= height) return;
    cells[y][x] = g.symbol;
    if (g.width == 2) cells[y][x + 1] = "";
    x = static_cast<std::uint16_t>(x + g.width);
  }

  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      if (bytes[0] == '\x1b') {
        const auto end = bytes.find_first_of("HCJmlh", 2);
        const auto params = std::string(bytes.substr(2, end - 2));
        if (bytes[end] == 'H') {
          unsigned row = 1, col = 1;
          std::sscanf(params.c_str(), "%u;%u", &row, &col);
          y = static_cast<std::uint16_t>(row - 1);
          x = static_cast<std::uint16_t>(col - 1);
        } else if (bytes[end] == 'C') {
          x = static_cast<std::uint16_t>(x + (params.empty() ? 1 : std::stoi(params)));
        } else if (bytes[end] == 'J') {
          for (auto& row : cells) std::ranges::fill(row, " ");
        }
        bytes.remove_prefix(end + 1);
        continue;
      }
      const auto text = bytes.substr(0, bytes.find('\x1b'));
      for (const auto& g : graphemes(text)) put(g);
      bytes.remove_prefix(text.size());
    }
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& row : cells) {
      std::string line;
      for (const auto& cell : row) line += cell;
      out.push_back(line);
    }
    return out;
  }
};

// A cluster at the right edge is shown whole or not at all: where a terminal that draws it code point by code
// point would run past the edge, its cells are blank, and nothing wraps onto the next row.
TEST(Terminal, AClusterAtTheRightEdgeIsDrawnWholeOrNotAtAll) {
  const struct {
    std::uint16_t column;
    std::string row;  // with the cluster written as @
  } cases[] = {
      {4, "abcd@  "},   // its code points one by one take the last four columns: drawn
      {5, "abcde   "},  // they would run one column past the edge
      {6, "abcdef  "},  // two columns past
      {7, "abcdefg "},  // in the last column: it has no room even as one
  };
  for (const std::string cluster : {"👍🏽", "🇯🇵", "👩‍💻"}) {
    for (const auto& c : cases) {
      const auto what = cluster + " at column " + std::to_string(c.column);
      Capture cap;
      auto t = Terminal::create_fixed(cap.fd, Rect{0, 0, 8, 2});
      ASSERT_TRUE(t.draw([&](Frame& f) {
        f.buffer.set_stringn(0, 0, std::string("abcdefg").substr(0, c.column) + cluster, 8, {});
      }));
      Screen screen(8, 2);
      const auto bytes = cap.take();
      screen.feed(bytes);
      std::string expected = c.row;
      if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, cluster);
      EXPECT_EQ(screen.rows(), (std::vector<std::string>{expected, "        "})) << what;
      EXPECT_EQ(screen.wrapped, 0) << what;
    }
  }
}

TEST(Terminal, DrawsByDifferenceAndHidesTheCursorOnce) {
  Capture cap;
  {
    auto t = Terminal::create_fixed(cap.fd, Rect{0, 0, 5, 2});
    auto text = [](const char* s) { return [s](Frame& f) { f.buffer.set_stringn(0, 1, s, 5, {}); }; };
    ASSERT_TRUE(t.draw(text("ab")));
    EXPECT_EQ(cap.take(), "\x1b[?25l\x1b[0m\x1b[2J\x1b[2;1Hab");
    EXPECT_TRUE(t.cursor_hidden());
    ASSERT_TRUE(t.draw(text("ab")));
    EXPECT_EQ(cap.take(), "");
    ASSERT_TRUE(t.draw(text("ac")));
    EXPECT_EQ(cap.take(), "\x1b[2;2Hc");
    ASSERT_TRUE(t.show_cursor());
    EXPECT_EQ(cap.take(), "\x1b[?25h");
    EXPECT_FALSE(t.cursor_hidden());
  }
  EXPECT_EQ(cap.take(), "");  // shown already, so not again on release
  {
    auto t = Terminal::create_fixed(cap.fd, Rect{0, 0, 5, 2});
    ASSERT_TRUE(t.draw([](Frame&) {}));
    cap.take();
  }
  EXPECT_EQ(cap.take(), "\x1b[?25h");  // released while hidden
}

// A failed write may have shown any part of the frame, or none: the next frame starts afresh on a cleared
// screen, with the cursor hidden again, and is not diffed against the frame that failed.
TEST(Terminal, TheFrameAfterAFailedWriteRepaintsEverything) {
  Capture cap;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // every write fails
  ASSERT_GE(fd, 0);
  auto t = Terminal::create_fixed(fd, Rect{0, 0, 5, 2});
  auto text = [](const char* s) { return [s](Frame& f) { f.buffer.set_stringn(0, 1, s, 5, {}); }; };
  ASSERT_FALSE(t.draw(text("abc")));
  ASSERT_EQ(::dup2(cap.fd, fd), fd);  // the same descriptor now writes
  ASSERT_TRUE(t.draw(text("ab")));
  EXPECT_EQ(cap.take(), "\x1b[?25l\x1b[0m\x1b[2J\x1b[2;1Hab");
  ASSERT_TRUE(t.draw(text("ab")));
  EXPECT_EQ(cap.take(), "");  // and from then on by difference again
  ::close(fd);
}

TEST(Terminal, FailuresCarryTheSystemsText) {
  const int ro = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto t = Terminal::create_fixed(ro, Rect{0, 0, 2, 1});
  auto drawn = t.draw([](Frame&) {});
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error().message, "Bad file descriptor (os error 9)");
  t = Terminal::create_fixed(-1, Rect{});  // releasing the old one tries to show the cursor and ignores the failure
  ::close(ro);
  EXPECT_EQ(window_size(ro).error().message, "Bad file descriptor (os error 9)");
}

using support::Pty;
using support::same_settings;

TEST(Terminal, ANewSizeClearsAndRepaintsEverything) {
  Pty pty(10, 4);
  pty.make_raw();
  auto t = Terminal::create(pty.slave);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->area(), (Rect{0, 0, 10, 4}));
  auto draw = [](Frame& f) { f.buffer.set_stringn(0, f.area().height - 1, "end", 3, {}); };
  ASSERT_TRUE(t->draw(draw));
  EXPECT_EQ(pty.drain(), "\x1b[?25l\x1b[0m\x1b[2J\x1b[4;1Hend");
  ASSERT_TRUE(t->draw(draw));
  EXPECT_EQ(pty.drain(), "");
  winsize ws{6, 12, 0, 0};
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  ASSERT_TRUE(t->draw(draw));
  EXPECT_EQ(pty.drain(), "\x1b[0m\x1b[2J\x1b[6;1Hend");
  EXPECT_EQ(t->area(), (Rect{0, 0, 12, 6}));
}

TEST(RawMode, PutsBackExactlyTheSettingsFound) {
  Pty pty(80, 24);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  before.c_cc[VINTR] = 0x07;  // something no default would restore
  before.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);

  auto raw = RawMode::enable_on(pty.slave);
  ASSERT_TRUE(raw) << raw.error().message;
  termios during{};
  ::tcgetattr(pty.slave, &during);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);

  ASSERT_TRUE(raw->disable());
  termios after{};
  ::tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same_settings(before, after));
  EXPECT_TRUE(raw->disable());  // once off, nothing more happens
}

TEST(RawMode, FailsWithTheSystemsErrorWithoutATerminal) {
  const auto report = support::in_child([] {
    ::setsid();  // no controlling terminal
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    auto raw = RawMode::enable();
    const std::string text = raw ? "enabled" : raw.error().message;
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return 0;
  });
  EXPECT_EQ(report.text, "No such device or address (os error 6)");
}

TEST(ScreenSize, IsCutToWhatAScreenCanShow) {
  constexpr std::uint16_t M = MAX_SCREEN_SIDE;
  const struct {
    Rect reported, drawn;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{0, 0, 1, 1}, {0, 0, 1, 1}},
      {{0, 0, 80, 24}, {0, 0, 80, 24}},
      {{0, 0, M, M}, {0, 0, M, M}},
      {{0, 0, M + 1, 24}, {0, 0, M, 24}},
      {{0, 0, 80, 20000}, {0, 0, 80, M}},
      {{0, 0, 65535, 65535}, {0, 0, M, M}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp_screen_size(c.reported), c.drawn) << c.reported.width << "x" << c.reported.height;
}

TEST(Terminal, DrawsAHugeWindowAtTheLimitInItsCorner) {
  Pty pty(65535, 65535);
  struct termios raw {};
  ::tcgetattr(pty.slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(pty.slave, TCSANOW, &raw);
  auto t = Terminal::create(pty.slave);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->area(), (Rect{0, 0, MAX_SCREEN_SIDE, MAX_SCREEN_SIDE}));
  auto corner = [](Frame& f) { f.buffer.set_stringn(f.area().width - 1, f.area().height - 1, "x", 1, {}); };
  ASSERT_TRUE(t->draw(corner));
  EXPECT_EQ(pty.drain(), fmt::format("\x1b[?25l\x1b[0m\x1b[2J\x1b[{0};{0}Hx", MAX_SCREEN_SIDE));
  winsize ws{30000, 100, 0, 0};  // one side within the limit, one beyond
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  ASSERT_TRUE(t->draw(corner));
  EXPECT_EQ(pty.drain(), fmt::format("\x1b[0m\x1b[2J\x1b[{};100Hx", MAX_SCREEN_SIDE));
}

TEST(AlternateScreen, IsLeftOnceByLeaveOrOnRelease) {
  Capture cap;
  {
    auto screen = AlternateScreen::enter(cap.fd);
    ASSERT_TRUE(screen);
    EXPECT_EQ(cap.take(), ENTER_ALTERNATE_SCREEN);
    ASSERT_TRUE(screen->leave());
    EXPECT_EQ(cap.take(), LEAVE_ALTERNATE_SCREEN);
    ASSERT_TRUE(screen->leave());
  }
  EXPECT_EQ(cap.take(), "");
  {
    auto screen = AlternateScreen::enter(cap.fd);
    ASSERT_TRUE(screen);
    auto moved = std::move(*screen);
  }
  EXPECT_EQ(cap.take(), std::string(ENTER_ALTERNATE_SCREEN) + std::string(LEAVE_ALTERNATE_SCREEN));
  const int ro = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(AlternateScreen::enter(ro).error().message, "Bad file descriptor (os error 9)");
  ::close(ro);
}

TEST(RawMode, ReleasePutsBackTheSettingsFound) {
  Pty pty(80, 24);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  {
    auto raw = RawMode::enable_on(pty.slave);
    ASSERT_TRUE(raw) << raw.error().message;
    auto moved = std::move(*raw);  // the one left behind puts back nothing
  }
  termios after{};
  ::tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same_settings(before, after));
}

bool handled_by_default(int sig) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL;
}

TEST(RestoreOnSignals, TakesOnlySignalsLeftToTheDefaultAndPutsThemBack) {
  const auto hup_before = ::signal(SIGHUP, SIG_IGN);
  {
    RestoreOnSignals on_signals;
    for (int sig : {SIGTERM, SIGUSR1, SIGALRM, SIGTSTP, SIGCONT, SIGRTMIN, SIGRTMAX})
      EXPECT_FALSE(handled_by_default(sig)) << sig;
    EXPECT_EQ(::signal(SIGHUP, SIG_IGN), SIG_IGN);  // ignored stays ignored
    EXPECT_TRUE(handled_by_default(SIGCHLD));       // not one that ends or stops the process
  }
  for (int sig : {SIGTERM, SIGUSR1, SIGALRM, SIGTSTP, SIGCONT, SIGRTMIN, SIGRTMAX})
    EXPECT_TRUE(handled_by_default(sig)) << sig;
  ::signal(SIGHUP, hup_before);
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? abbrev : std::to_string(sig);
}

constexpr std::string_view SET_UP = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr std::string_view LEAVE_AND_SHOW = "\x1b[?1049l\x1b[?25h";
constexpr std::string_view ENTER_AND_HIDE = "\x1b[?1049h\x1b[?25l";

// Everything the dashboard holds on `fd`, set up in its order and with a first frame drawn by `render`; for a
// forked child, which ends with status 1 when any of it fails, and within a minute if it hangs.
struct ChildDashboard {
  RestoreOnSignals on_signals;
  Result<RawMode> raw;
  Result<AlternateScreen> screen;
  Result<Terminal> terminal;

  template <class Render>
  ChildDashboard(int fd, Render render)
      : raw(RawMode::enable_on(fd)), screen(AlternateScreen::enter(fd)), terminal(Terminal::create(fd)) {
    ::alarm(60);
    if (!raw || !screen || !terminal || !terminal->draw(render)) ::_exit(1);
  }
};

// Every signal whose default action ends a process: a child on a pty in raw mode on the alternate screen with the
// cursor hidden ends by it, the terminal handed back in the tear-down's order, and its status is the signal's.
TEST(RestoreOnSignals, HandsTheTerminalBackAndEndsByTheSignal) {
  std::vector<int> ending = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                             SIGSEGV, SIGUSR1, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending.push_back(sig);
  for (int sig : ending) {
    if (!handled_by_default(sig)) continue;  // a sanitizer's own, or ignored by whoever started the test
    Pty pty(10, 4);
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ChildDashboard dashboard(pty.slave, [](Frame&) {});
      ::raise(sig);
      ::_exit(2);
    }
    int raw_status = 0;
    ASSERT_EQ(::waitpid(child, &raw_status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(raw_status)) << signal_name(sig) << " " << raw_status;
    EXPECT_EQ(WTERMSIG(raw_status), sig);
    EXPECT_EQ(pty.read_until(LEAVE_AND_SHOW), std::string(SET_UP) + std::string(LEAVE_AND_SHOW))
        << signal_name(sig);
    termios after{};
    ::tcgetattr(pty.slave, &after);
    EXPECT_TRUE(same_settings(before, after)) << signal_name(sig);
  }
}

// A child of its own process group draws on a pty and is stopped and continued: each stop signal hands the
// terminal back and stops it by that signal; SIGSTOP, which no handler sees, leaves the terminal as it is. Each
// continue takes raw mode, the alternate screen and the hidden cursor again, and the next frame repaints the
// whole screen though nothing in it changed.
TEST(RestoreOnSignals, HandsTheTerminalBackOnAStopAndTakesItAgainOnContinue) {
  Pty pty(10, 4);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  int go[2];  // the child draws again on 'd' and quits on anything else
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    ::setpgid(0, 0);  // a job of its own, which a stop signal stops
    auto ab = [](Frame& f) { f.buffer.set_stringn(0, 0, "ab", 2, {}); };
    ChildDashboard d(pty.slave, ab);
    char c = 0;
    while (::read(go[0], &c, 1) == 1 && c == 'd')
      if (!d.terminal->draw(ab)) ::_exit(1);
    ::_exit(d.raw->disable() && d.screen->leave() && d.terminal->show_cursor() ? 0 : 1);
  }
  ::close(go[0]);
  const std::string first_frame = std::string(SET_UP) + "\x1b[1;1Hab";
  ASSERT_EQ(pty.read_until(first_frame), first_frame);
  termios raw{};
  ::tcgetattr(pty.slave, &raw);
  ASSERT_FALSE(same_settings(before, raw));
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP}) {
    ASSERT_EQ(::kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << signal_name(sig) << " " << status;
    EXPECT_EQ(WSTOPSIG(status), sig);
    termios now{};
    if (sig != SIGSTOP) {
      EXPECT_EQ(pty.read_until(LEAVE_AND_SHOW), LEAVE_AND_SHOW) << signal_name(sig);
      ::tcgetattr(pty.slave, &now);
      EXPECT_TRUE(same_settings(before, now)) << signal_name(sig);
    }
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, WCONTINUED), child);
    EXPECT_TRUE(WIFCONTINUED(status)) << signal_name(sig);
    EXPECT_EQ(pty.read_until(ENTER_AND_HIDE), ENTER_AND_HIDE) << signal_name(sig);
    ::tcgetattr(pty.slave, &now);
    EXPECT_TRUE(same_settings(raw, now)) << signal_name(sig);
    ASSERT_EQ(::write(go[1], "d", 1), 1);
    EXPECT_EQ(pty.read_until("ab"), "\x1b[0m\x1b[2J\x1b[1;1Hab") << signal_name(sig);
  }
  // Once repainted, a frame that changes nothing sends nothing: only the tear-down follows.
  ASSERT_EQ(::write(go[1], "dq", 2), 2);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(pty.read_until(LEAVE_AND_SHOW), LEAVE_AND_SHOW);
  termios after{};
  ::tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same_settings(before, after));
}

// A stop and a continue in the tear-down, while the settings are being put back and the alternate screen left:
// the continue takes back neither.
TEST(RestoreOnSignals, AContinueInTheTearDownTakesNothingAgain) {
  Pty pty(10, 4);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ChildDashboard dashboard(pty.slave, [](Frame&) {});
    // Each step of raw->disable() and screen->leave() up to its change, as a stop can find them.
    signal_restore::putting_back_settings();
    ::tcsetattr(pty.slave, TCSANOW, &before);
    signal_restore::screen_leaving(pty.slave);
    (void)!::write(pty.slave, LEAVE_ALTERNATE_SCREEN.data(), LEAVE_ALTERNATE_SCREEN.size());
    ::raise(SIGCONT);
    (void)!::write(pty.slave, "end", 3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(pty.read_until("end"), std::string(SET_UP) + std::string(LEAVE_ALTERNATE_SCREEN) + "end");
  termios after{};
  ::tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same_settings(before, after));
}

}  // namespace
}  // namespace orvik::term
