// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

#include "record_input.h"

#include <fcntl.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bounds.h"
#include "runtime_hooks.h"
#include "stream_faults.h"

namespace orvex_meta {

namespace {

namespace pbio = google::protobuf::io;

constexpr int kBlockSize = 1 << 16;
// A varint of 64 bits takes at most ten bytes.
constexpr int kMaxVarintBytes = 10;

// The limit of a record or line of this kind of input, for messages.
std::string LimitOf(uint64_t limit) {
  std::string text = std::to_string(limit) + " bytes";
  if (limit == bounds::kUnsizedRecordBytes) {
    text +=
        " (64 MiB), the limit for input of unknown size (a pipe, a device); "
        "reading stopped there (a regular file may hold up to " +
        std::to_string(bounds::kSizedRecordBytes) + " bytes)";
  }
  return text;
}

// The runtime's UTF-8 check names the field in its log line only.
std::string WithInvalidUtf8Field(std::string reason) {
  const std::string field = TakeInvalidUtf8Field();
  if (!field.empty()) {
    reason += ": string field " + field + " is not valid UTF-8";
  }
  return reason;
}

}  // namespace

bool InputFile::Open(const std::string& path, std::string* error) {
  int fd = STDIN_FILENO;
  if (path.empty() || path == "-") {
    name_ = "standard input";
  } else {
    name_ = path;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at <= st.st_size) file_size_ = st.st_size - at;
  }
  fd_ = fd;
  stream_ = std::make_unique<pbio::FileInputStream>(fd, kBlockSize);
  stream_->SetCloseOnDelete(fd != STDIN_FILENO);
  return true;
}

uint64_t InputFile::record_limit() const {
  return file_size_ >= 0 ? bounds::kSizedRecordBytes
                         : bounds::kUnsizedRecordBytes;
}

int64_t InputFile::remaining() const {
  if (file_size_ < 0) return -1;
  return offset_ >= static_cast<uint64_t>(file_size_)
             ? 0
             : file_size_ - static_cast<int64_t>(offset_);
}

std::string InputFile::error() const {
  return "cannot read " + name_ + ": " + std::strerror(stream_->GetErrno());
}

bool InputFile::Fill() {
  if (size_ > 0) return true;
  const void* data;
  while (stream_->Next(&data, &size_)) {
    if (size_ > 0) {
      data_ = static_cast<const char*>(data);
      return true;
    }
  }
  size_ = 0;
  return false;
}

uint64_t InputFile::Append(std::string* out, uint64_t limit) {
  uint64_t done = 0;
  while (done < limit && Fill()) {
    const int take = static_cast<int>(std::min<uint64_t>(limit - done, size_));
    out->append(data_, take);
    data_ += take;
    size_ -= take;
    done += take;
  }
  offset_ += done;
  return done;
}

bool InputFile::ReadByte(char* byte) {
  if (!Fill()) return false;
  *byte = *data_++;
  --size_;
  ++offset_;
  return true;
}

bool InputFile::ReadWhole(std::string* data, std::string* error) {
  data->clear();
  const uint64_t limit = record_limit();
  const int64_t left = remaining();
  // A file's size is known: one past the limit fails before it is read,
  // and one within it is read into a string of its size, not of twice.
  if (left >= 0) {
    if (static_cast<uint64_t>(left) > limit) {
      *error = name_ + ": " + std::to_string(left) +
               " bytes, longer than a record may be (" + LimitOf(limit) + ")";
      return false;
    }
    data->reserve(static_cast<size_t>(left));
  }
  Append(data, limit + 1);
  if (failed()) {
    *error = this->error();
    return false;
  }
  if (data->size() > limit) {
    *error = name_ + ": a record longer than " + LimitOf(limit);
    return false;
  }
  return true;
}

