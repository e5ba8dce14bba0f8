#pragma once

// Session-log lines for the watcher tests, and what the watcher says of those that are not records.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"
#include "session_log/parse_line.hpp"

namespace orvik::cli::testing {

// One user record whose single text block is `text`.
inline std::string record(std::string_view text) {
  return fmt::format(
      R"({{"parentUuid":null,"isSidechain":false,"type":"user","message":{{"role":"user","content":[{{"type":"text","text":"{}"}}]}},"uuid":"0b7c7a4e-4d1f-4a39-9a0f-1d2c3b4a5e6f","timestamp":"2025-06-01T10:00:00Z","sessionId":"375f3b0b-4b5b-47b1-8bf7-7344a4fc9828"}})",
      text);
}

inline std::string line(std::string_view text) { return record(text) + "\n"; }

// The report of a line that can never be a record: what parse_line says of the whole of it.
inline std::string unparseable(std::string_view text) {
  auto parsed = session_log::parse_line(base::trim_white_space(text));
  if (parsed) return "it reads";
  return fmt::format("skipping unparseable line: {}\n", session_log::display_parse_error(parsed.error()));
}

}  // namespace orvik::cli::testing
