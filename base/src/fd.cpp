/*
 * Thin wrappers over open, read, pread and write: each retries a call interrupted by a signal and
 * returns the result or errno, and write_all also loops over short writes and waits in poll while
 * a non-blocking descriptor is full.
 */
#include "base/fd.hpp"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

namespace orvik::base {

std::expected<Fd, int> open_file(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::size_t, int> read_some(int fd, void* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::size_t, int> read_some_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      // A short write, say 3000 of 8192 bytes, drops the 3000 written and the loop writes the
      // remaining 5192.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Someone made the descriptor non-blocking; wait until it takes more.
      pollfd p{fd, POLLOUT, 0};
      // An interrupted poll just goes back to the write; only another poll error ends the call.
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return last_os_error();
      continue;
    }
    return last_os_error();
  }
  return {};
}

void write_message(int fd, std::string_view text) { (void)write_all(fd, text); }

}  // namespace orvik::base
