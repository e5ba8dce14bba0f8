/*
 * Test fixtures that undo what they change: a temporary directory removed with its contents, an
 * environment variable put back as it was, and stderr sent to a file until restore brings the old
 * descriptor back. Beside them are helpers to read and append whole files and to list the .jsonl
 * logs under SHARED_DIR.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace orvik::support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string name = (fs::temp_directory_path() / "orvik-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place in name's buffer; on failure the test is marked failed,
  // but path still gets the template.
  if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path = name;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

AgentHome::AgentHome() {
  fs::create_directories(projects);
  fs::create_directories(sessions);
}

EnvVar::EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
  // The value before the change, or none when unset, so the destructor restores exactly that
  // state.
  if (const char* now = std::getenv(name)) saved_ = now;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

EnvVar::~EnvVar() {
  if (saved_)
    ::setenv(name_, saved_->c_str(), 1);
  else
    ::unsetenv(name_);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string read_to_end(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

void append(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(bytes.size())) << path;
}

fs::path real_logs_dir() { return fs::path(SHARED_DIR) / "corpus" / "real"; }

std::vector<fs::path> real_logs() {
  std::vector<fs::path> logs;
  std::error_code ec;
  if (!fs::is_directory(real_logs_dir(), ec)) return logs;
  for (const auto& entry : fs::recursive_directory_iterator(real_logs_dir()))
    if (entry.is_regular_file() && entry.path().extension() == ".jsonl") logs.push_back(entry.path());
  // Sorted so tests see the logs in one order whatever the directory iteration yields.
  std::sort(logs.begin(), logs.end());
  return logs;
}

StderrCapture::StderrCapture() : file_(dir_.path / "stderr") {
  // Flushed first so text already buffered for the old stderr does not land in the capture file.
  std::fflush(stderr);
  saved_ = ::dup(2);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(fd, 2);
  ::close(fd);
}

void StderrCapture::restore() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  // Marks the capture as restored, so a second call does nothing.
  saved_ = -1;
}

}  // namespace orvik::support
