/*
 * Tests the command line's runtime helpers: how an Error is laid out as a report and turned into
 * an exit status, how the worker count is read from an environment value, and the threads the
 * program starts. WorkerPool and spawn_thread are checked by counting the entries of
 * /proc/self/task, by what they throw when no thread can be made, and by the signal mask they give
 * a new thread. run_in_place_with runs a watcher on a thread of its own that sends to a dashboard
 * through a channel. A success joins the watcher; an error or exception returns without waiting,
 * and the watcher ends once its sends fail.
 */
#include "cli/runtime.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/process.hpp"

namespace orvik::cli {
namespace {

using namespace std::chrono_literals;

// Each case pairs an Error, a message with its causes, with its full report. A single cause is
// indented four spaces with no number; two or more are numbered from 0.
TEST(ErrorReport, Layout) {
  const struct {
    Error error;
    std::string expected;
  } cases[] = {
      {{"no terminal", {}}, "Error: no terminal\n"},
      {{"could not determine orvik executable path", {"No such file or directory (os error 2)"}},
       "Error: could not determine orvik executable path\n"
       "\n"
       "Caused by:\n"
       "    No such file or directory (os error 2)\n"},
      {{"outer", {"middle", "inner"}},
       "Error: outer\n"
       "\n"
       "Caused by:\n"
       "    0: middle\n"
       "    1: inner\n"},
      // Continuation lines line up with the text of the cause's first line.
      {{"outer", {"first\nsecond"}},
       "Error: outer\n"
       "\n"
       "Caused by:\n"
       "    first\n"
       "    second\n"},
      {{"outer", {"a\nb\nc", "d"}},
       "Error: outer\n"
       "\n"
       "Caused by:\n"
       "    0: a\n"
       "       b\n"
       "       c\n"
       "    1: d\n"},
      // The message itself is written as it is.
      {{"two\nlines", {}}, "Error: two\nlines\n"},
  };
  // The message is streamed into any failure so that the failing case can be told apart from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(error_report(c.error), c.expected) << c.error.message;
}

TEST(ErrorReport, NumbersStayRightAligned) {
  // Eleven causes are numbered 0 to 10, so the single digit is padded to the width of "10". That
  // gives "    9: x" and "   10: x", with the colons in one column.
  Error error{"outer", std::vector<std::string>(11, "x")};
  const std::string report = error_report(error);
  EXPECT_NE(report.find("\n    9: x\n   10: x\n"), std::string::npos) << report;
}

// An empty Result<void> gives 0 and writes nothing. An error gives 1 and writes exactly its
// report, so the captured text holds only the failed call's report.
TEST(ExitStatus, ErrorIsReportedOnStderrWithStatusOne) {
  support::StderrCapture capture;
  const int ok = exit_status(Result<void>{});
  const int failed = exit_status(std::unexpected(Error{"boom", {"why"}}));
  const std::string err = capture.text();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(err, "Error: boom\n\nCaused by:\n    why\n");
}

#ifdef ORVIK_BIN
// The fatal report may meet a broken stderr: the process still ends with the fatal status, not by SIGPIPE.
TEST(ExitStatus, AFatalErrorKeepsItsStatusWhenStderrIsBroken) {
  // The worker-count value "abc" is rejected, which makes the run fatal before anything else is
  // done. The output pipe is broken, and the status must still be EXIT_FATAL.
  const auto ran = support::run_program(
      {.path = ORVIK_BIN, .argv = {"orvik"}, .env = {"TOKIO_WORKER_THREADS=abc"}, .broken_stdout = true});
  EXPECT_EQ(ran.status, EXIT_FATAL);
}
#endif

// Unset (null) takes the fallback passed in, here 6. Only decimal digits above zero are accepted,
// with an optional leading "+". Any space, "-", fraction, hex prefix, trailing text or value too
// large for size_t is rejected, and so is zero.
TEST(WorkerCount, Rule) {
  const struct {
    const char* value;
    std::size_t expected;  // 0: rejected
  } cases[] = {
      {nullptr, 6},  {"1", 1},   {"4", 4},     {"+4", 4},    {"0", 0},  {"", 0},   {"abc", 0},
      {"-1", 0},     {" 4", 0},  {"4 ", 0},    {"4.0", 0},   {"+", 0},  {"0x4", 0}, {"4abc", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    const auto count = worker_count(c.value, 6);
    const char* shown = c.value ? c.value : "(unset)";
    if (c.expected == 0) {
      ASSERT_FALSE(count) << shown;
      // A position of 0 means the message starts with this text. The full message, which quotes
      // the rejected value, is checked once for "abc" below.
      EXPECT_EQ(count.error().message.find("TOKIO_WORKER_THREADS must be a whole number above zero"), 0u)
          << count.error().message;
    } else {
      ASSERT_TRUE(count) << shown;
      EXPECT_EQ(*count, c.expected) << shown;
    }
  }
  EXPECT_EQ(worker_count("abc", 6).error().message,
            "TOKIO_WORKER_THREADS must be a whole number above zero, not \"abc\"");
}

TEST(WorkerCount, AvailableCpusIsAtLeastOne) { EXPECT_GE(available_cpus(), 1u); }

// Each thread of this process has one entry under /proc/self/task, so the count of entries is the
// count of live threads.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(WorkerPool, StartsItsThreadsAndJoinsThemAtTheEnd) {
  const std::size_t before = thread_count();
  {
    // The constructor starts all five threads and the destructor joins them. The count therefore
    // rises by exactly 5 inside the scope and is back to its old value after it.
    WorkerPool pool(5);
    EXPECT_EQ(pool.size(), 5u);
    EXPECT_EQ(thread_count(), before + 5);
  }
  EXPECT_EQ(thread_count(), before);
}

using support::in_child_without_room_for_threads;

#ifdef ORVIK_UNDER_ASAN
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "the sanitizer's own mappings need the address space"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

// The child has no room for more threads, so asking for 64 must throw FatalError carrying the
// system's EAGAIN text (os error 11). A pool built without that exception makes the lambda return
// false.
TEST(WorkerPool, ThreadFailureIsFatalWithTheSystemsError) {
  SKIP_UNDER_ASAN();
  EXPECT_TRUE(in_child_without_room_for_threads([] {
    try {
      WorkerPool pool(64);
    } catch (const FatalError& e) {
      return e.message == "Failed building the Runtime: Resource temporarily unavailable (os error 11)";
    }
    return false;
  }));
}

TEST(SpawnThread, FailureIsFatalWithTheSystemsError) {
  SKIP_UNDER_ASAN();
  EXPECT_TRUE(in_child_without_room_for_threads([] {
    try {
      // Each thread sleeps 10 s, so it stays alive and holds its room while the next one is asked
      // for. The threads are detached because none of them is joined.
      for (int i = 0; i < 64; ++i) spawn_thread([] { std::this_thread::sleep_for(10s); }).detach();
    } catch (const FatalError& e) {
      return e.message == "failed to spawn thread: Resource temporarily unavailable (os error 11)";
    }
    return false;
  }));
}

TEST(SpawnThread, AnExceptionInTheThreadIsReportedAndEndsOnlyThatThread) {
  support::StderrCapture capture;
  // The exception ends only the thread's function. spawn_thread writes "fatal error: " followed by
  // what() to stderr, join returns, and the test process goes on.
  spawn_thread([] { throw std::runtime_error("watcher broke"); }).join();
  EXPECT_EQ(capture.text(), "fatal error: watcher broke\n");
}

// Signals from outside reach the dashboard's thread, whose handlers hand the terminal back (and take it again
// after a stop); the thread started for the watcher blocks them and nothing else, and the starting thread's own
// mask is as it was. Those a thread brings on itself stay unblocked, or a fault there would end the process
// without the handler.
TEST(SpawnThread, TheThreadLeavesSignalsFromOutsideToTheOthers) {
  // With a null new set, SIG_SETMASK changes nothing and only reads the calling thread's mask into
  // the last argument.
  sigset_t before, inside, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  spawn_thread([&inside] { pthread_sigmask(SIG_SETMASK, nullptr, &inside); }).join();
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  // These signals come from outside the process: job control, terminal, timers and the real-time
  // range. Inside the watcher thread each of them must be blocked.
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                  SIGPWR, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGRTMIN, SIGRTMAX})
    EXPECT_TRUE(sigismember(&inside, sig)) << sig;
  // Faults, SIGPIPE, SIGCHLD and SIGWINCH keep whatever state the starting thread had for them.
  for (int sig : {SIGWINCH, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGPIPE, SIGXFSZ, SIGCHLD})
    EXPECT_EQ(sigismember(&inside, sig), sigismember(&before, sig)) << sig;
  // Every signal from 1 to NSIG-1 must have the same state in the starting thread after the spawn
  // as before it.
  for (int sig = 1; sig < NSIG; ++sig) EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

// A watcher that sends until the dashboard has gone, as the real one does with its heartbeats.
struct CountingWatcher {
  // The flag is held through a shared_ptr so that the copy of the watcher passed to
  // run_in_place_with sets the same flag the test reads.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  void operator()(EventSender sender) const {
    // send returns false once the receiving end is gone. That ends the loop, so a heartbeat goes
    // out every 5 ms until then.
    while (sender.send(session_log::SessionEvent{session_log::Heartbeat{}, {}, {}, {}, {}, false})) {
      std::this_thread::sleep_for(5ms);
    }
    ended->store(true);
  }
};

