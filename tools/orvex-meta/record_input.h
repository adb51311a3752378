// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Reading the tool's input: one whole record, or a stream taken one record
// at a time so that memory stays bounded by the largest record. Every
// record and every line is held to bounds::kUnsizedRecordBytes when the
// input's size is not known before reading (a pipe, a device), and to
// bounds::kSizedRecordBytes from a regular file.
#ifndef ORVEX_META_RECORD_INPUT_H_
#define ORVEX_META_RECORD_INPUT_H_

#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <string>

namespace orvex_meta {

// A file or standard input, read in blocks through the runtime's
// FileInputStream.
class InputFile {
 public:
  // An empty path or "-" is standard input.
  bool Open(const std::string& path, std::string* error);

  // The name to use in messages: the path, or "standard input".
  const std::string& name() const { return name_; }
  // The descriptor read from, for telling an output that is the input.
  int fd() const { return fd_; }
  // Bytes consumed so far.
  uint64_t offset() const { return offset_; }
  // Bytes left when the input is a regular file, -1 when that cannot be
  // known (a pipe, a terminal).
  int64_t remaining() const;

  // The largest record or line this input may hold.
  uint64_t record_limit() const;

  // Appends up to `limit` bytes to `out`; the string grows only by what
  // really arrives. Returns the number of bytes appended (fewer at the end
  // of the input or on a read error, see failed()).
  uint64_t Append(std::string* out, uint64_t limit);
  // Replaces `data` with the whole input, one record, up to record_limit();
  // a regular file past it fails before anything is read. False with
  // `error` set on a read error or past the limit.
  bool ReadWhole(std::string* data, std::string* error);
  // Reads one byte; false at the end of the input or on a read error.
  bool ReadByte(char* byte);
  // Appends the rest of the current line to `line`, up to `limit` bytes of
  // it in all, and takes its '\n'. Returns the bytes consumed, '\n' included:
  // 0 only at the end of the input (or on a read error).
  uint64_t AppendLine(std::string* line, uint64_t limit);

  // True after a read failed (not at a clean end); error() says why.
  bool failed() const { return stream_ != nullptr && stream_->GetErrno() != 0; }
  std::string error() const;

 private:
  bool Fill();

  std::string name_;
  int fd_ = -1;
  std::unique_ptr<google::protobuf::io::FileInputStream> stream_;
  const char* data_ = nullptr;
  int size_ = 0;
  uint64_t offset_ = 0;
  int64_t file_size_ = -1;
};

// One length-prefixed record of a binary stream, as the runtime's
// util/delimited_message_util.h frames them: a varint length, then that many
// bytes.
enum class FrameStatus { kFrame, kEnd, kError };

// Reads the next frame (prefix and body, exactly as they are in the input)
// into `frame`, after checking the length prefix: a prefix cut by the end of
// the input, one longer than a varint may be, a length of 2^31 or more, and
// a length past the end of the input all fail with `reason` set, without
// allocating for the claimed length.
FrameStatus ReadFrame(InputFile* input, std::string* frame,
                      std::string* reason);

// Replaces `line` with the next line of `input`, without its '\n'; kEnd when
// the input had nothing left (a last line without '\n' still counts), kError
// with `reason` set on a read error or a line longer than the input's
// record_limit(), which stops reading there.
FrameStatus ReadLine(InputFile* input, std::string* line, std::string* reason);

// Parses one frame of ReadFrame with the runtime's delimited parser.
bool ParseFrame(const std::string& frame, google::protobuf::Message* message);

// Why a single record did not parse: the binary parser reports no
// position, only that it failed, and the string field that was not UTF-8
// when that was why.
std::string InvalidEncoding(size_t size);
// The same for a frame of a stream (the stream faults' words).
std::string InvalidFrame(size_t size);

}  // namespace orvex_meta

#endif  // ORVEX_META_RECORD_INPUT_H_
