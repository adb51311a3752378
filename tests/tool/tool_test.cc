// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// orvex-meta driven from the outside: the installed binary, run as a
// subprocess with its standard streams in files, checked against the
// library's own encoding of the same records.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "orvex_records.h"
#include "zoom_rect.pb.h"

namespace {

namespace pb = google::protobuf;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Drives the installed orvex-meta binary as a subprocess and compares its exit status, ending
// signal, standard output and standard error with expectations taken from the protobuf runtime,
// from protoc or from literal text. A test calls Run, which puts the emulator and tool path before
// the arguments; Start forks and prepares the child, and Wait reaps it and reads its captured
// streams. The scratch folder, tool path and emulator words are fixture state shared by these
// steps, and the capture files have fixed names, so one run must be waited for before the next
// starts. A run as another user needs UseCopyReachableBy first. Small builders make wire bytes,
// streams and schemas, most tests loop over local case tables, and two derived fixtures add
// schemas loaded at run time.
struct Result {
  // Stays -1 when a signal ended the process or when it was never started, so a check for 0, 1 or
  // 2 cannot pass on a run that did not exit by itself.
  int status = -1;
  int signal = 0;  // the signal that ended the process, if one did
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, just like an empty file. Tests that must
// tell the two apart ask Exists as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Inserting the buffer of an empty or unopened file adds no characters and sets the fail bit of
  // s, but str() still returns the empty string, so no special case is needed.
  s << in.rdbuf();
  return s.str();
}

// Creates the file or truncates the one that is there, which then keeps its inode, mode and owner.
// The temporary stream is closed at the end of the statement, so the data is in the file before a
// tool started on the next line can open it.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Follows symlinks, so a dangling link counts as absent. Tests that care about the link itself use
// ModeOf, which does not follow.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Names come in readdir order, which is not sorted, so comparisons must sort them or expect one
// name at most. Hidden names are included, which is how a temporary file with a leading dot gets
// noticed. A folder that cannot be opened gives an empty list.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // The two self-references must go: RemoveTree and CopyTree recurse into each name returned,
      // and would otherwise revisit the folder without end or climb into its parent.
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Uses lstat, so a symlink is unlinked and what it points to is left alone; the tests make links
// to /proc entries and to other folders. A path that does not exist is no error, so callers need
// not check first.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    // The folder has been made accessible to its owner just before, because tests leave some at
    // modes such as 0555, from which an ordinary user could not unlink anything. The contents go
    // before the folder, as rmdir takes only an empty one.
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// How the tool is run, beyond its arguments and standard input.
struct RunOptions {
  // Takes precedence over stdin_path in Start. The input then comes from a separate feeder
  // process, and the tool cannot learn its size in advance as it could for a regular file.
  bool stdin_pipe = false;  // standard input is a pipe, not a file
  // Opened read-only in the child before the change of folder and user, so a relative path would
  // be resolved against the test's own working folder.
  std::string stdin_path;   // standard input is this file, not the input
  // The caller keeps ownership: the child gets a duplicate, and the test closes its own descriptor
  // after the run. Result::out is then empty whatever the tool wrote.
  int stdout_fd = -1;       // standard output goes here, not into Result::out
  // Lets a test hand the tool an already open descriptor, to be named as /proc/self/fd/3. Like
  // stdout_fd it stays the caller's to close.
  int fd3 = -1;             // the tool's descriptor 3, when set
  // This limit and the two below are set as both soft and hard limit in the child only, so the
  // tool cannot raise them without privilege and the test process is not bound by them.
  // RLIM_INFINITY asks for no limit.
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  rlim_t cpu_seconds_limit = RLIM_INFINITY;  // SIGXCPU past it: no runaway
  bool ignore_sigpipe = false;
  bool ignore_sigxfsz = false;
  int ignore_signal = 0;  // one of SIGHUP, SIGINT, SIGTERM starts ignored
  // A value other than 0 is accepted only after UseCopyReachableBy has made a copy; otherwise
  // Start records a failure and runs nothing.
  uid_t user = 0;         // run as this user (from root) when not 0
  // Wall-clock time, where cpu_seconds_limit counts only processor time: a tool blocked on a pipe
  // uses no processor time and would not be caught by the other limit.
  unsigned timeout_seconds = 0;  // SIGALRM ends the tool after this, if set
};

// The user that tests which need another user run the tool as.
constexpr uid_t kNobody = 65534;

// A tool started by ToolTest::Start, not yet waited for.
struct Running {
  // Negative when nothing was started, which Wait takes as a run to report with the default
  // Result.
  pid_t pid = -1;
  pid_t feeder = -1;  // writes the input into the standard input pipe
  // False when the caller supplied the descriptor; Wait then does not look for an output file,
  // because Start made none.
  bool stdout_captured = true;
  // Paths of the three stream files. Their names are the same for each run in a scratch folder, so
  // a second Start before Wait would overwrite the first run's files.
  std::string in, out, err;
};

// Copies a file, a symlink or a folder tree, so that any user can read what
// the original owner could and run what they could run.
bool CopyTree(const std::string& from, const std::string& to) {
  // The link itself is examined, not its target, so a link is recreated as a link and is never
  // followed into a folder elsewhere.
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return false;
  // The target text is copied as it stands. A relative target therefore resolves inside the copy,
  // as a library link to a file beside it needs, while an absolute one still leads to the original
  // place.
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is kept free for the one stored
    // below.
    const ssize_t n = ::readlink(from.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
    return ::symlink(target, to.c_str()) == 0;
  }
  if (S_ISDIR(st.st_mode)) {
    // The chmod is needed because mkdir's mode passes through the umask: under 077 the folder
    // would come out as 0700, and the other user could not enter the copy.
    if (::mkdir(to.c_str(), 0755) != 0 || ::chmod(to.c_str(), 0755) != 0) {
      return false;
    }
    for (const std::string& name : ListDir(from)) {
      if (!CopyTree(from + "/" + name, to + "/" + name)) return false;
    }
    return true;
  }
  // Sockets, FIFOs and devices are passed over and count as success, so one of them in a tree does
  // not stop the copy.
  if (!S_ISREG(st.st_mode)) return true;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  // Closed before the stream's state is read, because buffered data may be written only now and a
  // failure would otherwise go unseen.
  out.close();
  // Only the owner's execute bit decides, and its permission is widened to all: 0700 becomes 0755
  // and 0600 becomes 0644. Set-id and sticky bits are dropped.
  const mode_t mode = (st.st_mode & 0100) ? 0755 : 0644;
  return in && out && ::chmod(to.c_str(), mode) == 0;
}

// The first folder on the way to `path` that `user` cannot pass, if any.
std::string FirstUnreachable(const std::string& path, uid_t user) {
  // Tries each leading part of the path in turn, from the outermost folder below the root to the
  // whole path. For /tmp/x it looks at /tmp, then at /tmp/x, and the loop ends when no further
  // slash is found. An empty result means nothing stands in the way.
  std::string prefix;
  for (size_t slash = 0; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    // When no slash is left the position is npos, and substr then yields the complete path, so the
    // last component is checked like the others.
    prefix = path.substr(0, slash);
    struct stat st;
    if (prefix.empty() || ::stat(prefix.c_str(), &st) != 0) continue;
    // The owner is judged by the owner's execute bit and other users by the bit for others. Group
    // bits and ACLs are not consulted, so a folder open only through its group counts as blocked.
    const mode_t x = st.st_uid == user ? 0100 : 0001;
    if (S_ISDIR(st.st_mode) && (st.st_mode & x) == 0) return prefix;
  }
  return std::string();
}

// A scratch folder per test, removed afterwards; the tool runs in it.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path comes from the build as a macro. UseCopyReachableBy may later point tool_ at a
    // copy, and since each test has its own fixture object, that lasts for one test only.
    tool_ = ORVEX_META;
    ASSERT_TRUE(Exists(tool_)) << tool_ << " is missing";
    // The emulator command is split at white space into separate arguments. In a native build the
    // string is empty, no word is read and emulator_ stays empty, so the tool itself becomes the
    // command.
    std::istringstream words(ORVEX_TOOL_EMULATOR);
    for (std::string w; words >> w;) emulator_.push_back(w);
    char tmpl[] = "/tmp/orvex-meta-test.XXXXXX";
    // mkdtemp fills in the template in place and makes the folder with mode 0700. Tests that run
    // the tool as another user must therefore open dir_ up with chmod first.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override {
    // Also runs when SetUp stopped early. dir_ is then empty, lstat fails on the empty path, and
    // nothing is removed.
    RemoveTree(dir_);
    // Set only by UseCopyReachableBy; the copy lives outside dir_ and so has to be removed on its
    // own.
    if (!prefix_.empty()) RemoveTree(prefix_);
  }

  // Absolute, so that it names the same file in the test, whose working folder is elsewhere, and
  // in the tool, which runs inside dir_.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Answers from the build's setting alone, so it can be asked without a started tool. Tests use
  // it where address-space limits or environment variables have to be handled differently.
  static bool emulated() { return std::string(ORVEX_TOOL_EMULATOR).size() > 0; }

  // Another user cannot run the tool where the build put it when the tree
  // sits below a folder only its owner may enter (a clone in `mktemp -d`).
  // This makes the tests run a copy of the tool and its library, and for
  // an emulated build the sysroot's loader and shared libraries, from a
  // 0755 prefix in /tmp. False, with the reason, when `user` cannot reach
  // even that.
  bool UseCopyReachableBy(uid_t user, std::string* why) {
    // The tool sits in a bin folder beside lib, so two steps up lead to their common parent:
    // /x/bin/tool gives /x. The copy below keeps the same layout.
    const std::string sdk = DirName(DirName(tool_));
    char tmpl[] = "/tmp/orvex-meta-prefix.XXXXXX";
    // The chmod opens the folder that mkdtemp made for its owner only; without it the other user
    // would be stopped at the prefix itself.
    if (::mkdtemp(tmpl) == nullptr || ::chmod(tmpl, 0755) != 0) {
      *why = std::string("cannot make a prefix in /tmp: ") + strerror(errno);
      return false;
    }
    // Recorded before anything is copied, so that TearDown removes a half-made copy when a later
    // step fails.
    prefix_ = tmpl;
    // Checks the way to the copy before doing the work. If /tmp itself is closed to the user, the
    // caller gets the blocking folder in the reason and can skip the test.
    const std::string blocked = FirstUnreachable(prefix_, user);
    if (!blocked.empty()) {
      *why = "uid " + std::to_string(user) + " cannot enter " + blocked +
             ", so it could not run a copy of the tool there either";
      return false;
    }
    // The bin folder is copied whole, but from lib only the shared objects are taken, as the tool
    // needs nothing else there to run.
    if (!CopyTree(sdk + "/bin", prefix_ + "/bin") ||
        !CopyLibraries(sdk + "/lib", prefix_ + "/lib")) {
      *why = "cannot copy the tool into " + prefix_;
      return false;
    }
    // From here ToolCommand uses the copy for later runs in this test, also for those that do not
    // change the user.
    tool_ = prefix_ + "/bin/" + BaseName(tool_);
    // The emulator reads the guest's loader and libraries below its -L
    // folder and from the guest's LD_LIBRARY_PATH (also in the sysroot):
    // the runtime parts of that folder are copied, and every argument that
    // names it names the copy.
    for (size_t i = 0; i + 1 < emulator_.size(); ++i) {
      // Only a separate -L word is recognised, and the loop bound makes sure that a word follows
      // it. Without an emulator the list is empty and this part does nothing.
      if (emulator_[i] != "-L") continue;
      const std::string sysroot = emulator_[i + 1];
      const std::string copy = prefix_ + "/sysroot";
      // Made with a plain mkdir, so a second -L in the emulator command would fail here because
      // the folder exists already; one sysroot is assumed.
      if (::mkdir(copy.c_str(), 0755) != 0 ||
          !CopyTree(sysroot + "/lib", copy + "/lib")) {
        *why = "cannot copy the sysroot's loader into " + copy;
        return false;
      }
      for (std::string& arg : emulator_) {
        // Finds other arguments that contain the sysroot path, such as a variable assignment. The
        // word after -L is passed over here and exchanged after the loop.
        const size_t at = arg.find(sysroot);
        if (at == std::string::npos || &arg == &emulator_[i + 1]) continue;
        // Takes the part after an equals sign. For LD_LIBRARY_PATH=/s/usr/lib with sysroot /s this
        // is /s/usr/lib, and the copy goes to the prefix's sysroot/usr/lib. Without an equals sign
        // find returns npos, adding 1 wraps to 0, and the whole argument is taken.
        const std::string dir = arg.substr(arg.find('=') + 1);
        const std::string copied = copy + dir.substr(sysroot.size());
        if (!CopyLibraries(dir, copied)) {
          *why = "cannot copy " + dir + " into " + copied;
          return false;
        }
        // Replaces just the sysroot part, so a variable name before it and a subfolder after it
        // stay as they were.
        arg.replace(at, sysroot.size(), copy);
      }
      emulator_[i + 1] = copy;
    }
    return true;
  }

  // The shared objects of a folder (not their split debug info), into `to`
  // and the folders above it that are missing.
  static bool CopyLibraries(const std::string& from, const std::string& to) {
    // Makes the parents from the outside in. Failures are ignored here because most of these
    // folders exist already; if one is really missing, the mkdir of the last folder below fails
    // and reports it.
    for (size_t slash = to.find('/', 1); slash != std::string::npos;
         slash = to.find('/', slash + 1)) {
      ::mkdir(to.substr(0, slash).c_str(), 0755);
    }
    // A folder that is already there is fine: the sysroot's lib may have been made by an earlier
    // CopyTree.
    if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) return false;
    for (const std::string& name : ListDir(from)) {
      // Accepts names that end in .so or go on with a dot: libx.so and libx.so.3 pass,
      // libx.sources fails on the letter after .so, and libx.so.debug is dropped by the last
      // condition.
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

  // Text only, without looking at the file system: /a/b/c gives /a/b. A path without a slash comes
  // back whole, because rfind then returns npos.
  static std::string DirName(const std::string& path) {
    return path.substr(0, path.rfind('/'));
  }
  // The counterpart of DirName: /a/b/c gives c. Without a slash npos plus 1 is 0, so the whole
  // name is returned.
  static std::string BaseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
  }

  // Starts `argv` (a full command) in the scratch folder with `input` on
  // standard input.
  Running Start(std::vector<std::string> argv, const std::string& input,
                const RunOptions& options = {}) {
    // Returned with pid -1 by the early exits below, so the caller can always hand it to Wait.
    Running run;
    // Refused up front, since the built tool may lie below a folder that the other user cannot
    // enter. The failed exec would otherwise look like a failure of the tool.
    if (options.user != 0 && prefix_.empty()) {
      ADD_FAILURE() << "a test that runs the tool as another user runs the "
                       "copy that UseCopyReachableBy makes";
      return run;
    }
    // These files lie in the tool's own working folder until Wait unlinks them, so a test that
    // lists the folder while the tool runs has to name them as expected.
    run.in = Path(".stdin");
    run.out = Path(".stdout");
    run.err = Path(".stderr");
    run.stdout_captured = options.stdout_fd < 0;
    // Written for piped runs too, although only the file case opens it. Wait then removes the same
    // three names in each case.
    WriteFile(run.in, input);
    std::vector<char*> cargv;
    // The pointers refer to the strings of the by-value argv parameter, which live until this
    // function returns; the forked child has its own copy of them. execv needs the null pointer
    // that follows as the end mark.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // Both ends stay -1 unless a piped run is asked for. They belong to this process until it
    // closes them after the second fork.
    int pipe_fds[2] = {-1, -1};
    if (options.stdin_pipe) {
      if (::pipe(pipe_fds) != 0) return run;
      // A process of its own does the writing, because a pipe holds a limited amount: the test
      // would block on a larger input before it had started the tool that reads it.
      run.feeder = ::fork();
      if (run.feeder == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ::close(pipe_fds[0]);
        // SIGPIPE is ignored and the read end closed by now, so once the tool stops reading, write
        // fails with EPIPE and the loop ends. With the read end still open here, the feeder could
        // wait for a reader that has gone.
        const char* p = input.data();
        size_t left = input.size();
        while (left > 0) {
          // A write to a pipe may take only part of the data, so the pointer and the remaining
          // count advance by what was accepted.
          const ssize_t n = ::write(pipe_fds[1], p, left);
          if (n <= 0) break;
          p += n;
          left -= static_cast<size_t>(n);
        }
        ::_exit(0);
      }
    }
    // The child below is the tool once execv succeeds. Any failure before that ends it with _exit,
    // so that it never returns into the test program or runs its exit handlers.
    run.pid = ::fork();
    if (run.pid == 0) {
      const std::string& in_path =
          options.stdin_path.empty() ? run.in : options.stdin_path;
      // Opened with the test's own rights, before the change of user, so the other user needs no
      // permission on the input file.
      const int in_fd =
          options.stdin_pipe ? pipe_fds[0] : ::open(in_path.c_str(), O_RDONLY);
      // A supplied descriptor is used as it is; otherwise a file receives the output, which keeps
      // a large output from filling a pipe that nobody reads during the run.
      const int out_fd =
          options.stdout_fd >= 0
              ? options.stdout_fd
              : ::open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Mode 0600 does not hinder a tool run as another user, because it inherits the open
      // descriptor and never opens the file itself.
      const int err_fd =
          ::open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      // Comes after the three dup2 calls, because one of the files opened above may itself have
      // got number 3; by now it has been duplicated and can be overwritten.
      if (options.fd3 >= 0) ::dup2(options.fd3, 3);
      // The tool must not hold a write end of its own input pipe: as long as one is open, a read
      // at the end would wait instead of reporting the end of the input.
      if (options.stdin_pipe) ::close(pipe_fds[1]);
      // Makes relative names in the arguments refer to the scratch folder. It happens before the
      // change of user, and a failure gives status 126, apart from the 0, 1 and 2 the tests expect
      // of the tool.
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      // Limits are inherited across execv, so setting them here binds the tool from its first
      // instruction.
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
      // The signal mask also survives execv. It is emptied so that a signal blocked in the test's
      // parent process can still reach the tool.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // The order matters: supplementary groups and the group go first, because after setuid the
      // process no longer has the right to change them. If any step fails the child ends, rather
      // than running the tool with more rights than the test asked for.
      if (options.user != 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(options.user) != 0 ||
           ::setuid(options.user) != 0)) {
        ::_exit(126);
      }
      ::execv(cargv[0], cargv.data());
      // Reached only when execv failed. Descriptor 2 already leads to the capture file, so the
      // reason appears in Result::err, next to status 127, which shells use for a command that
      // could not be run.
      std::perror("execv");
      ::_exit(127);
    }
    // The parent lets go of both ends. With its write end open the tool would never see the end of
    // its input, and with its read end open the feeder would not be told that the tool has ended.
    if (options.stdin_pipe) {
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    }
    return run;
  }

  // Blocks until the tool ends and must be called once for each successful Start: it reaps the
  // processes and removes the stream files, so a second call would find neither.
  Result Wait(const Running& run) {
    Result r;
    int wstatus = 0;
    // A run that never started, or a child that cannot be waited for, yields the default Result
    // with status -1 and empty texts.
    if (run.pid < 0 || ::waitpid(run.pid, &wstatus, 0) != run.pid) return r;
    // Only after the tool has ended: its end closes the last read end, so a feeder still writing
    // gets EPIPE and stops. Waiting for the feeder first could hang when the tool does not read
    // its input.
    if (run.feeder > 0) ::waitpid(run.feeder, nullptr, 0);
    // An exit and a signal exclude each other: after exit status 1 the pair is 1 and 0, after
    // SIGTERM it is -1 and SIGTERM.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    // Read only after the tool has ended, so the text is complete and not a partial view of a
    // running write.
    r.out = run.stdout_captured ? ReadFile(run.out) : std::string();
    r.err = ReadFile(run.err);
    // Removed so that Leftovers sees only what the tool or the test itself made.
    for (const std::string& f : {run.in, run.out, run.err}) {
      ::unlink(f.c_str());
    }
    return r;
  }

  Result Exec(std::vector<std::string> argv, const std::string& input,
              const RunOptions& options = {}) {
    // Start and Wait in one step. A test that must act while the tool runs, such as sending it a
    // signal, calls the two separately.
    return Wait(Start(std::move(argv), input, options));
  }

  // Puts the emulator's words first, then the tool, then the arguments. The first word is run by
  // execv without a search of PATH, so it has to be a path.
  std::vector<std::string> ToolCommand(const std::vector<std::string>& args) {
    std::vector<std::string> argv = emulator_;
    argv.push_back(tool_);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Runs the installed tool, under the emulator of a cross build.
  Result Run(const std::vector<std::string>& args, const std::string& input,
             const RunOptions& options = {}) {
    // The usual entry for tests. Arguments reach the tool as separate strings with no shell
    // between, so spaces, quotes and control characters need no quoting.
    return Exec(ToolCommand(args), input, options);
  }

  // Everything in the scratch folder except the given names.
  std::vector<std::string> Leftovers(const std::vector<std::string>& expected) {
    // Reports only surplus names; an expected name that is absent is no failure here, so tests
    // check for that on their own.
    std::vector<std::string> extra;
    for (const std::string& name : ListDir(dir_)) {
      bool known = false;
      for (const std::string& e : expected) known = known || e == name;
      if (!known) extra.push_back(name);
    }
    return extra;
  }

  // The path that ToolCommand puts into each command; it changes when a copy is made for another
  // user.
  std::string tool_;
  std::vector<std::string> emulator_;
  // Empty until SetUp has made the folder, absolute afterwards.
  std::string dir_;
  std::string prefix_;  // a copy of the tool that another user can run
};

// Takes numbers rather than a string literal, so zero bytes are kept and a hexadecimal value
// cannot run into a letter that follows it.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The frame of the SDK's wire examples: rectangle 1,2,3,4 and ISO 100.
const std::string kFrameBytes = Bytes(
    {0x0a, 0x08, 0x08, 0x01, 0x10, 0x02, 0x18, 0x03, 0x20, 0x04, 0x40, 0x64});
// What those twelve bytes say: tag 0x0a is field 1 with a length, 0x08 gives eight bytes for the
// rectangle, and inside it tags 0x08 to 0x20 carry fields 1 to 4. Tag 0x40 is field 8, and 0x64 is
// 100.
const char kFrameText[] =
    "zoomRect {\n  left: 1\n  top: 2\n  width: 3\n  height: 4\n}\n"
    "isoSpeed: 100\n";