TEST(RunInPlace, AfterASuccessfulDashboardTheWatcherIsJoined) {
  CountingWatcher watcher;
  bool received = false;
  // The dashboard polls up to 400 times for 10 ms each; index 0 of what recv_timeout returns is an
  // event. It then returns success, its receiver goes, and the watcher's next send fails, so a
  // join can finish.
  const auto outcome = run_in_place_with(watcher, [&](EventReceiver receiver) -> Result<void> {
    for (int i = 0; i < 400 && !received; ++i) {
      received = receiver.recv_timeout(10ms).index() == 0;
    }
    return {};
  });
  EXPECT_TRUE(outcome);
  EXPECT_TRUE(received) << "the watcher's events reach the dashboard";
  EXPECT_TRUE(watcher.ended->load()) << "returned before the watcher thread ended";
}

TEST(RunInPlace, AfterADashboardErrorTheErrorIsReturnedWithoutWaiting) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = std::make_shared<std::shared_future<void>>(release->get_future().share());
  // Everything the watcher lambda uses is shared, because its thread outlives the
  // run_in_place_with call that starts it.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  const auto outcome = run_in_place_with(
      [released, ended](EventSender) {
        released->wait();  // ends only when the test says so
        ended->store(true);
      },
      [](EventReceiver) -> Result<void> { return std::unexpected(Error{"terminal gone", {"cause"}}); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "terminal gone");
  EXPECT_EQ(outcome.error().causes, std::vector<std::string>{"cause"});
  // The error came back while the watcher was still blocked, so run_in_place_with did not join it.
  EXPECT_FALSE(ended->load());
  release->set_value();
  // Once released, the watcher is given up to 500 × 2 ms = 1 s to end.
  for (int i = 0; i < 500 && !ended->load(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(ended->load());
}

TEST(RunInPlace, AnExceptionFromTheDashboardLeavesTheWatcherRunning) {
  CountingWatcher watcher;
  // The FatalError passes through run_in_place_with unchanged. The watcher is left running, and it
  // stops at its first failed send.
  EXPECT_THROW(run_in_place_with(watcher, [](EventReceiver) -> Result<void> { throw FatalError{"x"}; }),
               FatalError);
  for (int i = 0; i < 500 && !watcher.ended->load(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(watcher.ended->load()) << "the watcher ends once the receiving end is gone";
}

}  // namespace
}  // namespace orvik::cli
