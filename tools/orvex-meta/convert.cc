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

FormOptions FormsOf(const Invocation& invocation) {
  FormOptions options;
  const bool stream = invocation.has(Opt::kDelimited);
  options.json = invocation.has(Opt::kJson);
  options.one_line = invocation.has(Opt::kOneLine) || stream;
  options.compact = invocation.has(Opt::kCompact) || stream;
  options.print_defaults = invocation.has(Opt::kPrintDefaults);
  options.json_names = invocation.has(Opt::kJsonNames);
  options.ignore_unknown = invocation.has(Opt::kIgnoreUnknown);
  return options;
}

// Converts between the binary encoding and the text or JSON form of
// `prototype`'s type; `label` starts every error line.
int Convert(const Invocation& invocation, const pb::Message& prototype,
            const std::string& label, bool encoding) {
  const int failure = invocation.exit().failure;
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
      return Fail(label + error, failure);
    }
  }
  Forms forms(FormsOf(invocation));
  const bool stream = invocation.has(Opt::kDelimited);
  RecordSource source;
  OutputTarget output;
  if (const int failed = OpenRecordsAndOutput(
          invocation, encoding ? &forms : nullptr, &source, &output)) {
    return failed;
  }
  if (encoding && output.is_terminal()) {
    output.Abort();
    return Fail(
        "refusing to write the binary encoding to a terminal; use -o OUT or "
        "redirect standard output",
        failure);
  }
  RecordWriter writer(&output);
  std::unique_ptr<pb::Message> message(prototype.New());
  // A record that fails stops the run; what a stream wrote before it stays.
  auto record_failed = [&](const std::string& what) {
    return stream ? StreamFailed(&writer, what, failure) : Fail(what, failure);
  };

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
  auto print = [&](std::string* reason) {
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
    if (warn) left_out.Add(source.index(), kinds);
    return true;
  };
  // What encoding does with each record it reads.
  std::string framed;
  auto encode = [&](std::string* reason) {
    if (stream) {
      // A StringOutputStream first grows its string to the full capacity
      // (zero-filled), so over the writer's 64 KiB buffer every record
      // cleared the rest of it; a record-sized string keeps that small.
      framed.clear();
      pb::io::StringOutputStream out(&framed);
      if (!pb::util::SerializeDelimitedToZeroCopyStream(*message, &out)) {
        *reason = "cannot encode";
        return false;
      }
    } else if (!message->AppendToString(writer.buffer())) {
      *reason = "cannot encode";
      return false;
    }
    if (InvalidUtf8Written(reason)) return false;
    writer.buffer()->append(framed);
    return true;
  };

  std::string reason;
  for (;;) {
    const RecordSource::Status status = source.Next(message.get());
    if (status == RecordSource::Status::kEnd) break;
    if (status == RecordSource::Status::kError) {
      return record_failed(source.Line(label));
    }
    if (!(encoding ? encode(&reason) : print(&reason))) {
      return record_failed(label + source.At(reason));
    }
    if (!writer.EndRecord()) return OutputFailed(&writer, failure, stream);
  }
  if (const int failed = FinishOutput(&writer, failure, stream)) return failed;
  left_out.Warn(label, csv ? "CSV" : "JSON", stream);
  return 0;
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
