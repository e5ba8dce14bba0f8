#pragma once

// Files for the tests: a temporary folder or home that goes with its owner, an environment variable set for a
// while, whole files read and appended to, the shared real logs, and stderr sent to a file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::support {

// A new folder under the system's temporary one, removed with everything in it on destruction.
struct TempDir {
  std::filesystem::path path;

  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A temporary home as the agent leaves it, with ~/.claude/projects and ~/.claude/sessions, both empty.
struct AgentHome {
  TempDir dir;
  std::filesystem::path claude = dir.path / ".claude";
  std::filesystem::path projects = claude / "projects";
  std::filesystem::path sessions = claude / "sessions";

  AgentHome();
};

// An environment variable set (or unset, with no value) for the lifetime of the object; then it is put back
// as it was.
class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Everything `fd` gives until its end; then closes it.
std::string read_to_end(int fd);

// `bytes` added to the end of the file (made when missing) in one write(2), so that a watcher sees them arrive
// together. A failure fails the test.
void append(const std::filesystem::path& path, std::string_view bytes);

// Where the real agent logs are kept, outside the project.
std::filesystem::path real_logs_dir();

// The real agent logs (every .jsonl file below real_logs_dir()) in path order. A test that reads them is
// skipped where real_logs_dir() is absent.
std::vector<std::filesystem::path> real_logs();

// Sends fd 2 to a file for the lifetime of the object; text() reads what has been written so far.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const { return read_file(file_); }

  // Puts fd 2 back before the end of the object.
  void restore();

 private:
  TempDir dir_;
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace orvik::support
