/*
 * Draws whole dashboards for sessions built field by field and compares each row's text, and for
 * some rows each run's color and boldness, against an exact picture. The fixed instant `now` and a
 * default tick of 1 keep spinner frames and elapsed times stable. The cases cover the four stacked
 * panels, the idle or live session line, and the flow's placeholder, step limit, styles and cut.
 * They also cover huge names, how the steps panel takes spare height, and areas of any size
 * drawing nothing outside themselves.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "ui/dashboard.hpp"

namespace orvik::ui {
namespace {

using namespace fixtures;
namespace step = session_store::step;

// The tick picks the spinner frame; tick 1 gives the second frame, ⠙, which the running rows below
// expect.
term::Buffer dashboard(const Session& s, std::uint16_t width, std::uint16_t height, std::uint64_t tick = 1) {
  return support::draw_into(width, height, [&](term::Frame& f, term::Rect area) {
    draw_dashboard(f, area, s, tick, now);
  });
}

TEST(Dashboard, FourPanelsStacked) {
  Session s;
  s.event_count = 7;
  s.last_usage = TokenUsage{50000, 0, 0, 0};
  s.totals = TokenUsage{50000, 1200, 0, 0};
  // This call started 3 s before `now`, so it is drawn as running with [3.0s], while the finished
  // call shows its 42 ms.
  add_running(s, "Bash", 3s);
  add_finished(s, "Read", 42);
  // A one-tool step shows its bare name, and a step of several shows the bracketed join.
  s.flow = {step::User{}, step::Thinking{}, step::Tools{{"Read"}}, step::Tools{{"Bash", "Grep"}}, step::Assistant{}};
  // At 46 by 19 every panel fits, the running call sits above the finished one, and the steps
  // panel's spare rows stay blank.
  EXPECT_EQ(rows(dashboard(s, 46, 19)), (Rows{
      "╭ Session ───────────────────────────────────╮",
      "│ Live session   ● LIVE   7 events           │",
      "╰────────────────────────────────────────────╯",
      "╭ Tokens (last turn) ────────────────────────╮",
      "│████last turn  in=50000 out=0  cache_r=0    │",
      "│ session total  in=50000  out=1200  cache_r=│",
      "│ est. cost: $0.1680                         │",
      "╰────────────────────────────────────────────╯",
      "                                              ",
      "╭ Steps (newest first) ──────────────────────╮",
      "│⠙ Bash         [3.0s]                       │",
      "│✓ Read         42ms                         │",
      "│                                            │",
      "│                                            │",
      "│                                            │",
      "╰────────────────────────────────────────────╯",
      "╭ Flow ──────────────────────────────────────╮",
      "│USER → THINK → Read → [Bash ‖ Grep] → ASST  │",
      "╰────────────────────────────────────────────╯"}));
}

TEST(Dashboard, SessionLine) {
  Session s;
  s.event_count = 1;
  auto buf = dashboard(s, 40, 18);
  EXPECT_EQ(rows(buf)[1], "│ Live session   ○ idle   1 events     │");
  // While idle, only the title is bold in the default color; the status and count after it are
  // dark gray.
  EXPECT_EQ(style_runs(buf, 1), (Runs{{"│"}, {" Live session", Color::Reset, true}, {"   ○ idle   1 events", Color::DarkGray},
                                      {"     │"}}));
  add_running(s, "Bash", 90s);  // long gone from the steps panel, still live
  buf = dashboard(s, 40, 18);
  EXPECT_EQ(rows(buf)[1], "│ Live session   ● LIVE   1 events     │");
  // A running call turns the status into a green LIVE.
  EXPECT_EQ(style_runs(buf, 1)[2], (StyleRun{"   ● LIVE", Color::Green}));
  EXPECT_EQ(rows(buf)[10], "│                                      │");
}

// With no flow steps, the placeholder is drawn in dark gray and the padding after it keeps the
// default style.
TEST(Dashboard, FlowWithoutStepsIsWaiting) {
  const auto buf = dashboard(Session{}, 30, 18);
  EXPECT_EQ(rows(buf)[16], "│waiting for events…         │");
  EXPECT_EQ(style_runs(buf, 16), (Runs{{"│"}, {"waiting for events…", Color::DarkGray}, {"         │"}}));
}

TEST(Dashboard, FlowShowsTheLastTwelveStepsOldestFirst) {
  Session s;
  for (int i = 1; i <= 15; ++i) s.flow.push_back(step::Tools{{std::to_string(i)}});
  const auto picture = rows(dashboard(s, 80, 18));
  // Fifteen steps lose their first three. The line is 51 columns, 18 of digits and 11 arrows of 3,
  // so 27 spaces fill the 78 inner columns.
  EXPECT_EQ(picture[16], "│4 → 5 → 6 → 7 → 8 → 9 → 10 → 11 → 12 → 13 → 14 → 15" + std::string(27, ' ') + "│");
}

TEST(Dashboard, FlowNodeStylesAndCut) {
  Session s;
  s.flow = {step::User{}, step::Tools{{"Read", "Edit"}}, step::Thinking{}, step::Assistant{}};
  // 27 columns leave 25 inside, exactly "USER → [Read ‖ Edit] → TH", so Assistant is lost and
  // Thinking is cut to two letters.
  const auto buf = dashboard(s, 27, 18);
  EXPECT_EQ(rows(buf)[16], "│USER → [Read ‖ Edit] → TH│");  // the newest nodes are the first to go
  // Each node kind keeps its own bold color, and the arrows between nodes are dark gray.
  EXPECT_EQ(style_runs(buf, 16), (Runs{{"│"}, {"USER", Color::White, true}, {" → ", Color::DarkGray},
                                       {"[Read ‖ Edit]", Color::Green, true}, {" → ", Color::DarkGray},
                                       {"TH", Color::Yellow, true}, {"│"}}));
}

TEST(Dashboard, HugeNamesShowTheirStartUpToTheBorder) {
  Session s;
  std::vector<std::string> names;
  // These are twenty names of a million characters each; drawing must take only their start.
  for (char c = 'a'; c < 'a' + 20; ++c) names.push_back(std::string(1'000'000, c));
  s.flow = {step::User{}, step::Tools{names}, step::Assistant{}};
  add_running(s, std::string(1'000'000, 'r'), 1s);
  add_finished(s, std::string(1'000'000, 'f'), 5);
  const auto picture = rows(dashboard(s, 30, 18));
  // Of 28 inner columns, the spinner and its space take 2, leaving 26 for the name, so the elapsed
  // time never shows.
  EXPECT_EQ(picture[10], "│⠙ " + std::string(26, 'r') + "│");
  EXPECT_EQ(picture[11], "│✓ " + std::string(26, 'f') + "│");
  // After "USER → [", which is 8 columns, the first name alone fills the remaining 20.
  EXPECT_EQ(picture[16], "│USER → [" + std::string(20, 'a') + "│");
  // Many short names: the join reads as if it were formed whole.
  s.flow = {step::Tools{std::vector<std::string>(100'000, "ab")}};
  // The bracket and the first name take 3 columns and each " ‖ ab" takes 5, so five more fill the
  // 28.
  EXPECT_EQ(rows(dashboard(s, 30, 18))[16], "│[ab ‖ ab ‖ ab ‖ ab ‖ ab ‖ ab│");
}

TEST(Dashboard, StepsPanelTakesTheRowsLeftOver) {
  Session s;
  // Thirty finished calls, T0 to T29, each lasting its index in milliseconds.
  for (std::uint64_t i = 0; i < 30; ++i) add_finished(s, "T" + std::to_string(i), i);
  // At 30 rows the steps box spans rows 9 to 26, which gives 16 inner rows: T29 down to T14 show,
  // and Flow starts right after.
  const auto picture = rows(dashboard(s, 30, 30));
  EXPECT_EQ(picture[9], "╭ Steps (newest first) ──────╮");
  EXPECT_EQ(picture[10], "│✓ T29          29ms         │");
  EXPECT_EQ(picture[25], "│✓ T14          14ms         │");
  EXPECT_EQ(picture[26], "╰────────────────────────────╯");
  EXPECT_EQ(picture[27], "╭ Flow ──────────────────────╮");
}

TEST(Dashboard, SmallAreasStayInside) {
  Session s;
  s.awaiting_reply = true;
  add_running(s, "Bash", 1s);
  s.flow = {step::User{}};
  // The sizes range from no cells, through areas too small for their boxes, to a large one. The
  // (7, 3) offset leaves cells beyond every edge.
  for (const auto& [w, h] : {std::pair{0, 0}, {1, 1}, {5, 3}, {20, 10}, {20, 17}, {120, 40}}) {
    auto buf = term::Buffer::empty({0, 0, 140, 50});
    term::Frame frame{buf};
    const term::Rect area{7, 3, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
    draw_dashboard(frame, area, s, 0, now);
    // Every cell outside the area must stay the empty default, whatever the area's size.
    for (std::uint16_t y = 0; y < 50; ++y)
      for (std::uint16_t x = 0; x < 140; ++x)
        if (x < area.x || x >= area.right() || y < area.y || y >= area.bottom()) {
          ASSERT_EQ(buf.at(x, y), term::Cell{}) << w << "x" << h << " at " << x << "," << y;
        }
  }
}

}  // namespace
}  // namespace orvik::ui
