/*
 * Turns the held session events into list rows, newest first. Each row has three spans: a UTC
 * clock time, a bold colored kind label with an optional side-chain mark, and a detail.
 * draw_events_panel derives a character budget from the area width, and collect_event_rows walks
 * the deque backwards up to the row limit. For each event, event_row asks row_kind for the label,
 * color and detail. Text details are trimmed and cut to the budget; a tool use's detail is formed
 * only as far as the columns left after clock and label.
 */
#include "ui/events_panel.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "shown.hpp"
#include "term/text.hpp"
#include "texts.hpp"

namespace orvik::ui {

using session_log::SessionEvent;
using term::Color;
using term::Line;
using term::Span;
using term::Style;

namespace {

// The time of day is the seconds since the day's start, so the test instant gives "12:34:56 ",
// nine columns with the format's trailing space.
std::string clock_text(session_log::Timestamp t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::chrono::hh_mm_ss hms{secs - std::chrono::floor<std::chrono::days>(secs)};
  return fmt::format(text::EVENT_TIME_FORMAT, hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// An object shows its first string member, so {"file_path":"/etc/hosts"} gives /etc/hosts; other
// input, or an object with no string member, shows its compact JSON cut to the same count.
std::string argument_preview(const nlohmann::json& input) {
  if (input.is_object())
    for (auto it = input.begin(); it != input.end(); ++it)  // keys in byte order
      if (it->is_string()) return truncate_text(it->get_ref<const std::string&>(), TOOL_ARG_PREVIEW_CHARS);
  return compact_json_preview(input, TOOL_ARG_PREVIEW_CHARS);
}

// "{name} {preview}", of which only `cells` columns can be shown: a name that fills them alone is cut there,
// and then the preview is not formed at all.
std::string tool_use_detail(const session_log::ToolUse& use, std::size_t cells) {
  // shown_prefix counts at most cells + 1 clusters, so clusters > cells means the name alone
  // overflows and the preview is skipped. With 33 cells, a 33-cluster name still gets its preview,
  // which the border then cuts.
  std::size_t clusters = 0;
  const auto name = shown_prefix(use.name, cells, &clusters);
  if (clusters > cells) return std::string(name);
  return fmt::format(text::TOOL_USE_DETAIL_FORMAT, name, argument_preview(use.input));
}

struct RowKind {
  std::string_view label;
  Color color;
  std::string detail;
};

RowKind row_kind(const session_log::EventKind& kind, std::uint64_t budget, std::size_t detail_cells) {
  using namespace session_log;
  return std::visit(
      [&](const auto& k) -> RowKind {
        using K = std::decay_t<decltype(k)>;
        // Tool uses are cut by columns rather than by the budget. The static_assert stops a new
        // kind from compiling until it gets a row.
        if constexpr (std::is_same_v<K, ToolUse>)
          return {text::TOOL_USE_LABEL, Color::Green, tool_use_detail(k, detail_cells)};
        else if constexpr (std::is_same_v<K, ToolResult>)
          return {text::TOOL_RESULT_LABEL, Color::Blue, truncate_text(k.content, budget)};
        else if constexpr (std::is_same_v<K, Assistant>)
          return {text::ASSISTANT_LABEL, Color::Magenta, truncate_text(k.text, budget)};
        else if constexpr (std::is_same_v<K, User>)
          return {text::USER_LABEL, Color::White, truncate_text(k.text, budget)};
        else if constexpr (std::is_same_v<K, Thinking>)
          return {text::THINKING_LABEL, Color::Yellow, truncate_text(k.thinking, budget)};
        else if constexpr (std::is_same_v<K, Heartbeat>)
          return {"", Color::Reset, ""};  // never held, so never drawn
        else
          static_assert(sizeof(K) == 0, "every kind needs a row");
      },
      kind);
}

}  // namespace

// Trimming comes first, so white space alone gives an empty detail with no ellipsis. With 38, 38
// a's plus "b" become 38 a's and "…", while 38 a's wrapped in line breaks come back whole.
std::string truncate_text(std::string_view text, std::uint64_t max_chars) {
  const std::string_view trimmed = base::trim_white_space(text);
  const std::string_view kept = first_chars(trimmed, max_chars);
  if (kept.size() == trimmed.size()) return std::string(trimmed);
  return std::string(kept).append(text::ELLIPSIS);
}

namespace {

// The row, with a tool use's detail formed only as far as `detail_cells` columns can show it.
Line event_row(const SessionEvent& event, std::uint64_t budget, std::size_t detail_cells) {
  RowKind kind = row_kind(event.kind, budget, detail_cells);
  Line line;
  line.spans.reserve(3);
  // The detail must stay the third span, because tests read it at index 2.
  line.spans.push_back(Span{clock_text(event.timestamp), Style::with_fg(Color::DarkGray)});
  line.spans.push_back(
      Span{fmt::format(text::EVENT_LABEL_FORMAT, event.is_sidechain ? text::SIDECHAIN_MARK : "", kind.label),
           Style::with_fg(kind.color, true)});
  line.spans.push_back(Span{std::move(kind.detail), Style{}});
  return line;
}

}  // namespace

// With no column limit, a tool name is never cut; only the argument preview is.
Line event_row(const SessionEvent& event, std::uint64_t budget) {
  return event_row(event, budget, std::numeric_limits<std::size_t>::max());
}

std::vector<term::ListItem> collect_event_rows(const std::deque<SessionEvent>& events, std::size_t limit,
                                               std::uint64_t budget) {
  std::vector<term::ListItem> rows;
  // At most `limit` rows are built, so a long deque costs a draw no more than a short one.
  rows.reserve(std::min(events.size(), limit));
  // A detail starts 15 columns into the box and ends at its border: the half is budget + 22 columns wide,
  // or at most 22 when the budget is 0.
  const std::size_t detail_cells = static_cast<std::size_t>(budget) + EVENT_ROW_RESERVED_COLUMNS - 2 - 15;
  for (auto it = events.rbegin(); it != events.rend() && rows.size() < limit; ++it)
    rows.push_back(term::ListItem{event_row(*it, budget, detail_cells), Style{}});
  return rows;
}

void draw_events_panel(term::Frame& frame, term::Rect area, const std::deque<SessionEvent>& events) {
  // At or below the reserved width the budget is 0, so a text detail shows at most the ellipsis.
  const std::uint16_t budget =
      area.width > EVENT_ROW_RESERVED_COLUMNS ? static_cast<std::uint16_t>(area.width - EVENT_ROW_RESERVED_COLUMNS) : 0;
  frame.render_widget(term::List{.items = collect_event_rows(events, area.height, budget),
                                 .block = term::Block{.title = std::string(text::EVENTS_TITLE)}},
                      area);
}

}  // namespace orvik::ui
