// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

#include "output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "quote.h"

namespace orvex_meta {

namespace {

constexpr size_t kFlushSize = 1 << 16;
// Linux's own limit on symlink hops in one lookup.
constexpr int kMaxSymlinkHops = 40;
// Any write removes a file's capabilities, whoever writes: a replacement
// does not get them back either.
constexpr char kFileCapabilities[] = "security.capability";

bool SameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---------------------------------------------------------------------------
// The walk to the file: one component at a time, from descriptors, so that
// every symlink on the way passes the tool's own check and nothing is looked
// up twice by name.

// The path of the folder the walk is in, for messages ("" is the working
// folder).
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Parent(const std::string& folder) {
  if (folder.empty() || folder == ".." ||
      (folder.size() > 2 && folder.compare(folder.size() - 3, 3, "/..") == 0)) {
    return Join(folder, "..");
  }
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// Puts the components of `path` in front of `todo`, in order. Empty ones
// (a doubled or a trailing slash) are kept: a last empty one says that the
// path names a folder.
void PushComponents(const std::string& path, std::deque<std::string>* todo) {
  std::deque<std::string> parts;
  size_t start = path.find_first_not_of('/');
  while (start != std::string::npos && start <= path.size()) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    start = slash == std::string::npos ? slash : slash + 1;
  }
  todo->insert(todo->begin(), parts.begin(), parts.end());
}

// The kernel's rules for sticky folders that others may write to, at their
// strictest levels, applied here so that they hold whatever the machine's
// settings are. fs.protected_symlinks=1: a link in a sticky world-writable
// folder is followed only when it belongs to the follower or to the
// folder's owner.
bool LinkRuleRefuses(const struct stat& folder, const struct stat& link) {
  return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
         link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

// fs.protected_regular=2 and fs.protected_fifos=2: an existing file or FIFO
// in a sticky folder that others (or the group) may write to is opened for
// writing only when it belongs to the writer or to the folder's owner.
bool OpenRuleRefuses(const struct stat& folder, const struct stat& node) {
  if ((folder.st_mode & S_ISVTX) == 0) return false;
  if (!S_ISREG(node.st_mode) && !S_ISFIFO(node.st_mode)) return false;
  if (node.st_uid == ::geteuid() || node.st_uid == folder.st_uid) return false;
  return (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

std::string RuleRefusal(const std::string& shown, const char* kind,
                        const struct stat& folder, const char* rule) {
  const char* writable =
      (folder.st_mode & S_IWOTH) != 0 ? "world-writable" : "group-writable";
  return Quote(shown) + " is " + kind + " in a sticky " + writable +
         " folder, owned by neither you nor the folder's owner (refused as "
         "with " +
         rule + ")";
}

// Where a walk ended: the folder that holds the final name, and what that
// name is there.
struct Walk {
  int folder = -1;           // O_PATH descriptor; the caller closes it
  std::string folder_shown;  // its path, for messages ("" for ".")
  struct stat folder_st = {};
  std::string leaf;          // the final name in that folder
  bool follow_leaf = false;  // a link of the kernel's own, see Resolve
  bool exists = false;       // and if so, what it is (a symlink only then)
  struct stat st = {};
  std::string refusal;  // why a sticky-folder rule refused the path
  int error_number = 0;
};

// The root folder, reached by climbing from the working folder rather than
// by opening "/": an emulator that serves a sysroot (qemu-user's -L) takes
// an absolute name that exists there for the one inside it, and "/" always
// does. Where the climb is barred (a folder on the way that the user may
// not search), "/" it is.
int OpenRoot() {
  int folder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int depth = 0; folder >= 0 && depth < PATH_MAX / 2; ++depth) {
    const int parent = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat here, up;
    const bool climbed =
        parent >= 0 && ::fstat(folder, &here) == 0 && ::fstat(parent, &up) == 0;
    ::close(folder);
    folder = parent;
    if (!climbed) break;
    if (SameNode(here, up)) return folder;
  }
  if (folder >= 0) ::close(folder);
  return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool OnProcfs(int folder) {
  struct statfs fs;
  return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool ReadLink(int folder, const std::string& name, std::string* target,
              int* error_number) {
  std::string link(PATH_MAX, '\0');
  const ssize_t n =
      ::readlinkat(folder, name.c_str(), link.data(), link.size());
  if (n < 0 || static_cast<size_t>(n) >= link.size()) {
    *error_number = n < 0 ? errno : ENAMETOOLONG;
    return false;
  }
  link.resize(static_cast<size_t>(n));
  // An empty link names nothing, as the kernel has it.
  if (link.empty()) {
    *error_number = ENOENT;
    return false;
  }
  *target = link;
  return true;
}

// Follows `path` as the kernel would for open(2) with O_CREAT, link by link
// (relative links from their own folder, `..` physically), applying the
// sticky-folder rules at every hop and to the final node. A final name that
// does not exist yet (perhaps named by a dangling link) is the file to
// create.
bool Resolve(const std::string& path, Walk* walk) {
  const bool absolute = path[0] == '/';
  walk->folder =
      absolute ? OpenRoot() : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (walk->folder < 0) {
    walk->error_number = errno;
    return false;
  }
  walk->folder_shown = absolute ? "/" : "";
  std::deque<std::string> todo;
  PushComponents(path, &todo);
  int hops = 0;
  for (;;) {
    if (::fstat(walk->folder, &walk->folder_st) != 0) {
      walk->error_number = errno;
      return false;
    }
    // The path ends at a folder ("out/", ".", a link to "/"): that is what
    // gets refused later, as open(2) refuses it.
    if (todo.empty() ||
        (todo.size() == 1 && (todo.front().empty() || todo.front() == "."))) {
      walk->leaf = ".";
      walk->exists = true;
      walk->st = walk->folder_st;
      return true;
    }
    const std::string name = todo.front();
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    const bool last = todo.empty();
    struct stat st;
    if (::fstatat(walk->folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) {
        walk->leaf = name;
        return true;
      }
      walk->error_number = errno;
      return false;
    }
    const std::string shown = Join(walk->folder_shown, name);
    if (S_ISLNK(st.st_mode)) {
      if (LinkRuleRefuses(walk->folder_st, st)) {
        walk->refusal = RuleRefusal(shown, "a symlink", walk->folder_st,
                                    "fs.protected_symlinks=1");
        return false;
      }
      std::string target;
      if (++hops > kMaxSymlinkHops) {
        walk->error_number = ELOOP;
        return false;
      }
      if (!ReadLink(walk->folder, name, &target, &walk->error_number)) {
        return false;
      }
      // The kernel's own links in /proc (a descriptor's "pipe:[N]", for
      // `-o /dev/fd/3` or a process substitution) name no path: they are
      // followed as the kernel follows them. Nobody else can make a link
      // there.
      if (target[0] != '/' && OnProcfs(walk->folder)) {
        if (last) {
          if (::fstatat(walk->folder, name.c_str(), &st, 0) != 0) {
            walk->error_number = errno;
            return false;
          }
          walk->leaf = name;
          walk->follow_leaf = true;
          walk->exists = true;
          walk->st = st;
          return true;
        }
        const int next = ::openat(walk->folder, name.c_str(),
                                  O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
          walk->error_number = errno;
          return false;
        }
        ::close(walk->folder);
        walk->folder = next;
        walk->folder_shown = shown;
        continue;
      }
      PushComponents(target, &todo);
      if (target[0] == '/') {
        const int root = OpenRoot();
        if (root < 0) {
          walk->error_number = errno;
          return false;
        }
        ::close(walk->folder);
        walk->folder = root;
        walk->folder_shown = "/";
      }
      continue;
    }
    if (last) {
      if (OpenRuleRefuses(walk->folder_st, st)) {
        const bool fifo = S_ISFIFO(st.st_mode);
        walk->refusal = RuleRefusal(
            shown, fifo ? "a FIFO" : "a file", walk->folder_st,
            fifo ? "fs.protected_fifos=2" : "fs.protected_regular=2");
        return false;
      }
      walk->leaf = name;
      walk->exists = true;
      walk->st = st;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) {
      walk->error_number = ENOTDIR;
      return false;
    }
    // O_NOFOLLOW: a link that took the folder's place since the fstatat
    // fails here instead of being followed unchecked.
    const int next = ::openat(walk->folder, name.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      walk->error_number = errno;
      return false;
    }
    ::close(walk->folder);
    walk->folder = next;
    walk->folder_shown = name == ".." ? Parent(walk->folder_shown) : shown;
  }
}

// ---------------------------------------------------------------------------
// What a write by this process keeps

bool HasFsetidCapability() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_FSETID / 32].effective >> (CAP_FSETID % 32) & 1u) != 0;
}

bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int n = ::getgroups(count, groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) !=
                      groups.begin() + n;
}

// The mode a file keeps when this process writes it: without CAP_FSETID the
// kernel clears set-user-ID, and set-group-ID where the group may execute
// the file or the writer is not in its group. A replacement keeps no more
// than writing in place, or `>`, would.
mode_t ModeAfterWrite(const struct stat& st) {
  mode_t mode = st.st_mode & 07777;
  if ((mode & (S_ISUID | S_ISGID)) == 0 || HasFsetidCapability()) return mode;
  mode &= ~static_cast<mode_t>(S_ISUID);
  if ((mode & S_IXGRP) != 0 || !InGroup(st.st_gid)) {
    mode &= ~static_cast<mode_t>(S_ISGID);
  }
  return mode;
}

// mkostemp(3) with the mode of one's choice, in the folder `dir`: the last
// six characters of `name` become random ones. Created with 0666, a new
// file gets what open(2) would give it, the umask or the folder's default
// ACL, which mkostemp's 0600 would lose.
int CreateUnique(int dir, std::string* name, mode_t mode) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const size_t at = name->size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
    for (size_t i = 0; i < sizeof random; ++i) {
      (*name)[at + i] = kLetters[random[i] % (sizeof kLetters - 1)];
    }
    const int fd = ::openat(
        dir, name->c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The temporary file that a signal must not leave behind: a name in a
// folder held open. It is changed only while the cleanup signals are
// blocked, so the handler sees either no name or a whole one.
int g_temp_folder = -1;
char g_temp_name[NAME_MAX + 1];
volatile sig_atomic_t g_temp_registered = 0;

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&set, sig);
  return set;
}

// Async-signal-safe: unlinkat, sigaction, sigprocmask and raise only.
void RemoveTemporaryFileAndDie(int sig) {
  if (g_temp_registered) ::unlinkat(g_temp_folder, g_temp_name, 0);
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

// A file whose extended attributes are read: through a descriptor, or,
// where it cannot be opened for reading, through a path whose last
// component is not followed.
struct AttributeSource {
  int fd = -1;
  std::string path;
};

// The names of a file's extended attributes (ACLs included: they are the
// system.posix_acl_* attributes), or an errno.
int ListAttributes(const AttributeSource& from,
                   std::vector<std::string>* names) {
  names->clear();
  std::string list;
  for (;;) {
    const ssize_t size = from.fd >= 0
                             ? ::flistxattr(from.fd, nullptr, 0)
                             : ::llistxattr(from.path.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    list.resize(static_cast<size_t>(size));
    const ssize_t n =
        from.fd >= 0
            ? ::flistxattr(from.fd, list.data(), list.size())
            : ::llistxattr(from.path.c_str(), list.data(), list.size());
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

int GetAttribute(const AttributeSource& from, const std::string& name,
                 std::string* value) {
  for (;;) {
    const ssize_t size =
        from.fd >= 0 ? ::fgetxattr(from.fd, name.c_str(), nullptr, 0)
                     : ::lgetxattr(from.path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value->resize(static_cast<size_t>(size));
    const ssize_t n =
        from.fd >= 0
            ? ::fgetxattr(from.fd, name.c_str(), value->data(), value->size())
            : ::lgetxattr(from.path.c_str(), name.c_str(), value->data(),
                          value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// Makes the extended attributes of `to` those of `from`, as
// `cp --preserve=all` does: the same names with the same values, and none
// that the new file got from its folder (a default ACL) but the old one did
// not have. Only what differs is written, so a label that the new file got
// right already needs no privilege to set. File capabilities are the
// exception: a write to the old file would have removed them.
int CopyAttributes(const AttributeSource& from, int to) {
  std::vector<std::string> wanted, present;
  if (const int e = ListAttributes(from, &wanted)) return e;
  wanted.erase(std::remove(wanted.begin(), wanted.end(), kFileCapabilities),
               wanted.end());
  AttributeSource target;
  target.fd = to;
  if (const int e = ListAttributes(target, &present)) return e;
  std::string value, current;
  for (const std::string& name : wanted) {
    if (const int e = GetAttribute(from, name, &value)) return e;
    if (GetAttribute(target, name, &current) == 0 && current == value) {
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
  if (g_temp_registered) ::unlinkat(g_temp_folder, g_temp_name, 0);
}

OutputTarget::~OutputTarget() {
  Abort();
  CloseFolder();
}

void OutputTarget::CloseFolder() {
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

bool OutputTarget::Fail(const std::string& what, int error_number) {
  error_ = what + ": " + std::strerror(error_number);
  return false;
}

bool OutputTarget::AlsoTheInput() {
  error_ = name_ + " is also the input";
  return false;
}

bool OutputTarget::IsInput(const struct stat& st) const {
  return has_input_ && SameNode(st, input_);
}

bool OutputTarget::is_terminal() const { return fd_ >= 0 && ::isatty(fd_); }

bool OutputTarget::Open(const std::string& path, std::string* error,
                        int input_fd) {
  if (path.empty() || path == "-") {
    name_ = "standard output";
    fd_ = STDOUT_FILENO;
    return true;
  }
  name_ = Quote(path);
  has_input_ = input_fd >= 0 && ::fstat(input_fd, &input_) == 0;
  if (OpenPath(path, /*retry=*/true)) return true;
  *error = error_;
  return false;
}

bool OutputTarget::OpenPath(const std::string& path, bool retry) {
  // A path to standard output itself (/dev/stdout, /proc/self/fd/1) is
  // written through the descriptor: that keeps a redirection's append mode,
  // and works for a pipe, which has no path to replace. Nothing is opened,
  // so the kernel's own lookup is enough to tell. Reading and writing one
  // terminal is what an interactive run does; anything else that is both
  // would be written in place over what is still to be read.
  struct stat st, out;
  if (::stat(path.c_str(), &st) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
      SameNode(out, st)) {
    if (IsInput(st) && !::isatty(STDOUT_FILENO)) return AlsoTheInput();
    fd_ = STDOUT_FILENO;
    return true;
  }
  CloseFolder();
  Walk walk;
  const bool resolved = Resolve(path, &walk);
  folder_ = walk.folder;
  folder_name_ = walk.folder_shown.empty() ? "." : walk.folder_shown;
  leaf_ = walk.leaf;
  follow_leaf_ = walk.follow_leaf;
  if (!resolved) {
    // A folder on the way that is missing: the new file cannot be made.
    if (walk.error_number == ENOENT) {
      return Fail("cannot create a temporary file next to " + name_, ENOENT);
    }
    if (walk.refusal.empty()) {
      return Fail("cannot write " + name_, walk.error_number);
    }
    error_ = "cannot write " + name_ + ": " + walk.refusal;
    return false;
  }
  if (!walk.exists) return OpenReplacement(nullptr);
  st = walk.st;
  if (S_ISREG(st.st_mode)) return OpenReplacement(&st);
  // Devices and FIFOs are written where they are.
  if (IsInput(st) && !S_ISCHR(st.st_mode)) return AlsoTheInput();
  const int fd = ::openat(
      folder_, leaf_.c_str(),
      O_WRONLY | (follow_leaf_ ? 0 : O_NOFOLLOW) | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    return Fail(
        "cannot write " + name_ + (S_ISSOCK(st.st_mode) ? " (a socket)" : ""),
        saved);
  }
  // The checks above were about the node the walk found: one that took its
  // place in between (a regular file, say) is looked at afresh.
  struct stat now;
  if (::fstat(fd, &now) != 0 || !SameNode(now, st)) {
    ::close(fd);
    if (retry) return OpenPath(path, /*retry=*/false);
    return Fail("cannot write " + name_, EAGAIN);
  }
  if (IsInput(now) && !::isatty(fd)) {
    ::close(fd);
    return AlsoTheInput();
  }
  fd_ = fd;
  owns_fd_ = true;
  return true;
}

bool OutputTarget::OpenReplacement(const struct stat* existing) {
  if (existing != nullptr) {
    // rename() needs only the folder's write permission; `>` needs the
    // file's, which is what the user is allowed to do.
    if (::faccessat(folder_, leaf_.c_str(), W_OK, AT_EACCESS) != 0) {
      return Fail("cannot write " + name_, errno);
    }
    // A new file would be the user's: only root can give it away.
    if (::geteuid() != 0 && existing->st_uid != ::geteuid()) {
      return OpenInPlace(*existing);
    }
    has_existing_ = true;
    existing_ = *existing;
  }
  // ".NAME.XXXXXX", kept within the length a file name may have.
  std::string temp = "." + leaf_.substr(0, NAME_MAX - 8) + ".XXXXXX";
  CatchCleanupSignals();
  int fd = -1;
  int saved = 0;
  {
    CleanupSignalsHeld held;
    // The replacement of an existing file stays private until it has the
    // old one's attributes.
    fd = CreateUnique(folder_, &temp, existing != nullptr ? 0600 : 0666);
    saved = errno;
    if (fd >= 0) {
      g_temp_folder = folder_;
      std::memcpy(g_temp_name, temp.c_str(), temp.size() + 1);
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
             Quote(folder_name_) + " (" + std::strerror(saved) +
             "), and writing it in place would lose its content if the "
             "conversion failed half-way";
    return false;
  }
  temp_name_ = temp;
  fd_ = fd;
  owns_fd_ = true;
  if (existing == nullptr) return true;
  if (const int e = KeepAttributes(*existing)) {
    Abort();
    // What the replacement cannot keep, writing in place keeps; anything
    // else is a fault of its own.
    if (e == EPERM || e == EACCES || e == ENOTSUP) {
      return OpenInPlace(*existing);
    }
    return Fail("cannot give the new " + name_ + " the old one's attributes",
                e);
  }
  return true;
}

int OutputTarget::KeepAttributes(const struct stat& existing) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  // Owner first: chown clears set-id bits, which the mode then restores as
  // far as a write would have kept them.
  if ((st.st_uid != existing.st_uid || st.st_gid != existing.st_gid) &&
      ::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
    return errno;
  }
  // The old file's attributes come from the file the walk found, through a
  // descriptor where it can be read (a file of one's own may well not be),
  // otherwise by its name in the folder held open.
  AttributeSource from;
  from.fd = ::openat(folder_, leaf_.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (from.fd >= 0) {
    struct stat now;
    if (::fstat(from.fd, &now) != 0 || !SameNode(now, existing)) {
      ::close(from.fd);
      return EAGAIN;
    }
  } else {
    from.path = "/proc/self/fd/" + std::to_string(folder_) + "/" + leaf_;
  }
  const int copied = CopyAttributes(from, fd_);
  if (from.fd >= 0) ::close(from.fd);
  if (copied != 0) return copied;
  if (::fchmod(fd_, ModeAfterWrite(existing)) != 0) return errno;
  return 0;
}

bool OutputTarget::OpenInPlace(const struct stat& existing) {
  if (IsInput(existing)) return AlsoTheInput();
  // No O_TRUNC: the file is cut when the first output is ready, so a record
  // that fails to convert leaves it as it was. O_NONBLOCK: a FIFO that took
  // the file's place must not hold the tool up before it is told apart.
  const int fd =
      ::openat(folder_, leaf_.c_str(),
               O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot write " + name_, errno);
  struct stat now;
  if (::fstat(fd, &now) != 0 || !SameNode(now, existing) ||
      ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return Fail("cannot write " + name_, EAGAIN);
  }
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
  // The mode again: a write by a caller without CAP_FSETID cleared the
  // set-id bits that the first fchmod gave.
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
    if (::renameat(folder_, temp_name_.c_str(), folder_, leaf_.c_str()) != 0) {
      const int saved = errno;
      Abort();
      return Fail("cannot replace " + name_, saved);
    }
    g_temp_registered = 0;
    temp_name_.clear();
  }
  // The rename itself is durable only once the folder is synced.
  const int dir = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  if (!temp_name_.empty()) {
    CleanupSignalsHeld held;
    ::unlinkat(folder_, temp_name_.c_str(), 0);
    g_temp_registered = 0;
    temp_name_.clear();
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
