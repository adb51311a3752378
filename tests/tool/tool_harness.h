// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// How the tool's tests run orvex-meta: the installed binary, as a
// subprocess in a scratch folder of its own, under the emulator of a cross
// build, with its standard streams in files and the limits, signals and
// user that a case asks for. Every test file of the tool builds on this
// fixture; what the tests feed it lives in tool_fixtures.h.
#ifndef ORVEX_TESTS_TOOL_TOOL_HARNESS_H_
#define ORVEX_TESTS_TOOL_TOOL_HARNESS_H_

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace orvex_tool_test {

struct Result {
  int status = -1;
  int signal = 0;  // the signal that ended the process, if one did
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
std::vector<std::string> ListDir(const std::string& dir);
void RemoveTree(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

// Sanitizers, like the emulator, reserve far more address space than the
// bounds the tests set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// How the tool is run, beyond its arguments and standard input.
struct RunOptions {
  bool stdin_pipe = false;  // standard input is a pipe, not a file
  std::string stdin_path;   // standard input is this file, not the input
  int stdout_fd = -1;       // standard output goes here, not into Result::out
  int fd3 = -1;             // the tool's descriptor 3, when set
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  rlim_t cpu_seconds_limit = RLIM_INFINITY;  // SIGXCPU past it: no runaway
  bool ignore_sigpipe = false;
  bool ignore_sigxfsz = false;
  int ignore_signal = 0;  // one of SIGHUP, SIGINT, SIGTERM starts ignored
  uid_t user = 0;         // run as this user (from root) when not 0
  unsigned timeout_seconds = 0;  // SIGALRM ends the tool after this, if set
};

// Huge and endless input runs with a bounded address space (not under
// sanitizers or the emulator, which reserve more than that for themselves)
// and bounded CPU time.
RunOptions Bounded(rlim_t address_space, rlim_t cpu_seconds = 120);

// The user that tests which need another user run the tool as.
inline constexpr uid_t kNobody = 65534;

// A tool started by ToolTest::Start, not yet waited for.
struct Running {
  pid_t pid = -1;
  pid_t feeder = -1;  // writes the input into the standard input pipe
  bool stdout_captured = true;
  std::string in, out, err;
};

// A scratch folder per test, removed afterwards; the tool runs in it.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static bool emulated();

  // Another user cannot run the tool where the build put it when the tree
  // sits below a folder only its owner may enter (a clone in `mktemp -d`).
  // This makes the tests run a copy of the tool and its library, and for
  // an emulated build the sysroot's loader and shared libraries, from a
  // 0755 prefix in /tmp. False, with the reason, when `user` cannot reach
  // even that. Whatever else such a test needs, it copies into dir_.
  bool UseCopyReachableBy(uid_t user, std::string* why);

  // Starts `argv` (a full command) in the scratch folder with `input` on
  // standard input.
  Running Start(std::vector<std::string> argv, const std::string& input,
                const RunOptions& options = {});
  Result Wait(const Running& run);
  Result Exec(std::vector<std::string> argv, const std::string& input,
              const RunOptions& options = {});

  std::vector<std::string> ToolCommand(const std::vector<std::string>& args);

  // Runs the installed tool, under the emulator of a cross build.
  Result Run(const std::vector<std::string>& args, const std::string& input,
             const RunOptions& options = {});

  // Everything in the scratch folder except the given names.
  std::vector<std::string> Leftovers(const std::vector<std::string>& expected);

  std::string tool_;
  std::vector<std::string> emulator_;
  std::string dir_;
  std::string prefix_;  // a copy of the tool that another user can run
};

}  // namespace orvex_tool_test

#endif  // ORVEX_TESTS_TOOL_TOOL_HARNESS_H_
