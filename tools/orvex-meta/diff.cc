// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// diff: one line per difference between two records, or two streams.
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "output_target.h"
#include "record_input.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;
using SpecificField = pb::util::MessageDifferencer::SpecificField;

// Print() goes through the runtime's printer, for which '$' starts a
// variable; "$$" is a plain one.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    escaped += c;
    if (c == '$') escaped += '$';
  }
  return escaped;
}

// The runtime's reporter, except that unknown fields read as `raw` prints
// them: `15: 7`, `15: { 1: 1 }` for one that parses as a message, and
// strings as the text form escapes them, instead of every length-delimited
// field as escaped bytes. Like `raw`, it shows no index of a field number.
// Under --json-names the paths take the fields' JSON names.
class RawFormReporter : public pb::util::MessageDifferencer::StreamReporter {
 public:
  RawFormReporter(pb::io::ZeroCopyOutputStream* stream, FieldNames names)
      : StreamReporter(stream), names_(names) {}

 protected:
  void PrintPath(const std::vector<SpecificField>& path,
                 bool left_side) override {
    std::vector<SpecificField> raw = path;
    for (auto& field : raw) {
      if (field.field == nullptr) field.index = field.new_index = -1;
    }
    if (names_ == FieldNames::kSchema) {
      StreamReporter::PrintPath(raw, left_side);
      return;
    }
    // The runtime's path, spelled with JSON names. Like the runtime's, it
    // has no map keys: the reporter is not given the two messages.
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
      const pb::FieldDescriptor* field = raw[i].field;
      // A map's value is its entry's second field, which says nothing.
      if (field != nullptr && field->name() == "value" && i > 0 &&
          raw[i - 1].field != nullptr && raw[i - 1].field->is_map()) {
        continue;
      }
      if (i > 0) text += '.';
      if (field == nullptr) {
        text += std::to_string(raw[i].unknown_field_number);
      } else {
        text += field->is_extension() ? "(" + field->full_name() + ")"
                                      : field->json_name();
        if (field->is_map()) continue;
      }
      const int index = left_side ? raw[i].index : raw[i].new_index;
      if (index >= 0) text += "[" + std::to_string(index) + "]";
    }
    Print(Escaped(text));
  }

  void PrintUnknownFieldValue(const pb::UnknownField* field) override {
    pb::UnknownFieldSet alone;
    alone.AddField(*field);
    pb::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    std::string text;
    printer.PrintUnknownFieldsToString(alone, &text);
    // "15: 7 " or "15 { 1: 1 } ": the path has printed the number already.
    size_t begin = text.find_first_not_of("0123456789");
    if (begin != std::string::npos && text.compare(begin, 2, ": ") == 0) {
      begin += 2;
    } else if (begin != std::string::npos) {
      ++begin;
    }
    const size_t end = text.find_last_not_of(' ');
    std::string value = begin == std::string::npos || end < begin
                            ? std::string()
                            : text.substr(begin, end + 1 - begin);
    Print(Escaped(value));
  }

 private:
  FieldNames names_;
};

// Appends the differences of `a` and `b`, one line each with `prefix`.
bool Compare(const pb::Message& a, const pb::Message& b,
             const std::string& prefix, FieldNames names, std::string* out) {
  std::string report;
  bool same;
  {
    pb::io::StringOutputStream stream(&report);
    RawFormReporter reporter(&stream, names);
    pb::util::MessageDifferencer differencer;
    differencer.ReportDifferencesTo(&reporter);
    same = differencer.Compare(a, b);
  }  // the reporter's printer hands its last bytes over here
  size_t begin = 0;
  while (begin < report.size()) {
    size_t end = report.find('\n', begin);
    if (end == std::string::npos) end = report.size();
    *out += prefix + report.substr(begin, end - begin) + '\n';
    begin = end + 1;
  }
  return same;
}

