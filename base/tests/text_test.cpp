#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace orvik::base {
namespace {

TEST(TrimWhiteSpace, TakesUnicodeWhiteSpaceFromBothEndsOnly) {
  const struct {
    std::string_view text, trimmed;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\f{}\n", "{}"},
      {"\u00a0\u2028\u3000x\u205f\u0085", "x"},  // two- and three-byte white space
      {"\u200bx\u200b", "\u200bx\u200b"},         // a zero width space is no white space
      {"   ", ""},
      {"", ""},
      {"\xe3\x80 x", "\xe3\x80 x"},  // a cut character stops the trim at the front
      {"x \x80", "x \x80"},          // and at the back
      {"x\u3000\xa0", "x\u3000\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << ::testing::PrintToString(c.text);
}

TEST(TerminalSafe, ShowsEveryCharacterThatCouldActOnTheTerminalAsAStandIn) {
  const struct {
    std::string_view text, shown;
  } cases[] = {
      {"plain text, é 中 😀", "plain text, é 中 😀"},
      {"\x1b[2J\x07\x7f", "⎋[2J\uFFFD⌫"},             // C0 and DEL
      {"a\r\nb\tc\v\f", "a⇤↵b⇥c↵↵"},                 // line breaks and tabs
      {"a\u0085b\u009bc", "a\uFFFDb\uFFFDc"},        // C1
      {"abc\u202edef", "abc\uFFFDdef"},              // a bidirectional override would turn what follows
      {"\u2066x\u2069\u200b", "\uFFFDx\uFFFD\uFFFD"},
      {"a\u2028b\u2029c", "a\uFFFDb\uFFFDc"},        // line and paragraph separators
      {"\u0378", "\uFFFD"},                          // unassigned
      {"\xff\xe2\x82" "a", "\uFFFD\uFFFDa"},          // not UTF-8: one U+FFFD per ill-formed subpart
      {"👩\u200d💻 👍🏽\u200d👍", "👩\u200d💻 👍🏽\u200d👍"},  // a joiner between pictographs joins them
      {"a\u200db 👩\u200d", "a\uFFFDb 👩\uFFFD"},              // anywhere else it is a format character
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.text), c.shown) << ::testing::PrintToString(c.text);
}

TEST(TerminalSafe, AgreesWithTheStandInsOfTheCells) {
  for (char32_t c = 0; c < 0x20; ++c) EXPECT_TRUE(is_terminal_unsafe(c));
  const struct {
    char32_t c, shown;
  } cases[] = {
      {U'\n', U'↵'}, {U'\v', U'↵'}, {U'\f', U'↵'}, {U'\r', U'⇤'},      {U'\t', U'⇥'},      {U'\x1b', U'⎋'},
      {U'\b', U'⌫'}, {U'\x7f', U'⌫'}, {U'\0', U'\uFFFD'}, {U'\x07', U'\uFFFD'}, {U'\x1f', U'\uFFFD'},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_stand_in(c.c), c.shown) << static_cast<unsigned>(c.c);
  for (const char32_t c : {U'\u0080', U'\u009f', U'\u00ad', U'\u202e', U'\ufeff', U'\U000E0001'}) {
    EXPECT_TRUE(is_terminal_unsafe(c)) << static_cast<unsigned>(c);
    EXPECT_EQ(terminal_stand_in(c), U'\uFFFD');
  }
  for (const char32_t c : {U' ', U'~', U'\u00a0', U'\u00e9', U'\u0301', U'\u2010', U'\U0001F600'})
    EXPECT_FALSE(is_terminal_unsafe(c)) << static_cast<unsigned>(c);
}

// `text` cut where GraphemeBreaks finds a cluster beginning.
std::vector<std::string> clusters(std::string_view text) {
  std::vector<std::string> out;
  GraphemeBreaks breaks;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (breaks.begins_cluster(next_char_or_fffd(text, pos))) out.emplace_back();
    out.back().append(text.substr(start, pos - start));
  }
  return out;
}

TEST(GraphemeBreaks, FindTheClustersOfTheUnicodeRules) {
  const struct {
    std::string_view text;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"e\u0301x", {"e\u0301", "x"}},                  // a mark joins its base
      {"\r\n\n", {"\r\n", "\n"}},
      {"\u1100\u1161\u11a8\u1100", {"\u1100\u1161\u11a8", "\u1100"}},  // Hangul syllables from their jamo
      {"\u0d4e中", {"\u0d4e中"}},                        // a prepended mark joins what follows it
      {"👩\u200d💻👍🏽⚠\ufe0f", {"👩\u200d💻", "👍🏽", "⚠\ufe0f"}},
      {"👩\u0301\u200d💻", {"👩\u0301\u200d💻"}},            // marks may stand between an emoji and its joiner
      {"x\u200d💻", {"x\u200d", "💻"}},                  // a joiner joins two emoji only
      {"🇯🇵🇯🇵🇩", {"🇯🇵", "🇯🇵", "🇩"}},                // regional indicators pair up from the start
      {"\xff\u0301", {"\xff\u0301"}},                  // a stray byte stands as U+FFFD, a base for the mark
  };
  for (const auto& c : cases) EXPECT_EQ(clusters(c.text), c.expected) << ::testing::PrintToString(c.text);
}

// The cells of a terminal split some clusters; the walk then goes on as if a cluster began there.
TEST(GraphemeBreaks, RestartAndResetStartTheRulesAfresh) {
  const char32_t j = 0x1f1ef, p = 0x1f1f5;  // regional indicators J and P
  GraphemeBreaks breaks;
  EXPECT_TRUE(breaks.begins_cluster(j));
  EXPECT_FALSE(breaks.begins_cluster(p));
  breaks.restart_at(p);                      // P taken as the start of a cluster: a J after it pairs with it
  EXPECT_FALSE(breaks.begins_cluster(j));
  EXPECT_TRUE(breaks.begins_cluster(p));     // and the P after that starts the next pair
  breaks.reset();
  EXPECT_TRUE(breaks.begins_cluster(0x301));  // after a reset even a mark begins a cluster
  EXPECT_FALSE(breaks.begins_cluster(0x301));
}

// A skin tone, a flag's half, a joiner and a selector are no pictographs: each joins an emoji by a rule of its own.
TEST(Emoji, PictographsAreTheEmojiThemselves) {
  for (const char32_t c : {U'\U0001F469', U'\u26a0', U'\u00a9', U'\U0001F600'})
    EXPECT_TRUE(is_pictographic(c)) << static_cast<unsigned>(c);
  for (const char32_t c : {U'a', U'\U0001F3FB', U'\U0001F3FF', U'\U0001F1EF', ZERO_WIDTH_JOINER,
                           EMOJI_PRESENTATION_SELECTOR, U'中'})
    EXPECT_FALSE(is_pictographic(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace orvik::base