uint64_t InputFile::AppendLine(std::string* line, uint64_t limit) {
  uint64_t used_all = 0;
  while (line->size() < limit && Fill()) {
    const size_t room = static_cast<size_t>(
        std::min<uint64_t>(limit - line->size(), static_cast<uint64_t>(size_)));
    const char* end = static_cast<const char*>(std::memchr(data_, '\n', room));
    const int take =
        end == nullptr ? static_cast<int>(room) : static_cast<int>(end - data_);
    line->append(data_, take);
    const int used = take + (end == nullptr ? 0 : 1);
    data_ += used;
    size_ -= used;
    offset_ += used;
    used_all += used;
    if (end != nullptr) break;
  }
  return used_all;
}

namespace {

enum class FrameStatus { kFrame, kEnd, kError };

// Replaces `line` with the next line of `input`, without its '\n'; kEnd when
// the input had nothing left (a last line without '\n' still counts), kError
// with `reason` set on a read error or a line longer than the input's
// record_limit(), which stops reading there.
FrameStatus ReadLine(InputFile* input, std::string* line, std::string* reason) {
  line->clear();
  const uint64_t limit = input->record_limit();
  // Up to the limit and one byte more: either the line ends within it, or
  // it is too long and reading stops there.
  const uint64_t got = input->AppendLine(line, limit + 1);
  if (input->failed()) {
    *reason = input->error();
    return FrameStatus::kError;
  }
  if (line->size() > limit) {
    *reason = "the line is longer than " + LimitOf(limit);
    return FrameStatus::kError;
  }
  return got > 0 ? FrameStatus::kFrame : FrameStatus::kEnd;
}

// Reads the next frame (prefix and body, exactly as they are in the input)
// into `frame`, after checking the length prefix: a prefix cut by the end of
// the input, one longer than a varint may be, a length of 2^31 or more, and
// a length past the end of the input all fail with `reason` set, without
// allocating for the claimed length.
FrameStatus ReadFrame(InputFile* input, std::string* frame,
                      std::string* reason) {
  frame->clear();
  char byte;
  // The prefix is read byte by byte up to its last byte (high bit clear),
  // so that a cut or overlong prefix is told apart from the record after it.
  while (true) {
    if (!input->ReadByte(&byte)) {
      if (input->failed()) {
        *reason = input->error();
        return FrameStatus::kError;
      }
      if (frame->empty()) return FrameStatus::kEnd;
      *reason = fault::PrefixCut();
      return FrameStatus::kError;
    }
    frame->push_back(byte);
    if ((static_cast<unsigned char>(byte) & 0x80) == 0) break;
    if (frame->size() == kMaxVarintBytes) {
      *reason = fault::PrefixTooLong();
      return FrameStatus::kError;
    }
  }
  // The decoder drops bits past the 64th; a tenth byte above 1 holds some.
  uint64_t length = 0;
  pbio::CodedInputStream prefix(reinterpret_cast<const uint8_t*>(frame->data()),
                                static_cast<int>(frame->size()));
  if ((frame->size() == kMaxVarintBytes &&
       static_cast<unsigned char>(frame->back()) > 1) ||
      !prefix.ReadVarint64(&length)) {
    *reason = fault::PrefixOver64Bits();
    return FrameStatus::kError;
  }
  // The runtime's delimited parser reads the prefix into an int: a length
  // of 2^31 or more would turn negative there and swallow the rest of the
  // stream as one record.
  if (length > bounds::kSizedRecordBytes) {
    *reason = fault::LengthOverLimit(length, bounds::kSizedRecordBytes);
    return FrameStatus::kError;
  }
  const int64_t left = input->remaining();
  if (left < 0 && length > bounds::kUnsizedRecordBytes) {
    *reason = fault::LengthOverLimit(length, bounds::kUnsizedRecordBytes);
    return FrameStatus::kError;
  }
  if (left >= 0 && length > static_cast<uint64_t>(left)) {
    *reason = fault::PastTheEnd(length, static_cast<uint64_t>(left));
    return FrameStatus::kError;
  }
  // For a pipe the bytes are taken as they come: a claimed length that the
  // input does not hold costs only what did arrive.
  const uint64_t got = input->Append(frame, length);
  if (got < length) {
    if (input->failed()) {
      *reason = input->error();
    } else {
      *reason = fault::PastTheEnd(length, got);
    }
    return FrameStatus::kError;
  }
  return FrameStatus::kFrame;
}

// Parses one frame of ReadFrame with the runtime's delimited parser.
bool ParseFrame(const std::string& frame, google::protobuf::Message* message) {
  message->Clear();
  pbio::CodedInputStream input(reinterpret_cast<const uint8_t*>(frame.data()),
                               static_cast<int>(frame.size()));
  return google::protobuf::util::ParseDelimitedFromCodedStream(message, &input,
                                                               nullptr);
}

// Why a single record did not parse: the binary parser reports no
// position, only that it failed, and the string field that was not UTF-8
// when that was why.
std::string InvalidEncoding(size_t size) {
  const std::string reason =
      "invalid binary encoding (" + std::to_string(size) + " bytes)";
  const std::string with_field = WithInvalidUtf8Field(reason);
  return with_field.size() > reason.size()
             ? with_field
             : reason + ": truncated or malformed wire data";
}

// The same for a frame of a stream (the stream faults' words).
std::string InvalidFrame(size_t size) {
  return WithInvalidUtf8Field(fault::InvalidRecord(size));
}

}  // namespace

