/*
 * Starts threads and words their failure: std::thread's constructor reports a failed start as
 * std::system_error, whose error code value is returned in place of the thread.
 */
#include "base/thread.hpp"

#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace orvik::base {

namespace {
constexpr std::string_view SPAWN_FAILED = "failed to spawn thread: {}";
}  // namespace

std::expected<std::thread, int> start_thread(std::move_only_function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().value());
  }
}

Error spawn_failed(int errnum) { return Error{fmt::format(SPAWN_FAILED, os_error_text(errnum)), {}}; }

}  // namespace orvik::base
