// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The text and JSON forms of a record: printing and parsing.
#ifndef ORVEX_META_FORMS_H_
#define ORVEX_META_FORMS_H_

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <memory>
#include <string>

#include "record_input.h"

namespace orvex_meta {

class CachingTypeResolver;

// How the forms are written and read: the options of decode and encode.
struct FormOptions {
  bool json = false;            // --json: JSON instead of the text form
  bool one_line = false;        // --one-line, or a stream (--delimited)
  bool compact = false;         // --compact, or a stream: JSON on one line
  bool print_defaults = false;  // --print-defaults
  bool json_names = false;      // --json-names
  bool ignore_unknown = false;  // --ignore-unknown: on JSON input
};

class Forms final : public TextParser {
 public:
  explicit Forms(const FormOptions& options);
  ~Forms();

  // Appends the record's form to `out`. One-line forms and JSON end with a
  // newline; the multi-line text form of an empty record is empty.
  bool Print(const google::protobuf::Message& message, std::string* out,
             std::string* error);

  // Parses the text or JSON form. `whole_input` says whether the error
  // position needs its line (in a stream the line is the record's).
  // Text and JSON nest messages at most bounds::kRecordNesting deep, as
  // the binary encoding does; a map keeps the last entry of each key.
  bool Parse(const std::string& text, bool whole_input,
             google::protobuf::Message* message, std::string* error) override;

  // Leaves one entry per map key in the record, the last, as the runtime
  // does when it reads a generated type's map from the binary encoding.
  void KeepLastMapEntries(google::protobuf::Message* message);
  // Whether records of `type` can hold a map, at any depth.
  bool HoldsMaps(const google::protobuf::Descriptor* type) {
    return Traits(type).maps;
  }

 private:
  // What a record type can hold, looked at once per run.
  struct TypeTraits {
    bool maps = false;
    bool free_form_json = false;  // Value, ListValue, Struct or Any
    bool any = false;             // google.protobuf.Any
  };
  const TypeTraits& Traits(const google::protobuf::Descriptor* type);
  std::string WhyNotParsed(const std::string& binary,
                           google::protobuf::Message* message);

  google::protobuf::util::TypeResolver* Resolver(
      const google::protobuf::Message& message);
  const std::string& TypeUrl(const google::protobuf::Message& message);

  bool json_;
  bool one_line_;
  google::protobuf::TextFormat::Printer text_printer_;
  google::protobuf::util::JsonPrintOptions json_print_;
  google::protobuf::util::JsonParseOptions json_parse_;
  std::unique_ptr<CachingTypeResolver> resolver_;
  const google::protobuf::Descriptor* url_descriptor_ = nullptr;
  std::string type_url_;
  std::string binary_;  // the record's encoding, between JSON and message
  std::string scratch_;
  const google::protobuf::Descriptor* traits_type_ = nullptr;
  TypeTraits traits_;
};

}  // namespace orvex_meta

#endif  // ORVEX_META_FORMS_H_