bool RecordSource::Open(const std::string& path, const Options& options,
                        std::string* error) {
  options_ = options;
  return input_.Open(path, error);
}

RecordSource::Status RecordSource::Fail(const std::string& reason,
                                        bool input_failed) {
  reason_ = reason;
  input_failed_ = input_failed;
  error_ = input_failed ? reason : At(reason);
  return Status::kError;
}

RecordSource::Status RecordSource::Read() {
  if (ended_) return Status::kEnd;
  if (!options_.stream) {
    // One record: the input is read whole, as the binary parser needs it.
    ended_ = true;
    index_ = 1;
    offset_ = 0;
    std::string reason;
    if (!input_.ReadWhole(&data_, &reason)) return Fail(reason, true);
    return Status::kRecord;
  }
  for (;;) {
    // --count ends the run without reading on.
    if (yielded_ == options_.count) {
      ended_ = true;
      return Status::kEnd;
    }
    ++index_;
    offset_ = input_.offset();
    std::string reason;
    const FrameStatus status = options_.text != nullptr
                                   ? ReadLine(&input_, &data_, &reason)
                                   : ReadFrame(&input_, &data_, &reason);
    if (status == FrameStatus::kEnd) {
      ended_ = true;
      return Status::kEnd;
    }
    if (status == FrameStatus::kError) return Fail(reason);
    if (index_ <= options_.skip) continue;  // framed, but not parsed
    ++yielded_;
    return Status::kRecord;
  }
}

bool RecordSource::Parse(google::protobuf::Message* message) {
  std::string reason;
  if (options_.text != nullptr) {
    if (options_.text->Parse(data_, !options_.stream, message, &reason)) {
      return true;
    }
  } else if (options_.stream) {
    if (ParseFrame(data_, message)) return true;
    reason = InvalidFrame(data_.size());
  } else {
    if (message->ParseFromString(data_)) return true;
    reason = InvalidEncoding(data_.size());
  }
  Fail(reason);
  return false;
}

RecordSource::Status RecordSource::Next(google::protobuf::Message* message) {
  const Status status = Read();
  if (status != Status::kRecord) return status;
  if (!Parse(message)) return Status::kError;
  if (!options_.stream && (options_.skip > 0 || options_.count == 0)) {
    return Status::kEnd;
  }
  return Status::kRecord;
}

std::string RecordSource::Where() const {
  return "record " + std::to_string(index_) +
         (options_.text != nullptr ? " (line " + std::to_string(index_)
                                   : " (byte " + std::to_string(offset_)) +
         ")";
}

std::string RecordSource::At(const std::string& reason) const {
  return options_.stream ? Where() + ": " + reason : reason;
}

std::string RecordSource::Line(const std::string& label) const {
  return input_failed_ ? error_ : label + error_;
}

}  // namespace orvex_meta
