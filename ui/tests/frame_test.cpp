/*
 * Draws a whole App frame, with header, events half, dashboard or its placeholder, and footer, and
 * compares row texts and run styles. event_row and collect_event_rows are also checked directly.
 * Fixture events are stamped 12:34:56 UTC, so the clock columns are fixed. The worked widths
 * follow the events panel: its half is half the screen, the budget is that half minus 22, and a
 * tool use's detail gets the budget plus 5 columns. The cases cover the empty screen, header
 * counts, newest-first rows, budgets of 0 and 38, control characters, huge tool uses and screens
 * too small for the boxes.
 */
#include "ui/tui.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixtures.hpp"
#include "support/picture.hpp"

namespace orvik::ui {
namespace {

using namespace session_log;
using namespace std::chrono_literals;
using term::Color;
using support::StyleRun;
using support::rows;
using fixtures::detail_of;
using fixtures::event_of;
using support::styled_runs;

// The frame is drawn at the current clock rather than the fixtures' instant.
term::Buffer draw(const App& app, std::uint16_t width, std::uint16_t height) {
  const auto now = now_utc();
  return support::draw_into(width, height, [&](term::Frame& f, term::Rect) { draw_frame(f, app, now); });
}

// The first `columns` cells of each row, as text.
std::vector<std::string> left_columns(const term::Buffer& buf, std::uint16_t columns) {
  // support::part crops the buffer to its first columns, which is the events half when `columns`
  // is half the width.
  return rows(support::part(buf, term::Rect{0, 0, columns, buf.area.height}));
}

TEST(DrawFrame, NoEventsYet) {
  App app;
  const auto buf = draw(app, 60, 6);
  // The six rows are the header, two boxes of half width side by side, their bottom borders, and
  // the footer.
  EXPECT_EQ(rows(buf), (std::vector<std::string>{
                           " Orvik   0 sessions   0 events                              ",
                           "╭ Events (newest first) ─────╮╭ Dashboard ─────────────────╮",
                           "│                            ││Waiting for session events… │",
                           "│                            ││                            │",
                           "╰────────────────────────────╯╰────────────────────────────╯",
                           " q quit                                                     ",
                       }));
  // The header is one cyan bold run across the whole width, padding included.
  EXPECT_EQ(styled_runs(buf, 0), (std::vector<StyleRun>{{std::string(" Orvik   0 sessions   0 events ") +
                                                             std::string(29, ' '),
                                                         Color::Cyan, true}}));
  // The placeholder's dark gray run covers the dashboard's border and padding too.
  EXPECT_EQ(styled_runs(buf, 2), (std::vector<StyleRun>{{"│Waiting for session events… │", Color::DarkGray, false}}));
  const auto footer = styled_runs(buf, 5);
  EXPECT_EQ(footer, (std::vector<StyleRun>{{" q", Color::Yellow, false}}));
}

TEST(DrawFrame, PlaceholderIsDarkGrayAllOver) {
  App app;
  const auto buf = draw(app, 40, 5);
  // Columns 20 to 39 of rows 1 to 3 are the whole right half, title and borders included.
  for (std::uint16_t y = 1; y < 4; ++y)
    for (std::uint16_t x = 20; x < 40; ++x) EXPECT_EQ(buf.at(x, y).fg, Color::DarkGray) << x << "," << y;
  EXPECT_EQ(buf.at(0, 1).fg, Color::Reset);  // the events box keeps the default style
}

TEST(DrawFrame, HeaderCountsSessionsSeenAndEventsHeld) {
  App app;
  // One event of a new session is enough to draw the dashboard.
  push_event(app, event_of(User{"hello"}, Uuid::new_v4()));
  const auto one = rows(draw(app, 60, 6));
  EXPECT_EQ(one[0].substr(0, 31), " Orvik   1 sessions   1 events ");
  EXPECT_EQ(one[1], "╭ Events (newest first) ─────╮╭ Session ───────────────────╮");  // not the placeholder  // the dashboard, not the placeholder
  const Uuid sessions[] = {Uuid::new_v4(), Uuid::new_v4()};
  // 600 more events over two new sessions make three sessions seen, while the event count stops at
  // the 500 held.
  for (int i = 0; i < 600; ++i) push_event(app, event_of(User{std::to_string(i)}, sessions[i % 2]));
  EXPECT_EQ(rows(draw(app, 60, 6))[0].substr(0, 33), " Orvik   3 sessions   500 events ");
}

TEST(DrawFrame, NewestEventsFirstAsManyAsFit) {
  App app;
  // All events share one timestamp, so the order comes only from the deque, with the last one
  // pushed on top.
  for (int i = 0; i < 500; ++i) push_event(app, event_of(User{fmt::format("m{}", i)}, Uuid::nil()));
  const auto buf = draw(app, 60, 8);
  const auto left = left_columns(buf, 30);
  // Eight rows leave the box 4 inner rows, 2 to 5, which hold m499 down to m496.
  EXPECT_EQ(left[2], "│12:34:56 USER  m499         │");
  EXPECT_EQ(left[5], "│12:34:56 USER  m496         │");
  EXPECT_EQ(left[6], "╰────────────────────────────╯");
  // Called directly, collect_event_rows is bounded only by its limit.
  EXPECT_EQ(collect_event_rows(app.events, 6, 8).size(), 6u);
  EXPECT_EQ(detail_of(collect_event_rows(app.events, 6, 8).front().line), "m499");
}

TEST(DrawFrame, NarrowLeftHalfLeavesOnlyTheMarkButKeepsToolUses) {
  App app;
  push_event(app, event_of(Assistant{std::nullopt, "some reply", std::nullopt}));
  push_event(app, event_of(User{"  \n "}));
  push_event(app, event_of(ToolUse{"t1", "Read", {{"file_path", "/etc/hosts"}}}));
  const auto left = left_columns(draw(app, 44, 7), 22);  // 22 columns: no budget at all
  EXPECT_EQ(left[1], "╭ Events (newest firs╮");
  // "Read" fits the 5 detail cells, so its preview is formed and then cut by the border right
  // after the space.
  EXPECT_EQ(left[2], "│12:34:56 TOOL▶ Read │");
  // White space alone trims to an empty detail.
  EXPECT_EQ(left[3], "│12:34:56 USER       │");
  // Budget 0 leaves a non-empty text only its ellipsis.
  EXPECT_EQ(left[4], "│12:34:56 ASST  …    │");
}

TEST(DrawFrame, SixtyColumnsGiveABudgetOfThirtyEight) {
  App app;
  const std::string fits(38, 'a');
  push_event(app, event_of(Assistant{std::nullopt, fits + "b", std::nullopt}));
  push_event(app, event_of(Assistant{std::nullopt, "\n\n  " + fits + "\n", std::nullopt}));
  const auto left = left_columns(draw(app, 120, 6), 60);
  // After trimming, exactly 38 characters fit: 9 + 6 + 38 = 53 of 58 inner columns, followed by 5
  // spaces.
  EXPECT_EQ(left[2], "│12:34:56 ASST  " + fits + "     │");
  // A 39th character becomes the ellipsis.
  EXPECT_EQ(left[3], "│12:34:56 ASST  " + fits + "…    │");
  // Even on a side-chain row the mark stays inside the box.
  const auto side = event_row(event_of(Assistant{std::nullopt, fits + "b", std::nullopt}, Uuid::nil(), true), 38);
  EXPECT_EQ(side.width(), 58u);  // 9 + 10 + 39: the box's inner width
}

// Line breaks, tabs and escapes inside a text keep each row one line high, one cell a character, in glyphs
// that the common monospace fonts have.
TEST(DrawFrame, LineBreaksAndTabsStayOnTheirRow) {
  App app;
  // Carriage return, line feed, tab, escape, bell, vertical tab and delete each become one
  // one-cell glyph in the expected row.
  push_event(app, event_of(Assistant{std::nullopt, "one\r\n\ttwo\x1b[2J\x07\vthree\x7f", std::nullopt}));
  // The tool's name and its argument are mapped in the same way.
  push_event(app, event_of(ToolUse{"t1", "Ba\nsh", {{"command", "ls\n\tpwd"}}}));
  const auto buf = draw(app, 100, 6);
  const auto left = left_columns(buf, 50);
  EXPECT_EQ(left[2], "│12:34:56 TOOL▶ Ba↵sh ls↵⇥pwd                    │");
  EXPECT_EQ(left[3], "│12:34:56 ASST  one⇤↵⇥two⎋[2J\uFFFD↵three⌫            │");
  EXPECT_EQ(left[4], "╰────────────────────────────────────────────────╯");
}

TEST(DrawFrame, HugeToolUsesShowTheirStartUpToTheBorder) {
  App app;
  nlohmann::json numbers = nlohmann::json::array();
  for (int i = 0; i <= 1'000'000; ++i) numbers.push_back(i);
  // A million-element array with no string member falls back to compact JSON, written only as far
  // as the cut.
  push_event(app, event_of(ToolUse{"t1", "Read", {{"n", std::move(numbers)}}}));
  // A five-million-character name exceeds the 33 detail cells, so the row holds just its start and
  // no preview.
  push_event(app, event_of(ToolUse{"t2", std::string(5'000'000, 'x') + "end", {{"path", "/tmp/a"}}}));
  // The side-chain mark takes 4 more columns, so 9 + 10 + 28 + 1 fills the 48 inner columns and
  // the preview falls past the border.
  push_event(app, event_of(ToolUse{"t3", std::string(28, 'y'), {{"path", "/tmp/a"}}}, Uuid::nil(), true));
  // 33 z's fill the detail exactly; the preview is still formed but shows nothing.
  push_event(app, event_of(ToolUse{"t4", std::string(33, 'z'), {{"path", "/tmp/a"}}}));
  const auto left = left_columns(draw(app, 100, 8), 50);  // 33 columns for a detail
  EXPECT_EQ(left[2], "│12:34:56 TOOL▶ " + std::string(33, 'z') + "│");
  EXPECT_EQ(left[3], "│12:34:56 [S] TOOL▶ " + std::string(28, 'y') + " │");
  EXPECT_EQ(left[4], "│12:34:56 TOOL▶ " + std::string(33, 'x') + "│");
  // "Read " plus the JSON's first 28 characters make the 33 detail columns.
  EXPECT_EQ(left[5], R"(│12:34:56 TOOL▶ Read {"n":[0,1,2,3,4,5,6,7,8,9,10│)");
}

TEST(DrawFrame, NarrowAndShortScreens) {
  App app;
  // Three rows keep the header and footer and leave one row between them.
  const auto narrow = rows(draw(app, 20, 3));
  EXPECT_EQ(narrow[0], " Orvik   0 sessions ");
  EXPECT_EQ(narrow[2], " q quit             ");
  // Two rows hold only the header and footer.
  const auto two = rows(draw(app, 20, 2));
  EXPECT_EQ(two[0], " Orvik   0 sessions ");
  EXPECT_EQ(two[1], " q quit             ");
  // Empty and one-cell screens must draw without a failed assertion.
  EXPECT_NO_FATAL_FAILURE(draw(app, 0, 0));
  EXPECT_NO_FATAL_FAILURE(draw(app, 1, 1));
}

}  // namespace
}  // namespace orvik::ui
