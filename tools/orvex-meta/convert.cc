// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// decode, encode and raw: between the binary encoding and the text or JSON
// forms, one record or a stream of them.
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/delimited_message_util.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "csv.h"
#include "forms.h"
#include "output_target.h"
#include "record_input.h"
#include "runtime_hooks.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;

std::string RecordsWritten(uint64_t count) {
  return "; " + std::to_string(count) + (count == 1 ? " record" : " records") +
         " written";
}

// Ends a run whose output failed. A reader that went away (`| head`) is no
// error worth a line.
int OutputFailed(OutputTarget* output, const RecordWriter& writer,
                 bool stream) {
  const bool counted = stream && !output->replaces_file();
  output->Abort();
  if (output->broken_pipe()) return kBadInput;
  std::string what = output->error();
  if (counted) what += RecordsWritten(writer.records_written());
  return Fail(what);
}

// Ends a stream at its bad record `index` (from 1). What came before it
// stays on standard output or a device; a file being replaced is left as
// it was.
int RecordFailed(const std::string& label, uint64_t index,
                 const std::string& where, const std::string& reason,
                 OutputTarget* output, RecordWriter* writer) {
  std::string what =
      label + "record " + std::to_string(index) + " (" + where + "): " + reason;
  if (output->replaces_file()) {
    output->Abort();
  } else {
    if (!writer->Flush() && output->broken_pipe()) return kBadInput;
    what += RecordsWritten(writer->records_written());
  }
  return Fail(what);
}

// The runtime writes a proto3 string that is not UTF-8 (and says so only in
// a log line), though it refuses to read one back: encode refuses it.
bool InvalidUtf8Written(std::string* reason) {
  const std::string field = TakeInvalidUtf8Field();
  if (field.empty()) return false;
  *reason = "string field " + field +
            " is not valid UTF-8, which a proto3 string must be (bytes "
            "holds any bytes)";
  return true;
}

