/*
 * Checks how the terminal widgets draw into a cell buffer: Block borders and titles, Paragraph and
 * List text, and Gauge bars with labels. Each test renders one widget with the support helpers. It
 * then compares the buffer's rows of text, and for colour the runs of cells that share a style,
 * against what is expected. Blocks act as frames for the other widgets, so many cases check a
 * widget's content and its borders together.
 */
#include "term/widgets.hpp"

#include <gtest/gtest.h>

#include "term/frame.hpp"
#include "support/picture.hpp"

namespace orvik::term {
namespace {

using support::render_widget;
using support::rows;
using support::style_runs;
using support::StyleRun;
using Rows = std::vector<std::string>;

// The title starts right after the top-left corner and the top border fills the rest. Here that is
// one corner, the 6 cells of " Flow ", two dashes and a corner, making 10.
TEST(Block, RoundedBorderWithTitle) {
  EXPECT_EQ(rows(render_widget(Block{.title = " Flow "}, 10, 3)), (Rows{
      "╭ Flow ──╮",
      "│        │",
      "╰────────╯"}));
}

TEST(Block, DrawsOnlyTheChosenSides) {
  const struct {
    Borders borders;
    Rows expected;
  } cases[] = {
      {Borders::Top | Borders::Left | Borders::Right, {"╭ T─╮", "│   │", "│   │"}},
      {Borders::Left | Borders::Right, {"│ T │", "│   │", "│   │"}}  /* the title takes the first row all the same */,
      {Borders::Left | Borders::Right | Borders::Bottom, {"│ T │", "│   │", "╰───╯"}},
      {Borders::Top, {" T───", "     ", "     "}},
      {Borders::None, {" T   ", "     ", "     "}},
  };
  // Streaming the borders as an int shows which case failed.
  for (const auto& c : cases)
    EXPECT_EQ(rows(render_widget(Block{.title = " T", .borders = c.borders}, 5, 3)), c.expected)
        << static_cast<int>(c.borders);
}

// At height 1 the top row is drawn and the bottom is not. At width 1 the left column wins over the
// right.
TEST(Block, OneCellHighOrWideKeepsTheTopAndLeft) {
  EXPECT_EQ(rows(render_widget(Block{.title = "T"}, 4, 1)), Rows{"╭T─╮"});
  EXPECT_EQ(rows(render_widget(Block{}, 1, 3)), (Rows{"╭", "│", "╰"}));
}

// At width 8 the two corners take cells 0 and 7, so only the first 6 cells of the title, " Event",
// fit.
TEST(Block, TitleIsCutBeforeTheCorner) {
  EXPECT_EQ(rows(render_widget(Block{.title = " Events (newest first) "}, 8, 2)), (Rows{"╭ Event╮", "╰──────╯"}));
}

// One run per row that spans the whole row text shows that every cell, corners and title included,
// carries the style.
TEST(Block, StyleCoversTheWholeAreaTitleIncluded) {
  const auto buf = render_widget(Block{.title = "T", .style = Style::with_fg(Color::DarkGray)}, 4, 3);
  for (std::uint16_t y = 0; y < 3; ++y)
    EXPECT_EQ(style_runs(buf, y), (std::vector<StyleRun>{{support::row(buf, y), Color::DarkGray}}));
}

TEST(Paragraph, StyleColoursItsBlockToo) {
  const Paragraph p{.lines = {Line{{Span{"x"}}}}, .style = Style::with_fg(Color::DarkGray), .block = Block{.title = "D"}};
  const auto buf = render_widget(p, 4, 3);
  EXPECT_EQ(rows(buf), (Rows{"╭D─╮", "│x │", "╰──╯"}));
  for (std::uint16_t y = 0; y < 3; ++y)
    EXPECT_EQ(style_runs(buf, y), (std::vector<StyleRun>{{support::row(buf, y), Color::DarkGray}}));
}

// Each drawn side takes one cell off the area. A 1x1 area becomes 0x0 one cell in, rather than a
// negative size, and a 0x0 area stays where it is.
TEST(Block, InnerAreaShrinksWithoutWrapping) {
  EXPECT_EQ(inner(Block{}, Rect{1, 2, 10, 5}), (Rect{2, 3, 8, 3}));
  EXPECT_EQ(inner(Block{.borders = Borders::Left | Borders::Right}, Rect{0, 0, 10, 1}), (Rect{1, 0, 8, 1}));
  EXPECT_EQ(inner(Block{}, Rect{4, 4, 1, 1}), (Rect{5, 5, 0, 0}));
  EXPECT_EQ(inner(Block{}, Rect{4, 4, 0, 0}), (Rect{4, 4, 0, 0}));
}

// The 3x2 paragraph area only has room for its borders. The list area runs off the buffer and is
// cut to "xy", and the zero-width gauge draws nothing.
TEST(Widgets, DrawNothingOutsideTheirArea) {
  auto buf = Buffer::empty({0, 0, 6, 4});
  const Rect area{1, 1, 3, 2};
  Frame frame{buf};
  frame.render_widget(Paragraph{.lines = {Line{{Span{"abcdefgh", {}}}}}, .block = Block{}}, area);
  frame.render_widget(List{.items = {ListItem{Line{{Span{"xyz", {}}}}}}}, Rect{4, 3, 9, 9});
  frame.render_widget(Gauge{.ratio = 1.0, .label = "lbl"}, Rect{5, 0, 0, 4});
  EXPECT_EQ(rows(buf), (Rows{
      "      ",
      " ╭─╮  ",
      " ╰─╯  ",
      "    xy"}));
}

// "one two" is cut at the 5 inner cells. The single "t" that stays keeps its span's cyan bold
// style, and "four" falls below the bottom border.
TEST(Paragraph, CutsLinesAtTheRightAndRowsAtTheBottom) {
  const Paragraph p{.lines = {Line{{Span{"one ", {}}, Span{"two", Style::with_fg(Color::Cyan, true)}}},
                              Line{{Span{"three", {}}}}, Line{{Span{"four", {}}}}},
                    .block = Block{.title = "P"}};
  const auto buf = render_widget(p, 7, 4);
  EXPECT_EQ(rows(buf), (Rows{
      "╭P────╮",
      "│one t│",
      "│three│",
      "╰─────╯"}));
  EXPECT_EQ(style_runs(buf, 1), (std::vector<StyleRun>{{"│one ", Color::Reset}, {"t", Color::Cyan, true}, {"│"}}));
}

TEST(Paragraph, CutsWideCharactersCleanly) {
  // Each of 漢字 takes two cells; the one that would straddle the border is left out, not half drawn, and
  // nothing after it slips into the free cell.
  const Paragraph p{.lines = {Line{{Span{"a漢字", {}}, Span{"z", {}}}}}, .block = Block{}};
  const auto buf = render_widget(p, 6, 3);
  EXPECT_EQ(rows(buf), (Rows{"╭────╮", "│a漢 │", "╰────╯"}));
  // A wide character's second cell holds an empty symbol, while the cell left free is a plain
  // space.
  EXPECT_EQ(buf.at(2, 1).symbol, "漢");
  EXPECT_EQ(buf.at(3, 1).symbol, "");
  EXPECT_EQ(buf.at(4, 1).symbol, " ");
}

// Each span's style is laid over its line's style. "a" keeps red but gains the line's bold, and
// "b" takes cyan bold, while the cell past the line keeps the default.
TEST(Paragraph, LineStyleLiesUnderItsSpans) {
  const Paragraph p{.lines = {Line{{Span{"a", Style::with_fg(Color::Red)}, Span{"b", {}}}, Style::with_fg(Color::Cyan, true)}}};
  EXPECT_EQ(style_runs(render_widget(p, 3, 1), 0),
            (std::vector<StyleRun>{{"a", Color::Red, true}, {"b", Color::Cyan, true}, {" "}}));
}

// Items take one row each, and "third" has no row left inside the border.
TEST(List, ItemsFromTheTopCutAtTheBottom) {
  List list{.block = Block{.title = "L"}};
  for (const char* t : {"first", "second", "third"}) list.items.push_back(ListItem{Line{{Span{t, {}}}}});
  EXPECT_EQ(rows(render_widget(list, 8, 4)), (Rows{
      "╭L─────╮",
      "│first │",
      "│second│",
      "╰──────╯"}));
}

TEST(Gauge, FillsWholeCellsRoundedToNearest) {
  const struct {
    double ratio;
    std::string bar;
  } cases[] = {
      {0.0, "          "}, {0.04, "          "}, {0.05, "█         "}, {0.5, "█████     "},
      {0.94, "█████████ "}, {0.95, "██████████"}, {1.0, "██████████"}, {7.0, "██████████"},
      {-1.0, "          "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows(render_widget(Gauge{.ratio = c.ratio}, 10, 1)), Rows{c.bar}) << c.ratio;
}

// Over the filled part the label's text keeps the default colour and stands on the bar colour; past it, the
// label and the empty bar carry no colour at all.
TEST(Gauge, LabelIsCentredAndStandsOnTheBarColour) {
  // The inner width is 7 and the label "ab" is centred at cells 2 and 3. 0.5 gives 3.5, which
  // rounds to 4, so both label cells are filled. 0.45 gives 3.15, so 3, which covers only "a". 0.3
  // gives 2.1, so 2, which leaves the label past the bar.
  const struct {
    double ratio;
    std::string row;
    std::vector<StyleRun> runs;
  } cases[] = {
      {0.5, "│██ab   │", {{"│"}, {"██", Color::Red}, {"ab", Color::Reset, false, Color::Red}, {"   │"}}},
      {0.45, "│██ab   │", {{"│"}, {"██", Color::Red}, {"a", Color::Reset, false, Color::Red}, {"b   │"}}},
      {0.3, "│██ab   │", {{"│"}, {"██", Color::Red}, {"ab   │"}}},
      {1.0, "│██ab███│", {{"│"}, {"██", Color::Red}, {"ab", Color::Reset, false, Color::Red}, {"███", Color::Red},
                          {"│"}}},
      {0.0, "│  ab   │", {{"│  ab   │"}}},
  };
  for (const auto& c : cases) {
    const Gauge g{.ratio = c.ratio, .label = "ab", .gauge_style = Style::with_fg(Color::Red),
                  .block = Block{.title = "G", .borders = Borders::Top | Borders::Left | Borders::Right}};
    const auto buf = render_widget(g, 9, 2);
    EXPECT_EQ(rows(buf), (Rows{"╭G──────╮", c.row})) << c.ratio;
    EXPECT_EQ(style_runs(buf, 1), c.runs) << c.ratio;
  }
  // Spaces in the label show the bar colour too, so the filled part has no gap.
  const auto spaced = render_widget(Gauge{.ratio = 1.0, .label = "a b", .gauge_style = Style::with_fg(Color::Green)}, 5, 1);
  EXPECT_EQ(style_runs(spaced, 0), (std::vector<StyleRun>{{"█", Color::Green}, {"a b", Color::Reset, false, Color::Green},
                                                         {"█", Color::Green}}));
}

// A label wider than the area is cut to its width. In the 5x3 case "ab" is centred on the middle
// row, starting at column 1.
TEST(Gauge, LabelWiderThanTheBarIsCut) {
  EXPECT_EQ(rows(render_widget(Gauge{.ratio = 1.0, .label = "label"}, 3, 1)), Rows{"lab"});
  EXPECT_EQ(rows(render_widget(Gauge{.ratio = 1.0, .label = "ab"}, 5, 3)), (Rows{"█████", "█ab██", "█████"}));
}

}  // namespace
}  // namespace orvik::term
