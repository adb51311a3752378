// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// diff: one line per difference between two records, or two streams.
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cli.h"
#include "output_target.h"
#include "record_input.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;

// Appends the differences of `a` and `b`, one line each with `prefix`.
bool Compare(const pb::Message& a, const pb::Message& b,
             const std::string& prefix, std::string* out) {
  std::string report;
  bool same;
  {
    pb::io::StringOutputStream stream(&report);
    pb::util::MessageDifferencer::StreamReporter reporter(&stream);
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
}  // namespace

int Diff(const Invocation& invocation) {
  const std::string label = invocation.type_name + ": ";
  if (invocation.file(0) == "-" && invocation.file(1) == "-") {
    return UsageError("only one of A and B can be standard input", kTrouble);
  }
  std::string error;
  InputFile inputs[2];
  for (int i = 0; i < 2; ++i) {
    if (!inputs[i].Open(invocation.file(i), &error)) {
      return Fail(error, kTrouble);
    }
  }
  OutputTarget output;
  if (!output.Open("", &error)) return Fail(error, kTrouble);
  RecordWriter writer(&output);
  const pb::Message& prototype = *invocation.prototype;
  std::unique_ptr<pb::Message> records[2] = {
      std::unique_ptr<pb::Message>(prototype.New()),
      std::unique_ptr<pb::Message>(prototype.New())};
  bool same = true;
  // On bad input the differences found so far stay printed.
  auto trouble = [&](int i, const std::string& what) {
    writer.Flush();
    return Fail(inputs[i].name() + ": " + label + what, kTrouble);
  };

  if (!invocation.has(Opt::kDelimited)) {
    for (int i = 0; i < 2; ++i) {
      std::string data;
      inputs[i].Append(&data, UINT64_MAX);
      if (inputs[i].failed()) return Fail(inputs[i].error(), kTrouble);
      if (!records[i]->ParseFromString(data)) {
        return trouble(i, InvalidEncoding(data.size()));
      }
    }
    same = Compare(*records[0], *records[1], "", writer.buffer());
  } else {
    std::string frame, reason;
    for (uint64_t index = 1;; ++index) {
      bool present[2];
      for (int i = 0; i < 2; ++i) {
        const std::string where = "byte " + std::to_string(inputs[i].offset());
        const FrameStatus status = ReadFrame(&inputs[i], &frame, &reason);
        if (status == FrameStatus::kError) {
          return trouble(i, "record " + std::to_string(index) + " (" + where +
                                "): " + reason);
        }
        present[i] = status == FrameStatus::kFrame;
        if (present[i] && !ParseFrame(frame, records[i].get())) {
          return trouble(i, "record " + std::to_string(index) + " (" + where +
                                "): invalid binary encoding of the record");
        }
      }
      if (!present[0] && !present[1]) break;
      const std::string prefix = "record " + std::to_string(index) + ": ";
      if (present[0] && present[1]) {
        same =
            Compare(*records[0], *records[1], prefix, writer.buffer()) && same;
      } else {
        same = false;
        *writer.buffer() +=
            prefix + "only in " + inputs[present[0] ? 0 : 1].name() + '\n';
      }
      if (!writer.EndRecord()) break;
    }
  }
  if (!writer.Flush()) {
    if (output.broken_pipe()) return kTrouble;
    return Fail(output.error(), kTrouble);
  }
  return same ? kSame : kDifferent;
}

}  // namespace orvex_meta
