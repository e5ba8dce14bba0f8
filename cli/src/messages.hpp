/*
 * Holds each user-facing text as an inline constexpr string_view, so every file that includes it
 * shares one definition and showing a text needs no allocation or static initialisation.
 */
#pragma once

// Every text the command line, the launcher and the runtime show. Those with "{}" holes are fmt formats,
// checked where they are used, or patterns that usage_text::fill fills with styled pieces.

#include <string_view>

namespace orvik::cli::msg {

// The help screens.
inline constexpr std::string_view about = "Observability for Claude Code agentic runs";
inline constexpr std::string_view run_about = "Watch live Claude Code session events in the terminal (default)";
inline constexpr std::string_view detached_help = "Open Orvik in a new terminal window instead of the current one";
inline constexpr std::string_view help_flag_help = "Print help";
inline constexpr std::string_view version_flag_help = "Print version";
inline constexpr std::string_view help_command_about = "Print this message or the help of the given subcommand(s)";
inline constexpr std::string_view help_command_value = "Print help for the subcommand(s)";
inline constexpr std::string_view usage_heading = "Usage:";
inline constexpr std::string_view commands_heading = "Commands:";
inline constexpr std::string_view arguments_heading = "Arguments:";
inline constexpr std::string_view options_heading = "Options:";
inline constexpr std::string_view options_placeholder = "[OPTIONS]";
inline constexpr std::string_view command_placeholder = "[COMMAND]";

// Usage errors, filled by usage_text::fill.
inline constexpr std::string_view error_label = "error:";
inline constexpr std::string_view tip_label = "tip:";
inline constexpr std::string_view unexpected_argument = "unexpected argument '{}' found";
inline constexpr std::string_view unrecognized_subcommand = "unrecognized subcommand '{}'";
inline constexpr std::string_view used_multiple_times = "the argument '{}' cannot be used multiple times";
// The first hole takes the value, the second the argument it was given to.
inline constexpr std::string_view unexpected_value = "unexpected value '{}' for '{}' found; no more were expected";
// Ends in a colon and a space, so the suggested names follow on the same line; the next text is
// the form for more than one.
inline constexpr std::string_view similar_subcommand = "a similar subcommand exists: ";
inline constexpr std::string_view similar_subcommands = "some similar subcommands exist: ";
inline constexpr std::string_view similar_argument = "a similar argument exists: ";
inline constexpr std::string_view flag_of_subcommand = "'{}' exists";
// The first hole takes the subcommand's name, the second the argument to take away from before it.
inline constexpr std::string_view needless_double_dash = "subcommand '{}' exists; to use it, remove the '{}' before it";
inline constexpr std::string_view more_information = "For more information, try '{}'.";

// The launcher.
inline constexpr std::string_view no_executable_path = "could not determine orvik executable path";
// The cause given when readlink fails with ENOENT in executable_path; any other failure gets the
// system's own text for its error number instead.
inline constexpr std::string_view no_proc = "no /proc/self/exe available. Is /proc mounted?";
inline constexpr std::string_view path_not_utf8 = "executable path is not valid UTF-8";
// The hole takes the program names of every entry in TERMINALS, joined with ", ", since
// launch_detached reaches it only after each one failed to spawn.
inline constexpr std::string_view no_terminal =
    "no supported terminal emulator found (tried: {}). Run `orvik run` directly instead.";
// Written whole to standard output once an emulator has been spawned, so it carries its own
// newline; the hole is that emulator's program name.
inline constexpr std::string_view launched = "Orvik launched in a new {} window.\n";

// The runtime and the reports at exit.
inline constexpr std::string_view runtime_failed = "Failed building the Runtime: {}";
inline constexpr std::string_view worker_count_invalid =
    "TOKIO_WORKER_THREADS must be a whole number above zero, not {:?}";
inline constexpr std::string_view error_report = "Error: {}\n";
inline constexpr std::string_view caused_by = "\nCaused by:\n";
inline constexpr std::string_view fatal_report = "fatal error: {}\n";
// main reports this when what was thrown derives from neither FatalError nor std::exception, since
// there is no message to take from it.
inline constexpr std::string_view unknown_exception = "unknown exception";

}  // namespace orvik::cli::msg
