// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Parsing of one of the runtime's text forms into each record type, chosen
// at build time: ORVEX_FUZZ_JSON=0 for the text format, 1 for JSON. Accepted
// input must print back to a form that parses to an equal message.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "orvex_records.h"

#ifndef ORVEX_FUZZ_JSON
#error "ORVEX_FUZZ_JSON must be 0 (text format) or 1 (JSON)"
#endif

namespace {

#if ORVEX_FUZZ_JSON
// The build picks one of two structs with this name, and Check reaches the runtime's parser and
// printer only through it. Both must therefore keep the same members and signatures. The failure
// texts live here too, so that a crash names the form that was being tested.
struct Form {
  static constexpr const char* kPrintFails =
      "an accepted message fails to print as JSON";
  static constexpr const char* kParseFails = "printed JSON fails to parse";
  static constexpr const char* kChanges =
      "a JSON round trip changes the message";
  static bool Parse(const std::string& in, google::protobuf::Message* m) {
    // The status is reduced to a bool, the result the text format gives directly; the parser's
    // error message is dropped.
    return google::protobuf::util::JsonStringToMessage(in, m).ok();
  }
  static bool Print(const google::protobuf::Message& m, std::string* out) {
    return google::protobuf::util::MessageToJsonString(m, out).ok();
  }
};
#else
// The text format's calls already return bool, so they are passed through as they are.
struct Form {
  static constexpr const char* kPrintFails =
      "an accepted message fails to print";
  static constexpr const char* kParseFails = "printed text fails to parse";
  static constexpr const char* kChanges =
      "a text round trip changes the message";
  static bool Parse(const std::string& in, google::protobuf::Message* m) {
    return google::protobuf::TextFormat::ParseFromString(in, m);
  }
  static bool Print(const google::protobuf::Message& m, std::string* out) {
    return google::protobuf::TextFormat::PrintToString(m, out);
  }
};
#endif

// Form is fixed at build time and Message varies per call, so one body serves every pairing of
// form and record type. Input that is rejected leaves after the usability check; accepted input
// must pass every step below.
template <typename Message>
void Check(const std::string& input) {
  Message first;
  if (!Form::Parse(input, &first)) {
    orvex_fuzz::RequireUsable(&first);
    return;
  }
  std::string printed;
  orvex_fuzz::Require(Form::Print(first, &printed), Form::kPrintFails, first);
  Message second;
  orvex_fuzz::Require(Form::Parse(printed, &second), Form::kParseFails, first);
  orvex_fuzz::Require(orvex_fuzz::Same(first, second), Form::kChanges, first);
  std::string reprinted;
  // Equal messages must also print alike, so the second printing has to match the first byte for
  // byte.
  orvex_fuzz::Require(Form::Print(second, &reprinted) && reprinted == printed,
                      "printing the round-tripped message differs", second);
  // Comes after the last use of the message's contents, since the check clears and refills it.
  orvex_fuzz::RequireUsable(&second);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvex_fuzz::KeepOnlyFatalLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
// The record list expands this once per record, so a type added to the list is fuzzed with no
// change here. Only the class is used; the other parameters are there because the list passes
// four.
#define ORVEX_FUZZ_CHECK(Class, type, schema, alias) Check<Class>(input);
  ORVEX_FOR_EACH_RECORD(ORVEX_FUZZ_CHECK)
#undef ORVEX_FUZZ_CHECK
  return 0;
}