TEST_F(ToolTest, DecodesTheExampleFrameToItsTextForm) {
  const Result r = Run({"decode", "camera.MetaFrame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameText);
  EXPECT_THAT(r.err, IsEmpty());
}

// The reverse of the test above with the same constants, so a mistake that decode and encode
// shared could not cancel out: each direction is held to fixed bytes.
TEST_F(ToolTest, EncodesTheExampleFrameTextBackToTheSameTwelveBytes) {
  const Result r = Run({"encode", "camera.MetaFrame"}, kFrameText);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameBytes);
}

// Uses the short alias where the tests above use the full name, and pins the indented JSON layout,
// one space a level, with a newline at the end.
TEST_F(ToolTest, DecodesTheExampleFrameToJsonWithTheSchemaFieldNames) {
  const Result r = Run({"decode", "--json", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n \"zoomRect\": {\n  \"left\": 1,\n  \"top\": 2,\n"
            "  \"width\": 3,\n  \"height\": 4\n },\n \"isoSpeed\": 100\n}\n");
}

TEST_F(ToolTest, ReadsAFileOperandAndWritesTheOutputFile) {
  WriteFile(Path("frame.txt"), kFrameText);
  const Result r =
      Run({"encode", "-o", Path("frame.bin"), "frame", Path("frame.txt")}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_EQ(ReadFile(Path("frame.bin")), kFrameBytes);
  // Wait has already removed the stream files, so the two named files must be all there is; a
  // temporary file left behind by -o would show up here.
  EXPECT_THAT(Leftovers({"frame.txt", "frame.bin"}), IsEmpty());
}

// getopt_long's spellings: joined arguments, unambiguous abbreviations,
// options after operands (even with POSIXLY_CORRECT set), and `--` before an
// operand that starts with a dash.
TEST_F(ToolTest, OptionsTakeTheUsualGnuSpellings) {
  // The second input has the same bytes under a name that starts with a dash, which the last case
  // can pass only after the double dash.
  WriteFile(Path("in.bin"), kFrameBytes);
  WriteFile(Path("-in.bin"), kFrameBytes);
  // All of these must write the text form into the file out. --outp is accepted because only one
  // long option begins that way, while --o fits two and is tested as an error elsewhere.
  const std::vector<std::vector<std::string>> cases = {
      {"decode", "--output=out", "frame", "in.bin"},
      {"decode", "-oout", "frame", "in.bin"},
      {"decode", "--outp", "out", "frame", "in.bin"},
      {"decode", "frame", "in.bin", "-o", "out"},
      {"decode", "-o", "out", "frame", "--", "-in.bin"},
  };
  for (const bool posixly_correct : {false, true}) {
    // The child inherits the environment of the test process, so setting the variable here is
    // enough to reach the tool. It is removed after the loop so that later runs start without it.
    if (posixly_correct) ::setenv("POSIXLY_CORRECT", "1", 1);
    for (const auto& args : cases) {
      SCOPED_TRACE(::testing::PrintToString(args) +
                   (posixly_correct ? " with POSIXLY_CORRECT" : ""));
      ::unlink(Path("out").c_str());
      // The previous result was unlinked just before, so the file read below can only come from
      // this run.
      const Result r = Run(args, "");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(Path("out")), kFrameText);
    }
    ::unsetenv("POSIXLY_CORRECT");
  }
}

// Every type, in both forms: the library encodes a record with values that
// stress the encoding (negative int32, largest uint32), the tool decodes it,
// and encoding the tool's output gives the library's bytes back.
struct RoundTripCase {
  // Either a full name or an alias; the table below lists both spellings for each type.
  const char* type;  // as given on the command line
  // Builds a new message at each call, which the caller owns, so one case can be used several
  // times without sharing state.
  std::function<std::unique_ptr<pb::Message>()> make;
};

// A negative int32 is sign-extended on the wire and takes ten varint bytes, and 4294967295 takes
// five. Two fields of the rectangle and one number after another are left unequal, so swapped
// fields would change the result.
std::unique_ptr<pb::Message> Frame() {
  auto f = std::make_unique<camera::MetaFrame>();
  f->mutable_zoomrect()->set_left(-128);
  f->mutable_zoomrect()->set_height(2160);
  f->set_mountposition(-1);
  f->set_imageformat(35);
  f->set_rawwidth(4294967295u);
  f->set_rawheight(3000);
  f->set_rawstride(5000);
  f->set_metasize(512);
  f->set_isospeed(100);
  f->set_expotime(33333);
  return f;
}

// Mixes a negative signed field with the largest unsigned 32-bit value, so a conversion through
// the wrong signedness would show in the printed text.
std::unique_ptr<pb::Message> Session() {
  auto s = std::make_unique<orvex::MetaSession>();
  s->set_cameraid(-2);
  s->set_yuvwidth(1920);
  s->set_yuvheight(1080);
  s->set_yuvstride(4294967295u);
  return s;
}

// Has the largest int32, 2147483647, next to -1, so both directions from zero are covered, the
// upper one at its end.
std::unique_ptr<pb::Message> Rect() {
  auto z = std::make_unique<camera::ZoomRectT>();
  z->set_left(-1);
  z->set_top(2);
  z->set_width(300);
  z->set_height(2147483647);
  return z;
}

// Each type stands twice in a row, first by full name and then by alias. The stream test further
// down relies on this order when it alternates between pipe and file.
const RoundTripCase kRoundTrips[] = {
    {"camera.MetaFrame", Frame},    {"frame", Frame},
    {"orvex.MetaSession", Session}, {"session", Session},
    {"camera.ZoomRectT", Rect},     {"zoomrect", Rect},
};

TEST_F(ToolTest, EveryTypeRoundTripsThroughTextAndJson) {
  for (const RoundTripCase& c : kRoundTrips) {
    // The bytes of the library's own serializer are the reference for both forms.
    const std::string wire = c.make()->SerializeAsString();
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.type) + (json ? " json" : " text"));
      std::vector<std::string> decode = {"decode", c.type};
      std::vector<std::string> encode = {"encode", c.type};
      if (json) {
        // Options go directly after the command word, in front of the type.
        decode.insert(decode.begin() + 1, "--json");
        encode.insert(encode.begin() + 1, "--json");
      }
      // Holds the tool's printed form, which is JSON in the second pass in spite of the variable's
      // name.
      const Result text = Run(decode, wire);
      ASSERT_EQ(text.status, 0) << text.err;
      // The printed form is the runtime's, for the same record.
      if (!json) {
        EXPECT_EQ(text.out, c.make()->DebugString());
      }
      // Encodes what the tool itself printed, not the library's text, so that decode's output has
      // to be acceptable input for encode without changes.
      const Result back = Run(encode, text.out);
      ASSERT_EQ(back.status, 0) << back.err;
      // Compares bytes and not just parsed values, so a field written twice, out of order or with
      // a redundant default would fail too.
      EXPECT_EQ(back.out, wire);
    }
  }
}

// No bytes at all are a valid protobuf record with nothing set. Its text form is empty and its
// JSON is an empty object, and empty text reads back as the same record, but an empty input is not
// a JSON value.
TEST_F(ToolTest, EmptyInputIsTheEmptyRecordExceptForJsonWhichNeedsAnObject) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } const cases[] = {
      {{"decode", "frame"}, "", ""},
      {{"decode", "--json", "frame"}, "", "{}\n"},
      {{"encode", "session"}, "", ""},
      {{"encode", "--json", "zoomrect"}, "{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // The one exception gets its own run, because the table above expects status 0 throughout.
  const Result r = Run({"encode", "--json", "zoomrect"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: camera.ZoomRectT: invalid JSON: Unexpected end of "
            "string. Expected a value. (at the end of the input)\n");
}

// Bad input: status 1, nothing on standard output, and exactly one line on
// standard error that names the type and the runtime's reason.
struct BadInputCase {
  // A label for the failure trace only; it is not compared with any output.
  const char* what;
  std::vector<std::string> args;
  std::string input;
  // Kept without the newline, so that the comparison below proves the line ends exactly there and
  // nothing follows.
  std::string message;  // the whole stderr line, without its newline
};

// The cuts are chosen by position in the example frame: eleven bytes lose the value after tag
// 0x40, and five bytes keep only three of the eight that the rectangle claims. The long varint has
// eleven bytes where ten are the most. Lines and columns count from 1: in the second line of the
// text case, the number 1 stands in column 17.
const BadInputCase kBadInputs[] = {
    {"truncated frame",
     {"decode", "camera.MetaFrame"},
     kFrameBytes.substr(0, 11),
     "orvex-meta: camera.MetaFrame: invalid binary encoding (11 bytes): "
     "truncated or malformed wire data"},
    {"rectangle length beyond the input",
     {"decode", "--json", "frame"},
     kFrameBytes.substr(0, 5),
     "orvex-meta: camera.MetaFrame: invalid binary encoding (5 bytes): "
     "truncated or malformed wire data"},
    {"eleven-byte varint",
     {"decode", "zoomrect"},
     Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0x01}),
     "orvex-meta: camera.ZoomRectT: invalid binary encoding (12 bytes): "
     "truncated or malformed wire data"},
    {"text syntax error with its position",
     {"encode", "frame"},
     "isoSpeed: 100\nzoomRect { left 1 }\n",
     "orvex-meta: camera.MetaFrame: invalid text form: line 2, column 17: "
     "Expected \":\", found \"1\"."},
    {"text field the type does not have",
     {"encode", "session"},
     "cameraId: 1\nyuvDepth: 8\n",
     "orvex-meta: orvex.MetaSession: invalid text form: line 2, column 9: "
     "Message type \"orvex.MetaSession\" has no field named \"yuvDepth\"."},
    {"text value out of range",
     {"encode", "zoomrect"},
     "left: 2147483648",
     "orvex-meta: camera.ZoomRectT: invalid text form: line 1, column 7: "
     "Integer out of range (2147483648)"},
    {"negative text value for an unsigned field",
     {"encode", "session"},
     "yuvWidth: -1",
     "orvex-meta: orvex.MetaSession: invalid text form: line 1, column 11: "
     "Expected integer, got: -"},
    {"JSON syntax error",
     {"encode", "--json", "frame"},
     "{\"zoomRect\": {\"left\": }}",
     "orvex-meta: camera.MetaFrame: invalid JSON: Unexpected token. at "
     "'<here>}}'"},
    {"JSON field the type does not have",
     {"encode", "--json", "frame"},
     "{\"isoSpeed\": 1, \"iso\": 2}",
     "orvex-meta: camera.MetaFrame: invalid JSON: iso: Cannot find field."},
    {"JSON value of the wrong kind",
     {"encode", "--json", "session"},
     "{\"yuvWidth\": -3}",
     "orvex-meta: orvex.MetaSession: invalid JSON: (yuvWidth): invalid value "
     "-3 for type TYPE_UINT32"},
    {"input file that does not exist",
     {"decode", "frame", "/nonexistent/frame.bin"},
     "",
     "orvex-meta: cannot open /nonexistent/frame.bin: No such file or "
     "directory"},
};

TEST_F(ToolTest, BadInputFailsWithOneLineNamingTheTypeAndTheReason) {
  for (const BadInputCase& c : kBadInputs) {
    SCOPED_TRACE(c.what);
    // Without -o the output would go to standard output, so the empty check below also shows that
    // nothing was printed before the error was found.
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, IsEmpty());
    // An exact comparison, so a second diagnostic line from the runtime's own logging would be
    // caught as well.
    EXPECT_EQ(r.err, c.message + "\n");
  }
}

TEST_F(ToolTest, FailedConversionLeavesTheOutputFileUntouched) {
  for (const BadInputCase& c : kBadInputs) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    // Runs the same bad inputs once more, now with an output file, placed directly after the
    // command word.
    args.insert(args.begin() + 1, {"-o", Path("out")});
    // Absent before: stays absent.
    Result r = Run(args, c.input);
    EXPECT_EQ(r.status, 1);
    // A target that did not exist must not be created, not even empty, since a later step could
    // take an empty file for an empty record.
    EXPECT_FALSE(Exists(Path("out")));
    // Present before: keeps its content.
    WriteFile(Path("out"), "previous");
    // The same command again, now with something to lose: the old content must survive a failed
    // conversion byte for byte.
    r = Run(args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out"}), IsEmpty()) << "temporary file left over";
    ::unlink(Path("out").c_str());
  }
}

TEST_F(ToolTest, EncodeRefusesToWriteBinaryToATerminal) {
  // A pseudo-terminal pair stands in for a screen. O_NOCTTY keeps it from becoming the controlling
  // terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The slave end is what behaves as a terminal. The master stays open during the run, so that the
  // terminal is not hung up under the tool.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  RunOptions options;
  // Standard output is the terminal now, so only the error text is captured, and that is all the
  // test looks at.
  options.stdout_fd = slave;
  const Result r = Run({"encode", "frame"}, kFrameText, options);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: refusing to write the binary encoding to a "
            "terminal; use -o OUT or redirect standard output\n");
}

// A wrong command line is a usage error: status 2 (diff's "trouble" too),
// the reason, the usage.
TEST_F(ToolTest, WrongCommandLinesFailWithUsage) {
  // A reason may span two lines when the tool adds a suggestion; it is compared as one string with
  // the newline inside. The rows cover the command, the type, options in general and combinations
  // of options that exclude each other.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{}, "missing command"},
      {{"convert", "frame"}, "unknown command 'convert'"},
      {{"decode"}, "'decode' needs a TYPE"},
      {{"encode", "MetaFrame"},
       "unknown type 'MetaFrame' (see 'orvex-meta types')\n"
       "orvex-meta: did you mean 'camera.MetaFrame'?"},
      // Types are compared ignoring case with aliases and full names too.
      {{"decode", "ZOOMRECT"},
       "unknown type 'ZOOMRECT' (see 'orvex-meta types')\n"
       "orvex-meta: did you mean 'zoomrect'?"},
      {{"decode", "orvex.MetaSesion"},
       "unknown type 'orvex.MetaSesion' (see 'orvex-meta types')\n"
       "orvex-meta: did you mean 'orvex.MetaSession'?"},
      {{"decod", "frame"},
       "unknown command 'decod'\norvex-meta: did you mean 'decode'?"},
      {{"decode", "--jsno", "frame"},
       "unknown option '--jsno'\norvex-meta: did you mean '--json'?"},
      {{"decode", "--o", "frame"},
       "option '--o' is ambiguous: it abbreviates --one-line, --output"},
      {{"decode", "--json=yes", "frame"}, "option --json takes no argument"},
      {{"decode", "-o", "", "frame"}, "option -o needs a non-empty OUT"},
      {{"--help", "extra"}, "extra operand 'extra' after --help"},
      {{"--version", "extra"}, "extra operand 'extra' after --version"},
      {{"decode", "frame", "-h"}, "extra operand 'frame' after -h"},
      {{"diff", "--output=x", "frame", "a", "b"},
       "'diff' does not take --output"},
      {{"decode", "frame", "a", "b"}, "'decode' takes one FILE at most"},
      {{"raw", "a", "b"}, "'raw' takes one FILE at most"},
      {{"decode", "--xml", "frame"}, "unknown option '--xml'"},
      {{"encode", "frame", "-o"}, "option -o needs an argument (OUT)"},
      {{"types", "frame"}, "'types' takes no operands"},
      {{"diff", "frame", "a"}, "'diff' needs TYPE A B"},
      {{"diff", "frame", "a", "b", "c"}, "'diff' takes just TYPE A B"},
      {{"diff", "frame", "-", "-"},
       "only one of A and B can be standard input"},
      {{"diff", "-o", "x", "frame", "a", "b"}, "'diff' does not take -o"},
      {{"raw", "--json"}, "'raw' does not take --json"},
      {{"stats", "--csv", "frame"}, "'stats' does not take --csv"},
      {{"decode", "--csv", "--json", "frame"},
       "--csv is a form of its own; not with --json"},
      {{"decode", "--skip", "-1", "frame"},
       "--skip needs a number of records, not '-1'"},
      {{"raw", "--count", "5x"}, "--count needs a number of records, not '5x'"},
      {{"decode", "--fields", "isoSpeed,nope", "frame"},
       "--fields: camera.MetaFrame has no field 'nope'"},
      {{"decode", "--fields", "zoomRect.depth", "frame"},
       "--fields: camera.ZoomRectT has no field 'depth' (in "
       "'zoomRect.depth')"},
      {{"decode", "--fields", "isoSpeed.x", "frame"},
       "--fields: isoSpeed is not a message, so 'isoSpeed.x' names no field"},
      {{"encode", "--print-defaults", "--json", "frame"},
       "'encode' does not take --print-defaults"},
      {{"decode", "--print-defaults", "frame"},
       "--print-defaults needs --json: the text printer has no such setting"},
      {{"decode", "--compact", "frame"},
       "--compact is for JSON (--json); the text form has --one-line"},
      {{"decode", "--json", "--one-line", "frame"},
       "--one-line is for the text form; JSON has --compact"},
      {{"encode", "--ignore-unknown", "frame"},
       "--ignore-unknown is for JSON (--json) and CSV (--csv)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each row gets the same valid text as input, so a failure can come only from the command
    // line.
    const Result r = Run(c.args, kFrameText);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.out, IsEmpty());
    // Only the start of the usage text is compared, so a change further down in the usage does not
    // touch these rows. The newline in between proves that the reason ends where the row says.
    EXPECT_THAT(r.err, StartsWith(std::string("orvex-meta: ") + c.reason +
                                  "\nusage: orvex-meta decode"));
  }
}

TEST_F(ToolTest, TypesListsEveryFieldOfTheThreeTypesFromTheDescriptors) {
  const Result r = Run({"types"}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  // The compiled-in descriptors are the reference, so a field added to the schema is expected in
  // the listing without a change here, except for the total count at the end.
  const std::pair<const pb::Descriptor*, const char*> types[] = {
      {camera::MetaFrame::descriptor(), "frame"},
      {orvex::MetaSession::descriptor(), "session"},
      {camera::ZoomRectT::descriptor(), "zoomrect"},
  };
  for (const auto& [d, alias] : types) {
    EXPECT_THAT(r.out, HasSubstr(d->full_name() + " (alias " + alias +
                                 ", file " + d->file()->name() + ")\n"));
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      // A message field is listed by the full name of its type, a scalar by the plain type name
      // such as int32.
      const std::string type = f->message_type() != nullptr
                                   ? f->message_type()->full_name()
                                   : f->type_name();
      // Built with the column widths of the listing: the number right-aligned in two places and
      // the name padded to fourteen. The leading newline ties the match to the start of a line.
      char line[128];
      std::snprintf(line, sizeof line, "\n  %2d  %-14s %s\n", f->number(),
                    f->name().c_str(), type.c_str());
      EXPECT_THAT(r.out, HasSubstr(line));
    }
  }
  // 3 type lines and 9 + 4 + 4 field lines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20);
}

TEST_F(ToolTest, HelpAndVersionGoToStandardOutputAndSucceed) {
  const Result help = Run({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  // Start and one later heading are enough to show that the help text is complete; the rows are
  // checked one by one below.
  EXPECT_THAT(help.out, AllOf(StartsWith("usage: orvex-meta decode"),
                              HasSubstr("exit status:")));
  // Every command and option has its row; every type is named.
  for (const char* row :
       {"\n  decode ", "\n  encode ", "\n  raw ", "\n  diff ", "\n  types ",
        "\n  --json ", "\n  --delimited ", "\n  --compact ",
        "\n  --print-defaults ", "\n  --ignore-unknown ", "\n  --one-line ",
        "\n  -o, --output=OUT ", "\n  -h, --help ", "\n  --version "}) {
    // Each row begins with a newline and two spaces, so a mention of the option in running text
    // does not count as its row.
    EXPECT_THAT(help.out, HasSubstr(row));
  }
// Handed to the record list macro, which calls it once for each record with four arguments; only
// the full name and the alias are used here. A record added to that list is thus expected in the
// help as well.
#define EXPECT_TYPE_IN_HELP(Class, full_name, schema, alias) \
  EXPECT_THAT(help.out, HasSubstr(full_name " (" alias ")"));
  ORVEX_FOR_EACH_RECORD(EXPECT_TYPE_IN_HELP)
#undef EXPECT_TYPE_IN_HELP
  const Result version = Run({"decode", "--version"}, "");
  // The option is given after a command here and still takes effect, with no type needed.
  EXPECT_EQ(version.status, 0);
  // The test is built with the same version macros, so the library in use counts as equal to the
  // headers, and the line must not mention a difference.
  EXPECT_EQ(version.out,
            std::string("orvex-meta ") + ORVEX_VERSION + "\nliborvex_proto " +
                ORVEX_VERSION + " (loaded)\nprotobuf runtime " +
                pb::internal::VersionString(GOOGLE_PROTOBUF_VERSION) + "\n");
  EXPECT_THAT(help.err + version.err, IsEmpty());
}

// --help and --version end as the commands do when standard output fails:
// a full device gives status 1 and one line, a closed pipe status 1 and
// none (SIGPIPE ignored; by default the signal ends the tool).
TEST_F(ToolTest, HelpAndVersionReportAFailedStandardOutputAsTheCommandsDo) {
  // Writes to this device fail with ENOSPC, which gives a full disk without filling one.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full: " << strerror(errno);
  const std::string no_space =
      "orvex-meta: cannot write standard output: No space left on device\n";
  for (const char* arg : {"--help", "--version", "types"}) {
    SCOPED_TRACE(arg);
    RunOptions options;
    options.stdout_fd = full;
    // Only the error text is captured; standard output goes to the device.
    Result r = Run({arg}, "", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, no_space);
    int fds[2];
    // The read end is closed right after, before the tool starts, so its first write to the pipe
    // already fails.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    options.stdout_fd = fds[1];
    // With the signal ignored the write returns EPIPE, and the tool has to choose its exit status
    // itself rather than being ended by SIGPIPE.
    options.ignore_sigpipe = true;
    r = Run({arg}, "", options);
    ::close(fds[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
  ::close(full);
}

// Whatever a message quotes (a path, a name from the command line, the
// input a parser echoes) reaches standard error with its control
// characters escaped, so a hostile name or record cannot drive the
// terminal.
TEST_F(ToolTest, ErrorLinesQuoteTheControlCharactersOfTheirInput) {
  // The names and inputs hold escape sequences, tabs, line breaks and DEL. In the second case the
  // bytes c2 9b are a control character in UTF-8 and come out in octal, while c3 a9 is a printable
  // letter and passes unchanged.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string line;  // the first line on standard error
  } cases[] = {
      {{"decode", "frame", "no\x1b[31mfile"},
       "",
       "orvex-meta: cannot open no\\033[31mfile: No such file or directory"},
      {{"decode", "-o", "a\tb/\xc2\x9b\xc3\xa9/out", "frame"},
       kFrameBytes,
       "orvex-meta: cannot create a temporary file next to "
       "a\\tb/\\302\\233\xc3\xa9/out: No such file or directory"},
      {{"decode", "fr\x1b]0;title\aame"},
       "",
       "orvex-meta: unknown type 'fr\\033]0;title\\007ame' (see 'orvex-meta "
       "types')"},
      {{"dec\nx"}, "", "orvex-meta: unknown command 'dec\\nx'"},
      {{"decode", "--fo\rx", "frame"},
       "",
       "orvex-meta: unknown option '--fo\\rx'"},
      {{"encode", "frame"},
       "isoSpeed: \"\x1b\"",
       "orvex-meta: camera.MetaFrame: invalid text form: line 1, column 11: "
       "Expected integer, got: \"\\033\""},
      {{"encode", "--json", "frame"},
       "{\"iso\x1b[2J\": 1}",
       "orvex-meta: camera.MetaFrame: invalid JSON: iso\\033[2J: Cannot find "
       "field."},
      {{"decode", "--proto", "p\x7f.proto", "frame"},
       kFrameBytes,
       "p\\177.proto: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    if (args[0] == "encode") args.insert(args.end(), {"-o", "out.bin"});
    const Result r = Run(args, c.input);
    EXPECT_NE(r.status, 0);
    // Only the first line is fixed in the table, since usage errors go on with further lines.
    // Without a newline find gives npos, and the whole text is compared.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    for (const char byte : r.err) {
      // Newlines may appear, and bytes from 0x80 up are allowed for UTF-8 letters: where char is
      // signed they are negative and pass by the last condition.
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f) || byte < 0)
          << "a raw control byte " << static_cast<int>(byte);
    }
    EXPECT_THAT(r.err, Not(HasSubstr("\xc2\x9b"))) << "a raw C1 control";
  }
}

// --version reports the library the loader found, not the headers the tool
// was compiled with: another release's orvex_proto_version(), preloaded,
// is what it prints, and it says that the two differ.
TEST_F(ToolTest, VersionNamesTheLoadedLibraryAndSaysWhenItDiffers) {
  // The build provides a library whose version differs from the tool's. Preloading puts its
  // function in front of the one in the installed library.
  const std::string preload =
      std::string("LD_PRELOAD=") + ORVEX_OTHER_VERSION_LIBRARY;
  std::vector<std::string> argv;
  if (emulated()) {
    // The guest's environment, not qemu's own.
    argv = emulator_;
    // The option sets a variable for the program under the emulator. Set in the outer environment
    // it would act on the emulator as well.
    argv.insert(argv.end(), {"-E", preload});
  } else {
    // In a native run env sets the variable and then becomes the tool, so neither the test process
    // nor other runs get the preload.
    argv = {"/usr/bin/env", preload};
  }
  argv.insert(argv.end(), {tool_, "--version"});
  // Goes through Exec and not Run, because Run would put the tool in front of these words.
  const Result r = Exec(argv, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith(std::string("orvex-meta ") + ORVEX_VERSION +
                                "\nliborvex_proto 0.9.0 (loaded; the tool "
                                "was built with " +
                                ORVEX_VERSION + ")\n"));
}

// ---------------------------------------------------------------------------
// Streams (--delimited)

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature, GCC through the macros tried first. The question
// stands in an inner condition because a compiler without __has_feature could not parse it in the
// same line that tests for its existence.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Written with the runtime's own delimited writer, the peer the tool must
// agree with.
std::string Stream(const std::vector<const pb::Message*>& records) {
  // Each record is written as a varint length followed by that many bytes; an empty record is a
  // single zero byte.
  std::ostringstream out;
  for (const pb::Message* record : records) {
    EXPECT_TRUE(pb::util::SerializeDelimitedToOstream(*record, &out));
  }
  return out.str();
}

// A newline ends a line and does not start another: "a\n" gives one line, and so does "a". Empty
// lines in the middle are kept, so "a\n\nb" gives three.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline also delivers a last piece that has no newline, so an unfinished last line is counted.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The example frame as the first record of a stream, and its one-line forms.
const std::string kFrameRecord = "\x0c" + kFrameBytes;
// One line with its newline, as it is printed for one record of a stream. It is the multi-line
// form with the line breaks and indentation reduced to single spaces.
const char kFrameLine[] =
    "zoomRect { left: 1 top: 2 width: 3 height: 4 } isoSpeed: 100\n";
const char kFrameJsonLine[] =
    "{\"zoomRect\":{\"left\":1,\"top\":2,\"width\":3,\"height\":4},"
    "\"isoSpeed\":100}\n";

TEST_F(ToolTest, StreamsOfEveryTypeRoundTripInTheThreeForms) {
  // Flipped before use, so the first case reads from a pipe. Because the table lists each type
  // twice in a row, each type is read once from a pipe and once from a file.
  bool pipe = false;
  for (const RoundTripCase& c : kRoundTrips) {
    // Every other case reads from a pipe, where the size is unknown.
    pipe = !pipe;
    SCOPED_TRACE(std::string(c.type) +
                 (pipe ? " from a pipe" : " from a file"));
    RunOptions options;
    options.stdin_pipe = pipe;
    const std::unique_ptr<pb::Message> full = c.make();
    // A second message of the same concrete type with nothing set, made without naming the type.
    const std::unique_ptr<pb::Message> empty(full->New());
    // The empty record stands in the middle, so the tool has to carry on after a zero length
    // rather than take it for the end of the stream.
    const std::vector<const pb::Message*> records = {full.get(), empty.get(),
                                                     full.get()};
    const std::string stream = Stream(records);

    const Result text = Run({"decode", "--delimited", c.type}, stream, options);
    ASSERT_EQ(text.status, 0) << text.err;
    std::string expected_text;
    for (const pb::Message* record : records) {
      // The empty record contributes a line with nothing on it, which keeps line numbers and
      // record numbers equal.
      expected_text += record->ShortDebugString() + "\n";
    }
    EXPECT_EQ(text.out, expected_text);

    const Result json =
        Run({"decode", "--delimited", "--json", c.type}, stream, options);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    // Must hold before the loop below, which uses the same index for lines and records.
    ASSERT_EQ(lines.size(), records.size()) << json.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      // None of the values contains a space, so any space must come from formatting.
      EXPECT_THAT(lines[i], Not(HasSubstr(" "))) << "not compact";
      std::unique_ptr<pb::Message> parsed(full->New());
      // The JSON is read back by the runtime and compared as a message, so this check does not
      // depend on how the printer arranges the fields.
      ASSERT_TRUE(pb::util::JsonStringToMessage(lines[i], parsed.get()).ok())
          << lines[i];
      EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*parsed, *records[i]))
          << lines[i];
    }
    EXPECT_EQ(lines[1], "{}");

    const Result from_text =
        Run({"encode", "--delimited", c.type}, text.out, options);
    ASSERT_EQ(from_text.status, 0) << from_text.err;
    // The printed lines go back in and must give the original stream, length prefixes and the
    // empty record included.
    EXPECT_EQ(from_text.out, stream);
    const Result from_json =
        Run({"encode", "--delimited", "--json", c.type}, json.out, options);
    ASSERT_EQ(from_json.status, 0) << from_json.err;
    EXPECT_EQ(from_json.out, stream);
  }
}

