// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

#include "output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvex_meta {

namespace {

constexpr size_t kFlushSize = 1 << 16;
// Linux's own limit on symlink hops in one lookup.
constexpr int kMaxSymlinkHops = 40;

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path that writing through `path` finally reaches: symlinks in the last
// component are followed one by one (the folders on the way the kernel
// resolves itself). The result may not exist yet: a dangling link names
// the file to create.
bool FollowLinks(std::string path, std::string* target, int* error_number) {
  for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) {
      *error_number = errno;
      return false;
    }
    link.resize(static_cast<size_t>(n));
    path = link[0] == '/' ? link : DirName(path) + "/" + link;
  }
  *error_number = ELOOP;
  return false;
}

// mkostemp(3) with the mode of one's choice: the last six characters of
// `name` become random ones. Created with 0666, a new file gets what
// open(2) would give it, the umask or the folder's default ACL, which
// mkostemp's 0600 would lose.
int CreateUnique(std::string* name, mode_t mode) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const size_t at = name->size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
    for (size_t i = 0; i < sizeof random; ++i) {
      (*name)[at + i] = kLetters[random[i] % (sizeof kLetters - 1)];
    }
    const int fd =
        ::open(name->c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The temporary file that a signal must not leave behind. It is changed
// only while the cleanup signals are blocked, so the handler sees either no
// name or a whole one.
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_registered = 0;

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&set, sig);
  return set;
}

// Async-signal-safe: unlink, sigaction, sigprocmask and raise only.
void RemoveTemporaryFileAndDie(int sig) {
  if (g_temp_registered) ::unlink(g_temp_path);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  // The caller sees the status of the signal itself, as if no handler had
  // run; the other cleanup signals stay blocked by the handler's mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

// Installed with the first temporary file, so that a tool writing only to
// standard output keeps the default actions untouched.
void CatchCleanupSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action = {};
  action.sa_handler = RemoveTemporaryFileAndDie;
  action.sa_mask = CleanupSignals();
  for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
    struct sigaction old;
    // nohup, or a background job's SIGINT: the caller's choice stands.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(sig, &action, nullptr);
  }
}

// Blocks the cleanup signals while the registered name changes.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld() {
    const sigset_t set = CleanupSignals();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~CleanupSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// The names of a file's extended attributes (ACLs included: they are the
// system.posix_acl_* attributes), or an errno.
int ListAttributes(const std::string& path, int fd,
                   std::vector<std::string>* names) {
  names->clear();
  std::string list;
  for (;;) {
    const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0)
                                 : ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    list.resize(static_cast<size_t>(size));
    const ssize_t n = fd >= 0
                          ? ::flistxattr(fd, list.data(), list.size())
                          : ::listxattr(path.c_str(), list.data(), list.size());
    if (n >= 0) {
      list.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew in between
  }
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find('\0', start);
    names->push_back(list.substr(start, end - start));
    start = end == std::string::npos ? list.size() : end + 1;
  }
  return 0;
}

