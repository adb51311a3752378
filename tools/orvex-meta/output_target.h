// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Where the tool writes: standard output, or the path of -o handled so that
// no run, even as root, damages what the path points at.
#ifndef ORVEX_META_OUTPUT_TARGET_H_
#define ORVEX_META_OUTPUT_TARGET_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex_meta {

// - standard output (no -o, or -o -): written as the output comes;
// - a regular file, or a path that does not exist yet: the output goes to a
//   temporary file in the same folder that Commit() syncs and renames over
//   the path, so the path holds either its old content or all of the new;
//   an existing file keeps its owner, group, mode, ACL and extended
//   attributes, a new one gets what open(2) with 0666 gives (the umask,
//   or the folder's default ACL); set-id bits only as far as a write by
//   this process would keep them, file capabilities not at all;
// - an existing regular file is refused unless the user could open it for
//   writing (as `>` would check: effective ids, ACLs);
// - an existing regular file whose owner, group or extended attributes the
//   replacement could not keep (another user's file, run as not-root) is
//   written in place, as `>` writes it; it is truncated when the first
//   output is ready, so a failure before that leaves it as it was;
// - a symlink, in any component: the file it finally points to is the
//   target, the link stays;
// - a character or block device or a FIFO: written in place, never renamed
//   over or truncated;
// - a path to standard output itself (/dev/stdout): standard output.
//
// The path is walked one component at a time from descriptors, and the
// kernel's rules for sticky folders hold at their strictest whatever the
// machine's settings: a symlink in a sticky world-writable folder is not
// followed, and an existing file or FIFO in a sticky folder that others or
// the group may write is not written, unless it belongs to the user or to
// the folder's owner. Where the output would be written in place and is the
// input itself, it is refused before anything is written: reading on would
// meet what was written.
//
// While a temporary file exists, SIGHUP, SIGINT and SIGTERM remove it and
// then end the process by the same signal; a signal that was ignored when
// the first target was opened stays ignored.
// Removes the temporary file of a replacement in progress, if there is one,
// for a process about to _exit without its destructors (out of memory).
void RemoveTemporaryOutput();

class OutputTarget {
 public:
  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  // Removes the temporary file of a target that was never committed.
  ~OutputTarget();

  // An empty path or "-" is standard output. `input_fd`, when given, is
  // the input's descriptor, which a path is refused for being when it would
  // be written in place.
  bool Open(const std::string& path, std::string* error, int input_fd = -1);

  // The name for messages: the path as given (quoted), or "standard
  // output".
  const std::string& name() const { return name_; }
  bool is_terminal() const;
  // True when the output only becomes visible at Commit() (a regular file).
  bool replaces_file() const { return !temp_name_.empty(); }

  // Writes all of `data`; on failure returns false, and error() says why.
  // `*written` is how much did get out either way.
  bool Write(const char* data, size_t size, size_t* written);
  // Finishes the output: for a regular file, sync, rename, sync the folder.
  bool Commit();
  // Drops an uncommitted temporary file.
  void Abort();

  const std::string& error() const { return error_; }
  // The last write failed because nobody reads standard output any more.
  bool broken_pipe() const { return broken_pipe_; }

 private:
  bool OpenPath(const std::string& path, bool retry);
  bool OpenReplacement(const struct stat* existing);
  bool OpenInPlace(const struct stat& existing);
  // Cuts a file written in place, once.
  bool Truncate();
  // Gives the temporary file the old file's owner, group, extended
  // attributes and mode, or says why it cannot (errno).
  int KeepAttributes(const struct stat& existing);
  bool IsInput(const struct stat& st) const;
  bool AlsoTheInput();
  bool Fail(const std::string& what, int error_number);
  void CloseFolder();

  std::string name_;
  // Where the walk of the path ended: the folder (held open, O_PATH) and
  // the final name in it, the file that is finally written.
  int folder_ = -1;
  std::string folder_name_;  // for messages
  std::string leaf_;
  bool follow_leaf_ = false;  // the leaf is one of /proc's own links
  std::string temp_name_;     // in folder_, set while a temporary file exists
  int fd_ = -1;
  bool owns_fd_ = false;
  bool truncate_pending_ = false;  // a file written in place, not yet cut
  bool has_existing_ = false;      // the file being replaced existed
  struct stat existing_ = {};      // and this is what it was
  bool has_input_ = false;         // the input is a node with a stat,
  struct stat input_ = {};         // this one
  bool broken_pipe_ = false;
  std::string error_;
};

// Buffers whole records for an OutputTarget and knows how many of them have
// reached it, for the error line of a stream that fails half-way.
class RecordWriter {
 public:
  explicit RecordWriter(OutputTarget* target) : target_(target) {}

  OutputTarget* target() const { return target_; }
  // The record being formatted is appended here.
  std::string* buffer() { return &buffer_; }
  // Marks the end of a record; writes the buffer out when it is full.
  bool EndRecord();
  bool Flush();
  uint64_t records_written() const { return records_written_; }

 private:
  OutputTarget* target_;
  std::string buffer_;
  std::vector<size_t> record_ends_;  // in buffer_
  uint64_t records_written_ = 0;
};

}  // namespace orvex_meta

#endif  // ORVEX_META_OUTPUT_TARGET_H_
