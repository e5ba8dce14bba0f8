#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace orvik::base {

// Owns one file descriptor; -1 when empty.
struct Fd {
  int fd = -1;

  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  // Not retried on EINTR: Linux has already released the descriptor.
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd, -1); }
};

// Every open, read and write of a descriptor goes through these, so EINTR is retried in one place.

// open(2), retried on EINTR: the descriptor, or the error number, which the caller judges.
std::expected<Fd, int> open_file(const char* path, int flags, mode_t mode = 0);

// One read(2) of at most `size` bytes, retried on EINTR: the count read (0 at the end), or the error number,
// which the caller judges (EAGAIN on a non-blocking descriptor is no failure to most).
std::expected<std::size_t, int> read_some(int fd, void* into, std::size_t size);

// read_some at `offset` (pread(2)), which leaves the descriptor's position as it is.
std::expected<std::size_t, int> read_some_at(int fd, void* into, std::size_t size, std::uint64_t offset);

// Writes all of `bytes`, retrying short writes, EINTR, and EAGAIN on a non-blocking descriptor (waiting
// until it takes more). Fails with the system's error, the rest unwritten; a caller that has nowhere to
// report it ignores the result explicitly.
Result<void> write_all(int fd, std::string_view bytes);

// A message for the user (a diagnostic line, a report, a help text) written whole to `fd` with write_all, in
// one go so that nothing else writing there tears it apart. Its failure has nowhere to go: a closed or broken
// stream is passed over (main ignores SIGPIPE).
void write_message(int fd, std::string_view text);

}  // namespace orvik::base
