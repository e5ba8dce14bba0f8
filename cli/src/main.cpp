#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "cli/runtime.hpp"
#include "messages.hpp"

namespace {

// A standard stream closed at start would hand its number to the first descriptor opened (inotify's, a pipe's,
// the terminal's), and what is meant for the stream would go there. /dev/null takes it first.
void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
      if (auto null = orvik::base::open_file("/dev/null", O_RDWR))
        null->release();  // the lowest free number: this one, as those below are open
}

}  // namespace

int main(int argc, char** argv) {
  open_closed_standard_streams();
  // A write to a closed pipe or terminal then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  using namespace orvik::cli;
  int status = 0;
  std::optional<std::string> fatal;
  try {
    status = exit_status(start_runtime(argc, argv));
  } catch (const FatalError& e) {
    fatal = e.message;
  } catch (const std::exception& e) {
    fatal = e.what();
  } catch (...) {
    fatal = msg::unknown_exception;
  }
  if (fatal) {
    orvik::base::write_message(STDERR_FILENO, fatal_report(*fatal));
    status = EXIT_FATAL;
  }
  // After a dashboard error the watcher thread may still run: end without running static destructors
  // under it.
  std::_Exit(status);
}