TEST_F(ToolTest, AnEmptyStreamHasNoRecordsAndALastLineNeedsNoNewline) {
  // With no input there is no length to read and so no record, which differs from one empty
  // record: that would be a zero byte in binary and a blank line in text.
  EXPECT_EQ(Run({"decode", "--delimited", "frame"}, "").out, "");
  EXPECT_EQ(Run({"encode", "--delimited", "--json", "frame"}, "").out, "");
  const Result r =
      Run({"encode", "--delimited", "frame"}, "isoSpeed: 1\n\nisoSpeed: 2");
  EXPECT_EQ(r.status, 0) << r.err;
  // Three records: length 2 with field 8 set to 1, length 0 for the blank line, and length 2 with
  // field 8 set to 2. The last line has no newline and still counts.
  EXPECT_EQ(r.out, Bytes({0x02, 0x40, 0x01, 0x00, 0x02, 0x40, 0x02}));
}

// A bad record stops the stream: status 1 and one line with the record's
// index and start. The records before it stay on standard output, and the
// line says how many; a file being replaced is left as it was.
struct StreamErrorCase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  // Compared exactly, so the good records must have been delivered although the run fails.
  std::string out;      // what the records before the bad one gave
  std::string message;  // the line, without the count of records written
  // Added to the message only where output cannot be taken back; with a replaceable output file
  // the line ends without a count.
  int written;
};

// The good first record is one length byte and twelve more, so the bad one starts at byte 13. The
// prefixes are varints with seven bits a byte: 80 80 80 80 08 is 8 shifted by 28, or 2147483648,
// and 8c 80 80 80 10 is 12 plus 4294967296. Nine bytes of ff use 63 bits, so a tenth byte of 02
// reaches past 64.
const StreamErrorCase kStreamErrors[] = {
    {"a length prefix cut by the end",
     {"decode", "--delimited", "frame"},
     kFrameRecord + "\x80",
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): the input ends "
     "inside the length prefix",
     1},
    {"a length prefix of eleven bytes",
     {"decode", "--delimited", "frame"},
     kFrameRecord + std::string(11, '\xff'),
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): malformed length "
     "prefix (more than 10 bytes)",
     1},
    {"a length prefix beyond 64 bits",
     {"decode", "--delimited", "frame"},
     kFrameRecord + std::string(9, '\xff') + "\x02",
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): malformed length "
     "prefix (more than 64 bits)",
     1},
    {"a length of 2^31",
     {"decode", "--delimited", "frame"},
     kFrameRecord + "\x80\x80\x80\x80\x08" + kFrameBytes,
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): record length "
     "2147483648 is beyond the limit of 2147483647 bytes",
     1},
    {"a length of 2^32 + 12, which 32 bits would read as 12",
     {"decode", "--delimited", "frame"},
     kFrameRecord + "\x8c\x80\x80\x80\x10" + kFrameBytes,
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): record length "
     "4294967308 is beyond the limit of 2147483647 bytes",
     1},
    {"a length past the end of the input",
     {"decode", "--delimited", "--json", "frame"},
     kFrameRecord + "\x0c" + kFrameBytes.substr(0, 5),
     kFrameJsonLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): record length 12 "
     "goes past the end of the input (5 bytes left)",
     1},
    {"a record that is not a valid encoding",
     {"decode", "--delimited", "frame"},
     kFrameRecord + "\x0b" + kFrameBytes.substr(0, 11),
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): invalid binary "
     "encoding of the record (12 bytes with its length prefix)",
     1},
    {"a bad first record",
     {"decode", "--delimited", "session"},
     "\x05\x08",
     "",
     "orvex-meta: orvex.MetaSession: record 1 (byte 0): record length 5 goes "
     "past the end of the input (1 byte left)",
     0},
    {"raw records",
     {"raw", "--delimited"},
     kFrameRecord + "\x02\x08\x80",
     "1 { 1: 1 2: 2 3: 3 4: 4 } 8: 100\n",
     "orvex-meta: record 2 (byte 13): invalid binary encoding of the record "
     "(3 bytes with its length prefix)",
     1},
    {"a text line that does not parse",
     {"encode", "--delimited", "frame"},
     "isoSpeed: 1\n\nisoSpeed: x\n",
     Bytes({0x02, 0x40, 0x01, 0x00}),
     "orvex-meta: camera.MetaFrame: record 3 (line 3): invalid text form: "
     "column 11: Expected integer, got: x",
     2},
    {"a JSON line with a field the type does not have",
     {"encode", "--delimited", "--json", "zoomrect"},
     "{\"left\": 1}\n{\"right\": 2}\n",
     Bytes({0x02, 0x08, 0x01}),
     "orvex-meta: camera.ZoomRectT: record 2 (line 2): invalid JSON: right: "
     "Cannot find field.",
     1},
    {"an empty JSON line",
     {"encode", "--delimited", "--json", "zoomrect"},
     "{}\n\n{}\n",
     Bytes({0x00}),
     "orvex-meta: camera.ZoomRectT: record 2 (line 2): invalid JSON: "
     "Unexpected end of string. Expected a value. (at the end of the input)",
     1},
};

// The tail of a stream's error line. Only 1 takes the singular, so 0 gives "0 records written".
std::string Written(int count) {
  return "; " + std::to_string(count) + (count == 1 ? " record" : " records") +
         " written";
}

TEST_F(ToolTest, ABadRecordStopsTheStreamWithItsIndexStartAndReason) {
  for (const StreamErrorCase& c : kStreamErrors) {
    // The errors must be the same whether the tool can know the input's size or has to find its
    // end by reading.
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pipe ? " from a pipe" : ""));
      RunOptions options;
      options.stdin_pipe = pipe;
      const Result r = Run(c.args, c.input, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      // The output goes to a stream here, so what was written stays, and the count is part of the
      // line.
      EXPECT_EQ(r.err, c.message + Written(c.written) + "\n");
    }
    SCOPED_TRACE(std::string(c.what) + " into a file");
    WriteFile(Path("out"), "previous");
    std::vector<std::string> args = c.args;
    // Now the records go to a file that is replaced only on success, so the good ones before the
    // error are dropped with it and the old content remains.
    args.insert(args.begin() + 1, {"-o", "out"});
    const Result r = Run(args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out"}), IsEmpty()) << "temporary file left over";
  }
}

// Huge and endless input runs with a bounded address space (sanitizers and
// the emulator reserve more than that for themselves) and CPU time.
RunOptions Bounded(rlim_t address_space) {
  // Everything not named here keeps its default, and callers add to the returned value, for
  // instance to choose a pipe.
  RunOptions options;
  // Only the address space depends on the kind of build; the processor time limit applies in each
  // of them.
  if (!kSanitized && std::string(ORVEX_TOOL_EMULATOR).empty()) {
    options.address_space_limit = address_space;
  }
  options.cpu_seconds_limit = 120;
  return options;
}

// The claimed length is read as it arrives, up to 64 MiB from a pipe: a
// native tool is held to an address space far below the claimed lengths.
TEST_F(ToolTest, ALengthBeyondThePipedInputFailsWithoutAllocatingIt) {
  // The prefixes sit around the limit of 67108864. ff ff ff 1f is 67108863, one below, so reading
  // begins and meets the end of the input. 81 80 80 20 is 67108865, one above, and is refused by
  // its length alone. ff ff ff ff 07 is 2147483647.
  const struct {
    std::string prefix;
    std::string reason;
  } cases[] = {
      {"\xff\xff\xff\x1f",
       "record length 67108863 goes past the end of the input (10 bytes "
       "left)"},
      {"\x81\x80\x80\x20",
       "record length 67108865 is beyond the limit of 67108864 bytes"},
      {"\xff\xff\xff\xff\x07",
       "record length 2147483647 is beyond the limit of 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    RunOptions options = Bounded(512u << 20);
    options.stdin_pipe = true;
    const Result r =
        Run({"decode", "--delimited", "frame"},
            kFrameRecord + c.prefix + std::string(10, '\x08'), options);
    EXPECT_EQ(r.status, 1);
    // The record in front of the oversized one is complete and must still be delivered.
    EXPECT_EQ(r.out, kFrameLine);
    EXPECT_EQ(r.err, "orvex-meta: camera.MetaFrame: record 2 (byte 13): " +
                         c.reason + "; 1 record written\n");
  }
}

// One record, or one line, from input of unknown size stops at 64 MiB; a
// regular file's size is checked before anything is read.
TEST_F(ToolTest, EveryCommandStopsAnEndlessRecordAt64MiBAndABigFileAtOnce) {
  // The common part of the messages for input whose size cannot be asked; the table puts the path
  // in front.
  const std::string unsized =
      "a record longer than 67108864 bytes (64 MiB), the limit for input of "
      "unknown size (a pipe, a device); reading stopped there (a regular "
      "file may hold up to 2147483647 bytes)";
  // Sparse: 2.2 GB of size and no data.
  const std::string big = Path("big.bin");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Sets the size without writing data. 2200000000 is above the largest record of 2147483647
  // bytes, so the size alone is enough to refuse the file.
  ASSERT_EQ(::ftruncate(fd, 2200000000), 0);
  ::close(fd);
  WriteFile(Path("empty"), "");
  const struct {
    // big.bin is a marker in this table and is exchanged for the absolute path below. /dev/zero
    // has no end and no newline, so it serves both as an endless record and as an endless line.
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"decode", "frame", "/dev/zero"}, 1, "/dev/zero: " + unsized},
      {{"decode", "--json", "frame", "/dev/zero"}, 1, "/dev/zero: " + unsized},
      {{"raw", "/dev/zero"}, 1, "/dev/zero: " + unsized},
      {{"stats", "frame", "/dev/zero"}, 1, "/dev/zero: " + unsized},
      {{"diff", "frame", "empty", "/dev/zero"}, 2, "/dev/zero: " + unsized},
      {{"encode", "frame", "/dev/zero", "-o", "out"},
       1,
       "/dev/zero: " + unsized},
      {{"encode", "--delimited", "frame", "/dev/zero", "-o", "out"},
       1,
       "camera.MetaFrame: record 1 (line 1): the line is longer than "
       "67108864 bytes (64 MiB), the limit for input of unknown size (a "
       "pipe, a device); reading stopped there (a regular file may hold up "
       "to 2147483647 bytes)"},
      {{"decode", "frame", "big.bin"},
       1,
       big + ": 2200000000 bytes, longer than a record may be (2147483647 "
             "bytes)"},
      {{"diff", "frame", "big.bin", "empty"},
       2,
       big + ": 2200000000 bytes, longer than a record may be (2147483647 "
             "bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      // The messages quote the path as given, so the arguments have to carry the same absolute
      // path that the expected texts contain.
      if (a == "big.bin") a = big;
    }
    // About one gigabyte, less than the big file's size, so a tool that tried to hold that file in
    // memory would fail with another message.
    const Result r = Run(args, "", Bounded(1000000u << 10));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "orvex-meta: " + c.err + "\n");
    // Covers the rows that name an output file: nothing may be left under that name after a
    // refused input.
    EXPECT_FALSE(Exists(Path("out")));
  }
}

// A failed allocation is one line and the command's failure status, never
// an abort, and a file being replaced keeps its content. A sparse file
// larger than the address space makes the tool ask for more than it gets.
TEST_F(ToolTest, RunningOutOfMemoryIsOneLineAndTheFailureStatus) {
  if (kSanitized || emulated()) {
    GTEST_SKIP() << "the address space cannot be limited under sanitizers "
                    "or the emulator";
  }
  const std::string big = Path("big.bin");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // 600 MiB lies under the record limit, so the size check lets it pass, and the failure comes
  // when memory for it is asked for under the 400 MiB limit set below.
  ASSERT_EQ(::ftruncate(fd, 600 << 20), 0);
  ::close(fd);
  WriteFile(Path("out"), "previous");
  const struct {
    // diff is expected to give 2, its status for trouble, because 1 would claim that the files
    // differ.
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"decode", "frame", big}, 1},
      {{"decode", "frame", big, "-o", "out"}, 1},
      {{"stats", "frame", big, "-o", "out"}, 1},
      {{"diff", "frame", big, big}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, "", Bounded(400u << 20));
    // Zero shows that the process ended by itself: an uncaught allocation failure would have ended
    // it by SIGABRT.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvex-meta: out of memory\n");
    // Holds in the rows without -o too, where the file is simply not involved, so the check needs
    // no condition.
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out", "big.bin"}), IsEmpty())
        << "temporary file left over";
  }
}

// A loaded proto3 type that nests itself and holds strings of both kinds, a
// map and a google.protobuf.Value: what the checks below need.
const char kNodeProto[] =
    "syntax = \"proto3\";\npackage d;\n"
    "import \"google/protobuf/any.proto\";\n"
    "import \"google/protobuf/struct.proto\";\n"
    "message Node {\n  Node next = 1;\n  string name = 2;\n  bytes blob = 3;\n"
    "  map<string, int32> tags = 4;\n  google.protobuf.Value value = 5;\n"
    "  google.protobuf.Any any = 6;\n}\n";

// Reserves the final size first, so texts nested 100,000 deep are built without repeated copying.
// A count of 0 gives an empty string.
std::string Repeated(const std::string& part, int count) {
  std::string out;
  out.reserve(part.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

// `depth` messages nested below the record.
std::string NestedText(int depth) {
  // For a depth of 2 this is next { next { name: "x" } }, so the record itself is not counted in
  // the depth.
  return Repeated("next { ", depth) + "name: \"x\"" + Repeated(" }", depth);
}
std::string NestedJson(int depth) {
  // The same record as NestedText makes for the same depth: 1 gives an object with next, which
  // holds the object with the name.
  return Repeated("{\"next\": ", depth) + "{\"name\": \"x\"}" +
         Repeated("}", depth);
}
// Two messages (Value, ListValue) per level.
std::string NestedValueText(int depth) {
  // Depth 1 is list_value { values { number_value: 1 } }, which puts two messages below the
  // record, so the limit of 100 messages is met at depth 50.
  return Repeated("list_value { values { ", depth) + "number_value: 1" +
         Repeated(" } }", depth);
}
std::string NestedValueJson(int depth) {
  // Depth 2 gives [[1]]. Each array stands for two nested messages in the binary form, although it
  // is only one level of JSON.
  return Repeated("[", depth) + "1" + Repeated("]", depth);
}

// Writes seven bits a byte, lowest first, with the top bit set on all but the last. 300 gives ac
// 02. For values below 128, 0 included, the loop does not run and one byte results.
std::string Varint(uint64_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) {
    out += static_cast<char>(0x80 | (value & 0x7f));
  }
  return out + static_cast<char>(value);
}

// A Node whose `any` holds an Any that holds an Any, `depth` of them in all,
// built from the inside out so that 100,000 take no quadratic time.
std::string NestedAnyRecord(int depth) {
  const std::string url = "type.googleapis.com/google.protobuf.Any";
  std::vector<std::string> heads;  // the innermost first
  size_t inner = 0;
  for (int i = 0; i < depth; ++i) {
    // A head is what comes before the wrapped bytes at one level: tag 0a with the type URL, then
    // tag 12 with the length of what is inside. The length is known because the inner levels have
    // been counted already.
    heads.push_back("\x0a" + Varint(url.size()) + url + "\x12" + Varint(inner));
    // After this step inner is the full size of the levels built so far, which the next head out
    // gives as the length of its value.
    inner += heads.back().size();
  }
  // Tag 32 is field 6 of Node with a length, the any field. The heads follow from the outermost to
  // the innermost, so this loop runs backwards over the list.
  std::string record = "\x32" + Varint(inner);
  for (auto head = heads.rbegin(); head != heads.rend(); ++head) {
    record += *head;
  }
  return record;
}

// Adds two schema files to the scratch folder and two helpers that complete a command line with
// the options to load them.
class NodeSchemaTest : public ToolTest {
 protected:
  void SetUp() override {
    // Comes first because Path needs the scratch folder. If it fails, the files below would get
    // paths without a folder in front.
    ToolTest::SetUp();
    WriteFile(Path("node.proto"), kNodeProto);
    // google.protobuf.Value is known by name under any loaded schema, even
    // one that does not import it.
    pb::FileDescriptorSet set;
    // The set is built in memory with one file and one empty message, which is enough to be a
    // loadable schema that does not mention the well-known types.
    pb::FileDescriptorProto* file = set.add_file();
    file->set_name("other.proto");
    file->set_package("o");
    file->add_message_type()->set_name("M");
    WriteFile(Path("other.pb"), set.SerializeAsString());
  }

  // COMMAND [OPTION...] --proto node.proto -I DIR d.Node
  std::vector<std::string> Node(std::vector<std::string> args) const {
    // Appended at the end, so the caller passes the command and its options and the type comes
    // last. The include folder is absolute, while the schema name is relative to it.
    args.insert(args.end(), {"--proto", "node.proto", "-I", dir_, "d.Node"});
    return args;
  }
  // The counterpart for a type that the loaded set does not define: only the type's name reaches
  // google.protobuf.Value.
  static std::vector<std::string> Value(std::vector<std::string> args) {
    args.insert(args.end(),
                {"--descriptor-set", "other.pb", "google.protobuf.Value"});
    return args;
  }
};

// Text and JSON are held to the binary parse's depth, so encode writes
// nothing that decode refuses, and no depth exhausts the stack or the time.
TEST_F(NodeSchemaTest, NestingPastTheBinaryLimitIsRefusedInEveryForm) {
  // Wording of the runtime's text parser, so these rows also show that its limit of 100 is in
  // force for text.
  const char kTooDeep[] =
      "Message is too deep, the parser exceeded the configured recursion "
      "limit of 100.";
  // The extreme depths ask whether the tool survives, and the ones just past the limit ask where
  // the limit lies. The 51 arrays make 102 nested messages but only 51 levels of JSON, so the
  // second rule, on messages, is the one that must catch them.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string reason;
  } cases[] = {
      {"text nested 100,000 deep", Node({"encode"}), NestedText(100000),
       kTooDeep},
      {"text nested 101 deep", Node({"encode"}), NestedText(101), kTooDeep},
      {"a text line nested 101 deep", Node({"encode", "--delimited"}),
       NestedText(101) + "\n", std::string(kTooDeep) + "; 0 records written"},
      {"JSON nested 101 deep", Node({"encode", "--json"}), NestedJson(101),
       "invalid JSON: objects and arrays nested more than 100 deep"},
      {"the text of a Value nested 20,000 deep", Value({"encode"}),
       NestedValueText(20000), kTooDeep},
      {"the JSON of a Value nested 20,000 deep", Value({"encode", "--json"}),
       NestedValueJson(20000),
       "invalid JSON: objects and arrays nested more than 100 deep"},
      {"a JSON line of a Value nested 20,000 deep",
       Value({"encode", "--delimited", "--json"}), NestedValueJson(20000),
       "record 1 (line 1): invalid JSON: objects and arrays nested more than "
       "100 deep; 0 records written"},
      {"the JSON of a Value in 51 arrays, 102 messages deep",
       Value({"encode", "--json"}), NestedValueJson(51),
       "invalid JSON: messages nested more than 100 deep, which the binary "
       "encoding refuses"},
      {"Any inside Any 100,000 times, to JSON", Node({"decode", "--json"}),
       NestedAnyRecord(100000),
       "cannot print as JSON: messages nested more than 100 deep through "
       "google.protobuf.Any"},
      {"Any inside Any 101 times, to JSON", Node({"decode", "--json"}),
       NestedAnyRecord(101),
       "cannot print as JSON: messages nested more than 100 deep through "
       "google.protobuf.Any"},
      {"a Value inside the record", Node({"encode", "--json"}),
       "{\"value\": " + NestedValueJson(20000) + "}",
       "invalid JSON: objects and arrays nested more than 100 deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args, c.input, Bounded(2000000u << 10));
    // A stack that overflowed would end the tool by a signal and not by a status.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, AllOf(StartsWith("orvex-meta: "), HasSubstr(c.reason),
                             EndsWith("\n")));
    // The checks above look at the start, a part and the end of the text, so this line makes sure
    // there is nothing else in between.
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }

  // At the limit text and binary go both ways; one level more, binary too
  // is refused.
  const Result text = Run(Node({"encode"}), NestedText(100));
  // An assertion rather than an expectation, since the bytes are used for several of the checks
  // that follow.
  ASSERT_EQ(text.status, 0) << text.err;
  const Result back = Run(Node({"decode", "--one-line"}), text.out);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, NestedText(100) + "\n");
  // The runtime's JSON parser counts the record's own object too, so JSON
  // stops one level short of the others: stricter, never looser.
  const Result json = Run(Node({"encode", "--json"}), NestedJson(99));
  EXPECT_EQ(json.status, 0) << json.err;
  // The JSON route and the text route must give the same bytes for a record of the same depth.
  EXPECT_EQ(json.out, Run(Node({"encode"}), NestedText(99)).out);
  EXPECT_THAT(Run(Node({"encode", "--json"}), NestedJson(100)).err,
              HasSubstr("Message too deep"));
  ASSERT_LT(text.out.size(), 1u << 14);  // a length of two varint bytes
  // Wraps the deepest accepted record in one more next field: tag 0a, then the length as a
  // two-byte varint, low seven bits first with the top bit set, then the remaining bits. The
  // assertion before it keeps the length within two bytes.
  const std::string deeper =
      std::string("\x0a") + static_cast<char>(0x80 | (text.out.size() & 0x7f)) +
      static_cast<char>(text.out.size() >> 7) + text.out;
  EXPECT_EQ(Run(Node({"decode"}), deeper).status, 1);
  const Result any =
      Run(Node({"decode", "--json", "--compact"}), NestedAnyRecord(99));
  EXPECT_EQ(any.status, 0) << any.err;
  // The start of the output is enough to show that 99 wrapped messages are still printed rather
  // than refused.
  EXPECT_THAT(any.out, StartsWith("{\"any\":{\"@type\":"));
  // 50 arrays make 100 messages, the most the binary form allows, next to the 51 that are refused
  // in the table.
  const Result value = Run(Value({"encode", "--json"}), NestedValueJson(50));
  ASSERT_EQ(value.status, 0) << value.err;
  EXPECT_EQ(Run(Value({"decode", "--one-line"}), value.out).out,
            NestedValueText(50) + "\n");
}

