#pragma once

// A pseudo-terminal for the tests that play the user, or the screen, on its master side.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvik::support {

// Whether two terminal settings are the same in every field a program may change.
bool same_settings(const termios& a, const termios& b);

// A master and slave pair of the given size (a failure to open them fails the test); both ends are closed
// with it.
struct Pty {
  int master = -1, slave = -1;

  explicit Pty(std::uint16_t cols = 80, std::uint16_t rows = 24);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool opened() const { return master >= 0; }

  // The slave side in raw mode, so that the bytes pass through unchanged.
  void make_raw() const;

  // Hangs the master side up.
  void close_master();

  // The slave side's settings now.
  termios settings() const;

  // Reads from the master side into `into` until `done(into)` holds, the other side hangs up (then whether
  // `done` holds), or `limit` has passed (false).
  bool read_until(std::string& into, const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit) const;

  // What the master side receives until it ends with `tail`, or ten seconds have passed.
  std::string read_until(std::string_view tail) const;

  // What the master side has received, once it has been quiet for a while (the pty hands bytes over
  // asynchronously).
  std::string drain() const;
};

}  // namespace orvik::support
