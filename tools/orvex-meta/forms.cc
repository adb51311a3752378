// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "forms.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <map>
#include <memory>
#include <string>

namespace orvex_meta {

namespace pb = google::protobuf;

namespace {

// own collector would print every error to stderr instead.
class FirstErrorCollector : public pb::io::ErrorCollector {
 public:
  explicit FirstErrorCollector(bool with_line) : with_line_(with_line) {}

  void AddError(int line, pb::io::ColumnNumber column,
                const std::string& message) override {
    if (!error_.empty()) return;
    // Zero-based in the runtime; editors count from one.
    if (with_line_) error_ = "line " + std::to_string(line + 1) + ", ";
    error_ +=
        "column " + std::to_string(column + 1) + ": " + Explained(message);
  }

  const std::string& error() const { return error_; }

 private:
  // A field by number (`15: 7`) is what decode prints for a field the type
  // does not have; the text parser only takes fields by name.
  static std::string Explained(const std::string& message) {
    static const char kGot[] = "Expected identifier, got: ";
    if (message.compare(0, sizeof kGot - 1, kGot) != 0) return message;
    const std::string number = message.substr(sizeof kGot - 1);
    if (number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return message;
    }
    return "field " + number +
           " is an unknown field (a number the type does not have): the "
           "text form cannot carry unknown fields into the binary encoding; "
           "'orvex-meta raw' shows them";
  }

  bool with_line_;
  std::string error_;
};

// The JSON parser's message is "what\nCONTEXT\n   ^": the input around the
// fault (which may hold line breaks itself) and a caret under the fault.
// One line keeps it to a single stderr line: what, then the context with
// the fault marked.
std::string OneLine(const std::string& text) {
  const size_t first = text.find('\n');
  const size_t last = text.rfind('\n');
  if (first == std::string::npos || first == last) return text;
  const std::string what = text.substr(0, first);
  const std::string context = text.substr(first + 1, last - first - 1);
  const size_t at = text.find('^', last + 1);
  if (at == std::string::npos) return what;
  const size_t column = at - (last + 1);
  if (column > context.size()) return what;
  std::string marked;
  for (size_t i = 0; i <= context.size(); ++i) {
    if (i == column) marked += "<here>";
    if (i == context.size()) break;
    if (context[i] == '\n') {
      marked += "\\n";
    } else if (context[i] != '\r') {
      marked += context[i];
    }
  }
  if (marked == "<here>") return what + " (at the end of the input)";
  return what + " at '" + marked + "'";
}

}  // namespace

// The runtime's JSON converter asks its type resolver for the record's type
// (and again for each nested message type) on every call, and the resolver
// over a descriptor pool builds that google.protobuf.Type afresh from the
// descriptor each time: for records of a few numbers, about 40% of the
// work of util::MessageToJsonString. The types do not change during a run,
// so each is built once here and copied out after that (a copy costs a
// little over half as much as the build).
class CachingTypeResolver : public pb::util::TypeResolver {
 public:
  static constexpr char kUrlPrefix[] = "type.googleapis.com";

  explicit CachingTypeResolver(const pb::DescriptorPool* pool)
      : pool_(pool),
        pool_resolver_(
            pb::util::NewTypeResolverForDescriptorPool(kUrlPrefix, pool)) {}

  const pb::DescriptorPool* pool() const { return pool_; }

  pb::util::Status ResolveMessageType(const std::string& type_url,
                                      pb::Type* type) override {
    return Resolve(type_url, type, &types_,
                   &pb::util::TypeResolver::ResolveMessageType);
  }

  pb::util::Status ResolveEnumType(const std::string& type_url,
                                   pb::Enum* enum_type) override {
    return Resolve(type_url, enum_type, &enums_,
                   &pb::util::TypeResolver::ResolveEnumType);
  }

 private:
  template <typename T>
  pb::util::Status Resolve(const std::string& type_url, T* out,
                           std::map<std::string, T>* cache,
                           pb::util::Status (pb::util::TypeResolver::*resolve)(
                               const std::string&, T*)) {
    auto found = cache->find(type_url);
    if (found == cache->end()) {
      T resolved;
      const pb::util::Status status =
          (pool_resolver_.get()->*resolve)(type_url, &resolved);
      if (!status.ok()) return status;  // not kept: asked again next time
      found = cache->emplace(type_url, std::move(resolved)).first;
    }
    *out = found->second;
    return pb::util::Status();
  }

