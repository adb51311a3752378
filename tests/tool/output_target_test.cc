// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// -o: never damages what the path points at. Each case makes the file,
// link, device, FIFO or folder it writes to, with the owner, mode, ACL and
// attributes it needs, and holds the result to what a shell's `>` would
// leave.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tool_fixtures.h"
#include "tool_harness.h"

namespace orvex_tool_test {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(ToolTest, DashIsStandardOutput) {
  const Result r = Run({"decode", "-o", "-", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameText);
  EXPECT_THAT(Leftovers({}), IsEmpty()) << "a file named '-'";
}

// A link like /dev/stdout (made here: the tests never touch /dev) names
// standard output itself, which is written through, whatever is behind it.
TEST_F(ToolTest, APathToStandardOutputWritesToIt) {
  ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout").c_str()), 0);
  // A file opened for appending keeps what it had.
  WriteFile(Path("log"), "previous\n");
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
  ASSERT_EQ(::pipe(fds), 0);
  options.stdout_fd = fds[1];
  r = Run({"decode", "--one-line", "-o", "stdout", "frame"}, kFrameBytes,
          options);
  ::close(fds[1]);
  EXPECT_EQ(r.status, 0) << r.err;
  char buffer[256];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
            kFrameLine);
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
  options.fd3 = fds[1];
  const Result r =
      Run({"decode", "--one-line", "-o", "/proc/self/fd/3", "frame"},
          kFrameBytes, options);
  ::close(fds[1]);
  EXPECT_EQ(r.status, 0) << r.err;
  char buffer[256];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
            kFrameLine);
  EXPECT_THAT(Leftovers({}), IsEmpty());
}

TEST_F(ToolTest, AReplacedFileKeepsItsModeAndANewFileGetsTheUmasksMode) {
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
      ASSERT_EQ(::chmod(Path("out").c_str(), c.mode), 0);
    }
    const mode_t old_mask = ::umask(c.umask);
    const Result r = Run({"decode", "-o", "out", "frame"}, kFrameBytes);
    ::umask(old_mask);
    // Only root may write a file without write permission, as with `>`.
    if (c.mode >= 0 && (c.mode & 0200) == 0 && ::geteuid() != 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "orvex-meta: cannot write out: Permission denied\n");
      EXPECT_EQ(ReadFile(Path("out")),
                "previous content, longer than the new one");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(Path("out")), kFrameText);
    }
    EXPECT_EQ(ModeOf(Path("out")) & 07777, c.expected);
    EXPECT_THAT(Leftovers({"out"}), IsEmpty());
  }
}

TEST_F(ToolTest, ASymlinkStaysALinkAndTheFileItPointsToIsReplaced) {
  const struct {
    const char* what;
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
    ASSERT_EQ(::chmod(Path("file").c_str(), 0600), 0);
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(::symlink(target.c_str(), Path(name).c_str()), 0);
    }
    const Result r = Run({"decode", "-o", "link", "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(S_ISLNK(ModeOf(Path(name)))) << name;
      char buffer[256] = {};
      EXPECT_GT(::readlink(Path(name).c_str(), buffer, sizeof buffer - 1), 0);
      EXPECT_EQ(buffer, target);
    }
    EXPECT_EQ(ReadFile(Path(c.file)), kFrameText);
    if (c.file == "file") {
      EXPECT_EQ(ModeOf(Path("file")) & 07777, 0600u);
    }
    std::vector<std::string> expected = {"file", c.file};
    for (const auto& link : c.links) expected.push_back(link.first);
    EXPECT_THAT(Leftovers(expected), IsEmpty());
    for (const std::string& name : ListDir(dir_)) RemoveTree(Path(name));
  }
}

