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
//   an existing file keeps its mode (and, for root, its owner and group), a
//   new one gets 0666 & ~umask;
// - a symlink: the file it finally points to is the target, the link stays;
// - a character or block device or a FIFO: written in place, never renamed
//   over or truncated;
// - a path to standard output itself (/dev/stdout): standard output.
class OutputTarget {
 public:
  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  // Removes the temporary file of a target that was never committed.
  ~OutputTarget();

  // An empty path or "-" is standard output.
  bool Open(const std::string& path, std::string* error);

  // The name for messages: the path as given, or "standard output".
  const std::string& name() const { return name_; }
  bool is_terminal() const;
  // True when the output only becomes visible at Commit() (a regular file).
  bool replaces_file() const { return !temp_path_.empty(); }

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
  bool OpenReplacement(const std::string& path, const struct stat* existing);
  bool Fail(const std::string& what, int error_number);

  std::string name_;
  std::string path_;       // the file that is finally written (links followed)
  std::string temp_path_;  // set while a temporary file exists
  int fd_ = -1;
  bool owns_fd_ = false;
  bool broken_pipe_ = false;
  std::string error_;
};

// Buffers whole records for an OutputTarget and knows how many of them have
// reached it, for the error line of a stream that fails half-way.
class RecordWriter {
 public:
  explicit RecordWriter(OutputTarget* target) : target_(target) {}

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
