#pragma once

// watch_sessions in a child process of its own, for the tests that stop it, limit its memory or take rights
// away from it, none of which a test may do to itself.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "cli/watcher.hpp"
#include "session_log/event.hpp"
#include "support/process.hpp"

namespace orvik::cli::testing {

inline bool write_file(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Root of a user namespace of its own, as the same user outside, where some limits of the kernel can be set
// without touching the machine's. False where such namespaces are not allowed.
inline bool own_user_namespace() {
  const auto uid = ::getuid();
  const auto gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  return write_file("/proc/self/uid_map", fmt::format("0 {} 1", uid)) &&
         write_file("/proc/self/setgroups", "deny") &&
         write_file("/proc/self/gid_map", fmt::format("0 {} 1", gid));
}

// The child writes the text of each event other than a Heartbeat to one pipe, a line each, and its stderr
// goes to another. It runs until it is killed when this ends.
class ChildWatcher {
 public:
  static constexpr int SKIPPED = 77;

  // `prepare` runs in the child before anything else and gives a word for the parent (see word()), or none to
  // end the child with SKIPPED after writing why to its stderr.
  ChildWatcher(const std::filesystem::path& home,
               const std::function<std::optional<std::string>()>& prepare) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(err[0]);
      run(out[1], home, prepare);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~ChildWatcher() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  ChildWatcher(const ChildWatcher&) = delete;
  ChildWatcher& operator=(const ChildWatcher&) = delete;

  pid_t pid() const { return pid_; }

  // Stops it, all its threads, and waits until it is stopped.
  void stop() {
    ::kill(pid_, SIGSTOP);
    int raw = 0;
    while (::waitpid(pid_, &raw, WUNTRACED) < 0 && errno == EINTR) {
    }
  }

  void resume() { ::kill(pid_, SIGCONT); }

  // True once the watches are in place; false when the child ended first (see status()).
  bool ready() {
    auto first = lines(1);
    if (first.size() != 1 || !first[0].starts_with("ready ")) {
      wait();
      return false;
    }
    word_ = first[0].substr(6);
    return true;
  }

  const std::string& word() const { return word_; }

  // The exit status, or 128 + the signal, once ended; -1 before.
  int status() const { return status_; }

  // The texts of the next `count` events, or fewer by the deadline.
  std::vector<std::string> texts(std::size_t count,
                                 std::chrono::seconds deadline = std::chrono::seconds(10)) {
    return lines(count, deadline);
  }

  // The texts of the events that arrive within `window`.
  std::vector<std::string> quiet(std::chrono::milliseconds window = std::chrono::milliseconds(600)) {
    const auto until = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < until) pump(until);
    return take_lines(SIZE_MAX);
  }

  // What it wrote to stderr, once that holds `count` lines or by the deadline.
  std::string err(std::size_t count = 0, std::chrono::seconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (static_cast<std::size_t>(std::count(err_text_.begin(), err_text_.end(), '\n')) < count &&
           std::chrono::steady_clock::now() < until && pump(until)) {
    }
    pump(std::chrono::steady_clock::now());
    return err_text_;
  }

 private:
  [[noreturn]] static void run(int out, const std::filesystem::path& home,
                               const std::function<std::optional<std::string>()>& prepare) {
    const auto word = prepare();
    if (!word) ::_exit(SKIPPED);
    ::setenv("HOME", home.c_str(), 1);
    auto [tx, rx] = base::channel<session_log::SessionEvent>();
    std::thread(watch_sessions, std::move(tx)).detach();
    auto say = [out](const std::string& text) {
      const std::string line = text + "\n";
      if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(0);
    };
    bool ready = false;
    for (;;) {
      auto got = rx.recv_timeout(std::chrono::seconds(1));
      if (std::holds_alternative<base::Disconnected>(got)) ::_exit(0);
      auto* event = std::get_if<session_log::SessionEvent>(&got);
      if (event == nullptr) continue;
      if (session_log::is_heartbeat(*event)) {
        if (!ready) say("ready " + *word);
        ready = true;
      } else if (auto* user = std::get_if<session_log::User>(&event->kind)) {
        say(user->text);
      } else {
        say("?");
      }
    }
  }

  void wait() {
    if (pid_ <= 0 || status_ >= 0) return;
    status_ = support::wait_for(pid_);
  }

  // Reads what the child has written, waiting until `until` for something; false once both pipes are closed.
  bool pump(std::chrono::steady_clock::time_point until) {
    pollfd fds[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::poll(fds, 2, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return true;
    int* ends[] = {&out_, &err_};
    std::string* sinks[] = {&out_text_, &err_text_};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) support::read_once(*ends[i], *sinks[i]);
    }
    return true;
  }

  std::vector<std::string> take_lines(std::size_t count) {
    std::vector<std::string> got;
    std::size_t at = 0;
    for (std::size_t end; got.size() < count && (end = out_text_.find('\n', at)) != std::string::npos;
         at = end + 1)
      got.push_back(out_text_.substr(at, end - at));
    out_text_.erase(0, at);
    return got;
  }

  std::vector<std::string> lines(std::size_t count,
                                 std::chrono::seconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (static_cast<std::size_t>(std::count(out_text_.begin(), out_text_.end(), '\n')) < count &&
           std::chrono::steady_clock::now() < until && pump(until)) {
    }
    return take_lines(count);
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = -1;
  std::string out_text_, err_text_, word_;
};

}  // namespace orvik::cli::testing
