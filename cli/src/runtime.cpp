/*
 * Sets up the process runtime and picks how to run the command line. `start_runtime` sizes a
 * `WorkerPool` from the `TOKIO_WORKER_THREADS` environment variable, or from the usable CPUs, and
 * keeps it alive while `run_main` runs. `run_main` either launches detached or runs the session
 * watcher and the TUI in place. Threads are started inside a `SignalsBlocked` scope, so they
 * inherit a signal mask chosen by their creator. `error_report` and `exit_status` turn an `Error`
 * into text on stderr and an exit code.
 */
#include "cli/runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/thread.hpp"
#include "cli/command_line.hpp"
#include "cli/launcher.hpp"
#include "cli/watcher.hpp"
#include "messages.hpp"
#include "term/terminal.hpp"
#include "ui/tui.hpp"

namespace orvik::cli {
namespace {

sigset_t all_signals() {
  sigset_t all;
  sigfillset(&all);
  return all;
}

// Blocks `signals` on this thread while alive, so the threads started meanwhile inherit the mask.
class SignalsBlocked {
 public:
  // The previous mask is saved, so the destructor restores exactly it, including any signals that
  // were already blocked before.
  explicit SignalsBlocked(const sigset_t& signals) { pthread_sigmask(SIG_BLOCK, &signals, &saved_); }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

// A null value means unset and yields `cpus`. Otherwise the text must be all digits after an
// optional '+', and nonzero: "+4" gives 4, while "", "0", "4x" and "-1" give an error that quotes
// the text.
Result<std::size_t> worker_count(const char* env_value, std::size_t cpus) {
  if (env_value == nullptr) return cpus;
  std::string_view text = env_value;
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  std::size_t count = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || count == 0)
    return std::unexpected(Error{fmt::format(msg::worker_count_invalid, text), {}});
  return count;
}

// Counts the CPUs this process's affinity mask allows, falling back to `hardware_concurrency`, and
// then to 1 when that reports 0.
std::size_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
};

// Workers start with every signal blocked and just sleep until `stop`. If one fails to start,
// those already running are joined before the throw, since a throwing constructor never runs the
// destructor.
WorkerPool::WorkerPool(std::size_t count) : state_(std::make_unique<State>()) {
  SignalsBlocked blocked(all_signals());
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto worker = base::start_thread([state = state_.get()] {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [state] { return state->stopping; });
    });
    if (!worker) {
      stop();
      throw FatalError{fmt::format(msg::runtime_failed, os_error_text(worker.error()))};
    }
    workers_.push_back(std::move(*worker));
  }
}

WorkerPool::~WorkerPool() { stop(); }

// Setting `stopping` under the mutex keeps a worker that is between its predicate check and its
// wait from missing the notify. A repeated call finds `workers_` empty and joins nothing.
void WorkerPool::stop() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

std::string error_report(const Error& error) {
  std::string out = fmt::format(msg::error_report, error.message);
  if (error.causes.empty()) return out;
  out += msg::caused_by;
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    // With one cause the prefix is four spaces; with several it is the index right-aligned in 5
    // columns plus ": ", so index 2 gives "    2: ".
    const std::string prefix = error.causes.size() == 1 ? std::string(4, ' ') : fmt::format("{:>5}: ", i);
    const std::string indent(prefix.size(), ' ');
    std::string_view rest = error.causes[i];
    out += prefix;
    // Each line after a "\n" is indented by the prefix's width, which lines it up under the first
    // line of the cause.
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
      out.append(rest.substr(0, nl));
      out += '\n';
      out += indent;
    }
    out.append(rest);
    out += '\n';
  }
  return out;
}

std::string fatal_report(const std::string& message) { return fmt::format(msg::fatal_report, message); }

// On success nothing is written and the result is 0; otherwise the full report goes to stderr and
// the result is 1.
int exit_status(const Result<void>& result) {
  if (result) return 0;
  base::write_message(STDERR_FILENO, error_report(result.error()));
  return 1;
}

std::thread spawn_thread(std::move_only_function<void()> body) {
  // Signals from outside are left to the dashboard's thread, whose handlers hand the terminal back: there no
  // frame can be written after them.
  SignalsBlocked blocked(term::kill_signals());
  auto thread = base::start_thread([body = std::move(body)]() mutable {
    // The thread's failure is its own: report it here and let the process go on.
    try {
      body();
    } catch (const std::exception& e) {
      base::write_message(STDERR_FILENO, fatal_report(e.what()));
    } catch (const FatalError& e) {
      base::write_message(STDERR_FILENO, fatal_report(e.message));
    } catch (...) {
      base::write_message(STDERR_FILENO, fatal_report(std::string(msg::unknown_exception)));
    }
  });
  if (!thread) throw FatalError{base::spawn_failed(thread.error()).message};
  return std::move(*thread);
}

Result<void> start_runtime(int argc, char** argv) {
  const auto count = worker_count(std::getenv("TOKIO_WORKER_THREADS"), available_cpus());
  // An invalid worker count aborts through `FatalError` rather than being returned as a `Result`.
  if (!count) throw FatalError{count.error().message};
  // The pool lives until `run_main` returns or throws, and is joined then.
  WorkerPool pool(*count);
  return run_main(argc, argv);
}

Result<void> run_main(int argc, char** argv) {
  const Cli cli = parse_cli(argc, argv);
  if (cli.command && std::get<Run>(*cli.command).detached) return launch_detached();
  return run_in_place();
}

Result<void> run_in_place() {
  return run_in_place_with([](EventSender sender) { watch_sessions(std::move(sender)); },
                           [](EventReceiver receiver) { return ui::run_tui(std::move(receiver)); });
}

}  // namespace orvik::cli