int GetAttribute(const std::string& path, int fd, const std::string& name,
                 std::string* value) {
  for (;;) {
    const ssize_t size =
        fd >= 0 ? ::fgetxattr(fd, name.c_str(), nullptr, 0)
                : ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value->resize(static_cast<size_t>(size));
    const ssize_t n =
        fd >= 0 ? ::fgetxattr(fd, name.c_str(), value->data(), value->size())
                : ::getxattr(path.c_str(), name.c_str(), value->data(),
                             value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// Makes the extended attributes of `to` those of the file at `from`, as
// `cp --preserve=all` does: the same names with the same values, and none
// that the new file got from its folder (a default ACL) but the old one did
// not have. Only what differs is written, so a label that the new file got
// right already needs no privilege to set.
int CopyAttributes(const std::string& from, int to) {
  std::vector<std::string> wanted, present;
  if (const int e = ListAttributes(from, -1, &wanted)) return e;
  if (const int e = ListAttributes(std::string(), to, &present)) return e;
  std::string value, current;
  for (const std::string& name : wanted) {
    if (const int e = GetAttribute(from, -1, name, &value)) return e;
    if (GetAttribute(std::string(), to, name, &current) == 0 &&
        current == value) {
      continue;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      return errno;
    }
  }
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return errno;
  }
  return 0;
}

}  // namespace

// Async-signal-safe, and allocates nothing: for the tool's last resort.
void RemoveTemporaryOutput() {
  if (g_temp_registered) ::unlink(g_temp_path);
}

OutputTarget::~OutputTarget() { Abort(); }

bool OutputTarget::Fail(const std::string& what, int error_number) {
  error_ = what + ": " + std::strerror(error_number);
  return false;
}

bool OutputTarget::is_terminal() const { return fd_ >= 0 && ::isatty(fd_); }

bool OutputTarget::Open(const std::string& path, std::string* error) {
  if (path.empty() || path == "-") {
    name_ = "standard output";
    fd_ = STDOUT_FILENO;
    return true;
  }
  name_ = path;
  if (OpenPath(path, /*retry=*/true)) return true;
  *error = error_;
  return false;
}

bool OutputTarget::OpenPath(const std::string& path, bool retry) {
  int error_number = 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail("cannot write " + name_, errno);
    // A new file, perhaps named by a dangling symlink.
    if (!FollowLinks(path, &path_, &error_number)) {
      return Fail("cannot write " + name_, error_number);
    }
    return OpenReplacement(path_, nullptr);
  }
  // A path to standard output itself (/dev/stdout, /proc/self/fd/1) is
  // written through the descriptor: that keeps a redirection's append mode,
  // and works for a pipe, which has no path to replace.
  struct stat out;
  if (::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev &&
      out.st_ino == st.st_ino) {
    fd_ = STDOUT_FILENO;
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    if (!FollowLinks(path, &path_, &error_number)) {
      return Fail("cannot write " + name_, error_number);
    }
    return OpenReplacement(path_, &st);
  }
  // Devices and FIFOs are written where they are, through any links.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    return Fail(
        "cannot write " + name_ + (S_ISSOCK(st.st_mode) ? " (a socket)" : ""),
        saved);
  }
  // A regular file that took the node's place in between is not written in
  // place either.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::close(fd);
    if (retry) return OpenPath(path, /*retry=*/false);
    return Fail("cannot write " + name_, EAGAIN);
  }
  fd_ = fd;
  owns_fd_ = true;
  return true;
}

bool OutputTarget::OpenReplacement(const std::string& path,
                                   const struct stat* existing) {
  if (existing != nullptr) {
    // rename() needs only the folder's write permission; `>` needs the
    // file's, which is what the user is allowed to do.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return Fail("cannot write " + name_, errno);
    }
    // A new file would be the user's: only root can give it away.
    if (::geteuid() != 0 && existing->st_uid != ::geteuid()) {
      return OpenInPlace(path);
    }
    has_existing_ = true;
    existing_ = *existing;
  }
  const std::string dir = DirName(path);
  // ".NAME.XXXXXX", kept within the length a file name may have.
  std::string base = BaseName(path).substr(0, NAME_MAX - 8);
  std::string temp = dir + "/." + base + ".XXXXXX";
  CatchCleanupSignals();
  int fd = -1;
  int saved = ENAMETOOLONG;
  if (temp.size() < sizeof g_temp_path) {
    CleanupSignalsHeld held;
    // The replacement of an existing file stays private until it has the
    // old one's attributes.
    fd = CreateUnique(&temp, existing != nullptr ? 0600 : 0666);
    saved = errno;
    if (fd >= 0) {
      std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
      g_temp_registered = 1;
    }
  }
  if (fd < 0) {
    if (existing == nullptr) {
      return Fail("cannot create a temporary file next to " + name_, saved);
    }
    // Streams are not held in memory whole, so the only safe way to replace
    // a file is beside it.
    error_ = "cannot replace " + name_ + ": no temporary file can be made in " +
             dir + " (" + std::strerror(saved) +
             "), and writing it in place would lose its content if the "
             "conversion failed half-way";
    return false;
  }
  temp_path_ = temp;
  fd_ = fd;
  owns_fd_ = true;
  if (existing == nullptr) return true;
  if (const int e = KeepAttributes(*existing)) {
    Abort();
    // What the replacement cannot keep, writing in place keeps; anything
    // else is a fault of its own.
    if (e == EPERM || e == EACCES || e == ENOTSUP) return OpenInPlace(path);
    return Fail("cannot give the new " + name_ + " the old one's attributes",
                e);
  }
  return true;
}