// A proto3 string must be UTF-8: the runtime refuses to read one that is
// not, so encode refuses to write it; both name the field.
TEST_F(NodeSchemaTest, AStringThatIsNotUtf8IsRefusedNamingTheField) {
  // The common end of the messages from encode. The messages for binary input are shorter and
  // stand in the table in full.
  const std::string not_utf8 =
      "is not valid UTF-8, which a proto3 string must be (bytes holds any "
      "bytes)";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"text", Node({"encode"}), "name: \"\\377\"", 1, "",
       "d.Node: string field d.Node.name " + not_utf8},
      {"text, nested", Node({"encode"}), "next { name: \"a\\377\" }", 1, "",
       "d.Node: string field d.Node.name " + not_utf8},
      {"text, in a generated type", Node({"encode"}),
       "value { string_value: \"\\300\\200\" }", 1, "",
       "d.Node: string field google.protobuf.Value.string_value " + not_utf8},
      {"a stream's second line", Node({"encode", "--delimited"}),
       "name: \"a\"\nname: \"\\377\"\n", 1, "\x03\x12\x01\x61",
       "d.Node: record 2 (line 2): string field d.Node.name " + not_utf8 +
           "; 1 record written"},
      {"binary", Node({"decode"}), "\x12\x01\xff", 1, "",
       "d.Node: invalid binary encoding (3 bytes): string field d.Node.name "
       "is not valid UTF-8"},
      {"a binary stream", Node({"decode", "--delimited", "--json"}),
       "\x03\x12\x01\xff", 1, "",
       "d.Node: record 1 (byte 0): invalid binary encoding of the record (4 "
       "bytes with its length prefix): string field d.Node.name is not "
       "valid UTF-8; 0 records written"},
      {"binary, to stats", Node({"stats"}), "\x12\x01\xff", 1, "",
       "d.Node: invalid binary encoding (3 bytes): string field d.Node.name "
       "is not valid UTF-8"},
      {"bytes hold any bytes", Node({"encode"}), "blob: \"\\377\"", 0,
       "\x1a\x01\xff", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // An empty entry means that nothing at all may be printed, not even the program name.
    EXPECT_EQ(r.err, c.err.empty() ? "" : "orvex-meta: " + c.err + "\n");
  }
}

// A map key given twice keeps its last value, as the binary parse of a
// generated type keeps it, and no form prints a key twice.
TEST_F(NodeSchemaTest, ARepeatedMapKeyKeepsItsLastValueInEveryForm) {
  // The key k comes first and last with different values and j lies between, so keeping the first
  // value, or the first position, would give another result than keeping the last.
  const std::string entries =
      "tags { key: \"k\" value: 1 } "
      "tags { key: \"j\" value: 3 } "
      "tags { key: \"k\" value: 2 }";
  const Result once = Run(Node({"encode"}),
                          "tags { key: \"j\" value: 3 } "
                          "tags { key: \"k\" value: 2 }");
  ASSERT_EQ(once.status, 0) << once.err;
  const Result twice = Run(Node({"encode"}), entries);
  EXPECT_EQ(twice.status, 0) << twice.err;
  // Equal bytes show that the first k entry has left no trace in the encoding and that the
  // remaining entries come in the order j, k.
  EXPECT_EQ(twice.out, once.out);
  const Result nested = Run(Node({"encode"}), "next { " + entries + " }");
  EXPECT_EQ(
      nested.out,
      "\x0a" + std::string(1, static_cast<char>(once.out.size())) + once.out);

  // Another writer's binary record with the key twice.
  const std::string bytes =
      Bytes({0x22, 0x05, 0x0a, 0x01, 'k',  0x10, 0x01, 0x22, 0x05, 0x0a, 0x01,
             'j',  0x10, 0x03, 0x22, 0x05, 0x0a, 0x01, 'k',  0x10, 0x02});
  // The input of 21 bytes has three entries, each tag 22, length 5, a key and a value. The same
  // bytes are used alone and, behind a one-byte length, as a stream.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {Node({"decode", "--one-line"}), bytes,
       "tags { key: \"j\" value: 3 } tags { key: \"k\" value: 2 }\n"},
      {Node({"decode", "--json", "--compact"}), bytes,
       "{\"tags\":{\"j\":3,\"k\":2}}\n"},
      {Node({"decode", "--delimited", "--json"}),
       static_cast<char>(bytes.size()) + bytes,
       "{\"tags\":{\"j\":3,\"k\":2}}\n"},
      {Node({"encode", "--delimited"}), entries + "\n",
       static_cast<char>(once.out.size()) + once.out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// ---------------------------------------------------------------------------
// raw, against protoc --decode_raw on the same bytes

struct RawCase {
  // For the trace only. The expected output is not part of the case, because protoc supplies it at
  // run time.
  const char* what;
  std::string bytes;
};

// The last tags are chosen for their wire types: 1d is field 3 with four bytes, 21 is field 4 with
// eight, and 2a with length 0 is field 5 left empty. 0b and 0c open and close a group for field 1.
// One payload holds bytes that need escaping when printed.
const RawCase kRawCases[] = {
    {"the example frame", kFrameBytes},
    {"a session", Session()->SerializeAsString()},
    {"a frame with negative and large values", Frame()->SerializeAsString()},
    {"a string, fixed32, fixed64 and an empty field",
     Bytes({0x12, 0x03, 'a', 'b', 'c', 0x1d, 0x01, 0x02, 0x03, 0x04, 0x21,
            0xff, 0,    0,   0,   0,   0,    0,    0x80, 0x2a, 0x00})},
    {"a group", Bytes({0x0b, 0x08, 0x01, 0x0c, 0x10, 0x02})},
    {"bytes with a line break and a quote",
     Bytes({0x0a, 0x04, '\n', '"', 0x00, 0xfe})},
    {"empty input", ""},
};

// Each breaks off differently: a varint whose continuation bit promises another byte, an end of a
// group that was never opened, and a length of 5 with one byte left.
const RawCase kBadRawCases[] = {
    {"a cut varint", Bytes({0x08, 0x80})},
    {"a stray end-group tag", Bytes({0x0c})},
    {"a length past the end", Bytes({0x0a, 0x05, 0x08})},
};

TEST_F(ToolTest, RawPrintsWhatProtocDecodeRawPrints) {
  for (const RawCase& c : kRawCases) {
    SCOPED_TRACE(c.what);
    // protoc gets the same bytes on standard input as the tool, through the same code that starts
    // and waits for it.
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    ASSERT_EQ(protoc.status, 0) << protoc.err;
    const Result raw = Run({"raw"}, c.bytes);
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, protoc.out);
  }
  for (const RawCase& c : kBadRawCases) {
    SCOPED_TRACE(c.what);
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    // Confirms that the bytes are bad for protoc too, so the table cannot hold an input that only
    // the tool refuses.
    EXPECT_EQ(protoc.status, 1);
    const Result raw = Run({"raw"}, c.bytes);
    EXPECT_EQ(raw.status, 1);
    EXPECT_THAT(raw.out, IsEmpty());
    EXPECT_EQ(raw.err, "orvex-meta: invalid binary encoding (" +
                           std::to_string(c.bytes.size()) +
                           " bytes): truncated or malformed wire data\n");
  }
}