// Converts between the binary encoding and the text or JSON form of
// `prototype`'s type; `label` starts every error line.
int Convert(const Invocation& invocation, const pb::Message& prototype,
            const std::string& label, bool encoding) {
  std::string error;
  // CSV lays out its columns first, so that a type too wide for them is
  // refused before anything is read or written.
  const bool csv = invocation.has(Opt::kCsv);
  std::unique_ptr<CsvWriter> table;
  if (csv) {
    table = std::make_unique<CsvWriter>();
    const FieldNames names = invocation.has(Opt::kJsonNames)
                                 ? FieldNames::kJson
                                 : FieldNames::kSchema;
    if (!table->Open(prototype.GetDescriptor(), &invocation.fields, names,
                     &error)) {
      return Fail(label + error);
    }
  }
  InputFile input;
  if (!input.Open(invocation.file(0), &error)) return Fail(error);
  OutputTarget output;
  if (!output.Open(invocation.value(Opt::kOutput), &error, input.fd())) {
    return Fail(error);
  }
  if (encoding && output.is_terminal()) {
    output.Abort();
    return Fail(
        "refusing to write the binary encoding to a terminal; use -o OUT or "
        "redirect standard output");
  }
  Forms forms(invocation);
  RecordWriter writer(&output);
  std::unique_ptr<pb::Message> message(prototype.New());
  const bool stream = invocation.has(Opt::kDelimited);

  // What decoding does with each record it prints.
  if (csv) table->Header(writer.buffer());
  const bool warn = (csv || invocation.has(Opt::kJson)) &&
                    !invocation.has(Opt::kIgnoreUnknown);
  // JSON is never given a group, which it would misread, even when the
  // run is told to be quiet about what it leaves out.
  const bool scan =
      warn || (!encoding && invocation.has(Opt::kJson) &&
               CanHoldExtensionsOrGroups(prototype.GetDescriptor()));
  LeftOutWarnings left_out;
  // Asked once: a generated message's descriptor costs a once-check and a
  // thread-local lookup every time.
  const bool maps = forms.HoldsMaps(prototype.GetDescriptor());
  auto print = [&](uint64_t index, std::string* reason) {
    if (maps) forms.KeepLastMapEntries(message.get());
    if (!invocation.fields.empty()) invocation.fields.Trim(message.get());
    unsigned kinds = scan ? LeftOutOfJson(*message) : 0;
    if (csv) {
      if (!table->Row(*message, writer.buffer(), reason)) return false;
      // CSV has columns for extensions and groups, except in its cells
      // of JSON.
      kinds = (kinds & kUnknownFields) | table->left_out();
    } else {
      if ((kinds & (kExtensions | kGroups)) != 0) {
        ClearExtensionsAndGroups(message.get());
      }
      if (!forms.Print(*message, writer.buffer(), reason)) return false;
    }
    if (warn) left_out.Add(index, kinds);
    return true;
  };
  const char* form = csv ? "CSV" : "JSON";

  if (!stream) {
    // One record: the input is read whole, as the binary parser needs it.
    std::string data;
    if (!input.ReadWhole(&data, &error)) return Fail(error);
    if (encoding) {
      if (!forms.Parse(data, /*whole_input=*/true, message.get(), &error)) {
        return Fail(label + error);
      }
      if (!message->AppendToString(writer.buffer())) {
        return Fail(label + "cannot encode");
      }
      if (InvalidUtf8Written(&error)) return Fail(label + error);
    } else {
      if (!message->ParseFromString(data)) {
        return Fail(label + InvalidEncoding(data.size()));
      }
      // A single record is a stream of one for --skip and --count.
      if (invocation.skip == 0 && invocation.count > 0 && !print(1, &error)) {
        return Fail(label + error);
      }
    }
    if (!writer.EndRecord() || !writer.Flush() || !output.Commit()) {
      return OutputFailed(&output, writer, false);
    }
    left_out.Warn(label, form, false);
    return kOk;
  }

  std::string item, reason, framed;
  uint64_t printed = 0;
  for (uint64_t index = 1;; ++index) {
    if (encoding) {
      const FrameStatus status = ReadLine(&input, &item, &reason);
      if (status == FrameStatus::kEnd) break;
      if (status == FrameStatus::kError) {
        return RecordFailed(label, index, "line " + std::to_string(index),
                            reason, &output, &writer);
      }
      if (!forms.Parse(item, /*whole_input=*/false, message.get(), &reason)) {
        return RecordFailed(label, index, "line " + std::to_string(index),
                            reason, &output, &writer);
      }
      // A StringOutputStream first grows its string to the full capacity
      // (zero-filled), so over the writer's 64 KiB buffer every record
      // cleared the rest of it; a record-sized string keeps that small.
      framed.clear();
      pb::io::StringOutputStream out(&framed);
      if (!pb::util::SerializeDelimitedToZeroCopyStream(*message, &out)) {
        return RecordFailed(label, index, "line " + std::to_string(index),
                            "cannot encode", &output, &writer);
      }
      if (InvalidUtf8Written(&reason)) {
        return RecordFailed(label, index, "line " + std::to_string(index),
                            reason, &output, &writer);
      }
      writer.buffer()->append(framed);
    } else {
      // --count ends the run without reading on.
      if (printed == invocation.count) break;
      const std::string where = "byte " + std::to_string(input.offset());
      const FrameStatus status = ReadFrame(&input, &item, &reason);
      if (status == FrameStatus::kEnd) break;
      if (status == FrameStatus::kError) {
        return RecordFailed(label, index, where, reason, &output, &writer);
      }
      if (index <= invocation.skip) continue;  // framed, but not parsed
      ++printed;
      if (!ParseFrame(item, message.get())) {
        return RecordFailed(label, index, where, InvalidFrame(item.size()),
                            &output, &writer);
      }
      if (!print(index, &reason)) {
        return RecordFailed(label, index, where, reason, &output, &writer);
      }
    }
    if (!writer.EndRecord()) return OutputFailed(&output, writer, true);
  }
  if (!writer.Flush() || !output.Commit()) {
    return OutputFailed(&output, writer, true);
  }
  left_out.Warn(label, form, true);
  return kOk;
}

}  // namespace

int Decode(const Invocation& invocation) {
  return Convert(invocation, *invocation.prototype, invocation.type_name + ": ",
                 /*encoding=*/false);
}

int Encode(const Invocation& invocation) {
  return Convert(invocation, *invocation.prototype, invocation.type_name + ": ",
                 /*encoding=*/true);
}

// A message without fields keeps everything it reads as unknown fields, and
// the text printer shows those by number: this is what protoc --decode_raw
// does too.
int Raw(const Invocation& invocation) {
  return Convert(invocation, pb::Empty::default_instance(), "",
                 /*encoding=*/false);
}

}  // namespace orvex_meta