int OutputTarget::KeepAttributes(const struct stat& existing) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  // Owner first: chown clears set-id bits and file capabilities, which the
  // attributes and the mode then restore.
  if ((st.st_uid != existing.st_uid || st.st_gid != existing.st_gid) &&
      ::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
    return errno;
  }
  if (const int e = CopyAttributes(path_, fd_)) return e;
  if (::fchmod(fd_, existing.st_mode & 07777) != 0) return errno;
  return 0;
}

bool OutputTarget::OpenInPlace(const std::string& path) {
  // No O_TRUNC: the file is cut when the first output is ready, so a record
  // that fails to convert leaves it as it was.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot write " + name_, errno);
  fd_ = fd;
  owns_fd_ = true;
  truncate_pending_ = true;
  return true;
}

bool OutputTarget::Truncate() {
  if (!truncate_pending_) return true;
  truncate_pending_ = false;
  if (::ftruncate(fd_, 0) != 0) return Fail("cannot write " + name_, errno);
  return true;
}

bool OutputTarget::Write(const char* data, size_t size, size_t* written) {
  *written = 0;
  if (size > 0 && !Truncate()) return false;
  while (*written < size) {
    const ssize_t n = ::write(fd_, data + *written, size - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken_pipe_ = errno == EPIPE && !owns_fd_;
      return Fail("cannot write " + name_, errno);
    }
    *written += static_cast<size_t>(n);
  }
  return true;
}

bool OutputTarget::Commit() {
  if (!owns_fd_) return true;
  const bool replacing = replaces_file();
  if (!Truncate()) {
    Abort();
    return false;
  }
  // Writing cleared what only a privileged writer keeps (set-id bits, file
  // capabilities): the new file gets the old one's again.
  if (replacing && has_existing_) {
    if (const int e = KeepAttributes(existing_)) {
      Abort();
      return Fail("cannot give the new " + name_ + " the old one's attributes",
                  e);
    }
  }
  // A file renamed into place before its data is on disk can come back
  // empty after a power cut.
  if (replacing && ::fsync(fd_) != 0) {
    const int saved = errno;
    Abort();
    return Fail("cannot write " + name_, saved);
  }
  const int fd = fd_;
  fd_ = -1;
  owns_fd_ = false;
  if (::close(fd) != 0) {
    const int saved = errno;
    Abort();
    return Fail("cannot write " + name_, saved);
  }
  if (!replacing) return true;
  {
    CleanupSignalsHeld held;
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
      const int saved = errno;
      Abort();
      return Fail("cannot replace " + name_, saved);
    }
    g_temp_registered = 0;
    temp_path_.clear();
  }
  // The rename itself is durable only once the folder is synced.
  const int dir =
      ::open(DirName(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Fail("cannot sync the folder of " + name_, errno);
  const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
  const int saved = errno;
  ::close(dir);
  if (!synced) return Fail("cannot sync the folder of " + name_, saved);
  return true;
}

void OutputTarget::Abort() {
  if (owns_fd_) {
    ::close(fd_);
    fd_ = -1;
    owns_fd_ = false;
  }
  if (!temp_path_.empty()) {
    CleanupSignalsHeld held;
    ::unlink(temp_path_.c_str());
    g_temp_registered = 0;
    temp_path_.clear();
  }
}

bool RecordWriter::EndRecord() {
  record_ends_.push_back(buffer_.size());
  return buffer_.size() < kFlushSize || Flush();
}

bool RecordWriter::Flush() {
  size_t written = 0;
  const bool ok = target_->Write(buffer_.data(), buffer_.size(), &written);
  for (const size_t end : record_ends_) {
    if (end > written) break;
    ++records_written_;
  }
  buffer_.clear();
  record_ends_.clear();
  return ok;
}

}  // namespace orvex_meta