  const pb::DescriptorPool* pool_;
  std::unique_ptr<pb::util::TypeResolver> pool_resolver_;
  std::map<std::string, pb::Type> types_;
  std::map<std::string, pb::Enum> enums_;
};

Forms::Forms(const Invocation& invocation)
    : json_(invocation.has(Opt::kJson)),
      one_line_(invocation.has(Opt::kOneLine) ||
                invocation.has(Opt::kDelimited)) {
  text_printer_.SetSingleLineMode(one_line_);
  json_print_.add_whitespace =
      !(invocation.has(Opt::kCompact) || invocation.has(Opt::kDelimited));
  json_print_.always_print_primitive_fields =
      invocation.has(Opt::kPrintDefaults);
  // The names as written in the schemas, unless --json-names asks for the
  // runtime's own mapping.
  json_print_.preserve_proto_field_names = !invocation.has(Opt::kJsonNames);
  json_parse_.ignore_unknown_fields = invocation.has(Opt::kIgnoreUnknown);
}

Forms::~Forms() = default;

bool Forms::Print(const pb::Message& message, std::string* out,
                  std::string* error) {
  scratch_.clear();
  if (json_) {
    // What util::MessageToJsonString does, with the run's resolver.
    binary_.clear();
    if (!message.SerializeToString(&binary_)) {
      *error = "cannot print as JSON: cannot encode the record";
      return false;
    }
    const auto status = pb::util::BinaryToJsonString(
        Resolver(message), TypeUrl(message), binary_, &scratch_, json_print_);
    if (!status.ok()) {
      *error = "cannot print as JSON: " + std::string(status.message());
      return false;
    }
    if (scratch_.empty() || scratch_.back() != '\n') scratch_ += '\n';
  } else {
    if (!text_printer_.PrintToString(message, &scratch_)) {
      *error = "cannot print as text";
      return false;
    }
    if (one_line_) {
      // The single-line printer leaves a space after the last field.
      if (!scratch_.empty() && scratch_.back() == ' ') scratch_.pop_back();
      scratch_ += '\n';
    }
  }
  out->append(scratch_);
  return true;
}

bool Forms::Parse(const std::string& text, bool whole_input,
                  pb::Message* message, std::string* error) {
  message->Clear();
  if (json_) {
    // What util::JsonStringToMessage does, with the run's resolver.
    binary_.clear();
    const auto status = pb::util::JsonToBinaryString(
        Resolver(*message), TypeUrl(*message), text, &binary_, json_parse_);
    if (!status.ok()) {
      *error = "invalid JSON: " + OneLine(std::string(status.message()));
      return false;
    }
    if (!message->ParseFromString(binary_)) {
      *error =
          "invalid JSON: JSON transcoder produced invalid protobuf output.";
      return false;
    }
    return true;
  }
  FirstErrorCollector errors(whole_input);
  pb::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(text, message)) {
    *error =
        "invalid text form: " +
        (errors.error().empty() ? std::string("parse failed") : errors.error());
    return false;
  }
  return true;
}

// One resolver and type URL for the run: a run converts one record type.
pb::util::TypeResolver* Forms::Resolver(const pb::Message& message) {
  const pb::DescriptorPool* pool = message.GetDescriptor()->file()->pool();
  if (resolver_ == nullptr || resolver_->pool() != pool) {
    resolver_ = std::make_unique<CachingTypeResolver>(pool);
  }
  return resolver_.get();
}

const std::string& Forms::TypeUrl(const pb::Message& message) {
  const pb::Descriptor* descriptor = message.GetDescriptor();
  if (descriptor != url_descriptor_) {
    url_descriptor_ = descriptor;
    type_url_ = std::string(CachingTypeResolver::kUrlPrefix) + "/" +
                descriptor->full_name();
  }
  return type_url_;
}

}  // namespace orvex_meta
