#pragma once

#include <expected>
#include <functional>
#include <thread>

#include "base/error.hpp"

namespace orvik::base {

// Every thread of the program starts through this, so a failure to start one is caught and told one way.

// A new thread running `body`, or the system's error number when it cannot be started.
std::expected<std::thread, int> start_thread(std::move_only_function<void()> body);

// The error of a thread that could not be started: "failed to spawn thread: " and the system's error.
Error spawn_failed(int errnum);

}  // namespace orvik::base