// A stream prints one line per record: protoc's lines for that record,
// joined.
TEST_F(ToolTest, RawStreamsPrintEachRecordOnOneLine) {
  std::string stream, expected;
  for (const RawCase& c : kRawCases) {
    // A single byte is enough for the length because each of these cases is shorter than 128
    // bytes; a longer one would need a varint of two bytes.
    stream += static_cast<char>(c.bytes.size()) + c.bytes;
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    ASSERT_EQ(protoc.status, 0) << protoc.err;
    std::string joined;
    for (const std::string& line : Lines(protoc.out)) {
      // Drops the indentation of each line and joins the rest with single spaces, so the three
      // lines of a small group become 1 { 1: 1 }. An empty record leaves just the newline.
      const size_t text = line.find_first_not_of(' ');
      if (text == std::string::npos) continue;
      joined += (joined.empty() ? "" : " ") + line.substr(text);
    }
    expected += joined + "\n";
  }
  const Result r = Run({"raw", "--delimited"}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// ---------------------------------------------------------------------------
// diff: 0 equal, 1 different, 2 trouble

std::string FrameWith(const std::function<void(camera::MetaFrame*)>& change) {
  // Starts from the example frame, lets the caller change it and serialises the result. A proto3
  // number set to 0 is left out of the bytes, as if it had been cleared.
  camera::MetaFrame frame;
  EXPECT_TRUE(frame.ParseFromString(kFrameBytes));
  change(&frame);
  return frame.SerializeAsString();
}

std::string Delimited(const std::vector<std::string>& records) {
  std::string stream;
  for (const std::string& r : records) {
    // One length byte for each record, so the records handed in must be shorter than 128 bytes. An
    // empty string becomes a lone zero byte.
    stream += static_cast<char>(r.size()) + r;
  }
  return stream;
}

// Identical records, for cases where only the number of them matters. Each takes 13 bytes in a
// stream.
std::vector<std::string> frames(int count) {
  return std::vector<std::string>(static_cast<size_t>(count), kFrameBytes);
}

// Fields 15, 16 and 17, which the frame does not have: a varint, a
// length-delimited field that parses as a message, and one that does not.
const std::string kUnknownVarint = Bytes({0x78, 0x07});
// Field numbers from 16 up need a tag of two bytes: 82 01 is 2 plus 128, or 130, which is field 16
// with wire type 2.
const std::string kUnknownMessage = Bytes({0x82, 0x01, 0x02, 0x08, 0x01});
// The first letter, 0x61, would be a tag for field 12 with eight bytes to follow, but only three
// are there, so the payload cannot be a message and is shown as a string.
const std::string kUnknownString = Bytes({0x8a, 0x01, 0x04, 'a', '$', 'b', 1});

TEST_F(ToolTest, DiffExitsZeroOneOrTwoAsDiffDoes) {
  // 200 needs two varint bytes where 100 needs one, so this record has 13 bytes, and in a stream
  // the next one starts at byte 14. One of the expected messages below depends on that.
  const std::string iso200 =
      FrameWith([](camera::MetaFrame* f) { f->set_isospeed(200); });
  // Changes one value, removes a field and adds another, so a single comparison yields the three
  // kinds of lines.
  const std::string taller = FrameWith([](camera::MetaFrame* f) {
    f->mutable_zoomrect()->set_height(5);
    f->clear_isospeed();
    f->set_expotime(7);
  });
  // Differences are reported before trouble that comes later: a stream whose second record is bad
  // still prints what differs in the first and then gives 2. The byte positions add up the records
  // in front, for example three of 13 bytes for byte 39. Trailing records that only one side has
  // are summed up in one line.
  const struct {
    const char* what;
    bool delimited;
    std::string a, b;
    int status;
    std::string out, err;
  } cases[] = {
      {"equal records", false, kFrameBytes, kFrameBytes, 0, "", ""},
      {"a field changed", false, kFrameBytes, iso200, 1,
       "modified: isoSpeed: 100 -> 200\n", ""},
      {"fields changed, dropped and added", false, kFrameBytes, taller, 1,
       "modified: zoomRect.height: 4 -> 5\ndeleted: isoSpeed: 100\n"
       "added: expoTime: 7\n",
       ""},
      {"equal streams", true, Delimited({kFrameBytes, "", iso200}),
       Delimited({kFrameBytes, "", iso200}), 0, "", ""},
      {"streams that differ in one record", true,
       Delimited({kFrameBytes, kFrameBytes}), Delimited({kFrameBytes, iso200}),
       1, "record 2: modified: isoSpeed: 100 -> 200\n", ""},
      {"B longer than A", true, Delimited({kFrameBytes}),
       Delimited({kFrameBytes, "", iso200}), 1,
       "records 2-3: only in b (2 records)\n", ""},
      {"200 records against 3", true, Delimited(frames(200)),
       Delimited(frames(3)), 1, "records 4-200: only in a (197 records)\n", ""},
      {"unknown fields, as raw prints them", false,
       kFrameBytes + kUnknownVarint + kUnknownMessage + kUnknownString,
       kFrameBytes, 1,
       "deleted: 15: 7\ndeleted: 16: { 1: 1 }\ndeleted: 17: \"a$b\\001\"\n",
       ""},
      {"an unknown field inside a known one", false,
       Bytes({0x0a, 0x02, 0x78, 0x07}), Bytes({0x0a, 0x02, 0x78, 0x08}), 1,
       "modified: zoomRect.15: 7 -> 8\n", ""},
      {"A longer than B", true, Delimited({iso200, kFrameBytes}),
       Delimited({kFrameBytes}), 1,
       "record 1: modified: isoSpeed: 200 -> 100\nrecord 2: only in a\n", ""},
      {"a bad record", false, kFrameBytes, kFrameBytes.substr(0, 11), 2, "",
       "orvex-meta: b: camera.MetaFrame: invalid binary encoding (11 bytes): "
       "truncated or malformed wire data\n"},
      {"a bad record in a stream, after a difference", true,
       Delimited({iso200}) + "\x80", Delimited({kFrameBytes, kFrameBytes}), 2,
       "record 1: modified: isoSpeed: 200 -> 100\n",
       "orvex-meta: a: camera.MetaFrame: record 2 (byte 14): the input ends "
       "inside the length prefix\n"},
      {"a bad record after records only in A", true,
       Delimited(frames(3)) + "\x80", Delimited(frames(1)), 2,
       "records 2-3: only in a (2 records)\n",
       "orvex-meta: a: camera.MetaFrame: record 4 (byte 39): the input ends "
       "inside the length prefix\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("a"), c.a);
    WriteFile(Path("b"), c.b);
    // The file names are relative and appear in the messages as a and b, so the expected texts
    // stay free of the scratch folder's path.
    std::vector<std::string> args = {"diff", "frame", "a", "b"};
    if (c.delimited) args.insert(args.begin() + 1, "--delimited");
    const Result r = Run(args, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Standard input stands for one side; a missing file is trouble too.
  WriteFile(Path("a"), kFrameBytes);
  // The operand for standard input is the second one here, and the direction of the change shows
  // that the sides are not swapped.
  const Result from_stdin = Run({"diff", "frame", "a", "-"}, iso200);
  EXPECT_EQ(from_stdin.status, 1);
  EXPECT_EQ(from_stdin.out, "modified: isoSpeed: 100 -> 200\n");
  const Result missing = Run({"diff", "frame", "a", "missing"}, "");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "orvex-meta: cannot open missing: No such file or directory\n");
}

// --brief: one line or none, the same statuses; the first difference
// settles it, so a bad record after it is not read.
TEST_F(ToolTest, DiffBriefSaysOnlyWhetherTheyDiffer) {
  const std::string iso200 =
      FrameWith([](camera::MetaFrame* f) { f->set_isospeed(200); });
  // The last two rows differ only in whether the streams already disagree in the first record. If
  // they do, the answer is known and the status is 1; if they do not, the damaged length after it
  // has to be read and gives 2.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string a, b, input;
    int status;
    std::string out, err;
  } cases[] = {
      {"equal records",
       {"diff", "--brief", "frame", "a", "b"},
       kFrameBytes,
       kFrameBytes,
       "",
       0,
       "",
       ""},
      {"different records",
       {"diff", "-q", "frame", "a", "b"},
       kFrameBytes,
       iso200,
       "",
       1,
       "Files a and b differ\n",
       ""},
      {"B on standard input",
       {"diff", "-q", "frame", "a", "-"},
       kFrameBytes,
       "",
       iso200,
       1,
       "Files a and - differ\n",
       ""},
      {"200 records against 3",
       {"diff", "--delimited", "--brief", "frame", "a", "b"},
       Delimited(frames(200)),
       Delimited(frames(3)),
       "",
       1,
       "Files a and b differ\n",
       ""},
      {"a bad record before any difference",
       {"diff", "--delimited", "-q", "frame", "a", "b"},
       Delimited({kFrameBytes}) + "\x80",
       Delimited(frames(2)),
       "",
       2,
       "",
       "orvex-meta: a: camera.MetaFrame: record 2 (byte 13): the input ends "
       "inside the length prefix\n"},
      {"a bad record after a difference",
       {"diff", "--delimited", "-q", "frame", "a", "b"},
       Delimited({iso200}) + "\x80",
       Delimited(frames(2)),
       "",
       1,
       "Files a and b differ\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("a"), c.a);
    WriteFile(Path("b"), c.b);
    // The input is empty except in the row that names a dash as B; the file b, also written there,
    // is then not an operand.
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// ---------------------------------------------------------------------------
// Output options

TEST_F(ToolTest, OutputOptionsShapeTheTextAndJsonForms) {
  // An empty record is an empty line with --one-line, while the normal text form prints nothing
  // for it. With defaults printed, the input 00 02 10 07 gives two complete objects, the second
  // with top set to 7. In the last rows names the type does not have are passed over, also inside
  // the rectangle and whatever their value is.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {{"decode", "--json", "--compact", "frame"}, kFrameBytes, kFrameJsonLine},
      {{"decode", "--json", "--print-defaults", "zoomrect"},
       Bytes({0x08, 0x01}),
       "{\n \"left\": 1,\n \"top\": 0,\n \"width\": 0,\n \"height\": 0\n}\n"},
      {{"decode", "--json", "--compact", "--print-defaults", "session"},
       "",
       "{\"cameraId\":0,\"yuvWidth\":0,\"yuvHeight\":0,\"yuvStride\":0}\n"},
      {{"decode", "--delimited", "--json", "--print-defaults", "zoomrect"},
       Bytes({0x00, 0x02, 0x10, 0x07}),
       "{\"left\":0,\"top\":0,\"width\":0,\"height\":0}\n"
       "{\"left\":0,\"top\":7,\"width\":0,\"height\":0}\n"},
      {{"decode", "--one-line", "frame"}, kFrameBytes, kFrameLine},
      {{"decode", "--one-line", "frame"}, "", "\n"},
      {{"decode", "--delimited", "--one-line", "frame"},
       kFrameRecord,
       kFrameLine},
      {{"raw", "--one-line"},
       kFrameBytes,
       "1 { 1: 1 2: 2 3: 3 4: 4 } 8: 100\n"},
      {{"encode", "--json", "--ignore-unknown", "frame"},
       "{\"isoSpeed\": 100, \"iso\": 2, \"zoomRect\": {\"left\": 1, \"x\": "
       "[]}}",
       Bytes({0x0a, 0x02, 0x08, 0x01, 0x40, 0x64})},
      {{"encode", "--delimited", "--json", "--ignore-unknown", "frame"},
       "{\"iso\": 2}\n{\"isoSpeed\": 1}\n",
       Bytes({0x00, 0x02, 0x40, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// ---------------------------------------------------------------------------
// -o: never damages what the path points at

mode_t ModeOf(const std::string& path) {
  // Does not follow links and returns 0 when there is nothing at the path. The result contains the
  // file type as well, so comparisons of permissions mask it with 07777.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(ToolTest, DashIsStandardOutput) {
  const Result r = Run({"decode", "-o", "-", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameText);
  // The scratch folder must be empty, which shows that the dash was not taken for a name.
  EXPECT_THAT(Leftovers({}), IsEmpty()) << "a file named '-'";
}

// A link like /dev/stdout (made here: the tests never touch /dev) names
// standard output itself, which is written through, whatever is behind it.
TEST_F(ToolTest, APathToStandardOutputWritesToIt) {
  // The link is resolved by the process that opens it, so in the tool it means the tool's own
  // standard output and not the test's.
  ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout").c_str()), 0);
  // A file opened for appending keeps what it had.
  WriteFile(Path("log"), "previous\n");
  // Opened for appending by the test, which passes the descriptor on. Were the tool to open or
  // replace the file by its path, the earlier line would be lost.
  const int log = ::open(Path("log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(log, 0);
  RunOptions options;
  options.stdout_fd = log;
  Result r = Run({"decode", "--one-line", "-o", "stdout", "frame"}, kFrameBytes,
                 options);
  ::close(log);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("log")), std::string("previous\n") + kFrameLine);
  // A pipe has no path that could be replaced.
  int fds[2];
  // The same options are reused with another descriptor, so this run differs from the one above
  // only in what stands behind the link.
  ASSERT_EQ(::pipe(fds), 0);
  options.stdout_fd = fds[1];
  r = Run({"decode", "--one-line", "-o", "stdout", "frame"}, kFrameBytes,
          options);
  ::close(fds[1]);
  EXPECT_EQ(r.status, 0) << r.err;
  char buffer[256];
  // Read after the tool has ended. That works because one short line fits into the pipe, and the
  // single read returns all of it.
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
            kFrameLine);
  // The link must still be a link: replacing it by a regular file would have given the right
  // content in the wrong place.
  EXPECT_TRUE(S_ISLNK(ModeOf(Path("stdout"))));
  EXPECT_THAT(Leftovers({"stdout", "log"}), IsEmpty());
}

// A process substitution (`-o >(gzip >x)`) names a pipe by a link of
// /proc's own, which points at no path: it is written as the kernel
// follows it.
TEST_F(ToolTest, ADescriptorsPathInProcReachesItsPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  RunOptions options;
  // The child gets the write end as descriptor 3, as a shell would pass the pipe of a process
  // substitution under some number.
  options.fd3 = fds[1];
  const Result r =
      Run({"decode", "--one-line", "-o", "/proc/self/fd/3", "frame"},
          kFrameBytes, options);
  ::close(fds[1]);
  EXPECT_EQ(r.status, 0) << r.err;
  char buffer[256];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  // A failed read gives -1 and is turned into an empty string, so it fails the comparison rather
  // than being used as a length.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
            kFrameLine);
  EXPECT_THAT(Leftovers({}), IsEmpty());
}

TEST_F(ToolTest, AReplacedFileKeepsItsModeAndANewFileGetsTheUmasksMode) {
  // For an existing file the umask must not matter, so 0640 stays 0640 under 077. A new file
  // starts from 0666 less the mask: 022 leaves 0644 and 027 leaves 0640.
  const struct {
    int mode;  // of the existing file; -1 for none
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {0600, 022, 0600}, {0444, 022, 0444}, {0640, 077, 0640},
      {0755, 022, 0755}, {-1, 022, 0644},   {-1, 027, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << std::oct << c.mode << " umask " << c.umask);
    ::unlink(Path("out").c_str());
    if (c.mode >= 0) {
      WriteFile(Path("out"), "previous content, longer than the new one");
      // Sets the mode explicitly, because the file was created through the test's own umask.
      ASSERT_EQ(::chmod(Path("out").c_str(), c.mode), 0);
    }
    // The mask is process-wide and inherited by the tool. It is put back directly after the run,
    // before any check, so that files made later are not affected.
    const mode_t old_mask = ::umask(c.umask);
    const Result r = Run({"decode", "-o", "out", "frame"}, kFrameBytes);
    ::umask(old_mask);
    // Only root may write a file without write permission, as with `>`.
    if (c.mode >= 0 && (c.mode & 0200) == 0 && ::geteuid() != 0) {
      // The refusal has to leave content, mode and folder as they were; the two checks after the
      // branches apply to this outcome too.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "orvex-meta: cannot write out: Permission denied\n");
      EXPECT_EQ(ReadFile(Path("out")),
                "previous content, longer than the new one");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      // The old content was longer than the new, so a file written over without being cut would
      // show a rest of it here.
      EXPECT_EQ(ReadFile(Path("out")), kFrameText);
    }
    EXPECT_EQ(ModeOf(Path("out")) & 07777, c.expected);
    EXPECT_THAT(Leftovers({"out"}), IsEmpty());
  }
}

TEST_F(ToolTest, ASymlinkStaysALinkAndTheFileItPointsToIsReplaced) {
  const struct {
    const char* what;
    // Made in the order given. A link may point to one that does not exist yet, because symlink
    // does not look at the target.
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string file;  // the file finally written
  } cases[] = {
      {"an absolute link", {{"link", Path("file")}}, "file"},
      {"a relative link", {{"link", "file"}}, "file"},
      {"a link to a link", {{"link", "link2"}, {"link2", "file"}}, "file"},
      {"a dangling link", {{"link", "new"}}, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("file"), "previous");
    // An unusual mode for the target, so that the later check can tell the kept mode from the one
    // a new file would get.
    ASSERT_EQ(::chmod(Path("file").c_str(), 0600), 0);
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(::symlink(target.c_str(), Path(name).c_str()), 0);
    }
    const Result r = Run({"decode", "-o", "link", "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(S_ISLNK(ModeOf(Path(name)))) << name;
      char buffer[256] = {};
      // The buffer is zeroed and one byte longer than what readlink may fill, so the target ends
      // properly without a terminator of its own.
      EXPECT_GT(::readlink(Path(name).c_str(), buffer, sizeof buffer - 1), 0);
      EXPECT_EQ(buffer, target);
    }
    EXPECT_EQ(ReadFile(Path(c.file)), kFrameText);
    if (c.file == "file") {
      EXPECT_EQ(ModeOf(Path("file")) & 07777, 0600u);
    }
    // file exists in each case, also where the link dangles and the output goes to new, so both
    // names are listed.
    std::vector<std::string> expected = {"file", c.file};
    for (const auto& link : c.links) expected.push_back(link.first);
    EXPECT_THAT(Leftovers(expected), IsEmpty());
    // The cases use the same link names, and symlink fails on a name that exists, so the folder is
    // emptied between them.
    for (const std::string& name : ListDir(dir_)) RemoveTree(Path(name));
  }
}

TEST_F(ToolTest, AsRootAReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  WriteFile(Path("out"), "previous");
  // The owner is changed before the mode, because a change of owner may clear set-id bits, and the
  // mode below has one.
  ASSERT_EQ(::chown(Path("out").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(Path("out").c_str(), 02640), 0);
  const Result r = Run({"decode", "-o", "out", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(Path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  // The set-group-ID bit is compared too; a replacement that set the mode before giving the file
  // away might have lost it.
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(ReadFile(Path("out")), kFrameText);
}

// Device nodes made here stand in for /dev/null and /dev/full.
TEST_F(ToolTest, AsRootDevicesAreWrittenInPlaceAndStayDevices) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mknod";
  // Made with the numbers of the real devices, so reads and writes behave the same, but a tool
  // that replaced its output would harm only the scratch folder.
  ASSERT_EQ(::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(::mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  const std::string stream = kFrameRecord + kFrameRecord;
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  } cases[] = {
      {{"decode", "-o", "null", "frame"}, kFrameBytes, 0, ""},
      {{"decode", "--delimited", "-o", "null", "frame"}, stream, 0, ""},
      {{"encode", "-o", "null", "frame"}, kFrameText, 0, ""},
      {{"decode", "-o", "full", "frame"},
       kFrameBytes,
       1,
       "orvex-meta: cannot write full: No space left on device\n"},
      {{"decode", "--delimited", "-o", "full", "frame"},
       stream,
       1,
       "orvex-meta: cannot write full: No space left on device; 0 records "
       "written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    // Both nodes are checked after each run, the one not written included. Type and device number
    // must be unchanged, as a regular file or another node in its place would mean it had been
    // replaced.
    for (const char* name : {"null", "full"}) {
      struct stat st;
      ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
      // The names differ in their first letter, from which the expected minor number follows: 3
      // for null and 7 for full.
      EXPECT_EQ(st.st_rdev, makedev(1, name[0] == 'n' ? 3 : 7)) << name;
    }
    EXPECT_THAT(Leftovers({"null", "full"}), IsEmpty());
  }
}

TEST_F(ToolTest, AFifoIsWrittenInPlaceAndKeepsWhatCameBeforeABadRecord) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // Open for reading first, so that the tool's open does not wait.
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Reads until there is nothing more. It is called only after the tool has ended, when no writer
  // is left and the read gives 0; the descriptor does not block in any case.
  auto drain = [reader] {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0) {
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  };
  // Two lines are far less than a pipe holds, so the tool can finish although nobody reads while
  // it runs.
  Result r = Run({"decode", "--delimited", "-o", "fifo", "frame"},
                 kFrameRecord + kFrameRecord);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(drain(), std::string(kFrameLine) + kFrameLine);
  r = Run({"decode", "--delimited", "-o", "fifo", "frame"},
          kFrameRecord + "\x80");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: camera.MetaFrame: record 2 (byte 13): the input ends "
            "inside the length prefix; 1 record written\n");
  // What has gone into a FIFO cannot be taken back, so the line of the good record is there
  // although the run failed.
  EXPECT_EQ(drain(), kFrameLine);
  ::close(reader);
  EXPECT_TRUE(S_ISFIFO(ModeOf(Path("fifo"))));
  EXPECT_THAT(Leftovers({"fifo"}), IsEmpty());
}

TEST_F(ToolTest, SocketsAndFoldersAreRefusedWithTheSystemsReason) {
  // Binding a local socket to a path is what creates a socket file there. It stays after the
  // descriptor is closed, until it is unlinked.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string sock_path = Path("sock");
  // The address structure has a fixed, short array for the path. The strict comparison leaves room
  // for the terminator that the copy below includes.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  const struct {
    const char* target;
    std::string err;
  } cases[] = {
      {"sock",
       "orvex-meta: cannot write sock (a socket): No such device or address\n"},
      {"folder", "orvex-meta: cannot write folder: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Result r = Run({"decode", "-o", c.target, "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  ::close(sock);
  EXPECT_TRUE(S_ISSOCK(ModeOf(Path("sock"))));
  // A tool that took a folder as a target might have put its file or a temporary one inside it.
  EXPECT_THAT(ListDir(Path("folder")), IsEmpty());
  EXPECT_THAT(Leftovers({"sock", "folder"}), IsEmpty());
}

// A stream is not held whole, so writing the user's own file in place could
// leave it half-written; the tool refuses instead. Root may write anywhere,
// so as root the tool runs as nobody here, on a file of nobody's.
TEST_F(ToolTest, AFileInAFolderWithoutRoomForATemporaryFileIsRefused) {
  RunOptions options;
  ASSERT_EQ(::mkdir(Path("ro").c_str(), 0755), 0);
  WriteFile(Path("ro/out"), "previous");
  ASSERT_EQ(::chmod(Path("ro/out").c_str(), 0644), 0);
  if (::geteuid() == 0) {
    std::string why;
    // Called before the user is set in the options, as Start would refuse such a run without the
    // copy. If the other user cannot get at the copy, the test is skipped with the reason.
    if (!UseCopyReachableBy(kNobody, &why)) GTEST_SKIP() << why;
    options.user = kNobody;
    // The scratch folder was made with mode 0700, so nobody could not even reach the folder inside
    // it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(Path("ro/out").c_str(), kNobody, kNobody), 0);
  }
  // Last of the preparations: with this mode an ordinary user could no longer create the file
  // inside. The tool may write the file itself but can make nothing beside it.
  ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
  const Result r = Run({"decode", "--delimited", "-o", "ro/out", "frame"},
                       kFrameRecord, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: cannot replace ro/out: no temporary file can be made "
            "in ro (Permission denied), and writing it in place would lose "
            "its content if the conversion failed half-way\n");
  EXPECT_EQ(ReadFile(Path("ro/out")), "previous");
  // The one remaining name shows that neither a temporary file nor a replacement was made.
  EXPECT_THAT(ListDir(Path("ro")), ::testing::ElementsAre("out"));
}

struct FileState {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  // Tells how a file was changed: writing in place keeps the inode, and moving a new file over the
  // name gives another one.
  ino_t inode = 0;
  std::string content;
};

// Describes the path itself and does not follow a link for the attributes. A missing path gives
// zeros and an empty text, so two such states compare as equal.
FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return state;
  state.uid = st.st_uid;
  state.gid = st.st_gid;
  state.mode = st.st_mode & 07777;
  state.inode = st.st_ino;
  state.content = ReadFile(path);
  return state;
}

// An access ACL in the kernel's extended-attribute form, entries as
// (tag, permissions, id) sorted as the kernel wants them.
struct AclEntry {
  // Which kind of entry this is. Entries of a value stand in the order in which the initialiser
  // lists them; nothing here sorts them.
  uint16_t tag;
  uint16_t perm;
  // Counts only for entries that name a user or group; the others carry kNoId.
  uint32_t id;
};
std::string AclAttribute(std::initializer_list<AclEntry> entries) {
  // The value is a version header followed by fixed-size entries, copied as raw memory because
  // that is the layout the attribute has. Five entries thus give the header and five equal pieces.
  posix_acl_xattr_header header = {POSIX_ACL_XATTR_VERSION};
  std::string value(reinterpret_cast<const char*>(&header), sizeof header);
  for (const AclEntry& e : entries) {
    posix_acl_xattr_entry entry = {e.tag, e.perm, e.id};
    value.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  return value;
}
constexpr uint32_t kNoId = ACL_UNDEFINED_ID;
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// Every extended attribute of a file, ACLs included.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
  // Sorted by name, so two files can be compared with a plain equality whatever order the kernel
  // lists the names in.
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
  // The names come one after another, each ended by a zero byte, so the position moves by the
  // length plus 1. If listing fails n is -1 and the map stays empty.
  for (ssize_t at = 0; at < n; at += std::strlen(names + at) + 1) {
    char value[4096];
    const ssize_t size =
        ::getxattr(path.c_str(), names + at, value, sizeof value);
    // A value that cannot be read is stored as empty, so the name still counts in a comparison.
    attributes[names + at] = std::string(value, size > 0 ? size : 0);
  }
  return attributes;
}

// `>` opens the file for writing: the tool refuses what that open would
// refuse, and where a new file could not keep the old one's owner or group
// it writes in place as `>` would. Run as nobody in a world-writable folder,
// against files of root, of nobody and of another user.
TEST_F(ToolTest, AsNobodyOutputIsWhatARedirectionWouldAllow) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  std::string why;
  if (!UseCopyReachableBy(kNobody, &why)) GTEST_SKIP() << why;
  // Open to all and without the sticky bit, so nobody may create and replace files here, and the
  // special rules for sticky folders do not come into play.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  RunOptions options;
  options.user = kNobody;
  const std::string stream = kFrameRecord + kFrameRecord;
  const std::string lines = std::string(kFrameLine) + kFrameLine;
  const std::string refused =
      "orvex-meta: cannot write out: Permission denied\n";
  // The rows follow from who may write and who may give files away. Nobody can replace its own
  // file, but could not give a new one to user 1234, so that file is written in place and its
  // inode stays. When the first record is bad nothing has been written yet, and the old text
  // remains.
  const struct {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string acl;  // an access ACL to set, if any
    std::string input;
    int status;
    std::string err;
    std::string content;  // afterwards; the same owner and group
    bool same_inode;      // written in place, or left alone
    // A negative value means that the mode stays as set in the row. Only the row with 06755 ends
    // differently, at 0755.
    int mode_after = -1;  // when not the same mode
  } cases[] = {
      {"root's 0644 file", 0, 0, 0644, "", stream, 1, refused, "previous",
       true},
      {"nobody's own 0444 file", kNobody, kNobody, 0444, "", stream, 1, refused,
       "previous", true},
      {"root's 0666 file whose ACL gives nobody read only", 0, 0, 0666,
       AclAttribute({{ACL_USER_OBJ, 6, kNoId},
                     {ACL_USER, 4, kNobody},
                     {ACL_GROUP_OBJ, 6, kNoId},
                     {ACL_MASK, 6, kNoId},
                     {ACL_OTHER, 6, kNoId}}),
       stream, 1, refused, "previous", true},
      {"nobody's own 0644 file, replaced", kNobody, kNobody, 0644, "", stream,
       0, "", lines, false},
      // A user's write clears set-user-ID, and set-group-ID where the group
      // may run the file: the new file keeps no more than `>` would leave.
      {"nobody's own 06755 file, replaced", kNobody, kNobody, 06755, "", stream,
       0, "", lines, false, 0755},
      {"nobody's own 02644 file of its group, replaced", kNobody, kNobody,
       02644, "", stream, 0, "", lines, false},
      {"another user's group-writable file, in place", 1234, kNobody, 0664, "",
       stream, 0, "", lines, true},
      {"the same with a bad second record: partly written", 1234, kNobody, 0664,
       "", kFrameRecord + "\x80", 1,
       "orvex-meta: camera.MetaFrame: record 2 (byte 13): the input ends "
       "inside the length prefix; 1 record written\n",
       kFrameLine, true},
      {"the same with a bad first record: not cut", 1234, kNobody, 0664, "",
       "\x80", 1,
       "orvex-meta: camera.MetaFrame: record 1 (byte 0): the input ends "
       "inside the length prefix; 0 records written\n",
       "previous", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Path("out");
    ::unlink(out.c_str());
    WriteFile(out, "previous");
    ASSERT_EQ(::chown(out.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(out.c_str(), c.mode), 0);
    // The ACL is set after chmod, because chmod on a file with an ACL changes the ACL's entries
    // too.
    if (!c.acl.empty() && ::setxattr(out.c_str(), kAccessAcl, c.acl.data(),
                                     c.acl.size(), 0) != 0) {
      ASSERT_EQ(errno, ENOTSUP) << strerror(errno);
      // Other errors than ENOTSUP fail the assertion in front, so only a file system without this
      // feature leads to a skipped row.
      continue;  // no ACLs on this file system
    }
    const FileState before = StateOf(out);
    // Taken before the run, so that the comparison afterwards includes attributes the system may
    // have put on the file by itself.
    const auto attributes = AttributesOf(out);
    const Result r =
        Run({"decode", "--delimited", "-o", "out", "frame"}, c.input, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    const FileState after = StateOf(out);
    EXPECT_EQ(after.content, c.content);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.mode, c.mode_after >= 0 ? static_cast<mode_t>(c.mode_after)
                                            : before.mode);
    // Both directions count: a row may require that the inode stays or that it changes.
    EXPECT_EQ(after.inode == before.inode, c.same_inode);
    EXPECT_EQ(AttributesOf(out), attributes);
    EXPECT_THAT(Leftovers({"out"}), IsEmpty());
  }
}

// As `cp --preserve=all`: whatever the old file carried, the new one
// carries, and it gets nothing from its folder that the old one lacked.
TEST_F(ToolTest, AReplacedFileKeepsItsAclAndExtendedAttributes) {
  const uid_t me = ::geteuid();
  // Gives one more user, 1234, reading and writing. With the ACL present, the group bits that stat
  // shows are those of the mask entry.
  const std::string acl = AclAttribute({{ACL_USER_OBJ, 6, kNoId},
                                        {ACL_USER, 6, 1234},
                                        {ACL_GROUP_OBJ, 4, kNoId},
                                        {ACL_MASK, 6, kNoId},
                                        {ACL_OTHER, 4, kNoId}});
  // Names a different user than the file's ACL, so an entry taken over from the folder by mistake
  // can be recognised.
  const std::string folder_default = AclAttribute({{ACL_USER_OBJ, 7, kNoId},
                                                   {ACL_USER, 7, 4321},
                                                   {ACL_GROUP_OBJ, 5, kNoId},
                                                   {ACL_MASK, 7, kNoId},
                                                   {ACL_OTHER, 5, kNoId}});
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool folder_has_default_acl;
  } cases[] = {
      {"an ACL and a user attribute",
       {{kAccessAcl, acl}, {"user.orvex.note", "calibrated"}},
       false},
      {"nothing, in a folder with a default ACL", {}, true},
      {"an ACL, in a folder with another default ACL",
       {{kAccessAcl, acl}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Path("d");
    // Starts from a fresh folder, since a default ACL or a file from the row before would carry
    // over.
    RemoveTree(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string out = folder + "/out";
    WriteFile(out, "previous");
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    // Collects the outcome of several calls, because leaving the inner loop with continue would
    // not leave the row.
    bool supported = true;
    for (const auto& [name, value] : c.attributes) {
      if (::setxattr(out.c_str(), name.c_str(), value.data(), value.size(),
                     0) != 0) {
        ASSERT_EQ(errno, ENOTSUP) << name << ": " << strerror(errno);
        supported = false;
      }
    }
    // Set after the file was created, so the old file has inherited nothing, while a temporary
    // file made in the folder will.
    if (c.folder_has_default_acl &&
        ::setxattr(folder.c_str(), kDefaultAcl, folder_default.data(),
                   folder_default.size(), 0) != 0) {
      ASSERT_EQ(errno, ENOTSUP) << strerror(errno);
      supported = false;
    }
    if (!supported) {
      // Printed and not reported through GTEST_SKIP, which would end the whole test and drop the
      // remaining rows.
      std::cout << "skipped: the file system here has no ACLs or user "
                   "attributes\n";
      continue;
    }
    const FileState before = StateOf(out);
    const auto attributes = AttributesOf(out);
    // Makes sure that the file carries just what the row lists. Otherwise the comparison after the
    // run could hold for attributes the test knows nothing about.
    ASSERT_EQ(attributes.size(), c.attributes.size());
    const Result r = Run({"decode", "-o", "d/out", "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, 0) << r.err;
    const FileState after = StateOf(out);
    EXPECT_EQ(after.content, kFrameText);
    // Without this check a tool that wrote in place would pass, since the attributes of the old
    // file would then trivially be kept.
    EXPECT_NE(after.inode, before.inode) << "not replaced";
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, me);
    EXPECT_EQ(AttributesOf(out), attributes);
    EXPECT_THAT(ListDir(folder), ::testing::ElementsAre("out"));
  }
}

// The kernel's rules for sticky folders (fs.protected_symlinks=1,
// fs.protected_regular=2, fs.protected_fifos=2) hold for -o whatever this
// machine's settings are: the tool applies them itself, at every hop of the
// path. Run as root against links, files and FIFOs of nobody's and of
// root's, in folders of each shape the rules tell apart. sec/passwd is a
// root-only file in a 0700 folder; no refused run may change it or create
// anything anywhere.
TEST_F(ToolTest, AsRootTheStickyFolderRulesHoldWhateverTheSysctlsSay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links away";
  // One folder for each shape: sticky and open to all, sticky and open to a group, sticky but
  // owned by nobody, open without the sticky bit, and private to root.
  const struct {
    const char* name;
    mode_t mode;
    uid_t uid;
    gid_t gid;
  } folders[] = {
      {"pub", 01777, 0, 0},
      {"team", 01770, 0, 1234},
      {"nobodys", 01777, kNobody, 0},
      {"open", 0777, 0, 0},
      {"sec", 0700, 0, 0},
  };
  // One object to be placed into a folder before the run. The first letter selects how it is made,
  // and the target is used by links only.
  struct Node {
    char kind;  // 'l'ink, 'f'ile or 'p' (FIFO)
    std::string path;
    uid_t uid;
    std::string target;  // of a link
  };
  // Puts the message together from the output as given, the object that caused the refusal and the
  // rule's name. The two paths differ when the refused link lies on the way and not at the end.
  const auto refused = [](const std::string& out, const std::string& node,
                          const std::string& kind, const std::string& folder,
                          const std::string& rule) {
    return "orvex-meta: cannot write " + out + ": " + node + " is " + kind +
           " in a sticky " + folder +
           " folder, owned by neither you nor the folder's owner (refused as "
           "with " +
           rule + ")\n";
  };
  // All refused links in the table lie in the world-writable folder, so this shorter form fills in
  // the parts they have in common.
  const auto link_refused = [&](const std::string& out,
                                const std::string& link) {
    return refused(out, link, "a symlink", "world-writable",
                   "fs.protected_symlinks=1");
  };
  const std::string passwd = Path("sec/passwd");
  // The first group has to be refused and the second let through. Between the two, one condition
  // at a time changes: who owns the link or file, who owns the folder, or whether the folder is
  // sticky.
  const struct {
    const char* what;
    std::vector<Node> nodes;
    std::string out;
    std::string err;      // empty when the output is written
    std::string written;  // the file that then holds it
  } cases[] = {
      {"nobody's link to a root-only file",
       {{'l', "pub/l", kNobody, passwd}},
       "pub/l",
       link_refused("pub/l", "pub/l"),
       ""},
      {"nobody's dangling link",
       {{'l', "pub/l", kNobody, Path("sec/new")}},
       "pub/l",
       link_refused("pub/l", "pub/l"),
       ""},
      {"nobody's link to a folder, as a component on the way",
       {{'l', "pub/dir-link", kNobody, Path("sec")}},
       "pub/dir-link/out",
       link_refused("pub/dir-link/out", "pub/dir-link"),
       ""},
      {"nobody's link to a folder, on the way to an existing file",
       {{'l', "pub/dir-link", kNobody, Path("sec")}},
       "pub/dir-link/passwd",
       link_refused("pub/dir-link/passwd", "pub/dir-link"),
       ""},
      {"root's link to nobody's link",
       {{'l', "pub/l", kNobody, passwd}, {'l', "pub/mine", 0, "l"}},
       "pub/mine",
       link_refused("pub/mine", "pub/l"),
       ""},
      {"nobody's file",
       {{'f', "pub/f", kNobody, ""}},
       "pub/f",
       refused("pub/f", "pub/f", "a file", "world-writable",
               "fs.protected_regular=2"),
       ""},
      {"nobody's FIFO",
       {{'p', "pub/p", kNobody, ""}},
       "pub/p",
       refused("pub/p", "pub/p", "a FIFO", "world-writable",
               "fs.protected_fifos=2"),
       ""},
      {"nobody's file in a sticky group-writable folder",
       {{'f', "team/f", kNobody, ""}},
       "team/f",
       refused("team/f", "team/f", "a file", "group-writable",
               "fs.protected_regular=2"),
       ""},
      // What the rules let through, as the kernel would.
      {"root's own link",
       {{'l', "pub/l", 0, passwd}},
       "pub/l",
       "",
       "sec/passwd"},
      {"nobody's link in nobody's own sticky folder",
       {{'l', "nobodys/l", kNobody, passwd}},
       "nobodys/l",
       "",
       "sec/passwd"},
      {"nobody's link in a world-writable folder without the sticky bit",
       {{'l', "open/l", kNobody, passwd}},
       "open/l",
       "",
       "sec/passwd"},
      {"nobody's file in nobody's own sticky folder",
       {{'f', "nobodys/f", kNobody, ""}},
       "nobodys/f",
       "",
       "nobodys/f"},
      {"root's file in a sticky world-writable folder",
       {{'f', "pub/f", 0, ""}},
       "pub/f",
       "",
       "pub/f"},
  };
  const std::string secret = "root:secret\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Collects, for each folder, the names that must be there afterwards, which are just those the
    // test itself puts there.
    std::map<std::string, std::vector<std::string>> expected_names;
    for (const auto& f : folders) {
      RemoveTree(Path(f.name));
      // Made with a narrow mode and widened at the end, because mkdir's mode goes through the
      // umask. The mode is set after the owner, so that no bit is lost by the change.
      ASSERT_EQ(::mkdir(Path(f.name).c_str(), 0700), 0);
      ASSERT_EQ(::chown(Path(f.name).c_str(), f.uid, f.gid), 0);
      ASSERT_EQ(::chmod(Path(f.name).c_str(), f.mode), 0);
      // The bare access adds an empty list for the folder. Without it, a folder that gets no
      // object would not be looked at in the final comparison.
      expected_names[f.name];
    }
    WriteFile(passwd, secret);
    ASSERT_EQ(::chmod(passwd.c_str(), 0600), 0);
    expected_names["sec"].push_back("passwd");
    // Stays -1 unless the row has a FIFO, and later tells whether there is something to check and
    // close.
    int reader = -1;
    for (const Node& node : c.nodes) {
      const std::string path = Path(node.path);
      if (node.kind == 'l') {
        ASSERT_EQ(::symlink(node.target.c_str(), path.c_str()), 0);
      } else if (node.kind == 'f') {
        WriteFile(path, "previous");
      } else {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        // A tool that did open it must not wait for a reader.
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
      }
      // Changes the owner of the link itself. chown would follow the link and give away the file
      // it points to.
      ASSERT_EQ(::lchown(path.c_str(), node.uid, node.uid), 0);
      // The first part of the path names the folder in the map and the rest is the name inside it.
      const size_t slash = node.path.find('/');
      expected_names[node.path.substr(0, slash)].push_back(
          node.path.substr(slash + 1));
    }
    const Result r = Run({"decode", "-o", c.out, "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
    // Where root's link is allowed through, the file behind it must hold the new text; in all
    // other rows its old content must be intact.
    EXPECT_EQ(ReadFile(passwd),
              c.written == "sec/passwd" ? kFrameText : secret);
    for (const Node& node : c.nodes) {
      const mode_t mode = ModeOf(Path(node.path));
      // Compares only the type bits, as the link, file or FIFO must not have been exchanged for
      // another kind of object.
      EXPECT_EQ(mode & S_IFMT, node.kind == 'l'   ? S_IFLNK
                               : node.kind == 'f' ? S_IFREG
                                                  : S_IFIFO)
          << node.path;
      if (node.kind == 'f') {
        EXPECT_EQ(ReadFile(Path(node.path)),
                  node.path == c.written ? kFrameText : "previous");
      }
    }
    if (reader >= 0) {
      char byte;
      // Zero means that no writer has the FIFO open and no data is left, -1 that nothing can be
      // read now. Only 1 would mean that something was written.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO was written";
      ::close(reader);
    }
    // Nothing created: no file a dangling link names, no temporary file.
    for (auto& [folder, names] : expected_names) {
      // Both lists are sorted before the comparison, because the folder is listed in no particular
      // order.
      std::vector<std::string> found = ListDir(Path(folder));
      std::sort(found.begin(), found.end());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(found, names) << folder;
    }
  }
  for (const auto& f : folders) RemoveTree(Path(f.name));
}

// Reading a file while writing it in place meets what was written, so such
// a run is refused before it writes anything. A file replaced through a
// temporary file is read to the end from the old one, and stays allowed.
TEST_F(ToolTest, AnOutputThatIsTheInputIsRefusedWhereItWouldBeWrittenInPlace) {
  const bool root = ::geteuid() == 0;
  std::string why_not_nobody;
  // The copy is made only as root. The reason for a failure is kept for the message about skipped
  // rows, since some rows can run without another user.
  const bool nobody_runs = root && UseCopyReachableBy(kNobody, &why_not_nobody);
  if (nobody_runs) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  }
  std::string stream, lines;
  // Makes 1.3 million bytes of input, so that a tool working in pieces would still be reading when
  // its first output is written.
  for (int i = 0; i < 100000; ++i) {
    stream += kFrameRecord;
    lines += kFrameLine;
  }
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
  // Both ends held here, so that no open of the tool waits.
  const int fifo = ::open(Path("fifo").c_str(), O_RDWR | O_NONBLOCK);
  // The descriptor does not block and stays open for all rows; it is also used after each run to
  // see whether anything was written.
  ASSERT_GE(fifo, 0);
  if (root) {
    ASSERT_EQ(::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout").c_str()), 0);
  // The flags say how each row is set up: which user runs the tool, whether root is needed, and
  // whether the file is tied to standard input or standard output. The last row names the same
  // file twice as well, but the user may replace it, so it must succeed.
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool as_nobody;        // on a group-writable file of another user
    bool needs_root;       // for mknod
    bool stdin_the_file;   // standard input is `file`
    bool stdout_the_file;  // standard output is `file`, opened to append
    std::string err;       // empty: the run succeeds
  } cases[] = {
      {"another user's file, written in place",
       {"decode", "--delimited", "frame", "file", "-o", "file"},
       true,
       true,
       false,
       false,
       "orvex-meta: file is also the input\n"},
      {"the same file read from standard input",
       {"decode", "--delimited", "frame", "-o", "file"},
       true,
       true,
       true,
       false,
       "orvex-meta: file is also the input\n"},
      {"a FIFO",
       {"decode", "--delimited", "frame", "fifo", "-o", "fifo"},
       false,
       false,
       false,
       false,
       "orvex-meta: fifo is also the input\n"},
      {"a device",
       {"decode", "--delimited", "frame", "null", "-o", "null"},
       false,
       true,
       false,
       false,
       "orvex-meta: null is also the input\n"},
      {"standard output, which is the input",
       {"decode", "--delimited", "frame", "file", "-o", "stdout"},
       false,
       false,
       false,
       true,
       "orvex-meta: stdout is also the input\n"},
      {"the user's own file, replaced",
       {"decode", "--delimited", "frame", "file", "-o", "file"},
       false,
       false,
       false,
       false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows are skipped one at a time, so an ordinary user still runs those that need no other
    // owner and no device.
    if ((c.needs_root && !root) || (c.as_nobody && !nobody_runs)) {
      std::cout << "skipped: " << c.what << ": "
                << (root ? why_not_nobody : "needs root") << "\n";
      continue;
    }
    const std::string file = Path("file");
    ::unlink(file.c_str());
    WriteFile(file, stream);
    RunOptions options;
    if (c.as_nobody) {
      // Owned by 1234 and writable for nobody's group, so nobody can write the file but cannot
      // make a replacement with the same owner. That forces the tool to write in place.
      ASSERT_EQ(::chown(file.c_str(), 1234, kNobody), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
      options.user = kNobody;
    }
    // A tool that read on from what it wrote would never end.
    options.timeout_seconds = 120;
    const FileState before = StateOf(file);
    int out = -1;
    if (c.stdout_the_file) {
      // Opened by the test and passed on as standard output. The link named stdout then leads back
      // to the very file that the tool reads.
      out = ::open(file.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(out, 0);
      options.stdout_fd = out;
    }
    // The same file is reached without its name appearing as an input operand, so the tool cannot
    // find out by comparing paths.
    if (c.stdin_the_file) options.stdin_path = file;
    const Result r = Run(c.args, "", options);
    if (out >= 0) ::close(out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    const FileState after = StateOf(file);
    // Compares two truth values and not the texts, so a failure does not print megabytes. It also
    // says that a refused run must not have produced the converted lines.
    EXPECT_EQ(after.content == lines, c.err.empty());
    if (!c.err.empty()) {
      EXPECT_TRUE(after.content == stream) << "the input was changed";
      // An unchanged inode excludes that the file was replaced by a copy with the same content.
      EXPECT_EQ(after.inode, before.inode);
    }
    char byte;
    EXPECT_LE(::read(fifo, &byte, 1), 0) << "the FIFO was written";
  }
  ::close(fifo);
}

// A write removes a file's capabilities, and keeps set-id bits only for a
// writer with CAP_FSETID (root here; nobody's case is in the table above):
// a replaced file ends as one that `>` wrote in place, which the test
// writes beside it.
TEST_F(ToolTest, AsRootAReplacedFileKeepsOfCapabilitiesWhatAWriteWouldKeep) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set file capabilities";
  vfs_cap_data capabilities = {};
  // The second revision of the attribute's layout, whose size is passed to setxattr below, with
  // the flag that makes the capabilities effective at once.
  capabilities.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  capabilities.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
  for (const char* name : {"out", "reference"}) {
    WriteFile(Path(name), "previous");
    // Both files start with equal content, mode and attributes, so any difference at the end comes
    // from how they were written.
    ASSERT_EQ(::chmod(Path(name).c_str(), 06755), 0);
    if (::setxattr(Path(name).c_str(), "security.capability", &capabilities,
                   XATTR_CAPS_SZ_2, 0) != 0 ||
        ::setxattr(Path(name).c_str(), "user.orvex.note", "kept", 4, 0) != 0) {
      ASSERT_EQ(errno, ENOTSUP) << strerror(errno);
      GTEST_SKIP() << "the file system here has no capabilities or user "
                      "attributes";
    }
  }
  // Makes sure that the capability is there before the run; its absence afterwards would otherwise
  // prove nothing.
  ASSERT_EQ(AttributesOf(Path("out")).count("security.capability"), 1u);
  // Opened with truncation and written through the descriptor, as a shell's redirection does. What
  // the kernel then does to the file is the expected result.
  const int reference = ::open(Path("reference").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(reference, 0);
  ASSERT_EQ(::write(reference, kFrameText, std::strlen(kFrameText)),
            static_cast<ssize_t>(std::strlen(kFrameText)));
  ::close(reference);
  const Result r = Run({"decode", "-o", "out", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out")), kFrameText);
  const auto attributes = AttributesOf(Path("out"));
  // Compared with the other file rather than with a fixed list, so the test follows the rules of
  // the kernel it runs on. The two counts below state what is expected in plain terms.
  EXPECT_EQ(attributes, AttributesOf(Path("reference")));
  EXPECT_EQ(attributes.count("security.capability"), 0u);
  EXPECT_EQ(attributes.count("user.orvex.note"), 1u);
  EXPECT_EQ(ModeOf(Path("out")), ModeOf(Path("reference")));
}

// A folder's default ACL, not the umask, decides a new file's mode and
// ACL: the tool's new file is what `>` would have made.
TEST_F(ToolTest, ANewFileInAFolderWithADefaultAclIsWhatARedirectionMakes) {
  const std::string folder = Path("d");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Others get nothing and one named user gets full rights, which no umask could express, so the
  // origin of the new file's permissions can be seen.
  const std::string acl = AclAttribute({{ACL_USER_OBJ, 7, kNoId},
                                        {ACL_USER, 7, 4321},
                                        {ACL_GROUP_OBJ, 5, kNoId},
                                        {ACL_MASK, 7, kNoId},
                                        {ACL_OTHER, 0, kNoId}});
  if (::setxattr(folder.c_str(), kDefaultAcl, acl.data(), acl.size(), 0) != 0) {
    ASSERT_EQ(errno, ENOTSUP) << strerror(errno);
    GTEST_SKIP() << "the file system here has no ACLs";
  }
  // This mask alone would give a new file mode 0600. It applies to the reference file and the tool
  // alike.
  const mode_t old_mask = ::umask(077);
  const int reference = ::open((folder + "/reference").c_str(),
                               O_WRONLY | O_CREAT | O_EXCL, 0666);
  const Result r = Run({"decode", "-o", "d/new", "frame"}, kFrameBytes);
  ::umask(old_mask);
  // Checked only after the mask has been put back, because a failed assertion leaves the test and
  // would keep the narrow mask for what follows.
  ASSERT_GE(reference, 0);
  ::close(reference);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(folder + "/new"), kFrameText);
  // The file is asked for with 0666: the owner's and the mask's rwx are reduced to rw, and others
  // have nothing in the folder's ACL, which makes 0660.
  EXPECT_EQ(ModeOf(folder + "/new") & 07777, 0660u);
  EXPECT_EQ(ModeOf(folder + "/new"), ModeOf(folder + "/reference"));
  EXPECT_EQ(AttributesOf(folder + "/new"), AttributesOf(folder + "/reference"));
}

// SIGHUP, SIGINT and SIGTERM while a file is being replaced: the temporary
// file goes, the target stays as it was, and the tool ends by the signal.
// The input comes through a FIFO that the test holds open, in a pipe made
// small: once a write larger than the pipe returns, the tool has read most
// of it, so it is mid-stream with its temporary file written to.
TEST_F(ToolTest, ASignalMidWriteRemovesTheTemporaryFileAndEndsTheToolByIt) {
  ASSERT_EQ(::mkfifo(Path("in").c_str(), 0600), 0);
  std::string stream;
  // Makes 130,000 bytes, many times what the small pipe can hold.
  for (int i = 0; i < 10000; ++i) stream += kFrameRecord;
  const struct {
    int signal;
    bool ignored;  // at start, as nohup or a background job leaves it
  } cases[] = {
      {SIGHUP, false}, {SIGINT, false}, {SIGTERM, false},
      {SIGHUP, true},  {SIGINT, true},  {SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << strsignal(c.signal) << (c.ignored ? " ignored" : ""));
    WriteFile(Path("out"), "previous");
    // Read and write, so that neither this open nor the tool's waits.
    const int feed =
        ::open(Path("in").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Close-on-exec matters here: if the tool inherited this descriptor it would hold a write end
    // of its own input, and the input would never end, even after the test has closed its side.
    ASSERT_GE(feed, 0);
    // Shrinks the pipe to one page, so at most that much can be waiting unread when the last write
    // has gone through.
    ASSERT_GE(::fcntl(feed, F_SETPIPE_SZ, 4096), 0) << strerror(errno);
    RunOptions options;
    if (c.ignored) options.ignore_signal = c.signal;
    // Start and not Run, because the test has to feed the tool and send it a signal before it
    // waits for its end.
    const Running run = Start(
        ToolCommand({"decode", "--delimited", "-o", "out", "frame", "in"}), "",
        options);
    size_t sent = 0;
    while (sent < stream.size()) {
      pollfd p = {feed, POLLOUT, 0};
      if (::poll(&p, 1, 60000) != 1) break;  // the tool stopped reading
      // The descriptor does not block, so a write takes what fits and the loop asks poll again for
      // the rest. A failed write is simply tried again.
      const ssize_t n =
          ::write(feed, stream.data() + sent, stream.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
    }
    EXPECT_EQ(sent, stream.size()) << "the tool stopped reading";
    const std::vector<std::string> temporary =
        Leftovers({"in", "out", ".stdin", ".stdout", ".stderr"});
    // Exactly one further file may be in the folder at this moment, the one that collects the
    // output. The assertion also guards the access to the first element below.
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_THAT(temporary[0], StartsWith(".out."));
    // The temporary file already holds output, so the signal arrives after writing has begun and
    // not before.
    EXPECT_GT(StateOf(Path(temporary[0])).content.size(), 0u);
    ::kill(run.pid, c.signal);
    // An ignored signal changes nothing: the end of the input completes it.
    ::close(feed);
    // When the signal is ignored, closing the input just before is what lets the tool finish;
    // otherwise the signal has ended it already.
    const Result r = Wait(run);
    if (c.ignored) {
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0) << r.err;
      // Compares the size with the number of records times the length of a line, 10,000 times 61
      // bytes, so no record was lost to the interruption.
      EXPECT_EQ(ReadFile(Path("out")).size(),
                stream.size() / kFrameRecord.size() * std::strlen(kFrameLine));
    } else {
      EXPECT_EQ(r.signal, c.signal);
      EXPECT_THAT(r.err, IsEmpty());
      EXPECT_EQ(ReadFile(Path("out")), "previous");
    }
    // In both outcomes the temporary file is gone, either renamed to the target or removed.
    EXPECT_THAT(Leftovers({"in", "out"}), IsEmpty());
  }
}

TEST_F(ToolTest, UnwritableOutputFolderFailsWithoutOutput) {
  // The parent folder does not exist, so the failure happens when the temporary file is made,
  // which the message has to name together with the path given.
  const Result r = Run({"encode", "-o", "missing/out", "frame"}, kFrameText);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: cannot create a temporary file next to missing/out: "
            "No such file or directory\n");
}

// `ulimit -f 1`: the write fails half-way with EFBIG, whether or not the
// caller ignores SIGXFSZ.
TEST_F(ToolTest, AWriteThatFailsHalfWayLeavesTheFileAndNoTemporaryFile) {
  std::string stream;
  // The text is 100 lines of 61 bytes, or 6,100 bytes, so the limit of 1,024 is reached after part
  // of it has been written.
  for (int i = 0; i < 100; ++i) stream += kFrameRecord;
  for (const bool ignore : {true, false}) {
    SCOPED_TRACE(ignore ? "SIGXFSZ ignored" : "SIGXFSZ by default");
    WriteFile(Path("out"), "previous");
    RunOptions options;
    options.file_size_limit = 1024;
    options.ignore_sigxfsz = ignore;
    const Result r =
        Run({"decode", "--delimited", "-o", "out", "frame"}, stream, options);
    // The default action of SIGXFSZ ends a process, so 0 in the second pass shows that the tool
    // does not leave the signal at its default.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvex-meta: cannot write out: File too large\n");
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out"}), IsEmpty());
  }
}

TEST_F(ToolTest, AClosedPipeOnStandardOutputEndsTheToolQuietly) {
  std::string stream;
  for (int i = 0; i < 10000; ++i) stream += kFrameRecord;
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "SIGPIPE ignored" : "SIGPIPE by default");
    int fds[2];
    // The read end is closed before the tool starts, so there is never a reader and the first
    // write that reaches the pipe fails.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    RunOptions options;
    options.stdout_fd = fds[1];
    options.ignore_sigpipe = ignore;
    const Result r = Run({"decode", "--delimited", "frame"}, stream, options);
    ::close(fds[1]);
    if (ignore) {
      // Both ways the tool prints nothing: a reader that has had enough is not worth a message,
      // but the status still tells that the output is incomplete.
      EXPECT_EQ(r.status, 1);
    } else {
      EXPECT_EQ(r.signal, SIGPIPE);
    }
    EXPECT_THAT(r.err, IsEmpty());
  }
}

// ---------------------------------------------------------------------------
// Record types loaded at run time

// The repository's example of a component's own record, and protoc's view
// of it: protoc makes the records and descriptor sets the tool must read.
class LoadedSchemaTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    own_ = ORVEX_OWN_SCHEMA_DIR;
    // The words that each protoc command begins with: the compiler, then the folders where it
    // looks for the example's schema and for the library's own.
    protoc_ = {ORVEX_PROTOC, "-I" + own_, std::string("-I") + ORVEX_SDK_PROTOS};
  }

  Result Protoc(std::vector<std::string> args, const std::string& input = "") {
    // Puts the fixed words in front and runs protoc in the scratch folder, so output names given
    // as relative paths end up there.
    std::vector<std::string> argv = protoc_;
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, input);
  }

  std::string own_;
  std::vector<std::string> protoc_;
};

// Contains a comma and escaped quotes and is written just as protoc prints it, so it can serve as
// input and as expected output.
const char kEventText[] =
    "sequence: 7\nsource: \"cam, \\\"left\\\"\"\nframe {\n  zoomRect {\n"
    "    width: 3840\n  }\n  isoSpeed: 100\n}\n";

TEST_F(LoadedSchemaTest, ProtocsEventDecodesAndEncodesBackUnderEveryLoading) {
  // The bytes come from protoc and not from the tool, so a fault that encode and decode shared
  // could not hide.
  const Result made =
      Protoc({"--encode=component.Event", "event.proto"}, kEventText);
  ASSERT_EQ(made.status, 0) << made.err;
  const Result decoded =
      Protoc({"--decode=component.Event", "event.proto"}, made.out);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  ASSERT_EQ(decoded.out, kEventText);
  ASSERT_EQ(Protoc({"--descriptor_set_out=event.pb", "event.proto"}).status, 0);
  // The second set also holds the files that the schema imports, while the first leaves it to the
  // tool to know the library's types.
  ASSERT_EQ(Protoc({"--include_imports", "--descriptor_set_out=event-all.pb",
                    "event.proto"})
                .status,
            0);
  std::string changed = made.out;
  // The next line changes the last byte to get a record that differs in one value. The assertion
  // makes sure that this byte really is that value.
  ASSERT_EQ(changed.back(), 100);  // isoSpeed, the last byte
  changed.back() = 101;
  WriteFile(Path("event.bin"), made.out);
  WriteFile(Path("changed.bin"), changed);
  const std::string two = Delimited({made.out, changed});

  // Each entry is another way to name the same schema. The one with the equals sign maps the
  // folder to the prefix own, so the file is found under a name that does not exist on disk.
  const std::vector<std::vector<std::string>> loadings = {
      {"--proto", own_ + "/event.proto", "-I", own_},
      {"--proto", "event.proto", "--proto_path=" + own_},
      {"--proto", "event.proto", "-I" + own_},
      {"--proto", "own/event.proto", "--proto-path", "own=" + own_},
      {"--descriptor-set", "event.pb"},
      {"--descriptor-set", "event-all.pb"},
  };
  for (const std::vector<std::string>& loading : loadings) {
    SCOPED_TRACE(::testing::PrintToString(loading));
    // Inserts the loading options after the command word, so the same checks can be written once
    // for all of them.
    auto run = [&](std::vector<std::string> args, const std::string& input) {
      args.insert(args.begin() + 1, loading.begin(), loading.end());
      return Run(args, input);
    };
    const Result text = run({"decode", "component.Event"}, made.out);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, kEventText);
    EXPECT_THAT(text.err, IsEmpty());
    const Result binary = run({"encode", "component.Event"}, kEventText);
    EXPECT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(binary.out, made.out);

    const Result json = run({"decode", "--json", "component.Event"}, made.out);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr("\"isoSpeed\": 100"));
    // Feeds the tool's own JSON back, so the check needs no fixed JSON text and still ends at
    // protoc's bytes.
    EXPECT_EQ(run({"encode", "--json", "component.Event"}, json.out).out,
              made.out);

    const Result stream =
        run({"decode", "--delimited", "component.Event"}, two);
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out,
              "sequence: 7 source: \"cam, \\\"left\\\"\" frame { zoomRect { "
              "width: 3840 } isoSpeed: 100 }\n"
              "sequence: 7 source: \"cam, \\\"left\\\"\" frame { zoomRect { "
              "width: 3840 } isoSpeed: 101 }\n");
    EXPECT_EQ(run({"encode", "--delimited", "component.Event"}, stream.out).out,
              two);

    const Result diff =
        run({"diff", "component.Event", "event.bin", "changed.bin"}, "");
    EXPECT_EQ(diff.status, 1) << diff.err;
    EXPECT_EQ(diff.out, "modified: frame.isoSpeed: 100 -> 101\n");

    const Result stats = run({"stats", "--delimited", "component.Event"}, two);
    // The two records hold 100 and 101, which gives the mean 100.5 and two distinct values; the
    // path shows that nested messages are opened up.
    EXPECT_THAT(stats.out,
                HasSubstr("\nframe.isoSpeed: set 2, min 100, max 101, mean "
                          "100.5, distinct 2\n"));
    EXPECT_THAT(run({"decode", "component.Evnt"}, "").err,
                HasSubstr("\norvex-meta: did you mean 'component.Event'?\n"));
    const Result types = run({"types"}, "");
    EXPECT_THAT(types.out, HasSubstr("\ncomponent.Event (loaded, file "));
    EXPECT_THAT(types.out,
                HasSubstr("   3  frame          camera.MetaFrame\n"));
  }
}

// The parser and the pool are protoc's own, so each error is protoc's line.
TEST_F(LoadedSchemaTest, ABrokenProtoGetsProtocsErrorLinesAndTheTroubleStatus) {
  const struct {
    const char* what;
    const char* proto;
    // Null when one file is enough. It has a default, so most rows can leave it out.
    const char* other = nullptr;  // b.proto, when the case needs one
  } cases[] = {
      {"a syntax error",
       "syntax = \"proto3\";\npackage t;\nmessage A {\n  int32 x = ;\n}\n"},
      {"an unknown type and a number used twice",
       "syntax = \"proto3\";\npackage t;\nmessage A {\n  Missing m = 1;\n"
       "  int32 n = 1;\n}\n"},
      {"an import that is not there, and what follows from it",
       "syntax = \"proto3\";\npackage t;\nimport \"nowhere.proto\";\n"
       "message A { Missing m = 1; }\n"},
      {"a file that imports itself",
       "syntax = \"proto3\";\npackage t;\nimport \"a.proto\";\n"},
      {"two files that import each other",
       "syntax = \"proto3\";\npackage t;\nimport \"b.proto\";\n",
       "syntax = \"proto3\";\nimport \"a.proto\";\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("a.proto"), c.proto);
    if (c.other != nullptr) WriteFile(Path("b.proto"), c.other);
    const Result protoc = Exec(
        {ORVEX_PROTOC, "-I.", "--descriptor_set_out=/dev/null", "a.proto"}, "");
    ASSERT_EQ(protoc.status, 1);
    // A failure for some other reason, such as a wrong option for protoc, would not name the file
    // and must not become the expected text.
    ASSERT_THAT(protoc.err, HasSubstr("a.proto:"));
    const Result decode = Run({"decode", "--proto", "a.proto", "t.A"}, "");
    EXPECT_EQ(decode.status, 1);
    // The whole error output is compared, so the number of lines, their order and their positions
    // agree with protoc's.
    EXPECT_EQ(decode.err, protoc.err);
    EXPECT_THAT(decode.out, IsEmpty());
    WriteFile(Path("x"), "");
    const Result diff =
        Run({"diff", "--proto", "a.proto", "t.A", "x", "x"}, "");
    // A broken schema is trouble for diff and gives 2, where decode gives 1; the empty files
    // themselves are equal and would give 0.
    EXPECT_EQ(diff.status, 2);
    EXPECT_EQ(diff.err, protoc.err);
  }
}

TEST_F(LoadedSchemaTest, AFileThatRedefinesALibraryTypeIsRefusedByName) {
  WriteFile(Path("copy.proto"),
            "syntax = \"proto3\";\npackage camera;\n"
            "message Other {}\nmessage MetaFrame { int32 isoSpeed = 8; }\n");
  const Result r = Run({"decode", "--proto", "copy.proto", "frame"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "copy.proto:4:9: \"camera.MetaFrame\" is already defined by the "
            "library (in meta_frame.proto); a loaded file cannot define it "
            "again\n");
  // Through a descriptor set, where there is no position.
  ASSERT_EQ(
      Exec({ORVEX_PROTOC, "-I.", "--descriptor_set_out=copy.pb", "copy.proto"},
           "")
          .status,
      0);
  const Result set = Run({"types", "--descriptor-set", "copy.pb"}, "");
  EXPECT_EQ(set.status, 1);
  // The same conflict is found in compiled form. Only the start is compared, which has no line or
  // column after the file name.
  EXPECT_THAT(set.err, StartsWith("copy.proto: \"camera.MetaFrame\" is "
                                  "already defined by the library"));
  WriteFile(Path("junk.pb"), "\xff\xff");
  const Result junk = Run({"types", "--descriptor-set", "junk.pb"}, "");
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.err,
            "orvex-meta: junk.pb: not a descriptor set (a FileDescriptorSet, "
            "as protoc --descriptor_set_out writes it, naming each of its "
            "files)\n");
}

// Schemas made to exhaust the stack: each is refused in one line of the
// tool's own before the runtime's parser or builder recurses into it, in
// bounded memory and time. Up to the bounds the runtime's own line says
// what is wrong, as protoc's does.

// A .proto of `depth` messages, each inside the one before.
std::string NestedMessages(int depth) {
  // Two lines come first, so message number k opens on line k + 2 with its brace in column 11. The
  // 1,025th is therefore at 1027:11, the place the tests expect for a limit of 1,024.
  std::string proto = "syntax = \"proto3\";\npackage t;\n";
  for (int i = 0; i < depth; ++i) proto += "message M {\n";
  for (int i = 0; i < depth; ++i) proto += "}\n";
  return proto;
}

// A .proto whose file option holds a message with `nested` levels of
// messages inside it.
std::string NestedOptionValue(int nested) {
  // Each round puts one more pair of braces around the value, so the value ends up with one brace
  // more than nested says. It starts in column 17, and each level moves the next brace four
  // columns on: the 1,025th is at 17 plus 4 times 1,024, or 4113.
  std::string value = "{ x: 1 }";
  for (int i = 0; i < nested; ++i) value = "{ r " + value + " }";
  return "syntax = \"proto2\";\npackage t;\n"
         "import \"google/protobuf/descriptor.proto\";\n"
         "message R { optional R r = 1; optional int32 x = 2; }\n"
         "extend google.protobuf.FileOptions { optional R deep = 50000; }\n"
         "option (deep) = " +
         value + ";\n";
}

// A descriptor set of `files` files, f0.proto importing f1.proto and so
// on; protoc's order puts each file after what it imports.
std::string ImportChainSet(int files, bool protocs_order) {
  pb::FileDescriptorSet set;
  for (int i = 0; i < files; ++i) {
    // In one order the importer comes first, in the other the file without imports does. The names
    // are the same in both, so only the order of the entries differs.
    const int n = protocs_order ? files - 1 - i : i;
    pb::FileDescriptorProto* file = set.add_file();
    file->set_name("f" + std::to_string(n) + ".proto");
    // The last file of the chain imports nothing, so the chain ends and is not a cycle.
    if (n + 1 < files) {
      file->add_dependency("f" + std::to_string(n + 1) + ".proto");
    }
  }
  return set.SerializeAsString();
}

// A descriptor set of one file whose message types nest `depth` deep.
std::string NestedMessagesSet(int depth) {
  pb::FileDescriptorSet set;
  pb::FileDescriptorProto* file = set.add_file();
  file->set_name("n.proto");
  pb::DescriptorProto* type = file->add_message_type();
  // Starts at 1 because the outermost type exists already. Each round names the current type and
  // steps into a new one, and the innermost is named after the loop. The set owns all of them, so
  // the pointer stays valid.
  for (int i = 1; i < depth; ++i) {
    type->set_name("M");
    type = type->add_nested_type();
  }
  type->set_name("M");
  return set.SerializeAsString();
}

// Huge schemas run with a bounded address space (sanitizers and the
// emulator reserve more than that for themselves) and CPU time.
RunOptions HostileSchemaRun() {
  // A separate set of limits from Bounded, fixed at two GiB of address space and the same
  // processor time, for schemas instead of records.
  RunOptions options;
  if (!kSanitized && std::string(ORVEX_TOOL_EMULATOR).empty()) {
    options.address_space_limit = rlim_t{2} << 30;
  }
  options.cpu_seconds_limit = 120;
  return options;
}

TEST_F(LoadedSchemaTest, SchemasPastTheDepthBoundsFailInOneLineOfTheToolsOwn) {
  const std::string nest_past = "declarations nest deeper than 1024 levels";
  const struct {
    const char* what;
    // The name also decides how the file is loaded: the .pb name as a descriptor set, the other as
    // a .proto source.
    std::string file;  // written to deep.proto or deep.pb
    std::string content;
    int status;
    // An empty text means status 0 and nothing on standard error, so the rows at the limit show
    // that the bound is not off by one.
    std::string err;  // exactly, or empty when the run must succeed
  } cases[] = {
      {"100,000 nested messages", "deep.proto", NestedMessages(100000), 1,
       "orvex-meta: deep.proto:1027:11: " + nest_past + "\n"},
      {"1,025 nested messages", "deep.proto", NestedMessages(1025), 1,
       "orvex-meta: deep.proto:1027:11: " + nest_past + "\n"},
      {"10,000 messages nested in an option's value", "deep.proto",
       NestedOptionValue(10000), 1,
       "orvex-meta: deep.proto:6:4113: " + nest_past + "\n"},
      {"101 messages nested in an option's value", "deep.proto",
       NestedOptionValue(101), 1,
       "orvex-meta: deep.proto:6:17: an option's value nests messages deeper "
       "than 100 levels, the limit of a record's text form\n"},
      {"100 messages nested in an option's value", "deep.proto",
       NestedOptionValue(100), 0, ""},
      {"100,000 files importing the next, importers first", "deep.pb",
       ImportChainSet(100000, false), 1,
       "orvex-meta: deep.pb: imports chain deeper than 1024 files, from "
       "f0.proto to f1024.proto\n"},
      {"100,000 files importing the next, in protoc's order", "deep.pb",
       ImportChainSet(100000, true), 1,
       "orvex-meta: deep.pb: imports chain deeper than 1024 files, from "
       "f98975.proto to f99999.proto\n"},
      {"1,024 files importing the next", "deep.pb", ImportChainSet(1024, false),
       0, ""},
      // The set, its file and each message type are a level of the binary
      // parse, which stops at 100.
      {"a set of message types nested 1,000 deep", "deep.pb",
       NestedMessagesSet(1000), 1,
       "orvex-meta: deep.pb: not a descriptor set (a FileDescriptorSet, as "
       "protoc --descriptor_set_out writes it, naming each of its files)\n"},
      {"a set of message types nested 99 deep", "deep.pb",
       NestedMessagesSet(99), 1,
       "n.proto: Reached maximum recursion limit for nested messages.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path(c.file), c.content);
    const std::string option =
        c.file == "deep.pb" ? "--descriptor-set" : "--proto";
    // The types command is enough, because it loads the schema completely without needing a
    // record.
    const Result r = Run({"types", option, c.file}, "", HostileSchemaRun());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }

  // A chain of .proto files, found one by one through their imports.
  const int files = 1025;
  for (int i = 0; i < files; ++i) {
    WriteFile(Path("f" + std::to_string(i) + ".proto"),
              i + 1 < files
                  ? "import \"f" + std::to_string(i + 1) + ".proto\";\n"
                  : "");
  }
  const Result chain =
      Run({"types", "--proto", "f0.proto"}, "", HostileSchemaRun());
  EXPECT_EQ(chain.status, 1);
  EXPECT_EQ(chain.err,
            "orvex-meta: f0.proto: imports chain deeper than 1024 files, from "
            "f0.proto to f1024.proto\n");
  const Result shorter =
      Run({"types", "--proto", "f1.proto"}, "", HostileSchemaRun());
  EXPECT_EQ(shorter.status, 0) << shorter.err;

  // Within the bound, the runtime refuses messages nested deeper than 32
  // with its own line, the one protoc gives.
  WriteFile(Path("deep.proto"), NestedMessages(1000));
  const Result protoc = Exec(
      {ORVEX_PROTOC, "-I.", "--descriptor_set_out=/dev/null", "deep.proto"},
      "");
  ASSERT_EQ(protoc.status, 1);
  const Result runtime =
      Run({"decode", "--proto", "deep.proto", "t.M"}, "", HostileSchemaRun());
  EXPECT_EQ(runtime.status, 1);
  // Compared with protoc's output first and then with the literal text, so a change in the
  // runtime's wording can be told from a change in the tool.
  EXPECT_EQ(runtime.err, protoc.err);
  EXPECT_EQ(runtime.err,
            "deep.proto: Reached maximum recursion limit for nested "
            "messages.\n");
}

TEST_F(LoadedSchemaTest, WhatIsNotADescriptorSetIsRefusedByNameAndBounded) {
  // An empty file parses as a set without files, which is no use as a schema and must be refused
  // like a damaged one.
  WriteFile(Path("empty.pb"), "");
  WriteFile(Path("frame.pb"), kFrameBytes);  // parses: one file, no name
  const std::string big = Path("big.pb");    // sparse: 2.2 GB and no data
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Larger than 2147483647 bytes, so its size has to be enough to refuse it; reading it would also
  // break the limit on address space.
  ASSERT_EQ(::ftruncate(fd, 2200000000), 0);
  ::close(fd);
  const std::string not_a_set =
      ": not a descriptor set (a FileDescriptorSet, as protoc "
      "--descriptor_set_out writes it, naming each of its files)";
  // Includes a device without an end, a missing file and a folder, so that failures to open, to
  // read and to understand the file are each reported with its path.
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {"empty.pb", "empty.pb" + not_a_set},
      {"frame.pb", "frame.pb" + not_a_set},
      {"/dev/zero",
       "/dev/zero: a descriptor set longer than 67108864 bytes (64 MiB), the "
       "limit for input of unknown size (a pipe, a device); reading stopped "
       "there (a regular file may hold up to 2147483647 bytes)"},
      {big, big + ": 2200000000 bytes, longer than a descriptor set may be "
                  "(2147483647 bytes)"},
      {"missing.pb", "missing.pb: No such file or directory"},
      {".", ".: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r =
        Run({"types", "--descriptor-set", c.path}, "", HostileSchemaRun());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvex-meta: " + c.err + "\n");
    EXPECT_THAT(r.out, IsEmpty());
  }
}

// A descriptor set's names may hold any byte; each line stays one line,
// with nothing raw for a terminal.
TEST_F(LoadedSchemaTest, NamesFromADescriptorSetAreEscapedInItsLines) {
  pb::FileDescriptorSet set;
  pb::FileDescriptorProto* file = set.add_file();
  // An escape sequence in the file's own name, and a line break, a tab and DEL in the name it
  // imports. The import does not exist, so the runtime's error lines have to quote both names.
  file->set_name("a\x1b[2J.proto");
  file->add_dependency("x\ny\t\x7f.proto");
  WriteFile(Path("names.pb"), set.SerializeAsString());
  const Result r = Run({"types", "--descriptor-set", "names.pb"}, "");
  EXPECT_EQ(r.status, 1);
  // The error is two lines, no more: the line break inside the name must appear as a backslash and
  // a letter.
  EXPECT_EQ(r.err,
            "x\\ny\\t\\177.proto: File not found.\n"
            "a\\033[2J.proto: Import \"x\\ny\\t\\177.proto\" was not found or "
            "had errors.\n");
}

// A record of a library type is always the library's: a file of one of its
// names is taken only as a copy of it, wherever it was found.
TEST_F(LoadedSchemaTest, AFileNamedLikeALibraryFileIsTakenOnlyAsItsCopy) {
  // Loads copies of all three library files at once, which must have no effect at all on decoding.
  const Result copies = Run(
      {"decode", "-I", ORVEX_SDK_PROTOS, "--proto", "zoom_rect.proto",
       "--proto", "meta_frame.proto", "--proto", "meta_session.proto", "frame"},
      kFrameBytes);
  EXPECT_EQ(copies.status, 0) << copies.err;
  EXPECT_THAT(copies.err, IsEmpty());
  EXPECT_EQ(copies.out, kFrameText);

  // The changed copies are made from the installed file, so they differ from the library in just
  // the one place that the row intends.
  const std::string library =
      ReadFile(std::string(ORVEX_SDK_PROTOS) + "/zoom_rect.proto");
  ASSERT_THAT(library, HasSubstr("  int32 left = 1;\n"));
  // Replaces the first occurrence only and leaves the original text alone. The text to replace
  // must occur in the file, as replace throws for the position npos.
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = library;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string refused =
      "; a file of that name is always the library's own, so this one cannot "
      "be loaded\n";
  const struct {
    const char* what;
    std::string content;
    // The part of the message that names the first difference. Rows that change only comments or
    // state a default are empty here, because the compiled schema is the same.
    std::string difference;  // empty: the same file
  } cases[] = {
      {"a field of another type", changed("int32 left", "string left"),
       "\"camera.ZoomRectT.left\""},
      {"one more field", changed("}", "  int32 depth = 5;\n}"),
       "\"camera.ZoomRectT.depth\", which the library's does not have"},
      {"one field less", changed("  int32 height = 4;\n", ""),
       "\"camera.ZoomRectT.height\", which the copy does not have"},
      {"another message", changed("ZoomRectT", "ZoomRect"),
       "\"camera.ZoomRect\", which the library's does not have"},
      {"another file option", changed("SPEED", "CODE_SIZE"),
       "its package, syntax, imports or file options"},
      {"a json_name of its own",
       changed("left = 1",
               "left = 1 [json_name = "
               "\"l\"]"),
       "\"camera.ZoomRectT.left\""},
      {"the default json_name, and comments",
       changed("left = 1;", "left = 1 [json_name = \"left\"];  // x"), ""},
  };
  ::mkdir(Path("shadow").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("shadow/zoom_rect.proto"), c.content);
    // The file is named once by its import name and once by its path, so the comparison with the
    // library cannot be passed by using the other spelling.
    for (const std::vector<std::string>& loading :
         {std::vector<std::string>{"-I", "shadow", "--proto",
                                   "zoom_rect.proto"},
          std::vector<std::string>{"-I", "shadow", "--proto",
                                   "shadow/zoom_rect.proto"}}) {
      SCOPED_TRACE(::testing::PrintToString(loading));
      std::vector<std::string> args = {"decode"};
      args.insert(args.end(), loading.begin(), loading.end());
      args.push_back("zoomrect");
      const Result r = Run(args, "");
      if (c.difference.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, IsEmpty());
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "orvex-meta: shadow/zoom_rect.proto: differs from the "
                  "library's zoom_rect.proto at " +
                      c.difference + refused);
      }
    }
    // In a descriptor set, the library's is used, and a copy that differs
    // is named.
    ASSERT_EQ(Exec({ORVEX_PROTOC, "-Ishadow", "--descriptor_set_out=copy.pb",
                    "zoom_rect.proto"},
                   "")
                  .status,
              0);
    // The same changed copy in a descriptor set is not an error: the record is decoded with the
    // library's type, so the result is the same in each row.
    const Result set =
        Run({"decode", "--descriptor-set", "copy.pb", "zoomrect"},
            Bytes({0x08, 0x01, 0x10, 0x02, 0x18, 0x03, 0x20, 0x04}));
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "left: 1\ntop: 2\nwidth: 3\nheight: 4\n");
    // Only a copy that really differs gets the warning; one that is equal is passed over without a
    // word.
    EXPECT_EQ(set.err, c.difference.empty()
                           ? ""
                           : "orvex-meta: copy.pb: warning: zoom_rect.proto "
                             "differs from the library's at " +
                                 c.difference + "; the library's is used\n");
  }

  // A copy that does not parse gets protoc's line, found through -I too.
  WriteFile(Path("shadow/meta_frame.proto"), "garbage {{{\n");
  const Result protoc =
      Exec({ORVEX_PROTOC, "-Ishadow", "--descriptor_set_out=/dev/null",
            "meta_frame.proto"},
           "");
  ASSERT_EQ(protoc.status, 1);
  const Result garbage =
      Run({"decode", "-I", "shadow", "--proto", "meta_frame.proto", "frame"},
          kFrameBytes);
  EXPECT_EQ(garbage.status, 1);
  // protoc's warning for a file without syntax comes from the runtime's
  // log, which the tool keeps back.
  EXPECT_EQ(garbage.err,
            "meta_frame.proto:1:1: Expected top-level statement (e.g. "
            "\"message\").\n");
  // protoc prints a warning in front of the error, so the tool's text has to be the end of
  // protoc's and not all of it.
  EXPECT_THAT(protoc.err, EndsWith(garbage.err));
  EXPECT_THAT(garbage.out, IsEmpty());
}

// ---------------------------------------------------------------------------
// Nothing dropped silently

TEST_F(ToolTest, JsonAndCsvWarnOnceWhenTheyLeaveUnknownFieldsOut) {
  // Adds field 15 with the value 7, which the type does not have. Unknown fields may follow the
  // known ones, so appending the bytes is enough.
  const std::string with15 = kFrameBytes + Bytes({0x78, 0x07});
  // Field 15 inside the rectangle.
  const std::string nested = Bytes({0x0a, 0x02, 0x78, 0x07});
  const std::string tail =
      " holds fields that the type does not have, which JSON cannot show, so "
      "they are left out (";
  const std::string advice =
      "'orvex-meta raw' shows them; --ignore-unknown drops them without this "
      "warning)\n";
  // The second and the fourth record have such fields, the fourth inside its rectangle. One
  // warning is expected, naming record 2 as the first and giving the total of 2.
  const std::string stream =
      Delimited({kFrameBytes, with15, kFrameBytes, nested});
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{"decode", "--json", "frame"},
       with15,
       "orvex-meta: warning: camera.MetaFrame: the record" + tail + advice},
      {{"decode", "--json", "frame"}, kFrameBytes, ""},
      {{"decode", "--json", "--ignore-unknown", "frame"}, with15, ""},
      {{"decode", "frame"}, with15, ""},  // the text form shows them
      {{"decode", "--delimited", "--json", "frame"},
       stream,
       "orvex-meta: warning: camera.MetaFrame: record 2" + tail +
           "2 records hold such fields; " + advice},
      {{"decode", "--delimited", "--csv", "frame"},
       stream,
       "orvex-meta: warning: camera.MetaFrame: record 2 holds fields that the "
       "type does not have, which CSV cannot show, so they are left out (2 "
       "records hold such fields; " +
           advice},
      {{"decode", "--delimited", "--csv", "--ignore-unknown", "frame"},
       stream,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    // Leaving fields out is a warning and no failure, so the status stays 0 in all rows.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
  // Apart from the warning, the output for a record with an unknown field is the same as without
  // it.
  EXPECT_EQ(Run({"decode", "--json", "frame"}, with15).out,
            Run({"decode", "--json", "frame"}, kFrameBytes).out);
}

TEST_F(ToolTest, TextWithAFieldByNumberCannotBeEncoded) {
  // The text form prints unknown fields by number, so such a line can come from decode itself;
  // encode must say that it cannot take it back.
  const Result r = Run({"encode", "frame"}, "isoSpeed: 100\n15: 7\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: camera.MetaFrame: invalid text form: line 2, column "
            "1: field 15 is an unknown field (a number the type does not "
            "have): the text form cannot carry unknown fields into the "
            "binary encoding; 'orvex-meta raw' shows them\n");
  EXPECT_THAT(r.out, IsEmpty());
}

// ---------------------------------------------------------------------------
// Streams at scale: stats, CSV, selection

std::string IsoFrames(int count) {
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i) {
    camera::MetaFrame frame;
    // Counts from 1, since a value of 0 would be left out of the encoding and give an empty
    // record.
    frame.set_isospeed(i);
    records.push_back(frame.SerializeAsString());
  }
  return Delimited(records);
}

TEST_F(ToolTest, SkipAndCountSelectRecordsOfStreamsAndOfSingleRecords) {
  // The bytes after the fifth record are not a record: --count stops
  // before them.
  const std::string five = IsoFrames(5) + "\xff";
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {{"decode", "--delimited", "--skip", "1", "--count", "2", "frame"},
       five,
       "isoSpeed: 2\nisoSpeed: 3\n"},
      {{"decode", "--delimited", "--count", "5", "--json", "frame"},
       five,
       "{\"isoSpeed\":1}\n{\"isoSpeed\":2}\n{\"isoSpeed\":3}\n"
       "{\"isoSpeed\":4}\n{\"isoSpeed\":5}\n"},
      {{"decode", "--delimited", "--count", "0", "frame"}, five, ""},
      {{"raw", "--delimited", "--skip", "3", "--count", "1"}, five, "8: 4\n"},
      {{"stats", "--delimited", "--skip", "1", "--count", "3", "frame"},
       five,
       ""},
      {{"decode", "--skip", "1", "frame"}, kFrameBytes, ""},
      {{"decode", "--count", "1", "--one-line", "frame"},
       kFrameBytes,
       kFrameLine},
      {{"decode", "--csv", "--skip", "1", "--fields", "isoSpeed", "frame"},
       kFrameBytes,
       "isoSpeed\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    // The summary is long, so only its first line and one field are compared. Records 2 to 4 were
    // selected, which gives the mean 3.
    if (c.args[0] == "stats") {
      EXPECT_THAT(r.out, StartsWith("records: 3\n"));
      EXPECT_THAT(r.out, HasSubstr("\nisoSpeed: set 3, min 2, max 4, mean 3, "
                                   "distinct 3\n"));
    } else {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // Past the selection the bad bytes are read and fail as usual.
  EXPECT_EQ(Run({"decode", "--delimited", "--skip", "5", "frame"}, five).status,
            1);
}

TEST_F(ToolTest, FieldsKeepsOnlyTheSelectedPathsInEveryForm) {
  // The numeric field is named first, but the output keeps the order of the schema, so the
  // rectangle comes first in each form.
  const std::string args[] = {"--fields", "isoSpeed,zoomRect.width"};
  const struct {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{}, "zoomRect {\n  width: 3\n}\nisoSpeed: 100\n"},
      {{"--json", "--compact"},
       "{\"zoomRect\":{\"width\":3},\"isoSpeed\":100}\n"},
      {{"--csv"}, "zoomRect.width,isoSpeed\r\n3,100\r\n"},
      {{"--delimited"}, "zoomRect { width: 3 } isoSpeed: 100\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"decode", args[0], args[1]};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("frame");
    SCOPED_TRACE(::testing::PrintToString(argv));
    // Only this row reads a stream and needs the input with a length in front; the first option
    // tells which row it is.
    const bool delimited = !c.options.empty() && c.options[0] == "--delimited";
    const Result r = Run(argv, delimited ? kFrameRecord : kFrameBytes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // stats summarises the selection, with the messages on the way.
  const Result stats = Run({"stats", args[0], args[1], "frame"}, kFrameBytes);
  EXPECT_EQ(stats.status, 0) << stats.err;
  // The rectangle was not selected itself, but gets a line because a selected field lies inside
  // it.
  EXPECT_EQ(stats.out,
            "records: 1\nzoomRect: set 1\n"
            "zoomRect.width: set 1, min 3, max 3, mean 3, distinct 1\n"
            "isoSpeed: set 1, min 100, max 100, mean 100, distinct 1\n");
}

// A schema with a field of every kind the CSV and stats rules tell apart.
const char kKindsProto[] =
    "syntax = \"proto3\";\npackage t;\nimport \"zoom_rect.proto\";\n"
    "enum Mode { MODE_OFF = 0; MODE_ON = 1; }\n"
    "message Kinds {\n  string name = 1;\n  bytes blob = 2;\n"
    "  repeated int32 taps = 3;\n  Mode mode = 4;\n  optional int32 gain = 5;\n"
    "  bool flag = 6;\n  double ratio = 7;\n  camera.ZoomRectT rect = 8;\n"
    "  repeated camera.ZoomRectT rects = 9;\n  map<string, int32> tags = 10;\n"
    "}\n";
// Three records: one with all kinds of fields set, a blank line for an empty one, and one with a
// line break in a string. gain is set to 0 in the first, which an optional field must tell apart
// from unset.
const char kKindsText[] =
    "name: \"a,\\\"b\\\"\" blob: \"\\001\\377\" taps: [1, 2] mode: MODE_ON "
    "gain: 0 flag: true ratio: 0.5 rect { width: 3 } rects { left: 1 } "
    "tags { key: \"k\" value: 1 }\n"
    "\n"
    "name: \"line\\nbreak\" taps: 5 gain: -3 ratio: -1.5\n";

TEST_F(ToolTest, CsvFollowsRfc4180AndTheJsonMappingForEveryKindOfField) {
  WriteFile(Path("kinds.proto"), kKindsProto);
  const Result stream =
      Run({"encode", "--delimited", "--proto", "kinds.proto", "t.Kinds"},
          kKindsText);
  ASSERT_EQ(stream.status, 0) << stream.err;
  const Result r = Run(
      {"decode", "--delimited", "--csv", "--proto", "kinds.proto", "t.Kinds"},
      stream.out);
  EXPECT_EQ(r.status, 0) << r.err;
  // The bytes 01 ff become Af8= in base64. Cells with commas, quotes or line breaks are quoted,
  // with inner quotes doubled. In the empty record gain is an empty cell because it tracks its
  // presence, while flag is false; the unset rectangle leaves its four cells empty.
  EXPECT_EQ(r.out,
            "name,blob,taps,mode,gain,flag,ratio,rect.left,rect.top,"
            "rect.width,rect.height,rects,tags\r\n"
            "\"a,\"\"b\"\"\",Af8=,\"[1,2]\",MODE_ON,0,true,0.5,0,0,3,0,"
            "\"[{\"\"left\"\":1}]\",\"{\"\"k\"\":1}\"\r\n"
            ",,[],MODE_OFF,,false,0,,,,,[],{}\r\n"
            "\"line\nbreak\",,[5],MODE_OFF,-3,false,-1.5,,,,,[],{}\r\n");
  // The frame: an unset rectangle is empty cells, proto3 zeros are 0.
  const Result frames = Run({"decode", "--delimited", "--csv", "frame"},
                            Delimited({kFrameBytes, ""}));
  EXPECT_EQ(frames.out,
            "zoomRect.left,zoomRect.top,zoomRect.width,zoomRect.height,"
            "mountPosition,imageFormat,rawWidth,rawHeight,rawStride,metaSize,"
            "isoSpeed,expoTime\r\n"
            "1,2,3,4,0,0,0,0,0,0,100,0\r\n"
            ",,,,0,0,0,0,0,0,0,0\r\n");
  // A recursive type is opened once; below that it is a cell of JSON.
  WriteFile(Path("node.proto"),
            "syntax = \"proto3\";\npackage r;\n"
            "message Node { int32 v = 1; Node next = 2; }\n");
  const Result node = Run({"encode", "--proto", "node.proto", "r.Node"},
                          "v: 1 next { v: 2 next { v: 3 } }");
  ASSERT_EQ(node.status, 0) << node.err;
  // The first level has its own column, and what lies below becomes one cell of compact JSON, so
  // the number of columns is finite although the type contains itself.
  EXPECT_EQ(
      Run({"decode", "--csv", "--proto", "node.proto", "r.Node"}, node.out).out,
      "v,next\r\n1,\"{\"\"v\"\":2,\"\"next\"\":{\"\"v\"\":3}}\"\r\n");
  // The repeated field of a well-known type with a JSON form of its own is
  // that form; a Struct key named like the field stays a key. (One key: a
  // map's order in JSON is not fixed.)
  WriteFile(Path("known.proto"),
            "syntax = \"proto3\";\npackage k;\n"
            "import \"google/protobuf/struct.proto\";\n"
            "import \"google/protobuf/field_mask.proto\";\n"
            "message K { google.protobuf.Struct st = 1; "
            "google.protobuf.ListValue lv = 2; "
            "google.protobuf.FieldMask fm = 3; }\n");
  const Result known =
      Run({"encode", "--delimited", "--proto", "known.proto", "k.K"},
          "st { fields { key: \"fields\" value { string_value: \"v\" } } } "
          "lv { values { "
          "string_value: \"a\" } values { bool_value: true } } fm { paths: "
          "\"a.b\" paths: \"c\" }\nst {} lv {} fm {}\n\n");
  ASSERT_EQ(known.status, 0) << known.err;
  const Result cells =
      Run({"decode", "--delimited", "--csv", "--proto", "known.proto", "k.K"},
          known.out);
  EXPECT_EQ(cells.status, 0) << cells.err;
  // The field mask's JSON form is a string, so its own quotes are doubled inside a quoted cell. An
  // empty mask is therefore an empty JSON string and gives six quotes, while in the last record,
  // where nothing is set, the cells are really empty.
  EXPECT_EQ(cells.out,
            "st.fields,lv.values,fm.paths\r\n"
            "\"{\"\"fields\"\":\"\"v\"\"}\",\"[\"\"a\"\",true]\","
            "\"\"\"a.b,c\"\"\"\r\n"
            "{},[],\"\"\"\"\"\"\r\n"
            ",,\r\n");
  EXPECT_THAT(cells.err, IsEmpty());
}

TEST_F(ToolTest, StatsSummariseEveryKindOfFieldInTextAndJson) {
  WriteFile(Path("kinds.proto"), kKindsProto);
  const Result stream =
      Run({"encode", "--delimited", "--proto", "kinds.proto", "t.Kinds"},
          kKindsText);
  ASSERT_EQ(stream.status, 0) << stream.err;
  const Result r =
      Run({"stats", "--delimited", "--proto", "kinds.proto", "t.Kinds"},
          stream.out);
  EXPECT_EQ(r.status, 0) << r.err;
  // Means run over the records where a value can be told. taps has 1, 2 and 5, or 8 divided by 3.
  // ratio counts the empty record as 0, so it is -1 divided by 3. gain leaves that record out and
  // gives -3 divided by 2. The fields of rect count only the one record that has it.
  EXPECT_EQ(r.out,
            "records: 3\n"
            "name: set 2, length 0 to 10, distinct 3\n"
            "blob: set 1, length 0 to 2, distinct 2\n"
            "taps: set 2, elements 0 to 2, min 1, max 5, mean "
            "2.66666666666667, distinct 3\n"
            "mode: set 1, min 0, max 1, mean 0.333333333333333, distinct 2\n"
            "gain: set 2, min -3, max 0, mean -1.5, distinct 2\n"
            "flag: set 1, min 0, max 1, mean 0.333333333333333, distinct 2\n"
            "ratio: set 2, min -1.5, max 0.5, mean -0.333333333333333, "
            "distinct 3\n"
            "rect: set 1\n"
            "rect.left: set 0, min 0, max 0, mean 0, distinct 1\n"
            "rect.top: set 0, min 0, max 0, mean 0, distinct 1\n"
            "rect.width: set 1, min 3, max 3, mean 3, distinct 1\n"
            "rect.height: set 0, min 0, max 0, mean 0, distinct 1\n"
            "rects: set 1, elements 0 to 1\n"
            "tags: set 1, elements 0 to 1\n");

  const Result json = Run(
      {"stats", "--delimited", "--json", "--proto", "kinds.proto", "t.Kinds"},
      stream.out);
  EXPECT_EQ(json.status, 0) << json.err;
  // The JSON is parsed into a generic structure, so the checks do not depend on spacing or on the
  // order of keys within an object.
  pb::Struct parsed;
  ASSERT_TRUE(pb::util::JsonStringToMessage(json.out, &parsed).ok())
      << json.out;
  EXPECT_EQ(parsed.fields().at("records").number_value(), 3);
  const auto& fields = parsed.fields().at("fields").list_value().values();
  // Seven fields, the rectangle with its four parts, then the repeated rectangles and the map. The
  // fixed positions used below depend on this order.
  ASSERT_EQ(fields.size(), 14);
  const auto& ratio = fields[6].struct_value().fields();
  EXPECT_EQ(ratio.at("field").string_value(), "ratio");
  EXPECT_EQ(ratio.at("min").number_value(), -1.5);
  EXPECT_EQ(ratio.at("max").number_value(), 0.5);
  EXPECT_EQ(ratio.at("distinct").number_value(), 3);
  const auto& name = fields[0].struct_value().fields();
  // Ten characters for the string with the line break, which counts as one.
  EXPECT_EQ(name.at("maxLength").number_value(), 10);
}

TEST_F(ToolTest, StatsCountDistinctValuesExactlyUpToTheCap) {
  // The records hold 1 to n, all different, so the numbers can be given directly: 1,000 values
  // have the mean 500.5, and 1,001 have 501. One value past the cap the text changes from a count
  // to "more than".
  for (const int n : {1000, 1001}) {
    SCOPED_TRACE(n);
    const Result r = Run({"stats", "--delimited", "frame"}, IsoFrames(n));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nisoSpeed: set " + std::to_string(n) +
                                 ", min 1, max " + std::to_string(n) +
                                 ", mean " + (n == 1000 ? "500.5" : "501") +
                                 (n == 1000 ? ", distinct 1000\n"
                                            : ", distinct more than 1000\n")));
  }
}

// ---------------------------------------------------------------------------
// Bounded layouts, and what JSON and CSV cannot show

// Each level holds two fields of the next: 945 bytes whose layout has
// 2^25 paths.
std::string DoublingSchema() {
  std::string proto = "syntax = \"proto3\";\npackage w;\n";
  for (int i = 0; i < 24; ++i) {
    // Both fields of a level have the same type, so each level doubles the number of paths while
    // adding just one short message to the file.
    const std::string next = "L" + std::to_string(i + 1);
    proto += "message L" + std::to_string(i) + " { " + next + " a = 1; " +
             next + " b = 2; }\n";
  }
  // The last type has the only number, so each path from the top ends in its own val column.
  return proto + "message L24 { int32 val = 1; }\n";
}

// A message of `fields` int32 fields.
std::string FlatSchema(int fields) {
  // The field numbers run along with the names from 1, so the number of columns equals the
  // argument exactly. This serves the test at the bound itself.
  std::string proto = "syntax = \"proto3\";\npackage f;\nmessage F {";
  for (int i = 1; i <= fields; ++i) {
    proto += " int32 f" + std::to_string(i) + " = " + std::to_string(i) + ";";
  }
  return proto + " }\n";
}

// A chain of `depth` types, each holding a number and the next one.
std::string ChainSchema(int depth) {
  // Each of the types has one number and one message, so the columns grow by one for each level,
  // while the length of the paths grows as well.
  std::string proto = "syntax = \"proto3\";\npackage c;\n";
  for (int i = 0; i < depth; ++i) {
    proto += "message C" + std::to_string(i) + " { int32 v = 1; C" +
             std::to_string(i + 1) + " next = 2; }\n";
  }
  return proto + "message C" + std::to_string(depth) + " {}\n";
}

TEST_F(ToolTest, ALayoutPastTheColumnBoundIsRefusedBeforeAnythingIsWritten) {
  const std::string doubling = DoublingSchema();
  // Keeps the comment at the schema true, and shows how small a file is enough to describe a
  // layout of that size.
  ASSERT_EQ(doubling.size(), 945u);
  WriteFile(Path("doubling.proto"), doubling);
  WriteFile(Path("flat.proto"), FlatSchema(10000));
  WriteFile(Path("flat1.proto"), FlatSchema(10001));
  // Under these limits the unbounded layout of the doubling schema took
  // gigabytes; the bound's is a few megabytes.
  RunOptions limited;
  // Lower than in the other tests, so a layout built in full before it was counted would run out
  // of memory and not give the expected message.
  if (!kSanitized && !emulated()) limited.address_space_limit = 100u << 20;
  limited.timeout_seconds = 120;
  const std::string too_many =
      "more than 10000 fields by path (nested messages opened up), too many "
      "for ";
  const std::string advice = "; choose the fields with --fields\n";
  const std::string csv =
      "orvex-meta: w.L0: " + too_many + "a CSV header" + advice;
  const std::string stats =
      "orvex-meta: w.L0: " + too_many + "a stats table" + advice;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"stats", "--proto", "doubling.proto", "w.L0"}, stats},
      {{"stats", "--delimited", "--json", "--proto", "doubling.proto", "w.L0"},
       stats},
      // A selection of a whole message takes everything below it.
      {{"stats", "--fields", "a.b", "--proto", "doubling.proto", "w.L0"},
       stats},
      {{"decode", "--csv", "--proto", "doubling.proto", "w.L0"}, csv},
      {{"decode", "--csv", "--delimited", "-o", "out.csv", "--proto",
        "doubling.proto", "w.L0"},
       csv},
      {{"decode", "--csv", "--proto", "flat1.proto", "f.F"},
       "orvex-meta: f.F: " + too_many + "a CSV header" + advice},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The input is empty: the layout depends on the schema alone, so the refusal must come without
    // any record.
    const Result r = Run(c.args, "", limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(r.out, IsEmpty());
  }
  // Even the header must not have been started, so the named output file does not exist.
  EXPECT_FALSE(Exists(Path("out.csv")));

  // At the bound, and with a selection below it, the tool works.
  const Result flat =
      Run({"decode", "--csv", "--proto", "flat.proto", "f.F"}, "", limited);
  EXPECT_EQ(flat.status, 0) << flat.err;
  std::string names = "f1", zeros = "0";
  // Builds the header and the single row for an empty record, where each proto3 number shows as 0.
  for (int i = 2; i <= 10000; ++i) {
    names += ",f" + std::to_string(i);
    zeros += ",0";
  }
  EXPECT_EQ(flat.out, names + "\r\n" + zeros + "\r\n");
  std::string deep = "a";
  // Alternates the two names, a.b.a.b and so on for 24 parts, which picks one path out of the many
  // without opening the others.
  for (int i = 1; i < 24; ++i) deep += i % 2 ? ".b" : ".a";
  const Result one = Run({"stats", "--delimited", "--fields", deep + ".val",
                          "--proto", "doubling.proto", "w.L0"},
                         "", limited);
  EXPECT_EQ(one.status, 0) << one.err;
  // One line for the number of records, one for each of the 24 messages on the path and one for
  // the value at its end.
  EXPECT_EQ(Lines(one.out).size(), 26u) << one.out;
  EXPECT_THAT(one.out, StartsWith("records: 0\na: set 0\na.b: set 0\n"));
  EXPECT_THAT(one.out, EndsWith(deep + ".val: set 0\n"));

  // A chain deeper than a record can nest is opened to that depth, and the
  // message there is a cell of JSON, so the paths stay short.
  WriteFile(Path("chain.proto"), ChainSchema(5000));
  const Result chain =
      Run({"decode", "--csv", "--proto", "chain.proto", "c.C0"}, "", limited);
  EXPECT_EQ(chain.status, 0) << chain.err;
  const std::vector<std::string> header = Lines(chain.out);
  ASSERT_FALSE(header.empty());
  std::string last = "next";
  // Builds a path with next 100 times, the deepest message that a record can contain; it must be
  // the last column.
  for (int i = 1; i < 100; ++i) last += ".next";
  EXPECT_THAT(header[0], EndsWith(".v," + last + "\r"));
  // A hundred commas separate 101 columns: the number at each of the 100 levels that are opened,
  // and the message below them as one cell.
  EXPECT_EQ(std::count(header[0].begin(), header[0].end(), ','), 100);
}

const char kProto2Proto[] =
    "syntax = \"proto2\";\npackage g;\nmessage R {\n  optional int32 a = 1;\n"
    "  optional group G = 2 { optional int32 a = 1; optional int32 x = 3; }\n"
    "  repeated group H = 4 { optional int32 a = 1; }\n"
    "  extensions 100 to 200;\n}\n"
    "extend R { optional int32 ext = 100; }\n";

TEST_F(ToolTest, ExtensionsAndGroupsAreShownWhereAFormCanAndWarnedOfElsewhere) {
  WriteFile(Path("g.proto"), kProto2Proto);
  // Makes the inputs with the tool itself, because the types exist only in the schema file. A
  // failure is recorded without stopping, and the test then goes on with an empty record.
  auto encode = [&](const std::string& text) {
    const Result r = Run({"encode", "--proto", "g.proto", "g.R"}, text);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string plain = encode("a: 5");
  const std::string ext = encode("a: 5 [g.ext]: 42");
  // The runtime's JSON printer would write the group's a as the record's.
  const std::string group = encode("a: 5 G { a: 7 x: 9 }");
  // Has both a repeated group and an extension, so it is counted in both warnings.
  const std::string both = encode("a: 5 H { a: 8 } [g.ext]: 43");
  // Extensions are in records 2 and 4 and groups in 3 and 4. Each warning names the first of its
  // records and counts two.
  const std::string stream = Delimited({plain, ext, group, both});
  const std::string extensions =
      " holds extensions, which JSON cannot show, so they are left out (";
  const std::string groups =
      " holds groups, which JSON cannot show, so they are left out (";
  const std::string advice =
      "the text form shows them; --ignore-unknown drops them without this "
      "warning)\n";
  // For the same stream JSON gives two warnings and CSV only one, since CSV has a column for the
  // extension and for each field of the single group. Just the repeated group in record 4 cannot
  // be shown there.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
  } cases[] = {
      {{"decode", "--json", "--compact"},
       ext,
       "{\"a\":5}\n",
       "orvex-meta: warning: g.R: the record" + extensions + advice},
      {{"decode", "--json", "--compact"},
       group,
       "{\"a\":5}\n",
       "orvex-meta: warning: g.R: the record" + groups + advice},
      {{"decode", "--json", "--compact", "--ignore-unknown"},
       group,
       "{\"a\":5}\n",
       ""},
      {{"decode", "--one-line"}, both, "a: 5 H { a: 8 } [g.ext]: 43\n", ""},
      {{"decode", "--delimited", "--json"},
       stream,
       "{\"a\":5}\n{\"a\":5}\n{\"a\":5}\n{\"a\":5}\n",
       "orvex-meta: warning: g.R: record 2" + extensions +
           "2 records hold such fields; " + advice +
           "orvex-meta: warning: g.R: record 3" + groups +
           "2 records hold such fields; " + advice},
      // CSV has columns for the group and the extension; a repeated group
      // would be a cell of JSON.
      {{"decode", "--delimited", "--csv"},
       stream,
       "a,g.a,g.x,h,[g.ext]\r\n5,,,,\r\n5,,,,42\r\n5,7,9,,\r\n5,,,,43\r\n",
       "orvex-meta: warning: g.R: record 4 holds groups, which CSV cannot "
       "show, so they are left out (1 record holds such fields; " +
           advice},
      {{"decode", "--delimited", "--csv", "--ignore-unknown"},
       stream,
       "a,g.a,g.x,h,[g.ext]\r\n5,,,,\r\n5,,,,42\r\n5,7,9,,\r\n5,,,,43\r\n",
       ""},
      // A selection leaves out the extensions it does not name.
      {{"decode", "--fields", "a"}, ext, "a: 5\n", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--proto", "g.proto", "g.R"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result r = Run(args, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  const Result stats =
      Run({"stats", "--delimited", "--proto", "g.proto", "g.R"}, stream);
  EXPECT_EQ(stats.status, 0) << stats.err;
  // The summary has lines for the repeated group and the extension, so nothing has to be warned
  // about. 42 and 43 give the mean 42.5.
  EXPECT_THAT(stats.out,
              HasSubstr("\nh: set 1, elements 0 to 1\n[g.ext]: set 2, min 42, "
                        "max 43, mean 42.5, distinct 2\n"));
}

const char kNamesProto[] =
    "syntax = \"proto3\";\npackage n;\n"
    "message Inner { int32 inner_value = 1; }\n"
    "message N {\n  int32 snake_case = 1;\n"
    "  int32 custom = 2 [json_name = \"customX\"];\n"
    "  Inner the_inner = 3;\n  repeated int32 many_taps = 4;\n}\n";

TEST_F(ToolTest, JsonNamesGiveTheRuntimesMappingToEveryFormAndPath) {
  WriteFile(Path("n.proto"), kNamesProto);
  const std::vector<std::string> load = {"--proto", "n.proto", "n.N"};
  // Appends the schema and the type, so each call states only the command, its options and the
  // input.
  auto run = [&](std::vector<std::string> args, const std::string& input) {
    args.insert(args.end(), load.begin(), load.end());
    return Run(args, input);
  };
  const Result a = run({"encode"},
                       "snake_case: 1 custom: 2 the_inner { inner_value: 3 } "
                       "many_taps: [4, 5]");
  ASSERT_EQ(a.status, 0) << a.err;
  // Differs from the first record in one value and lacks the nested and the repeated field, so
  // diff has something to report for each kind of name.
  const Result b = run({"encode"}, "snake_case: 9 custom: 2");
  ASSERT_EQ(b.status, 0) << b.err;
  WriteFile(Path("a.bin"), a.out);
  WriteFile(Path("b.bin"), b.out);
  // Both spellings are listed side by side. In diff only the path on the left changes: a whole
  // message printed as a value is in the text form and keeps the schema's names. The custom name
  // is taken as given and not derived from the field's name.
  const struct {
    std::vector<std::string> args;
    std::string schema_names;  // the default
    std::string json_names;    // with --json-names
  } cases[] = {
      {{"decode", "--json", "--compact"},
       "{\"snake_case\":1,\"custom\":2,\"the_inner\":{\"inner_value\":3},"
       "\"many_taps\":[4,5]}\n",
       "{\"snakeCase\":1,\"customX\":2,\"theInner\":{\"innerValue\":3},"
       "\"manyTaps\":[4,5]}\n"},
      {{"decode", "--csv"},
       "snake_case,custom,the_inner.inner_value,many_taps\r\n1,2,3,\"[4,5]"
       "\"\r\n",
       "snakeCase,customX,theInner.innerValue,manyTaps\r\n1,2,3,\"[4,5]\"\r\n"},
      {{"stats"},
       "records: 1\nsnake_case: set 1, min 1, max 1, mean 1, distinct 1\n"
       "custom: set 1, min 2, max 2, mean 2, distinct 1\nthe_inner: set 1\n"
       "the_inner.inner_value: set 1, min 3, max 3, mean 3, distinct 1\n"
       "many_taps: set 1, elements 2 to 2, min 4, max 5, mean 4.5, "
       "distinct 2\n",
       "records: 1\nsnakeCase: set 1, min 1, max 1, mean 1, distinct 1\n"
       "customX: set 1, min 2, max 2, mean 2, distinct 1\ntheInner: set 1\n"
       "theInner.innerValue: set 1, min 3, max 3, mean 3, distinct 1\n"
       "manyTaps: set 1, elements 2 to 2, min 4, max 5, mean 4.5, "
       "distinct 2\n"},
      {{"diff"},
       "modified: snake_case: 1 -> 9\ndeleted: the_inner: { inner_value: 3 }\n"
       "deleted: many_taps[0]: 4\ndeleted: many_taps[1]: 5\n",
       "modified: snakeCase: 1 -> 9\ndeleted: theInner: { inner_value: 3 }\n"
       "deleted: manyTaps[0]: 4\ndeleted: manyTaps[1]: 5\n"},
  };
  for (const auto& c : cases) {
    for (const bool json_names : {false, true}) {
      std::vector<std::string> args = c.args;
      if (json_names) args.insert(args.begin() + 1, "--json-names");
      args.insert(args.end(), load.begin(), load.end());
      // Only diff reads its records from files, named after the type. The others get the first
      // record on standard input, which diff is also given but does not read.
      if (args[0] == "diff") args.insert(args.end(), {"a.bin", "b.bin"});
      SCOPED_TRACE(::testing::PrintToString(args));
      const Result r = Run(args, a.out);
      // The two records differ, so 1 is the expected result for diff and not a failure.
      EXPECT_EQ(r.status, c.args[0] == "diff" ? 1 : 0) << r.err;
      EXPECT_EQ(r.out, json_names ? c.json_names : c.schema_names);
    }
  }
  // JSON input takes either spelling, as the runtime's parser does.
  const Result back = run({"encode", "--json"},
                          "{\"snakeCase\":1,\"customX\":2,\"theInner\":{"
                          "\"innerValue\":3},\"manyTaps\":[4,5]}");
  // The names in the input are JSON names although the option is not given, and the bytes are the
  // same as from the text with schema names.
  EXPECT_EQ(back.out, a.out);

  // --fields takes the names of the run's choice, and says so.
  const Result selected = run(
      {"decode", "--csv", "--json-names", "--fields", "theInner.innerValue"},
      a.out);
  EXPECT_EQ(selected.status, 0) << selected.err;
  // The heading uses the same kind of name as the selection did.
  EXPECT_EQ(selected.out, "theInner.innerValue\r\n3\r\n");
  const Result camel = run({"decode", "--fields", "snakeCase"}, a.out);
  // A name that does not fit the run's choice is a usage error with status 2, and the message says
  // which option would make it fit.
  EXPECT_EQ(camel.status, 2);
  EXPECT_THAT(camel.err,
              StartsWith("orvex-meta: --fields: n.N has no field 'snakeCase'; "
                         "that is a JSON name, which --json-names takes\n"));
  const Result snake =
      run({"stats", "--json-names", "--fields", "snake_case"}, a.out);
  // The reverse mistake: with the option in force, the schema's own spelling is no longer
  // accepted.
  EXPECT_EQ(snake.status, 2);
  EXPECT_THAT(snake.err,
              StartsWith("orvex-meta: --fields: n.N has no field 'snake_case'; "
                         "with --json-names, fields go by their JSON names\n"));

  // A json_name is any string: its quote is escaped wherever it is written.
  WriteFile(Path("q.proto"),
            "syntax = \"proto3\";\npackage q;\n"
            "message Q { repeated int32 t = 1 [json_name = \"a\\\"b\"]; }\n");
  const Result q = Run({"encode", "--proto", "q.proto", "q.Q"}, "t: [1, 2]");
  ASSERT_EQ(q.status, 0) << q.err;
  // CSV doubles the quote within the name, so the heading a"b comes out with surrounding quotes
  // and two inside.
  EXPECT_EQ(
      Run({"decode", "--csv", "--json-names", "--proto", "q.proto", "q.Q"},
          q.out)
          .out,
      "\"a\"\"b\"\r\n\"[1,2]\"\r\n");
  const Result summary = Run(
      {"stats", "--json", "--json-names", "--proto", "q.proto", "q.Q"}, q.out);
  pb::Struct parsed;
  ASSERT_TRUE(pb::util::JsonStringToMessage(summary.out, &parsed).ok())
      << summary.out;
  // Reading the summary back with a JSON parser shows that the quote was escaped: an unescaped one
  // would have ended the string early and made the text invalid.
  EXPECT_EQ(parsed.fields()
                .at("fields")
                .list_value()
                .values(0)
                .struct_value()
                .fields()
                .at("field")
                .string_value(),
            "a\"b");
}

}  // namespace
