#pragma once

#include <utf8proc.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orvik::base {

// Whether `c` has the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// `s` without the White_Space characters at both ends. Bytes that are not UTF-8 are no white space: the trim
// stops at them.
std::string_view trim_white_space(std::string_view s);

// The rules for text bound for a terminal, kept once: the drawn cells and the lines on stderr follow them.
// A character that could act on the terminal or hide what follows it (C0, DEL, C1, format characters such
// as the bidirectional overrides, line and paragraph separators, surrogates and unassigned code points) is
// never written; its stand-in is.
bool is_terminal_unsafe(char32_t c);

// What an unsafe character is shown as: one cell, in a glyph that the stock monospace font (DejaVu Sans Mono)
// has, which the control pictures (␊ ␉ …) are not. Line breaks ↵ (a carriage return ⇤), a tab ⇥, Esc ⎋,
// backspace and DEL ⌫; U+FFFD for the rest.
constexpr char32_t terminal_stand_in(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\v':
    case U'\f':
      return U'\u21b5';
    case U'\r':
      return U'\u21e4';
    case U'\t':
      return U'\u21e5';
    case U'\x1b':
      return U'\u238b';
    case U'\b':
    case U'\x7f':
      return U'\u232b';
    default:
      return U'\ufffd';
  }
}

// Emoji as terminals draw them: a pictograph, with perhaps a skin tone or the emoji presentation selector
// after it; a zero width joiner between two of them joins them into one.
inline constexpr char32_t ZERO_WIDTH_JOINER = 0x200d;
inline constexpr char32_t EMOJI_PRESENTATION_SELECTOR = 0xfe0f;  // VS16
// Whether `c` has the Unicode Extended_Pictographic property.
inline bool is_pictographic(char32_t c) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass ==
         UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}
// The five skin-tone modifiers (Fitzpatrick types 1-2 to 6).
constexpr bool is_skin_tone(char32_t c) { return c >= 0x1f3fb && c <= 0x1f3ff; }

// `s` made safe for a terminal: every ill-formed subpart becomes U+FFFD and every unsafe character its
// stand-in, but for a zero width joiner between two pictographs, which joins them into one emoji as drawn.
std::string terminal_safe(std::string_view s);

// Finds where the grapheme clusters of a text begin, by the Unicode rules for extended clusters, fed the
// text's code points in order. Inline, as every non-ASCII code point that a frame draws goes through it.
class GraphemeBreaks {
 public:
  // Whether a cluster begins at `c`, the code point after the last one fed (the first always begins one).
  bool begins_cluster(char32_t c) {
    const auto cp = static_cast<utf8proc_int32_t>(c);
    bool begins = true;
    if (prev_ >= 0) {
      auto state = state_;  // a local, so that the object's address never leaves the caller
      begins = utf8proc_grapheme_break_stateful(prev_, cp, &state);
      state_ = state;
    }
    prev_ = cp;
    return begins;
  }
  // Takes `c` as the start of a cluster, whatever came before it.
  void restart_at(char32_t c) {
    prev_ = static_cast<utf8proc_int32_t>(c);
    state_ = 0;
  }
  // The next code point fed begins a cluster.
  void reset() {
    prev_ = -1;
    state_ = 0;
  }

 private:
  utf8proc_int32_t prev_ = -1;  // the last code point fed, or -1
  utf8proc_int32_t state_ = 0;  // what the rules carry from one code point to the next
};

}  // namespace orvik::base
