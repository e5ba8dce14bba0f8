/*
 * Tests the launcher that starts the probe in a new terminal emulator, and executable_path, which
 * reads the target of a link. Each test writes stub emulators into bin/ as shell scripts, runs the
 * probe with ORVIK_PROBE_LAUNCH=1, PATH limited to bin/ and the temporary root as its working
 * directory, then reads what the chosen stub recorded. The launcher's own output and status are
 * checked alongside the arguments the emulator received and whether SIGPIPE was left ignored.
 */
#include "cli/launcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "support/process.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;

// A temporary directory with a bin/ of stub emulators that record their arguments and their ignored-signal
// mask in record/<name>, and the probe run there with PATH holding only bin/.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(record());
  }

  fs::path bin() const { return root_ / "bin"; }
  fs::path record() const { return root_ / "record"; }

  // The script writes one ARG line per argument, then the SigIgn line of /proc/self/status, then
  // END, into $STUB_RECORD/<name>. END lets a reader tell a finished record from one still being
  // written. perms lets a test make a stub that is found but cannot run.
  void stub(const std::string& name, fs::perms perms = fs::perms::owner_all) const {
    std::ofstream(bin() / name) << "#!/bin/sh\n"
                                   "{\n"
                                   "  for a in \"$@\"; do printf 'ARG %s\\n' \"$a\"; done\n"
                                   "  while read -r k v; do [ \"$k\" = SigIgn: ] && echo \"SIGIGN $v\"; done "
                                   "< /proc/self/status\n"
                                   "  echo END\n"
                                   "} > \"$STUB_RECORD/"
                                << name << "\"\n";
    fs::permissions(bin() / name, perms);
  }

  // argv holds only the program path, and the working directory is the temporary root, so an empty
  // PATH searches a directory with no emulators in it.
  support::Finished launch(const std::string& program, const std::string& path) const {
    return support::run_program({.path = program,
                                 .argv = {program},
                                 .env = {"ORVIK_PROBE_LAUNCH=1", "PATH=" + path, "STUB_RECORD=" + record().string()},
                                 .cwd = root_.string()});
  }
  support::Finished launch(const std::string& program = CLI_PROBE) const { return launch(program, bin().string()); }

  // The lines a stub recorded; the launcher does not wait for it, so neither does the probe.
  std::vector<std::string> recorded(const std::string& name) const {
    // Polls every 10ms for up to 20s; the sentinel returned on timeout makes the comparison fail
    // with a readable value.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(record() / name);
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (!lines.empty() && lines.back() == "END") return {lines.begin(), lines.end() - 1};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {"(nothing recorded)"};
  }

  support::TempDir temp_;
  // Declared after temp_, so temp_ already exists when its path is copied.
  fs::path root_ = temp_.path;
};

// The arguments of a record, and whether SIGPIPE (signal 13) was ignored in the stub.
std::vector<std::string> arguments(const std::vector<std::string>& lines, bool* sigpipe_ignored = nullptr) {
  std::vector<std::string> args;
  for (const auto& line : lines) {
    if (line.starts_with("ARG ")) args.push_back(line.substr(4));
    if (line.starts_with("SIGIGN ") && sigpipe_ignored)
      *sigpipe_ignored = (std::stoull(line.substr(7), nullptr, 16) >> (SIGPIPE - 1)) & 1;
  }
  return args;
}

TEST_F(Launcher, OnlyKittyInstalled) {
  stub("kitty");
  const auto ran = launch();
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "Orvik launched in a new kitty window.\n");
  EXPECT_EQ(ran.err, "");
  // Starts true, so a record without a SigIgn line fails the check below.
  bool sigpipe_ignored = true;
  EXPECT_EQ(arguments(recorded("kitty"), &sigpipe_ignored),
            (std::vector<std::string>{"-e", fs::canonical(CLI_PROBE).string()}));
  EXPECT_FALSE(sigpipe_ignored) << "the probe ignores SIGPIPE; the emulator must get the default back";
}

// With two stubs present, the one earlier in the search order is used; gnome-terminal takes --
// before the command, where kitty takes -e.
TEST_F(Launcher, FirstEmulatorThatStartsWins) {
  stub("gnome-terminal");
  stub("kitty");
  const auto ran = launch();
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "Orvik launched in a new gnome-terminal window.\n");
  EXPECT_EQ(arguments(recorded("gnome-terminal")), (std::vector<std::string>{"--", fs::canonical(CLI_PROBE).string()}));
}

// A stub that cannot be executed is passed over, and the search goes on to the next emulator in
// order.
TEST_F(Launcher, SkipsAnEmulatorThatCannotStart) {
  stub("xterm", fs::perms::owner_read | fs::perms::owner_write);  // found but not executable
  stub("alacritty");
  const auto ran = launch();
  EXPECT_EQ(ran.out, "Orvik launched in a new alacritty window.\n");
  EXPECT_EQ(arguments(recorded("alacritty")).at(0), "-e");
}

TEST_F(Launcher, NoneFound) {
  const std::string expected =
      "ERROR: no supported terminal emulator found (tried: gnome-terminal, xterm, konsole, alacritty, kitty). "
      "Run `orvik run` directly instead.\n";
  for (const auto& path : {bin().string(), std::string()}) {  // an empty PATH searches the (empty) cwd
    const auto ran = launch(CLI_PROBE, path);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, expected);
  }
}

TEST_F(Launcher, PathWithSpacesStaysOneArgument) {
  // The two spaces in the directory name check that the path reaches the emulator as one argv
  // entry, neither split nor collapsed.
  const auto dir = root_ / "dir with  spaces";
  fs::create_directories(dir);
  const auto copy = dir / "orvik probe";
  fs::copy_file(CLI_PROBE, copy);
  fs::permissions(copy, fs::perms::owner_all);
  stub("kitty");
  const auto ran = launch(copy.string());
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(arguments(recorded("kitty")), (std::vector<std::string>{"-e", copy.string()}));
}

TEST_F(Launcher, ExecutablePathFailures) {
  // Three links fail in turn: one that does not exist, a directory that is not a link, and a link
  // whose target is not UTF-8. Only the first two carry a cause.
  const auto missing = executable_path((root_ / "no-such-link").c_str());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not determine orvik executable path");
  EXPECT_EQ(missing.error().causes, (std::vector<std::string>{"no /proc/self/exe available. Is /proc mounted?"}));

  const auto not_link = executable_path(bin().c_str());
  ASSERT_FALSE(not_link);
  EXPECT_EQ(not_link.error().message, "could not determine orvik executable path");
  EXPECT_EQ(not_link.error().causes, (std::vector<std::string>{"Invalid argument (os error 22)"}));

  fs::create_symlink("/opt/bad\xff/orvik", root_ / "bad");
  const auto bad = executable_path((root_ / "bad").c_str());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "executable path is not valid UTF-8");
  EXPECT_TRUE(bad.error().causes.empty());

  const std::string long_target = "/" + std::string(3000, 'x') + "/orvik";  // past the first buffer
  fs::create_symlink(long_target, root_ / "long");
  EXPECT_EQ(executable_path((root_ / "long").c_str()).value_or(""), long_target);
  // With no argument, the path is read from the running probe's own /proc/self/exe.
  EXPECT_EQ(executable_path().value_or(""), fs::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace orvik::cli
