// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "tool_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex_tool_test {

// Runs the tool in child processes and collects its exit status, signal and output, with small
// file helpers around that. Run builds the command line with ToolCommand and hands it to Exec,
// which calls Start to fork the tool and Wait to reap it. SetUp makes a scratch folder that
// becomes the tool's working directory, and TearDown removes it with any copied prefix. The
// captured streams have fixed names in that folder, so one run must be waited for before the next
// is started. A run as another user needs UseCopyReachableBy first.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  // The temporary stream is closed at the end of this statement, so the data is written out before
  // a child process opens the file.
  std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) {
  struct stat st;
  // stat follows symlinks, so a dangling link counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

// Names come in readdir's order, not sorted. A folder that cannot be opened gives the same empty
// list as an empty one.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat looks at a symlink itself, so a link to a folder is unlinked and its target is left
  // alone.
  if (::lstat(path.c_str(), &st) != 0) return;
  // The owner's permissions are restored first, because a folder without them could not be listed
  // or emptied. Children go before the folder, since rmdir takes only an empty one.
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty last line, and a carriage return stays on its line: "a\r\nb\r\n"
  // gives "a\r" and "b\r".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

RunOptions Bounded(rlim_t address_space, rlim_t cpu_seconds) {
  RunOptions options;
  // Sanitizers reserve huge address ranges, and an emulator's own mappings would count against the
  // limit, so in both cases the default stays. The CPU limit applies regardless.
  if (!kSanitized && std::string(ORVEX_TOOL_EMULATOR).empty()) {
    options.address_space_limit = address_space;
  }
  options.cpu_seconds_limit = cpu_seconds;
  return options;
}

namespace {

// Copies a file, a symlink or a folder tree, so that any user can read what
// the original owner could and run what they could run.
bool CopyTree(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    // readlink does not terminate its result, so one byte of the buffer is kept back for the null.
    char target[PATH_MAX];
    const ssize_t n = ::readlink(from.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
    return ::symlink(target, to.c_str()) == 0;
  }
  if (S_ISDIR(st.st_mode)) {
    // The umask can strip bits from the mode given to mkdir; the chmod puts them back so that
    // other users can enter.
    if (::mkdir(to.c_str(), 0755) != 0 || ::chmod(to.c_str(), 0755) != 0) {
      return false;
    }
    for (const std::string& name : ListDir(from)) {
      if (!CopyTree(from + "/" + name, to + "/" + name)) return false;
    }
    return true;
  }
  // Sockets, pipes and devices are skipped and count as success.
  if (!S_ISREG(st.st_mode)) return true;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  // Closing flushes the buffer, so a late write error shows in the check of `out` below.
  out.close();
  // The owner's execute bit decides for everybody: 0700 becomes 0755 and 0600 becomes 0644.
  const mode_t mode = (st.st_mode & 0100) ? 0755 : 0644;
  return in && out && ::chmod(to.c_str(), mode) == 0;
}

// The first folder on the way to `path` that `user` cannot pass, if any.
std::string FirstUnreachable(const std::string& path, uid_t user) {
  std::string prefix;
  for (size_t slash = 0; slash != std::string::npos;) {
    // For "/tmp/x" the prefixes are "/tmp" and then, when no slash is left, the whole path. The
    // root itself is not checked.
    slash = path.find('/', slash + 1);
    prefix = path.substr(0, slash);
    struct stat st;
    if (prefix.empty() || ::stat(prefix.c_str(), &st) != 0) continue;
    // The owner is judged by the owner's execute bit and anyone else by the bit for others; group
    // bits are not consulted.
    const mode_t x = st.st_uid == user ? 0100 : 0001;
    if (S_ISDIR(st.st_mode) && (st.st_mode & x) == 0) return prefix;
  }
  return std::string();
}

// The shared objects of a folder (not their split debug info), into `to`
// and the folders above it that are missing.
bool CopyLibraries(const std::string& from, const std::string& to) {
  // For "/p/usr/lib" this makes "/p" and "/p/usr". Errors are ignored here because the folders may
  // exist already; the mkdir after the loop decides.
  for (size_t slash = to.find('/', 1); slash != std::string::npos;
       slash = to.find('/', slash + 1)) {
    ::mkdir(to.substr(0, slash).c_str(), 0755);
  }
  if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) return false;
  for (const std::string& name : ListDir(from)) {
    // "libz.so" and "libz.so.1" are taken; "libz.sox" and "libz.so.1.debug" are not. Links are
    // copied as links, so a versioned name and its target must both match.
    const size_t so = name.find(".so");
    if (so == std::string::npos ||
        (so + 3 < name.size() && name[so + 3] != '.') ||
        name.find(".debug") != std::string::npos) {
      continue;
    }
    if (!CopyTree(from + "/" + name, to + "/" + name)) return false;
  }
  return true;
}

std::string DirName(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}
// Without a slash, npos + 1 wraps to 0 and the whole path comes back.
std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

void ToolTest::SetUp() {
  tool_ = ORVEX_META;
  ASSERT_TRUE(Exists(tool_)) << tool_ << " is missing";
  // Splitting at whitespace means that no single emulator argument can contain a space. With no
  // words the tool is run directly.
  std::istringstream words(ORVEX_TOOL_EMULATOR);
  for (std::string w; words >> w;) emulator_.push_back(w);
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/orvex-meta-test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
}

void ToolTest::TearDown() {
  RemoveTree(dir_);
  if (!prefix_.empty()) RemoveTree(prefix_);
}

bool ToolTest::emulated() {
  return std::string(ORVEX_TOOL_EMULATOR).size() > 0;
}

bool ToolTest::UseCopyReachableBy(uid_t user, std::string* why) {
  // Two levels up from the tool: "/s/bin/t" gives "/s", whose bin and lib are copied side by side.
  const std::string sdk = DirName(DirName(tool_));
  char tmpl[] = "/tmp/orvex-meta-prefix.XXXXXX";
  // mkdtemp creates the folder with mode 0700, which would shut the other user out.
  if (::mkdtemp(tmpl) == nullptr || ::chmod(tmpl, 0755) != 0) {
    *why = std::string("cannot make a prefix in /tmp: ") + strerror(errno);
    return false;
  }
  // Recorded before anything is copied, so TearDown removes the folder even when a later step
  // fails.
  prefix_ = tmpl;
  const std::string blocked = FirstUnreachable(prefix_, user);
  if (!blocked.empty()) {
    *why = "uid " + std::to_string(user) + " cannot enter " + blocked +
           ", so it could not run a copy of the tool there either";
    return false;
  }
  if (!CopyTree(sdk + "/bin", prefix_ + "/bin") ||
      !CopyLibraries(sdk + "/lib", prefix_ + "/lib")) {
    *why = "cannot copy the tool into " + prefix_;
    return false;
  }
  // From here on ToolCommand starts the copy.
  tool_ = prefix_ + "/bin/" + BaseName(tool_);
  // The emulator reads the guest's loader and libraries below its -L
  // folder and from the guest's LD_LIBRARY_PATH (also in the sysroot):
  // the runtime parts of that folder are copied, and every argument that
  // names it names the copy.
  for (size_t i = 0; i + 1 < emulator_.size(); ++i) {
    if (emulator_[i] != "-L") continue;
    // Held by value, because the loop below edits the emulator's arguments while still comparing
    // them with the old path.
    const std::string sysroot = emulator_[i + 1];
    const std::string copy = prefix_ + "/sysroot";
    if (::mkdir(copy.c_str(), 0755) != 0 ||
        !CopyTree(sysroot + "/lib", copy + "/lib")) {
      *why = "cannot copy the sysroot's loader into " + copy;
      return false;
    }
    for (std::string& arg : emulator_) {
      const size_t at = arg.find(sysroot);
      if (at == std::string::npos || &arg == &emulator_[i + 1]) continue;
      // With sysroot "/s", "LD_LIBRARY_PATH=/s/usr/lib" yields "/s/usr/lib", which is copied to
      // "/usr/lib" below the new sysroot. An argument without "=" is taken whole.
      const std::string dir = arg.substr(arg.find('=') + 1);
      const std::string copied = copy + dir.substr(sysroot.size());
      if (!CopyLibraries(dir, copied)) {
        *why = "cannot copy " + dir + " into " + copied;
        return false;
      }
      arg.replace(at, sysroot.size(), copy);
    }
    emulator_[i + 1] = copy;
  }
  return true;
}

Running ToolTest::Start(std::vector<std::string> argv, const std::string& input,
                        const RunOptions& options) {
  Running run;
  if (options.user != 0 && prefix_.empty()) {
    ADD_FAILURE() << "a test that runs the tool as another user runs the "
                     "copy that UseCopyReachableBy makes";
    return run;
  }
  run.in = Path(".stdin");
  run.out = Path(".stdout");
  run.err = Path(".stderr");
  // When the caller supplies a descriptor for stdout, nothing is captured and Wait leaves `out`
  // empty.
  run.stdout_captured = options.stdout_fd < 0;
  WriteFile(run.in, input);
  std::vector<char*> cargv;
  // The pointers refer into argv, which must stay unchanged until execv; execv also needs the null
  // at the end.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (options.stdin_pipe) {
    if (::pipe(pipe_fds) != 0) return run;
    // A process of its own feeds the pipe. A pipe holds a limited amount, so writing a large input
    // from here would block before the tool exists to read it.
    run.feeder = ::fork();
    if (run.feeder == 0) {
      ::signal(SIGPIPE, SIG_IGN);
      ::close(pipe_fds[0]);
      const char* p = input.data();
      size_t left = input.size();
      while (left > 0) {
        // write may take only part of the data, so the loop advances by what was taken. With
        // SIGPIPE ignored, a tool that stops reading early ends the loop through an error.
        const ssize_t n = ::write(pipe_fds[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
      ::_exit(0);
    }
  }
  run.pid = ::fork();
  if (run.pid == 0) {
    const std::string& in_path =
        options.stdin_path.empty() ? run.in : options.stdin_path;
    // Opened before the chdir, so a relative stdin_path is resolved against the test's own working
    // directory. The output files are likewise opened before the limits and the change of user
    // take effect.
    const int in_fd =
        options.stdin_pipe ? pipe_fds[0] : ::open(in_path.c_str(), O_RDONLY);
    const int out_fd =
        options.stdout_fd >= 0
            ? options.stdout_fd
            : ::open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd =
        ::open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (options.fd3 >= 0) ::dup2(options.fd3, 3);
    // A write end left open in the tool itself would keep it from ever seeing the end of its
    // input.
    if (options.stdin_pipe) ::close(pipe_fds[1]);
    // Exit status 126 means that the setup failed, and 127 below that execv did.
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    const struct rlimit fsize = {options.file_size_limit,
                                 options.file_size_limit};
    const struct rlimit as = {options.address_space_limit,
                              options.address_space_limit};
    const struct rlimit cpu = {options.cpu_seconds_limit,
                               options.cpu_seconds_limit};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    ::setrlimit(RLIMIT_AS, &as);
    // A pending alarm survives exec, and SIGALRM's default ends the tool.
    if (options.timeout_seconds > 0) ::alarm(options.timeout_seconds);
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    ::signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    // ctest may run as a background job, which starts with SIGINT
    // ignored; the tool starts as from an interactive shell instead.
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
      ::signal(sig, sig == options.ignore_signal ? SIG_IGN : SIG_DFL);
    }
    // The signal mask survives exec, so a signal blocked in the test process would stay blocked in
    // the tool.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Groups go first, since after setuid the process may no longer change them. The switch also
    // follows the chdir, because the scratch folder is created with mode 0700. The same number
    // serves as group and user id.
    if (options.user != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(options.user) != 0 ||
         ::setuid(options.user) != 0)) {
      ::_exit(126);
    }
    ::execv(cargv[0], cargv.data());
    // Descriptor 2 is already the capture file, so this message ends up in the result's err.
    std::perror("execv");
    ::_exit(127);
  }
  // The parent drops both ends: an open write end would hide the end of input from the tool, and
  // an open read end would keep the feeder blocked after the tool has gone.
  if (options.stdin_pipe) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  return run;
}

Result ToolTest::Wait(const Running& run) {
  Result r;
  int wstatus = 0;
  // A failed fork or wait returns the Result as it was initialised.
  if (run.pid < 0 || ::waitpid(run.pid, &wstatus, 0) != run.pid) return r;
  if (run.feeder > 0) ::waitpid(run.feeder, nullptr, 0);
  // A tool that exits with 1 gives status 1 and signal 0; one ended by the alarm gives status -1
  // and signal SIGALRM.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  r.out = run.stdout_captured ? ReadFile(run.out) : std::string();
  r.err = ReadFile(run.err);
  // Removed once read, so that Leftovers does not list the harness's own files.
  for (const std::string& f : {run.in, run.out, run.err}) {
    ::unlink(f.c_str());
  }
  return r;
}

Result ToolTest::Exec(std::vector<std::string> argv, const std::string& input,
                      const RunOptions& options) {
  return Wait(Start(std::move(argv), input, options));
}

std::vector<std::string> ToolTest::ToolCommand(
    const std::vector<std::string>& args) {
  // The order is emulator words, tool, arguments, so execv starts the emulator when there is one.
  std::vector<std::string> argv = emulator_;
  argv.push_back(tool_);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Result ToolTest::Run(const std::vector<std::string>& args,
                     const std::string& input, const RunOptions& options) {
  return Exec(ToolCommand(args), input, options);
}

// Reports unexpected names only; an expected file that is absent is not noticed here.
std::vector<std::string> ToolTest::Leftovers(
    const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  for (const std::string& name : ListDir(dir_)) {
    bool known = false;
    for (const std::string& e : expected) known = known || e == name;
    if (!known) extra.push_back(name);
  }
  return extra;
}

}  // namespace orvex_tool_test
