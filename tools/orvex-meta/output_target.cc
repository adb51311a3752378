// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

#include "output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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
  const std::string dir = DirName(path);
  // ".NAME.XXXXXX", kept within the length a file name may have.
  std::string base = BaseName(path).substr(0, NAME_MAX - 8);
  std::string temp = dir + "/." + base + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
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
  mode_t mode;
  if (existing != nullptr) {
    // Owner first: chown clears set-id bits, which the mode then restores.
    if (::geteuid() == 0 &&
        ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      const int saved = errno;
      Abort();
      return Fail("cannot give the new " + name_ + " the old one's owner",
                  saved);
    }
    mode = existing->st_mode & 07777;
  } else {
    // mkstemp makes the file private; a new file gets what open(2) would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) {
    const int saved = errno;
    Abort();
    return Fail("cannot set the mode of the new " + name_, saved);
  }
  return true;
}

bool OutputTarget::Write(const char* data, size_t size, size_t* written) {
  *written = 0;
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
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int saved = errno;
    Abort();
    return Fail("cannot replace " + name_, saved);
  }
  temp_path_.clear();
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
    ::unlink(temp_path_.c_str());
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
