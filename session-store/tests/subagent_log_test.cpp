// A real main session and the log of the subagent its Task call ran, read in the order the agent wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_log/parse_line.hpp"
#include "session_store/store.hpp"
#include "support/files.hpp"

namespace orvik::session_store {
namespace {

namespace fs = std::filesystem;

// The id of the Task call in the main log; the test follows this call while the subagent's lines
// are interleaved with the main log's.
constexpr std::string_view task_id = "toolu_017pLRuPHYTX5t99EnLyV53m";

struct Line {
  std::string timestamp;  // RFC 3339 in one format, so text order is time order
  std::string text;
  // Marks lines from the subagent's log, so the loop can tell the two sources apart after the
  // merge.
  bool subagent = false;
};

// The non-blank lines of `path`; a line without a timestamp keeps the one before it.
std::vector<Line> read_lines(const fs::path& path, bool subagent) {
  std::vector<Line> out;
  std::ifstream in(path, std::ios::binary);
  std::string text, last;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    const auto record = nlohmann::json::parse(text);
    // Only a string timestamp updates `last`; lines before the first timestamped line keep its
    // initial value.
    if (record.contains("timestamp") && record["timestamp"].is_string()) last = record["timestamp"];
    out.push_back({last, std::move(text), subagent});
  }
  return out;
}

TEST(SubagentLog, TheTaskCallRunsWhileItsSubagentWorks) {
  const fs::path dir = support::real_logs_dir() / "marot-spotter";
  const fs::path main_log = dir / "4d5611e5-241a-462a-8d15-5122611a9569.jsonl";
  const fs::path sub_log = dir / "agent-a2898e3.jsonl";
  if (!fs::exists(main_log) || !fs::exists(sub_log)) GTEST_SKIP() << "no real logs at " << dir;

  const auto main_lines = read_lines(main_log, false), sub_lines = read_lines(sub_log, true);
  std::vector<Line> lines;
  // std::merge needs each log already in timestamp order, and it is stable: on equal timestamps
  // the main log's line comes first.
  std::merge(main_lines.begin(), main_lines.end(), sub_lines.begin(), sub_lines.end(), std::back_inserter(lines),
             [](const Line& a, const Line& b) { return a.timestamp < b.timestamp; });

  auto store = SessionStore::make();
  std::size_t sub_seen = 0;
  bool finished = false;
  for (const auto& line : lines) {
    auto events = session_log::parse_line(line.text);
    ASSERT_TRUE(events) << session_log::display_parse_error(events.error());
    for (const auto& e : *events) store.ingest(e);
    // Every event, main or subagent, must land in the one session.
    ASSERT_LE(store.session_count(), 1u) << "the subagent writes under its parent's session id";
    // Lines read before any event has created the session are skipped.
    if (store.session_count() == 0) continue;
    const Session& s = *store.latest();
    const auto done = std::find_if(s.tool_calls.begin(), s.tool_calls.end(),
                                   [](const ToolCall& call) { return call.id == task_id; });
    // While the subagent writes, the Task call must stay pending under its own name; no subagent
    // event may finish it.
    if (line.subagent) {
      ++sub_seen;
      ASSERT_EQ(done, s.tool_calls.end()) << "finished by subagent line " << sub_seen << ": " << line.text.substr(0, 200);
      ASSERT_EQ(s.pending.at(std::string(task_id)).name, "Task") << "subagent line " << sub_seen;
    } else if (!finished && done != s.tool_calls.end()) {
      finished = true;
      EXPECT_EQ(sub_seen, sub_lines.size()) << "the result comes after the subagent's last line";
      EXPECT_EQ(done->status, ToolStatus{Ok{141874}});
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(sub_seen, sub_lines.size());
}

}  // namespace
}  // namespace orvik::session_store
