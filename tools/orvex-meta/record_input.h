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

// A text form's parser, for records given as text (encode): Forms.
class TextParser {
 public:
  // Parses one record; `whole_input` says whether it is the whole input
  // (an error position then needs its line) or one line of a stream.
  virtual bool Parse(const std::string& text, bool whole_input,
                     google::protobuf::Message* message,
                     std::string* error) = 0;

 protected:
  ~TextParser() = default;
};

// The records of one input, in order, as every command reads them: the
// whole input as one record, or a stream (--delimited) of records in the
// binary encoding, each after its length as a varint (as the runtime's
// util/delimited_message_util.h frames them), or of text, one a line. A
// stream is taken one record at a time, so that memory stays bounded by
// the largest record. Each record has its index (from 1) and its position,
// the byte offset of its frame or its line number, which every error line
// about it names: "record N (byte X): ...".
class RecordSource {
 public:
  struct Options {
    bool stream = false;          // --delimited
    uint64_t skip = 0;            // --skip: framed, but never parsed
    uint64_t count = UINT64_MAX;  // --count: at most these, after --skip
    // The records' text form, or nullptr for the binary encoding.
    TextParser* text = nullptr;
  };
  enum class Status { kRecord, kEnd, kError };

  // An empty path or "-" is standard input.
  bool Open(const std::string& path, const Options& options,
            std::string* error);

  // The next record, parsed into `message`; kEnd after the last one (and
  // from then on), kError with error() set. A single record is a stream of
  // one for --skip and --count, but it is read and parsed all the same.
  Status Next(google::protobuf::Message* message);
  // Next() in two steps, for a caller that parses each record more than
  // once (compat reads it with two schemas): Read() takes the record's
  // bytes (data()), Parse() parses them, false with error() set.
  Status Read();
  bool Parse(google::protobuf::Message* message);
  const std::string& data() const { return data_; }

  // The last record read: its index from 1, and where it starts.
  uint64_t index() const { return index_; }
  uint64_t offset() const { return offset_; }
  // "record N (byte X)", or "(line N)" for text.
  std::string Where() const;
  // `reason` about the last record as an error line says it: after Where()
  // in a stream, alone for a single record.
  std::string At(const std::string& reason) const;
  // Why Next(), Read() or Parse() failed, At() the record. When the input
  // as a whole could not be read (a single record), the words name the
  // input already and take no label: Line() says it.
  const std::string& error() const { return error_; }
  // The same without the record's position.
  const std::string& reason() const { return reason_; }
  // The error line's text: `label` (the type, say) and error(), or error()
  // alone when it is the input's own.
  std::string Line(const std::string& label) const;

  const InputFile& input() const { return input_; }

 private:
  Status Fail(const std::string& reason, bool input_failed = false);

  InputFile input_;
  Options options_;
  std::string data_;
  std::string reason_;
  std::string error_;
  bool input_failed_ = false;
  bool ended_ = false;
  uint64_t index_ = 0;
  uint64_t offset_ = 0;
  uint64_t yielded_ = 0;
};

}  // namespace orvex_meta

#endif  // ORVEX_META_RECORD_INPUT_H_
