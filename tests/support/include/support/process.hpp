#pragma once

// Child processes for the tests: a forked body whose stderr the test reads, a program run with its output
// captured or on a terminal of its own, and a limit on the address space for the tests of running out of it.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// AddressSanitizer reserves more address space than any limit leaves, and does not throw when it runs out.
#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_UNDER_ASAN 1
#endif
#endif

namespace orvik::support {

// The status of a process that waitpid reported as `raw`: its exit code, or 128 + the signal that ended it.
int exit_code(int raw);

// Waits for `pid` to end; its exit_code.
int wait_for(pid_t pid);

// One read from a pipe that is ready into `sink`; at its end, or on an error, the pipe is closed and `fd` is -1.
void read_once(int& fd, std::string& sink);

// `body` in a forked child whose stderr is a pipe to this process; the child ends with what `body` returns.
class Child {
 public:
  struct Report {
    int status = -1;   // exit_code
    std::string text;  // everything written to stderr
  };

  explicit Child(const std::function<int()>& body);
  ~Child();  // a child not yet finished is killed
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // What the child wrote to its stderr, read until it closed it, and its status once it has ended.
  Report finish();

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// Child(body).finish().
Child::Report in_child(const std::function<int()>& body);

// This process's address space now, in bytes.
std::size_t address_space();

// Lets this process map at most `more` bytes beyond what it maps now; false when the limit cannot be set.
bool limit_address_space_growth(std::size_t more);

// Runs `body` in a child process whose address space cannot grow by a thread's stack; true when `body` returns
// true there. The C library keeps a few stacks of ended threads for reuse, so a body must start more threads
// than that cache holds before one fails.
bool in_child_without_room_for_threads(const std::function<bool()>& body);

struct Finished {
  std::string out{}, err{};
  int status = -1;  // exit_code
};

struct Launch {
  std::string path{};               // the file to execute
  std::vector<std::string> argv{};  // argv[0] included, as the child sees it
  std::vector<std::string> env{};   // the child's whole environment
  std::string cwd{};                // empty: ours
  bool broken_stdout = false;       // stdout and stderr are pipes nobody reads from
};

// Runs a program with its stdout and stderr captured through pipes, stdin closed, and waits for it.
Finished run_program(const Launch& l);

// Runs a program on a new pseudo-terminal (all three streams) and returns what it wrote there, in `out`.
Finished run_program_on_terminal(const Launch& l);

}  // namespace orvik::support
