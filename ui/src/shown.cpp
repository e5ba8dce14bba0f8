#include "shown.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "session_log/json_text.hpp"
#include "texts.hpp"

namespace orvik::ui {

std::string_view first_chars(std::string_view text, std::uint64_t count, std::uint64_t* taken) {
  std::size_t pos = 0;
  std::uint64_t i = 0;
  for (; i < count && pos < text.size(); ++i) (void)base::next_char_or_fffd(text, pos);
  if (taken) *taken = i;
  return text.substr(0, pos);
}

namespace {

// Takes compact JSON text piece by piece until it holds `left` characters; `cut` once a piece did not fit.
struct Sink {
  std::string out;
  std::uint64_t left;
  bool cut = false;

  bool put(std::string_view piece) {
    std::uint64_t taken = 0;
    const auto kept = first_chars(piece, left, &taken);
    out.append(kept);
    left -= taken;
    if (kept.size() < piece.size()) cut = true;
    return !cut;
  }

  // Escaping never shortens a text, so one character more than fits is enough to know it was cut.
  bool put_string(const std::string& text) {
    const auto head = first_chars(text, left + 1);
    std::string quoted = session_log::compact_json(nlohmann::json(std::string(head)));
    if (head.size() < text.size()) quoted.pop_back();  // the closing quote belongs after the whole text
    return put(quoted);
  }

  bool put_value(const nlohmann::json& value) {
    switch (value.type()) {
      case nlohmann::json::value_t::string: return put_string(value.get_ref<const std::string&>());
      case nlohmann::json::value_t::array: {
        if (!put("[")) return false;
        bool first = true;
        for (const auto& element : value) {
          if (!first && !put(",")) return false;
          first = false;
          if (!put_value(element)) return false;
        }
        return put("]");
      }
      case nlohmann::json::value_t::object: {
        if (!put("{")) return false;
        bool first = true;
        for (const auto& [key, member] : value.items()) {
          if (!first && !put(",")) return false;
          first = false;
          if (!put_string(key) || !put(":") || !put_value(member)) return false;
        }
        return put("}");
      }
      default: return put(session_log::compact_json(value));  // a scalar: a few characters at most
    }
  }
};

}  // namespace

std::string_view shown_prefix(std::string_view text, std::size_t cells, std::size_t* clusters) {
  std::size_t count = 0, pos = 0;
  base::GraphemeBreaks breaks;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (breaks.begins_cluster(base::next_char_or_fffd(text, next))) {
      if (count > cells) break;
      ++count;
    }
    pos = next;
  }
  if (clusters) *clusters = count;
  return text.substr(0, pos);
}

std::string compact_json_preview(const nlohmann::json& value, std::uint64_t max_chars) {
  Sink sink{.out = {}, .left = max_chars};
  sink.put_value(value);
  // Compact JSON neither starts nor ends with white space, so there is nothing to trim.
  if (sink.cut) sink.out += text::ELLIPSIS;
  return std::move(sink.out);
}

}  // namespace orvik::ui
