/*
 * Tests the dashboard's tokens panel, drawn on its own into a small buffer or as part of the whole
 * frame after an assistant event is pushed into an App. The bar row is filled in proportion to the
 * last turn's input plus output tokens out of 200000, rounded to whole cells and capped at the
 * full width. It is green below half, yellow below four fifths and red from there up. The label
 * sits centred over the bar, cut at the border when too wide, with the bar colour as the
 * background of its filled cells. The rows below hold the session totals and the estimated cost in
 * dark gray.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixtures.hpp"
#include "ui/dashboard.hpp"
#include "ui/tui.hpp"

namespace orvik::ui {
namespace {

using namespace fixtures;

// Draws the panel alone into a buffer `width` wide and six rows tall, so the inner bar is `width`
// minus the two border cells.
term::Buffer tokens(const Session& s, std::uint16_t width) {
  return support::draw_into(width, 6, [&](term::Frame& f, term::Rect area) { draw_tokens_panel(f, area, s); });
}

TEST(TokensPanel, BeforeTheFirstTurn) {
  const auto buf = tokens(Session{}, 50);
  EXPECT_EQ(rows(buf), (Rows{
      "╭ Tokens (last turn) ────────────────────────────╮",
      "│                  no turns yet                  │",
      "│ session total  in=0  out=0  cache_r=0          │",
      "│ est. cost: $0.0000                             │",
      "╰────────────────────────────────────────────────╯",
      "                                                  "}));
  EXPECT_EQ(style_runs(buf, 1), (Runs{{rows(buf)[1]}}));  // an empty bar, nothing coloured
  // The totals, cost and bottom border rows are each one dark-gray run, borders included.
  for (std::uint16_t y = 2; y <= 4; ++y) EXPECT_EQ(style_runs(buf, y), (Runs{{rows(buf)[y], Color::DarkGray}})) << y;
}

// The bar colour a cell of the bar row shows: a filled cell's own colour, or the background under a label.
Color shown_colour(const term::Cell& cell) { return cell.symbol == "█" ? cell.fg : cell.bg; }

// Worked fills at 100 inner cells: 99999 of 200000 is 49.9995 cells, which rounds to 50 and stays
// green, while 100000 is exactly half and already yellow. 159999 rounds to 80 and stays yellow,
// while 160000 turns red. 300000 and a sum past UINT64_MAX both stop at 100 cells.
TEST(TokensPanel, BarColourAndFillFollowTheLastTurn) {
  const struct {
    TokenUsage last;
    Color colour;
    std::size_t filled;  // of 100 cells
    std::string label;
  } cases[] = {
      {{99999, 0, 0, 0}, Color::Green, 50, "last turn  in=99999 out=0  cache_r=0"},
      {{60000, 40000, 7, 9}, Color::Yellow, 50, "last turn  in=60000 out=40000  cache_r=7"},
      {{159999, 0, 0, 0}, Color::Yellow, 80, "last turn  in=159999 out=0  cache_r=0"},
      {{100000, 60000, 0, 0}, Color::Red, 80, "last turn  in=100000 out=60000  cache_r=0"},
      {{300000, 0, 0, 0}, Color::Red, 100, "last turn  in=300000 out=0  cache_r=0"},
      {{UINT64_MAX, 2, 0, 0}, Color::Red, 100, "last turn  in=18446744073709551615 out=2  cache_r=0"},  // no wrap
      {{800, 0, 0, 0}, Color::Green, 0, "last turn  in=800 out=0  cache_r=0"},
      // Cache reads and cache creation are not part of the ratio, however large.
      {{1000, 500, 190000, 150000}, Color::Green, 1, "last turn  in=1000 out=500  cache_r=190000"},
  };
  for (const auto& c : cases) {
    Session s;
    s.last_usage = c.last;
    // A bar twice as wide as the longest label, so that filled cells show on both sides of it.
    const auto buf = tokens(s, 102);
    const auto bar_row = rows(buf)[1];
    // Only the label's presence is checked here; its exact place is covered by the BarAndLabel
    // test.
    EXPECT_NE(bar_row.find(c.label), std::string::npos) << c.label;
    for (std::uint16_t x = 1; x < 101; ++x) {
      const auto& cell = buf.at(x, 1);
      // Column 0 is the left border, so filled cells are columns 1 to `filled`; every cell past
      // them must carry no colour and no block.
      if (x <= c.filled) {
        EXPECT_EQ(shown_colour(cell), c.colour) << c.label << " at " << x;
      } else {
        EXPECT_EQ(cell.fg, Color::Reset) << c.label << " at " << x;
        EXPECT_EQ(cell.bg, Color::Reset) << c.label << " at " << x;
        EXPECT_NE(cell.symbol, "█") << c.label << " at " << x;
      }
    }
  }
}

TEST(TokensPanel, RatioLeavesCacheTokensOut) {
  Session s;
  // 1500 / 200000 * 78 is 0.585, which rounds up to one cell; counting the cache tokens would give
  // far more.
  s.last_usage = TokenUsage{1000, 500, 190000, 150000};  // 1500 of 200000: one cell of 78
  const auto buf = tokens(s, 80);
  std::size_t bar = 0;
  for (std::uint16_t x = 1; x < 79; ++x)
    if (buf.at(x, 1).symbol == "█") {
      ++bar;
      EXPECT_EQ(buf.at(x, 1).fg, Color::Green);
    }
  EXPECT_EQ(bar, 1u);
}

TEST(TokensPanel, BarAndLabel) {
  Session s;
  s.last_usage = TokenUsage{150000, 40000, 0, 0};  // 0.95 of 58 cells: 55 filled
  const auto buf = tokens(s, 60);
  // The label is 41 columns wide and the bar 58, so 17 are left over: 8 go to the left and 9 to
  // the right. 55 filled cells are then 8 blocks, 41 label cells and 6 blocks, leaving 3 blank.
  EXPECT_EQ(rows(buf)[1], "│████████last turn  in=150000 out=40000  cache_r=0██████   │");
  EXPECT_EQ(style_runs(buf, 1), (Runs{{"│"},
                                      {"████████", Color::Red},
                                      {"last turn  in=150000 out=40000  cache_r=0", Color::Reset, false, Color::Red},
                                      {"██████", Color::Red},
                                      {"   │"}}));
}

// The tokens panel as the whole screen shows it: the label is about as wide as the bar at common sizes, and
// every cell of the filled part still shows the bar colour, the label's text on it as its background.
TEST(TokensPanel, OnTheWholeScreen) {
  // At 80 columns the panel is 40 wide with 38 inner cells, and the 43-column label is cut to 38.
  // 180000 gives 0.9 * 38 = 34.2, so 34 label cells get a red background. At 120 columns there are
  // 58 inner cells, and 52.2 rounds to 52, which is 7 blocks, 43 label cells and 2 blocks.
  const struct {
    std::uint16_t width, height;
    std::uint64_t tokens;  // in the last turn: all but 1000 of them input, 1000 output
    std::string bar;
    Runs runs;
  } cases[] = {
      {80, 24, 180000, "│last turn  in=179000 out=1000  cache_r│",
       {{"│"}, {"last turn  in=179000 out=1000  cac", Color::Reset, false, Color::Red}, {"he_r│"}}},
      {80, 24, 160000, "│last turn  in=159000 out=1000  cache_r│",
       {{"│"}, {"last turn  in=159000 out=1000 ", Color::Reset, false, Color::Red}, {" cache_r│"}}},
      {80, 24, 120000, "│last turn  in=119000 out=1000  cache_r│",
       {{"│"}, {"last turn  in=119000 ou", Color::Reset, false, Color::Yellow}, {"t=1000  cache_r│"}}},
      {80, 24, 100000, "│last turn  in=99000 out=1000  cache_r=│",
       {{"│"}, {"last turn  in=99000", Color::Reset, false, Color::Yellow}, {" out=1000  cache_r=│"}}},
      {80, 24, 40000, "│last turn  in=39000 out=1000  cache_r=│",
       {{"│"}, {"last tur", Color::Reset, false, Color::Green}, {"n  in=39000 out=1000  cache_r=│"}}},
      {120, 40, 180000, "│███████last turn  in=179000 out=1000  cache_r=5000██      │",
       {{"│"},
        {"███████", Color::Red},
        {"last turn  in=179000 out=1000  cache_r=5000", Color::Reset, false, Color::Red},
        {"██", Color::Red},
        {"      │"}}},
      {120, 40, 160000, "│███████last turn  in=159000 out=1000  cache_r=5000        │",
       {{"│"},
        {"███████", Color::Red},
        {"last turn  in=159000 out=1000  cache_r=", Color::Reset, false, Color::Red},
        {"5000        │"}}},
      {120, 40, 120000, "│███████last turn  in=119000 out=1000  cache_r=5000        │",
       {{"│"},
        {"███████", Color::Yellow},
        {"last turn  in=119000 out=100", Color::Reset, false, Color::Yellow},
        {"0  cache_r=5000        │"}}},
      {120, 40, 100000, "│████████last turn  in=99000 out=1000  cache_r=5000        │",
       {{"│"},
        {"████████", Color::Yellow},
        {"last turn  in=99000 o", Color::Reset, false, Color::Yellow},
        {"ut=1000  cache_r=5000        │"}}},
      {120, 40, 40000, "│████████last turn  in=39000 out=1000  cache_r=5000        │",
       {{"│"},
        {"████████", Color::Green},
        {"last", Color::Reset, false, Color::Green},
        {" turn  in=39000 out=1000  cache_r=5000        │"}}},
  };
  for (const auto& c : cases) {
    const auto what = fmt::format("{}x{}, {} tokens", c.width, c.height, c.tokens);
    App app;
    // The assistant event carries `tokens` as input plus output, and 5000 cache reads that show in
    // the label but do not count towards the fill.
    push_event(app, event_of(session_log::Assistant{TokenUsage{c.tokens - 1000, 1000, 5000, 0}, "", std::nullopt}));
    const auto screen =
        support::draw_into(c.width, c.height, [&](term::Frame& f, term::Rect) { draw_frame(f, app, now); });
    // Below the header and the session panel, in the right half.
    const auto half = static_cast<std::uint16_t>(c.width / 2);
    // The panel starts at row 4 in the right half and is `half` wide.
    const auto panel = support::part(screen, term::Rect{half, 4, half, 6});
    const auto picture = rows(panel);
    // The top border's fixed parts, "╭ Tokens (last turn) " and "╮", take 22 columns; the rule
    // fills the rest, 18 at 80 columns.
    const std::string rule(fmt::format("{:─<{}}", "", half - 22u));
    EXPECT_EQ(picture[0], "╭ Tokens (last turn) " + rule + "╮") << what;
    EXPECT_EQ(picture[1], c.bar) << what;
    EXPECT_EQ(style_runs(panel, 0), (Runs{{picture[0]}})) << what;
    EXPECT_EQ(style_runs(panel, 1), c.runs) << what;
    for (std::uint16_t y = 2; y <= 4; ++y) EXPECT_EQ(style_runs(panel, y), (Runs{{picture[y], Color::DarkGray}})) << what;
    EXPECT_EQ(style_runs(panel, 5), (Runs{{std::string(half, ' ')}})) << what;
  }
}

// The cost follows from 1000000 input at 3 per million (3.0), 100000 output at 15 per million
// (1.5) and 2000000 cache reads at 0.30 per million (0.6), which makes 5.1. The 123456
// cache-creation tokens add nothing.
TEST(TokensPanel, TotalsAndCost) {
  Session s;
  s.totals = TokenUsage{1000000, 100000, 2000000, 123456};
  // 62 columns leave 60 inner cells, enough for the totals line uncut.
  const auto picture = rows(tokens(s, 62));
  EXPECT_EQ(picture[2], "│ session total  in=1000000  out=100000  cache_r=2000000     │");
  EXPECT_EQ(picture[3], "│ est. cost: $5.1000                                         │");
  EXPECT_EQ(picture[4], "╰────────────────────────────────────────────────────────────╯");
}

// Width 21 leaves exactly the 19 columns of the cost line, so the row is compared in full.
TEST(TokensPanel, CostIsRoundedToFourDigits) {
  const struct {
    TokenUsage totals;
    std::string line;
  } cases[] = {
      {{1, 0, 0, 0}, " est. cost: $0.0000"},       // 0.000003
      {{0, 10, 0, 0}, " est. cost: $0.0001"},      // 0.00015, which lies just under the tie as a double
      {{17, 0, 0, 0}, " est. cost: $0.0001"},      // 0.000051
      {{0, 0, 0, 999999999}, " est. cost: $0.0000"},  // cache creation is not priced
  };
  for (const auto& c : cases) {
    Session s;
    s.totals = c.totals;
    EXPECT_EQ(rows(tokens(s, 21))[3], "│" + c.line + "│") << c.line;
  }
}

}  // namespace
}  // namespace orvik::ui