TEST_F(ToolTest, AsRootAReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  WriteFile(Path("out"), "previous");
  ASSERT_EQ(::chown(Path("out").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(Path("out").c_str(), 02640), 0);
  const Result r = Run({"decode", "-o", "out", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(Path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(ReadFile(Path("out")), kFrameText);
}

// Device nodes made here stand in for /dev/null and /dev/full.
TEST_F(ToolTest, AsRootDevicesAreWrittenInPlaceAndStayDevices) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mknod";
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
    for (const char* name : {"null", "full"}) {
      struct stat st;
      ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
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
  auto drain = [reader] {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0) {
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  };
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
  EXPECT_EQ(drain(), kFrameLine);
  ::close(reader);
  EXPECT_TRUE(S_ISFIFO(ModeOf(Path("fifo"))));
  EXPECT_THAT(Leftovers({"fifo"}), IsEmpty());
}

TEST_F(ToolTest, SocketsAndFoldersAreRefusedWithTheSystemsReason) {
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string sock_path = Path("sock");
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
    if (!UseCopyReachableBy(kNobody, &why)) GTEST_SKIP() << why;
    options.user = kNobody;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(Path("ro/out").c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
  const Result r = Run({"decode", "--delimited", "-o", "ro/out", "frame"},
                       kFrameRecord, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: cannot replace ro/out: no temporary file can be made "
            "in ro (Permission denied), and writing it in place would lose "
            "its content if the conversion failed half-way\n");
  EXPECT_EQ(ReadFile(Path("ro/out")), "previous");
  EXPECT_THAT(ListDir(Path("ro")), ::testing::ElementsAre("out"));
}

struct FileState {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  ino_t inode = 0;
  std::string content;
};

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
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
std::string AclAttribute(std::initializer_list<AclEntry> entries) {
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
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += std::strlen(names + at) + 1) {
    char value[4096];
    const ssize_t size =
        ::getxattr(path.c_str(), names + at, value, sizeof value);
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
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  RunOptions options;
  options.user = kNobody;
  const std::string stream = kFrameRecord + kFrameRecord;
  const std::string lines = std::string(kFrameLine) + kFrameLine;
  const std::string refused =
      "orvex-meta: cannot write out: Permission denied\n";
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
    if (!c.acl.empty() && ::setxattr(out.c_str(), kAccessAcl, c.acl.data(),
                                     c.acl.size(), 0) != 0) {
      ASSERT_EQ(errno, ENOTSUP) << strerror(errno);
      continue;  // no ACLs on this file system
    }
    const FileState before = StateOf(out);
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
    EXPECT_EQ(after.inode == before.inode, c.same_inode);
    EXPECT_EQ(AttributesOf(out), attributes);
    EXPECT_THAT(Leftovers({"out"}), IsEmpty());
  }
}

// As `cp --preserve=all`: whatever the old file carried, the new one
// carries, and it gets nothing from its folder that the old one lacked.
TEST_F(ToolTest, AReplacedFileKeepsItsAclAndExtendedAttributes) {
  const uid_t me = ::geteuid();
  const std::string acl = AclAttribute({{ACL_USER_OBJ, 6, kNoId},
                                        {ACL_USER, 6, 1234},
                                        {ACL_GROUP_OBJ, 4, kNoId},
                                        {ACL_MASK, 6, kNoId},
                                        {ACL_OTHER, 4, kNoId}});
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
    RemoveTree(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string out = folder + "/out";
    WriteFile(out, "previous");
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    bool supported = true;
    for (const auto& [name, value] : c.attributes) {
      if (::setxattr(out.c_str(), name.c_str(), value.data(), value.size(),
                     0) != 0) {
        ASSERT_EQ(errno, ENOTSUP) << name << ": " << strerror(errno);
        supported = false;
      }
    }
    if (c.folder_has_default_acl &&
        ::setxattr(folder.c_str(), kDefaultAcl, folder_default.data(),
                   folder_default.size(), 0) != 0) {
      ASSERT_EQ(errno, ENOTSUP) << strerror(errno);
      supported = false;
    }
    if (!supported) {
      std::cout << "skipped: the file system here has no ACLs or user "
                   "attributes\n";
      continue;
    }
    const FileState before = StateOf(out);
    const auto attributes = AttributesOf(out);
    ASSERT_EQ(attributes.size(), c.attributes.size());
    const Result r = Run({"decode", "-o", "d/out", "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, 0) << r.err;
    const FileState after = StateOf(out);
    EXPECT_EQ(after.content, kFrameText);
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
  struct Node {
    char kind;  // 'l'ink, 'f'ile or 'p' (FIFO)
    std::string path;
    uid_t uid;
    std::string target;  // of a link
  };
  const auto refused = [](const std::string& out, const std::string& node,
                          const std::string& kind, const std::string& folder,
                          const std::string& rule) {
    return "orvex-meta: cannot write " + out + ": " + node + " is " + kind +
           " in a sticky " + folder +
           " folder, owned by neither you nor the folder's owner (refused as "
           "with " +
           rule + ")\n";
  };
  const auto link_refused = [&](const std::string& out,
                                const std::string& link) {
    return refused(out, link, "a symlink", "world-writable",
                   "fs.protected_symlinks=1");
  };
  const std::string passwd = Path("sec/passwd");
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
    std::map<std::string, std::vector<std::string>> expected_names;
    for (const auto& f : folders) {
      RemoveTree(Path(f.name));
      ASSERT_EQ(::mkdir(Path(f.name).c_str(), 0700), 0);
      ASSERT_EQ(::chown(Path(f.name).c_str(), f.uid, f.gid), 0);
      ASSERT_EQ(::chmod(Path(f.name).c_str(), f.mode), 0);
      expected_names[f.name];
    }
    WriteFile(passwd, secret);
    ASSERT_EQ(::chmod(passwd.c_str(), 0600), 0);
    expected_names["sec"].push_back("passwd");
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
      ASSERT_EQ(::lchown(path.c_str(), node.uid, node.uid), 0);
      const size_t slash = node.path.find('/');
      expected_names[node.path.substr(0, slash)].push_back(
          node.path.substr(slash + 1));
    }
    const Result r = Run({"decode", "-o", c.out, "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(passwd),
              c.written == "sec/passwd" ? kFrameText : secret);
    for (const Node& node : c.nodes) {
      const mode_t mode = ModeOf(Path(node.path));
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
      EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO was written";
      ::close(reader);
    }
    // Nothing created: no file a dangling link names, no temporary file.
    for (auto& [folder, names] : expected_names) {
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
  const bool nobody_runs = root && UseCopyReachableBy(kNobody, &why_not_nobody);
  if (nobody_runs) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  }
  std::string stream, lines;
  for (int i = 0; i < 100000; ++i) {
    stream += kFrameRecord;
    lines += kFrameLine;
  }
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
  // Both ends held here, so that no open of the tool waits.
  const int fifo = ::open(Path("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  if (root) {
    ASSERT_EQ(::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout").c_str()), 0);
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
      ASSERT_EQ(::chown(file.c_str(), 1234, kNobody), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
      options.user = kNobody;
    }
    // A tool that read on from what it wrote would never end.
    options.timeout_seconds = 120;
    const FileState before = StateOf(file);
    int out = -1;
    if (c.stdout_the_file) {
      out = ::open(file.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(out, 0);
      options.stdout_fd = out;
    }
    if (c.stdin_the_file) options.stdin_path = file;
    const Result r = Run(c.args, "", options);
    if (out >= 0) ::close(out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    const FileState after = StateOf(file);
    EXPECT_EQ(after.content == lines, c.err.empty());
    if (!c.err.empty()) {
      EXPECT_TRUE(after.content == stream) << "the input was changed";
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
  capabilities.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  capabilities.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
  for (const char* name : {"out", "reference"}) {
    WriteFile(Path(name), "previous");
    ASSERT_EQ(::chmod(Path(name).c_str(), 06755), 0);
    if (::setxattr(Path(name).c_str(), "security.capability", &capabilities,
                   XATTR_CAPS_SZ_2, 0) != 0 ||
        ::setxattr(Path(name).c_str(), "user.orvex.note", "kept", 4, 0) != 0) {
      ASSERT_EQ(errno, ENOTSUP) << strerror(errno);
      GTEST_SKIP() << "the file system here has no capabilities or user "
                      "attributes";
    }
  }
  ASSERT_EQ(AttributesOf(Path("out")).count("security.capability"), 1u);
  const int reference = ::open(Path("reference").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(reference, 0);
  ASSERT_EQ(::write(reference, kFrameText.data(), kFrameText.size()),
            static_cast<ssize_t>(kFrameText.size()));
  ::close(reference);
  const Result r = Run({"decode", "-o", "out", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out")), kFrameText);
  const auto attributes = AttributesOf(Path("out"));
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
  const std::string acl = AclAttribute({{ACL_USER_OBJ, 7, kNoId},
                                        {ACL_USER, 7, 4321},
                                        {ACL_GROUP_OBJ, 5, kNoId},
                                        {ACL_MASK, 7, kNoId},
                                        {ACL_OTHER, 0, kNoId}});
  if (::setxattr(folder.c_str(), kDefaultAcl, acl.data(), acl.size(), 0) != 0) {
    ASSERT_EQ(errno, ENOTSUP) << strerror(errno);
    GTEST_SKIP() << "the file system here has no ACLs";
  }
  const mode_t old_mask = ::umask(077);
  const int reference = ::open((folder + "/reference").c_str(),
                               O_WRONLY | O_CREAT | O_EXCL, 0666);
  const Result r = Run({"decode", "-o", "d/new", "frame"}, kFrameBytes);
  ::umask(old_mask);
  ASSERT_GE(reference, 0);
  ::close(reference);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(folder + "/new"), kFrameText);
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
    ASSERT_GE(feed, 0);
    ASSERT_GE(::fcntl(feed, F_SETPIPE_SZ, 4096), 0) << strerror(errno);
    RunOptions options;
    if (c.ignored) options.ignore_signal = c.signal;
    const Running run = Start(
        ToolCommand({"decode", "--delimited", "-o", "out", "frame", "in"}), "",
        options);
    size_t sent = 0;
    while (sent < stream.size()) {
      pollfd p = {feed, POLLOUT, 0};
      if (::poll(&p, 1, 60000) != 1) break;  // the tool stopped reading
      const ssize_t n =
          ::write(feed, stream.data() + sent, stream.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
    }
    EXPECT_EQ(sent, stream.size()) << "the tool stopped reading";
    const std::vector<std::string> temporary =
        Leftovers({"in", "out", ".stdin", ".stdout", ".stderr"});
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_THAT(temporary[0], StartsWith(".out."));
    EXPECT_GT(StateOf(Path(temporary[0])).content.size(), 0u);
    ::kill(run.pid, c.signal);
    // An ignored signal changes nothing: the end of the input completes it.
    ::close(feed);
    const Result r = Wait(run);
    if (c.ignored) {
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(Path("out")).size(),
                stream.size() / kFrameRecord.size() * std::strlen(kFrameLine));
    } else {
      EXPECT_EQ(r.signal, c.signal);
      EXPECT_THAT(r.err, IsEmpty());
      EXPECT_EQ(ReadFile(Path("out")), "previous");
    }
    EXPECT_THAT(Leftovers({"in", "out"}), IsEmpty());
  }
}

TEST_F(ToolTest, UnwritableOutputFolderFailsWithoutOutput) {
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
  for (int i = 0; i < 100; ++i) stream += kFrameRecord;
  for (const bool ignore : {true, false}) {
    SCOPED_TRACE(ignore ? "SIGXFSZ ignored" : "SIGXFSZ by default");
    WriteFile(Path("out"), "previous");
    RunOptions options;
    options.file_size_limit = 1024;
    options.ignore_sigxfsz = ignore;
    const Result r =
        Run({"decode", "--delimited", "-o", "out", "frame"}, stream, options);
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
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    RunOptions options;
    options.stdout_fd = fds[1];
    options.ignore_sigpipe = ignore;
    const Result r = Run({"decode", "--delimited", "frame"}, stream, options);
    ::close(fds[1]);
    if (ignore) {
      EXPECT_EQ(r.status, 1);
    } else {
      EXPECT_EQ(r.signal, SIGPIPE);
    }
    EXPECT_THAT(r.err, IsEmpty());
  }
}

}  // namespace
}  // namespace orvex_tool_test
