/*
 * Runs code or programs in forked children and collects their output. Child pipes the child's
 * stderr, and finish drains it with read_once before reaping with wait_for. run_program polls two
 * pipes, and run_program_on_terminal reads a pty master until the child closes its side. The
 * address-space helpers set RLIMIT_AS relative to the current VmSize.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace orvik::support {

// Example: a child ended by SIGKILL (9) gives 137, one that called exit(3) gives 3.
int exit_code(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

int wait_for(pid_t pid) {
  int raw = 0;
  // Retries only when interrupted by a signal; any other failure leaves raw at 0, read as exit
  // code 0.
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return exit_code(raw);
}

void read_once(int& fd, std::string& sink) {
  char buf[4096];
  const auto n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    sink.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    ::close(fd);
    fd = -1;
  }
}

Child::Child(const std::function<int()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::_exit(body());
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  report_ = fds[0];
}

Child::~Child() {
  if (report_ >= 0) ::close(report_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_);
  }
}

Child::Report Child::finish() {
  Report r;
  if (pid_ <= 0) {
    r.text = "the child could not be started";
    return r;
  }
  while (report_ >= 0) read_once(report_, r.text);
  r.status = wait_for(pid_);
  pid_ = -1;
  return r;
}

Child::Report in_child(const std::function<int()>& body) { return Child(body).finish(); }

std::size_t address_space() {
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;) {
    if (word == "VmSize:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

bool limit_address_space_growth(std::size_t more) {
  // Soft and hard limit alike: with 100 MiB mapped and more = 1 MiB, mapping past 101 MiB fails.
  const auto most = static_cast<rlim_t>(address_space() + more);
  const rlimit limit{most, most};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool in_child_without_room_for_threads(const std::function<bool()>& body) {
  return in_child([&] {
           // Set inside the child only, so this process keeps its own limit.
           limit_address_space_growth(std::size_t{1} << 20);
           return body() ? 0 : 1;
         }).status == 0;
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void exec(Launch l) {
  // 126 means the working directory could not be entered, 127 that execve failed.
  if (!l.cwd.empty() && ::chdir(l.cwd.c_str()) != 0) ::_exit(126);
  auto argv = pointers(l.argv);
  auto env = pointers(l.env);
  ::execve(l.path.c_str(), argv.data(), env.data());
  ::_exit(127);
}

}  // namespace

Finished run_program(const Launch& l) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(STDIN_FILENO);
    // Closing the read ends here too leaves no process holding them once the parent closes its
    // own, so writes to either pipe fail.
    if (l.broken_stdout) {
      ::close(out[0]);
      ::close(err[0]);
    }
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    exec(l);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (l.broken_stdout) {
    ::close(out[0]);
    ::close(err[0]);
    return {{}, {}, wait_for(pid)};
  }
  Finished f;
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[] = {&f.out, &f.err};
  // Both pipes are read as data arrives, so a child filling one pipe never blocks while the other
  // is read to its end.
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      read_once(fds[i].fd, *sinks[i]);
      if (fds[i].fd < 0) --open;
    }
  }
  f.status = wait_for(pid);
  return f;
}

Finished run_program_on_terminal(const Launch& l) {
  int master = -1;
  // forkpty makes the slave side the child's stdin, stdout, stderr and controlling terminal.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) exec(l);
  Finished f;
  for (;;) {
    char buf[4096];
    const auto n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      f.out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  ::close(master);
  f.status = wait_for(pid);
  return f;
}

}  // namespace orvik::support
