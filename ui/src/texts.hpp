#pragma once

#include <array>
#include <string_view>

// The screen's own texts in one place: box titles, labels, marks, placeholders and the formats of the figures.
// The formats are constants, so fmt checks them against their arguments when the code is compiled.

namespace orvik::ui::text {

inline constexpr std::string_view HEADER_FORMAT = " Orvik   {} sessions   {} events ";
inline constexpr std::string_view QUIT_KEY = " q";
inline constexpr std::string_view QUIT_LABEL = " quit";
inline constexpr std::string_view DASHBOARD_TITLE = " Dashboard ";
inline constexpr std::string_view WAITING_FOR_SESSION = "Waiting for session events…";

// What stands for the rest of a text that is cut.
inline constexpr std::string_view ELLIPSIS = "…";

inline constexpr std::string_view EVENTS_TITLE = " Events (newest first) ";
inline constexpr std::string_view EVENT_TIME_FORMAT = "{:02}:{:02}:{:02} ";
inline constexpr std::string_view EVENT_LABEL_FORMAT = "{}{} ";  // the sidechain mark or nothing, the label
inline constexpr std::string_view SIDECHAIN_MARK = "[S] ";
inline constexpr std::string_view TOOL_USE_LABEL = "TOOL▶";
inline constexpr std::string_view TOOL_RESULT_LABEL = "TOOL◀";
inline constexpr std::string_view ASSISTANT_LABEL = "ASST ";
inline constexpr std::string_view USER_LABEL = "USER ";
inline constexpr std::string_view THINKING_LABEL = "THINK";
inline constexpr std::string_view TOOL_USE_DETAIL_FORMAT = "{} {}";  // the tool's name, its argument preview

inline constexpr std::string_view SESSION_TITLE = " Session ";
inline constexpr std::string_view LIVE_SESSION = " Live session";
inline constexpr std::string_view LIVE = "   ● LIVE";
inline constexpr std::string_view IDLE = "   ○ idle";
inline constexpr std::string_view SESSION_EVENTS_FORMAT = "   {} events";

inline constexpr std::string_view TOKENS_TITLE = " Tokens (last turn) ";
inline constexpr std::string_view NO_TURNS_YET = "no turns yet";
inline constexpr std::string_view LAST_TURN_FORMAT = "last turn  in={} out={}  cache_r={}";
inline constexpr std::string_view SESSION_TOTAL_FORMAT = " session total  in={}  out={}  cache_r={}";
inline constexpr std::string_view COST_FORMAT = " est. cost: ${:.4f}";

inline constexpr std::string_view STEPS_TITLE = " Steps (newest first) ";
// The spinner of running rows and the Thinking row; a draw shows frame tick mod 10.
inline constexpr std::array<std::string_view, 10> SPINNER_FRAMES = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                                    "⠴", "⠦", "⠧", "⠇", "⠏"};
inline constexpr std::string_view SPINNER_FORMAT = "{} ";
inline constexpr std::string_view THINKING = "Thinking…   ";
// A finished call's mark and the space after it; a call still running would get none.
inline constexpr std::string_view OK_MARK = "✓ ";
inline constexpr std::string_view ERROR_MARK = "✗ ";
inline constexpr std::string_view NO_MARK = "  ";
inline constexpr std::string_view ELAPSED_FORMAT = " [{:.1f}s]";
inline constexpr std::string_view DURATION_FORMAT = " {}ms";

inline constexpr std::string_view FLOW_TITLE = " Flow ";
inline constexpr std::string_view WAITING_FOR_EVENTS = "waiting for events…";
inline constexpr std::string_view FLOW_SEPARATOR = " → ";
inline constexpr std::string_view USER_NODE = "USER";
inline constexpr std::string_view THINKING_NODE = "THINK";
inline constexpr std::string_view ASSISTANT_NODE = "ASST";
// A step of several tools: "[" the names joined by " ‖ " "]".
inline constexpr std::string_view TOOLS_OPEN = "[";
inline constexpr std::string_view TOOLS_SEPARATOR = " ‖ ";
inline constexpr std::string_view TOOLS_CLOSE = "]";

}  // namespace orvik::ui::text
