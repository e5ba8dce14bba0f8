/*
 * Tests key decoding and the input reader on a pseudo-terminal. The table-driven cases feed byte
 * strings to a fresh KeyDecoder and compare the events it queues. The split-read test feeds
 * several reads to one decoder, so a partial sequence is carried from one read into the next. The
 * RawPty fixture gives each test an 80x24 pty in raw mode. Its tests open an Input on the slave,
 * write to or resize the master, and check how poll and read report keys, a resize, a second open
 * and a hang-up.
 */
#include "term/input.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pty.hpp"
#include "term/terminal.hpp"

namespace orvik::term {

// So that failed comparisons read as keys.
void PrintTo(const KeyEvent& k, std::ostream* os) {
  *os << "Key{kind " << static_cast<int>(k.code.kind) << ", U+" << std::hex << static_cast<std::uint32_t>(k.code.ch)
      << std::dec << ", F" << int{k.code.f} << ", mods "
      << static_cast<int>(k.modifiers) << ", " << static_cast<int>(k.kind) << "}";
}
// Prints columns before rows, the order in which Resize{100, 30} is built in the resize test.
void PrintTo(const Resize& r, std::ostream* os) { *os << "Resize{" << r.columns << "x" << r.rows << "}"; }

namespace {

using Kind = KeyCode::Kind;

// Defaults to no modifiers and a press, so most table rows need to give only the code.
KeyEvent key(KeyCode code, KeyModifiers mods = KeyModifiers::None, KeyEventKind kind = KeyEventKind::Press) {
  return KeyEvent{code, mods, kind};
}
KeyEvent ch(char32_t c, KeyModifiers mods = KeyModifiers::None) { return key(KeyCode::character(c), mods); }

// One decoder takes every read, so a sequence split between reads is joined. The flag is false
// here, so by the split-read test a lone Esc at the end of a read is settled as a key at once.
std::vector<Event> decode(std::initializer_list<std::string_view> reads) {
  KeyDecoder d;
  // feed appends to a deque, and the events are copied into a vector for comparison with the
  // expected list.
  std::deque<Event> out;
  for (auto r : reads) d.feed(r, false, out);
  return {out.begin(), out.end()};
}

TEST(KeyDecoder, Keys) {
  const struct {
    std::string_view bytes;
    std::vector<Event> expected;
  } cases[] = {
      {"q", {ch(U'q')}},
      {"Q", {ch(U'Q', KeyModifiers::Shift)}},
      {"\x11", {ch(U'q', KeyModifiers::Control)}},
      {"\x03", {ch(U'c', KeyModifiers::Control)}},
      {"\x1bq", {ch(U'q', KeyModifiers::Alt)}},
      {"\x1b\x11", {ch(U'q', KeyModifiers::Alt | KeyModifiers::Control)}},
      {"\x1b", {key(KeyCode::of(Kind::Esc))}},
      {"\x1b\x1b", {key(KeyCode::of(Kind::Esc))}},
      {"\r\t\x7f", {key(KeyCode::of(Kind::Enter)), key(KeyCode::of(Kind::Tab)), key(KeyCode::of(Kind::Backspace))}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {key(KeyCode::of(Kind::Up)), key(KeyCode::of(Kind::Down)), key(KeyCode::of(Kind::Right)),
        key(KeyCode::of(Kind::Left))}},
      {"\x1b[1;5C", {key(KeyCode::of(Kind::Right), KeyModifiers::Control)}},
      {"\x1b[3~\x1b[5;2~", {key(KeyCode::of(Kind::Delete)), key(KeyCode::of(Kind::PageUp), KeyModifiers::Shift)}},
      {"\x1bOP\x1b[15~\x1b[24~", {key(KeyCode::function(1)), key(KeyCode::function(5)), key(KeyCode::function(12))}},
      {"\x1b[Z", {key(KeyCode::of(Kind::BackTab), KeyModifiers::Shift)}},
      {"é€😀", {ch(U'é'), ch(U'€'), ch(U'😀')}},
      {"\x1b[113;5u\x1b[27u", {ch(U'q', KeyModifiers::Control), key(KeyCode::of(Kind::Esc))}},
      {"\x1b[113;1:3u", {key(KeyCode::character(U'q'), KeyModifiers::None, KeyEventKind::Release)}},
      {"\xff" "a\xc3(b", {ch(U'a'), ch(U'b')}},  // bytes that make no character are dropped
      {"\x1b[I\x1b[?1u" "x", {ch(U'x')}},     // complete sequences that are no key are dropped
  };
  // PrintToString escapes the bytes, so control characters in a failure message stay readable.
  for (const auto& c : cases) EXPECT_EQ(decode({c.bytes}), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, SequencesSplitAcrossReads) {
  // A character whose bytes arrive in two reads.
  EXPECT_EQ(decode({"\xe2\x82", "\xac"}), std::vector<Event>{ch(U'€')});
  // A sequence cut after its introducer waits for the rest.
  EXPECT_EQ(decode({"\x1b[", "1;3D"}), std::vector<Event>{key(KeyCode::of(Kind::Left), KeyModifiers::Alt)});
  // Esc at the end of a read that filled its buffer is not yet a key.
  KeyDecoder d;
  std::deque<Event> out;
  d.feed("\x1b", true, out);
  EXPECT_TRUE(out.empty());
  // The held Esc and the next read make one Up event, not Esc followed by '[' and 'A'.
  d.feed("[A", false, out);
  EXPECT_EQ(std::vector<Event>(out.begin(), out.end()), std::vector<Event>{key(KeyCode::of(Kind::Up))});
}

struct RawPty : ::testing::Test {
  support::Pty pty{80, 24};
  // A fatal failure in SetUp keeps the test body from running on a pty that failed to open.
  void SetUp() override {
    ASSERT_TRUE(pty.opened());
    pty.make_raw();
  }
};

TEST_F(RawPty, PollReadsKeysAndTimesOut) {
  auto input = Input::open_on(pty.slave);
  ASSERT_TRUE(input) << input.error().message;
  // Nothing has been written, so after 10 ms poll succeeds with false: a timeout is not an error.
  auto idle = input->poll(std::chrono::milliseconds(10));
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  // The Esc comes last with nothing after it in the read, so it decodes as the Esc key.
  ASSERT_TRUE(base::write_all(pty.master, "x\x1b"));
  auto ready = input->poll(std::chrono::seconds(10));
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(input->read().value(), Event{ch(U'x')});
  EXPECT_EQ(input->read().value(), Event{key(KeyCode::of(Kind::Esc))});
}

TEST_F(RawPty, AWindowSizeChangeEndsTheWait) {
  auto input = Input::open_on(pty.slave);
  ASSERT_TRUE(input);
  // The winsize fields are rows then columns: 30 rows and 100 columns, which Resize reports as
  // 100x30.
  winsize ws{30, 100, 0, 0};
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  ASSERT_EQ(::raise(SIGWINCH), 0);  // the pty is not our controlling terminal, so signal ourselves
  // The long timeout only bounds a hang, since the signal ends the wait.
  auto ready = input->poll(std::chrono::seconds(60));
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(input->read().value(), (Event{Resize{100, 30}}));
}

TEST_F(RawPty, OnlyOneInputAtATime) {
  auto first = Input::open_on(pty.slave);
  ASSERT_TRUE(first);
  auto second = Input::open_on(pty.slave);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Device or resource busy (os error 16)");
  // Assigning an error destroys the first Input, which lets the third open succeed.
  first = std::unexpected(Error{});
  EXPECT_TRUE(Input::open_on(pty.slave));
}

TEST_F(RawPty, AHungUpTerminalIsAnError) {
  auto input = Input::open_on(pty.slave);
  ASSERT_TRUE(input);
  // Closing the master hangs up the slave, so poll fails with EIO instead of timing out.
  pty.close_master();
  auto ready = input->poll(std::chrono::seconds(10));
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().message, "Input/output error (os error 5)");
}

}  // namespace
}  // namespace orvik::term