// The records at the end of the longer stream make one line, however many.
struct OnlyInOne {
  uint64_t first = 0;  // 0: none yet
  uint64_t last = 0;
  int side = 0;

  void Add(uint64_t index, int in) {
    if (first == 0) first = index;
    last = index;
    side = in;
  }
  // Appends the line, if there are such records, and forgets them.
  void Report(const RecordSource (&sources)[2], std::string* out) {
    if (first == 0) return;
    const std::string name = sources[side].input().name();
    if (first == last) {
      *out += "record " + std::to_string(first) + ": only in " + name + '\n';
    } else {
      *out += "records " + std::to_string(first) + "-" + std::to_string(last) +
              ": only in " + name + " (" + std::to_string(last - first + 1) +
              " records)\n";
    }
    first = last = 0;
  }
};

// A and B as the command line gave them, as diff -q names them.
std::string Operand(const Invocation& invocation, size_t i) {
  const std::string file = invocation.file(i);
  return file.empty() ? "-" : file;
}

}  // namespace

int Diff(const Invocation& invocation) {
  const ExitStatuses& exit = invocation.exit();
  const std::string label = invocation.type_name + ": ";
  if (invocation.file(0) == "-" && invocation.file(1) == "-") {
    return UsageError("only one of A and B can be standard input", exit.usage);
  }
  std::string error;
  RecordSource::Options reading;
  reading.stream = invocation.has(Opt::kDelimited);
  RecordSource sources[2];
  for (int i = 0; i < 2; ++i) {
    if (!sources[i].Open(invocation.file(i), reading, &error)) {
      return Fail(error, exit.failure);
    }
  }
  OutputTarget output;
  if (!output.Open("", &error)) return Fail(error, exit.failure);
  RecordWriter writer(&output);
  const pb::Message& prototype = *invocation.prototype;
  std::unique_ptr<pb::Message> records[2] = {
      std::unique_ptr<pb::Message>(prototype.New()),
      std::unique_ptr<pb::Message>(prototype.New())};
  bool same = true;
  // --brief: the first difference settles it, as for diff -q, so nothing
  // after it is read.
  const bool brief = invocation.has(Opt::kBrief);
  const FieldNames names =
      invocation.has(Opt::kJsonNames) ? FieldNames::kJson : FieldNames::kSchema;
  std::string ignored;
  std::string* report = brief ? &ignored : writer.buffer();
  OnlyInOne only_in_one;
  for (uint64_t index = 1; same || !brief; ++index) {
    bool present[2];
    for (int i = 0; i < 2; ++i) {
      const RecordSource::Status status = sources[i].Next(records[i].get());
      if (status == RecordSource::Status::kError) {
        // On bad input the differences found so far stay printed.
        only_in_one.Report(sources, report);
        if (!brief) writer.Flush();
        return Fail(sources[i].Line(sources[i].input().name() + ": " + label),
                    exit.failure);
      }
      present[i] = status == RecordSource::Status::kRecord;
    }
    if (!present[0] && !present[1]) break;
    if (present[0] && present[1]) {
      // A single record's lines have no number.
      const std::string prefix =
          reading.stream ? "record " + std::to_string(index) + ": " : "";
      same =
          (brief
               ? pb::util::MessageDifferencer::Equals(*records[0], *records[1])
               : Compare(*records[0], *records[1], prefix, names, report)) &&
          same;
    } else {
      same = false;
      only_in_one.Add(index, present[0] ? 0 : 1);
    }
    if (!brief && !writer.EndRecord()) {
      return OutputFailed(&writer, exit.failure);
    }
  }
  only_in_one.Report(sources, report);
  if (brief && !same) {
    *writer.buffer() = "Files " + Operand(invocation, 0) + " and " +
                       Operand(invocation, 1) + " differ\n";
  }
  if (const int failed = FinishOutput(&writer, exit.failure)) return failed;
  return same ? exit.success : exit.different;
}

}  // namespace orvex_meta
