#include "signal_restore.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "term/terminal.hpp"

namespace orvik::term {

namespace {

// What the screen owes: LEAVING is the alternate screen on its way out, left by a signal but not entered
// again by a continue.
enum Owed : std::uint8_t { NOTHING, LEAVE_AND_SHOW, LEAVING, SHOW };
// The settings: PUTTING_BACK are those on their way back, put back by a signal but not made raw again by a
// continue.
enum Held : std::uint8_t { NOT_HELD, RAW, PUTTING_BACK };

// The tear-down's two writes in one, and the set-up's two that a continue takes again.
constexpr std::string_view LEAVE_AND_SHOW_BYTES = "\x1b[?1049l\x1b[?25h";
constexpr std::string_view ENTER_AND_HIDE_BYTES = "\x1b[?1049h\x1b[?25l";
static_assert(LEAVE_AND_SHOW_BYTES.substr(0, LEAVE_ALTERNATE_SCREEN.size()) == LEAVE_ALTERNATE_SCREEN &&
              LEAVE_AND_SHOW_BYTES.substr(LEAVE_ALTERNATE_SCREEN.size()) == SHOW_CURSOR);
static_assert(ENTER_AND_HIDE_BYTES.substr(0, ENTER_ALTERNATE_SCREEN.size()) == ENTER_ALTERNATE_SCREEN &&
              ENTER_AND_HIDE_BYTES.substr(ENTER_ALTERNATE_SCREEN.size()) == HIDE_CURSOR);

// Written only while the matching state says nobody reads them.
int settings_fd = -1;
termios settings{};      // found at start
termios raw_settings{};  // in use
std::atomic<std::uint8_t> held{NOT_HELD};
std::atomic<int> screen_fd{-1};
std::atomic<std::uint8_t> owed{NOTHING};
// Read and written by the handlers alone, which all run on one thread with each other blocked.
std::atomic<bool> handed_back{false};  // by a stop, until the continue takes the terminal again
std::atomic<unsigned> taken_again{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uint8_t>::is_always_lock_free &&
              std::atomic<unsigned>::is_always_lock_free);

// How long the handler waits for a terminal that takes no output (stopped by flow control, say): the process
// must still end.
constexpr int WRITE_PATIENCE_MS = 1000;

// Async-signal-safe: poll(2) and write(2) only, retried on EINTR and short writes; anything else gives up.
void write_raw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, WRITE_PATIENCE_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLOUT)) return;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0)
      bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      return;
  }
}

// The tear-down, in its order: the settings found, the main screen, the cursor shown.
void hand_back() {
  if (held.load() != NOT_HELD) (void)::tcsetattr(settings_fd, TCSANOW, &settings);
  const int fd = screen_fd.load();
  switch (owed.load()) {
    case LEAVE_AND_SHOW:
    case LEAVING: write_raw(fd, LEAVE_AND_SHOW_BYTES); break;
    case SHOW: write_raw(fd, SHOW_CURSOR); break;
    default: break;
  }
}

// The set-up again, after a stop: raw mode, and the alternate screen with the cursor hidden if it was entered.
// Whatever the screen shows now is not what the last frame left, so the next one repaints it whole.
void take_again() {
  if (held.load() == RAW) (void)::tcsetattr(settings_fd, TCSANOW, &raw_settings);
  if (owed.load() == LEAVE_AND_SHOW) write_raw(screen_fd.load(), ENTER_AND_HIDE_BYTES);
  handed_back.store(false);
  taken_again.fetch_add(1);
}

// Whether another process group has the terminal in front: then it is that job's, and this one keeps off it.
bool in_background() {
  const int fd = held.load() != NOT_HELD ? settings_fd : screen_fd.load();
  if (fd < 0) return false;
  const pid_t front = ::tcgetpgrp(fd);
  return front > 0 && front != ::getpgrp();
}

