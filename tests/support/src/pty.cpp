/*
 * Opens a pty pair for tests and reads its master side through poll. read_until stops on a
 * predicate, a hang-up or a deadline, and drain stops after 300 ms without data. same_settings
 * compares every termios field a program may change, both speeds included.
 */
#include "support/pty.hpp"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace orvik::support {

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

Pty::Pty(std::uint16_t cols, std::uint16_t rows) {
  // winsize lists rows before columns.
  winsize ws{rows, cols, 0, 0};
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
}

Pty::~Pty() {
  close_master();
  if (slave >= 0) ::close(slave);
}

void Pty::make_raw() const {
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
}

void Pty::close_master() {
  if (master >= 0) ::close(master);
  master = -1;
}

termios Pty::settings() const {
  termios now{};
  ::tcgetattr(slave, &now);
  return now;
}

bool Pty::read_until(std::string& into, const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  // The time left is recomputed on each pass, so a poll that times out or is interrupted loops
  // back to the deadline check.
  while (!done(into)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const auto n = ::read(master, buf, sizeof buf);
    if (n <= 0) return done(into);  // EIO once the other side has hung up and everything is read
    into.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::string Pty::read_until(std::string_view tail) const {
  std::string out;
  // The predicate's result is dropped; on a timeout the caller gets whatever had arrived.
  read_until(out, [tail](const std::string& s) { return s.ends_with(tail); }, std::chrono::seconds(10));
  return out;
}

std::string Pty::drain() const {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // 300 ms with nothing to read ends the drain, as does a hang-up or an error.
    if (::poll(&p, 1, 300) <= 0) break;
    const auto n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace orvik::support