// Stops the process as `sig` does by default and returns once it goes on. True when it was continued (the
// SIGCONT waits, blocked, for its handler); false when no stop took place, as the kernel drops these signals
// in a process group that no shell controls any more.
bool stop_by(int sig) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  struct sigaction ours {};
  (void)::sigaction(sig, &by_default, &ours);
  sigset_t just_this, before;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  (void)::sigprocmask(SIG_UNBLOCK, &just_this, &before);
  (void)::raise(sig);  // stopped here
  (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
  (void)::sigaction(sig, &ours, nullptr);
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

extern "C" void on_ending_signal(int sig) {
  const int saved_errno = errno;
  if (!handed_back.load()) hand_back();
  errno = saved_errno;
  // SA_RESETHAND has put the default action back and the signal is not blocked here, so this ends the process
  // as the signal would have.
  ::raise(sig);
}

// SIGTSTP, SIGTTIN, SIGTTOU: the terminal is handed back as on quitting, then the process stops as it would
// have. In the background the terminal is another job's: the process only stops.
extern "C" void on_stop_signal(int sig) {
  const int saved_errno = errno;
  const bool in_front = !in_background();
  if (in_front) {
    hand_back();
    handed_back.store(true);
  }
  if (!stop_by(sig) && in_front) take_again();
  errno = saved_errno;
}

bool stops_by_our_handler(int sig) {
  struct sigaction now {};
  return ::sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == on_stop_signal;
}

// After any stop, the one handed back by the handler above or a SIGSTOP: whoever had the terminal meanwhile
// may have changed its settings and its screen, so it is taken again in full. Continued in the background, the
// process stops again, as a job that touches the terminal from there does, until it is brought to the front.
extern "C" void on_continue(int) {
  const int saved_errno = errno;
  // A stop that does not take place leaves the terminal to this process: touching it is what the kernel allows.
  if (!in_background() || !stops_by_our_handler(SIGTTOU) || !stop_by(SIGTTOU)) take_again();
  errno = saved_errno;
}

}  // namespace

namespace signal_restore {

bool hold_settings(int fd, const termios& saved, const termios& raw) {
  if (held.load() != NOT_HELD) return false;
  settings_fd = fd;
  settings = saved;
  raw_settings = raw;
  held.store(RAW);
  return true;
}

void putting_back_settings() { held.store(PUTTING_BACK); }

void drop_settings() { held.store(NOT_HELD); }

void screen_entered(int fd) {
  screen_fd.store(fd);
  owed.store(LEAVE_AND_SHOW);
}

void screen_leaving(int fd) {
  if (screen_fd.load() == fd) owed.store(LEAVING);
}

void screen_left(int fd) {
  if (screen_fd.load() == fd) owed.store(SHOW);
}

void screen_not_entered(int fd) {
  if (screen_fd.load() == fd) owed.store(NOTHING);
}

void cursor_shown(int fd) {
  std::uint8_t show = SHOW;
  if (screen_fd.load() == fd) owed.compare_exchange_strong(show, NOTHING);
}

unsigned times_taken_again() { return taken_again.load(); }

}  // namespace signal_restore

namespace {

// Signals whose default action ends the process (SIGKILL aside, which no handler sees), the real-time ones
// apart.
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                                  SIGSEGV, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Those that a thread brings on itself, by a fault, abort(), a write or its own system call: delivered to
// that thread whatever it blocks.
constexpr int OWN_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGPIPE, SIGXFSZ, SIGSYS};

template <class Each>
void for_each_ending_signal(Each each) {
  for (int sig : ENDING_SIGNALS) each(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

// Every signal handled here, so that no handler runs inside another.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending_signal([&](int sig) { sigaddset(&set, sig); });
  for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
  sigaddset(&set, SIGCONT);
  return set;
}

// Sets `handler` for `sig` if its handling is the default, with every other signal handled here blocked while it
// runs; whether it did. `previous` keeps the handling found.
bool take(int sig, void (*handler)(int), int flags, struct sigaction& previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = handled_signals();
  sigdelset(&action.sa_mask, sig);
  if (::sigaction(sig, nullptr, &previous) != 0) return false;
  const bool by_default = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
  return by_default && ::sigaction(sig, &action, nullptr) == 0;
}

}  // namespace

RestoreOnSignals::RestoreOnSignals() {
  // SA_RESETHAND puts the default action back for the handler's raise(); SA_NODEFER with the signal out of
  // the mask lets that raise act at once.
  for_each_ending_signal([this](int sig) {
    installed_[sig] = take(sig, on_ending_signal, static_cast<int>(SA_RESETHAND | SA_NODEFER), previous_[sig]);
  });
  // A stop's handler blocks its own signal; it unblocks it to stop.
  for (int sig : STOP_SIGNALS) installed_[sig] = take(sig, on_stop_signal, SA_RESTART, previous_[sig]);
  installed_[SIGCONT] = take(SIGCONT, on_continue, SA_RESTART, previous_[SIGCONT]);
}

RestoreOnSignals::~RestoreOnSignals() {
  for (int sig = 1; sig < NSIG; ++sig)
    if (installed_[sig]) ::sigaction(sig, &previous_[sig], nullptr);
}

sigset_t kill_signals() {
  sigset_t set = handled_signals();
  for (int sig : OWN_SIGNALS) sigdelset(&set, sig);
  return set;
}

}  // namespace orvik::term
