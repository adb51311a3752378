// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "forms.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <google/protobuf/wire_format_lite.h>

#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bounds.h"
#include "runtime_hooks.h"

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

// Whether a message of `type` can hold, at some depth, a field that
// `wanted` picks. Every type is looked at once, however often it recurs.
template <typename Wanted>
bool Reaches(const pb::Descriptor* type, Wanted wanted,
             std::set<const pb::Descriptor*>* seen) {
  if (!seen->insert(type).second) return false;
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor* field = type->field(i);
    if (wanted(field)) return true;
    if (field->message_type() != nullptr &&
        Reaches(field->message_type(), wanted, seen)) {
      return true;
    }
  }
  return false;
}

// The JSON forms of google.protobuf.Value, ListValue and Struct nest
// without a field name at each level, and the runtime's JSON parser counts
// only objects, not arrays, towards its depth limit; through Any a record
// can hold any of them. For such types the nesting is counted here first.
bool IsFreeFormJson(const pb::Descriptor* type) {
  const std::string& name = type->full_name();
  return name == "google.protobuf.Value" ||
         name == "google.protobuf.ListValue" ||
         name == "google.protobuf.Struct" || name == "google.protobuf.Any";
}

// Whether the JSON text nests objects and arrays deeper than `limit`.
bool JsonDeeperThan(const std::string& json, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// Whether the encoding of a `type` message nests messages deeper than
// `limit`, counting into the values of google.protobuf.Any whose types
// `pool` knows, as the JSON printer opens them. That printer starts its
// depth count afresh in every Any and copies each value it opens, so Any
// inside Any 100,000 times over (4.5 MB) took gigabytes to print. This
// walks the encoding in place: no copies, and no deeper than `limit`.
bool AnyDeeperThan(const uint8_t* data, int size, const pb::Descriptor* type,
                   int limit, const pb::DescriptorPool* pool) {
  if (limit < 0) return true;
  const bool any = type->well_known_type() == pb::Descriptor::WELLKNOWNTYPE_ANY;
  std::string url;
  const uint8_t* value = nullptr;
  int value_size = 0;
  pb::io::CodedInputStream input(data, size);
  while (const uint32_t tag = input.ReadTag()) {
    if (pb::internal::WireFormatLite::GetTagWireType(tag) !=
        pb::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      if (!pb::internal::WireFormatLite::SkipField(&input, tag)) return false;
      continue;
    }
    uint32_t length = 0;
    const void* at = nullptr;
    int left = 0;
    if (!input.ReadVarint32(&length) ||
        !input.GetDirectBufferPointer(&at, &left) ||
        static_cast<uint32_t>(left) < length) {
      return false;  // not the printer's to be spared: it fails by itself
    }
    const uint8_t* body = static_cast<const uint8_t*>(at);
    input.Skip(static_cast<int>(length));
    const int number = pb::internal::WireFormatLite::GetTagFieldNumber(tag);
    if (any) {
      if (number == 1) url.assign(reinterpret_cast<const char*>(body), length);
      if (number == 2) {
        value = body;
        value_size = static_cast<int>(length);
      }
      continue;
    }
    const pb::FieldDescriptor* field = type->FindFieldByNumber(number);
    if (field != nullptr && field->message_type() != nullptr &&
        AnyDeeperThan(body, static_cast<int>(length), field->message_type(),
                      limit - 1, pool)) {
      return true;
    }
  }
  if (value == nullptr) return false;
  const pb::Descriptor* inner =
      pool->FindMessageTypeByName(url.substr(url.rfind('/') + 1));
  return inner != nullptr &&
         AnyDeeperThan(value, value_size, inner, limit - 1, pool);
}

// A map entry's key as a string, for telling keys apart.
std::string MapKeyOf(const pb::Message& entry) {
  const pb::Reflection* reflection = entry.GetReflection();
  const pb::FieldDescriptor* key = entry.GetDescriptor()->map_key();
  switch (key->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_STRING:
      return reflection->GetString(entry, key);
    case pb::FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(reflection->GetInt32(entry, key));
    case pb::FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(reflection->GetInt64(entry, key));
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(reflection->GetUInt32(entry, key));
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(reflection->GetUInt64(entry, key));
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      return reflection->GetBool(entry, key) ? "1" : "0";
    default:
      return std::string();  // no other kind of key exists
  }
}

// Leaves one entry per key in every map of `message`, the last one, and
// keeps the order of the others.
void DropRepeatedMapKeys(pb::Message* message) {
  const pb::Reflection* reflection = message->GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  std::vector<std::string> keys;
  std::unordered_map<std::string, int> last;
  for (const pb::FieldDescriptor* field : fields) {
    if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!field->is_repeated()) {
      DropRepeatedMapKeys(reflection->MutableMessage(message, field));
      continue;
    }
    const int size = reflection->FieldSize(*message, field);
    if (field->is_map() && size > 1) {
      keys.clear();
      last.clear();
      for (int i = 0; i < size; ++i) {
        keys.push_back(
            MapKeyOf(reflection->GetRepeatedMessage(*message, field, i)));
        last[keys.back()] = i;
      }
      if (static_cast<int>(last.size()) < size) {
        int kept = 0;
        for (int i = 0; i < size; ++i) {
          if (last[keys[i]] != i) continue;
          if (kept != i) reflection->SwapElements(message, field, kept, i);
          ++kept;
        }
        while (reflection->FieldSize(*message, field) > kept) {
          reflection->RemoveLast(message, field);
        }
      }
    }
    const pb::Descriptor* type = field->message_type();
    if (field->is_map() && type->map_value()->message_type() == nullptr) {
      continue;
    }
    for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
      DropRepeatedMapKeys(
          reflection->MutableRepeatedMessage(message, field, i));
    }
  }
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

Forms::Forms(const FormOptions& options)
    : json_(options.json), one_line_(options.one_line) {
  text_printer_.SetSingleLineMode(one_line_);
  json_print_.add_whitespace = !options.compact;
  json_print_.always_print_primitive_fields = options.print_defaults;
  // The names as written in the schemas, unless --json-names asks for the
  // runtime's own mapping.
  json_print_.preserve_proto_field_names = !options.json_names;
  json_parse_.ignore_unknown_fields = options.ignore_unknown;
}

Forms::~Forms() = default;

const Forms::TypeTraits& Forms::Traits(const pb::Descriptor* type) {
  if (type == traits_type_) return traits_;
  traits_type_ = type;
  const auto is_map = [](const pb::FieldDescriptor* field) {
    return field->is_map();
  };
  const auto holds_free_form = [](const pb::FieldDescriptor* field) {
    return field->message_type() != nullptr &&
           IsFreeFormJson(field->message_type());
  };
  const auto holds_any = [](const pb::FieldDescriptor* field) {
    return field->message_type() != nullptr &&
           field->message_type()->well_known_type() ==
               pb::Descriptor::WELLKNOWNTYPE_ANY;
  };
  std::set<const pb::Descriptor*> seen;
  traits_.maps = Reaches(type, is_map, &seen);
  seen.clear();
  traits_.any = type->well_known_type() == pb::Descriptor::WELLKNOWNTYPE_ANY ||
                Reaches(type, holds_any, &seen);
  seen.clear();
  traits_.free_form_json =
      IsFreeFormJson(type) || Reaches(type, holds_free_form, &seen);
  return traits_;
}

// A generated message keeps the last value of a repeated map key when it
// reads the binary encoding, but text, JSON, and a loaded type's binary
// parse append every entry, which the printers and the encoder then repeat.
void Forms::KeepLastMapEntries(pb::Message* message) {
  if (Traits(message->GetDescriptor()).maps) DropRepeatedMapKeys(message);
}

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
    const pb::Descriptor* type = message.GetDescriptor();
    if (Traits(type).any &&
        AnyDeeperThan(reinterpret_cast<const uint8_t*>(binary_.data()),
                      static_cast<int>(binary_.size()), type,
                      bounds::kRecordNesting, type->file()->pool())) {
      *error = "cannot print as JSON: messages nested more than " +
               std::to_string(bounds::kRecordNesting) +
               " deep through google.protobuf.Any";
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
    // The record's own object, and as many below it as messages may nest.
    if (Traits(message->GetDescriptor()).free_form_json &&
        JsonDeeperThan(text, bounds::kRecordNesting + 1)) {
      *error = "invalid JSON: objects and arrays nested more than " +
               std::to_string(bounds::kRecordNesting) + " deep";
      return false;
    }
    // What util::JsonStringToMessage does, with the run's resolver.
    binary_.clear();
    const auto status = pb::util::JsonToBinaryString(
        Resolver(*message), TypeUrl(*message), text, &binary_, json_parse_);
    if (!status.ok()) {
      *error = "invalid JSON: " + OneLine(std::string(status.message()));
      return false;
    }
    if (!message->ParseFromString(binary_)) {
      *error = "invalid JSON: " + WhyNotParsed(binary_, message);
      return false;
    }
    KeepLastMapEntries(message);
    return true;
  }
  FirstErrorCollector errors(whole_input);
  pb::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  // The binary parse's limit, so that encode writes nothing decode refuses.
  parser.SetRecursionLimit(bounds::kRecordNesting);
  if (!parser.ParseFromString(text, message)) {
    *error =
        "invalid text form: " +
        (errors.error().empty() ? std::string("parse failed") : errors.error());
    return false;
  }
  KeepLastMapEntries(message);
  return true;
}

// The JSON converter's output can still fail the binary parse: its depth
// limit counts JSON objects, not messages (below a Value each array is two
// of them), and the parse checks UTF-8 once more.
std::string Forms::WhyNotParsed(const std::string& binary,
                                pb::Message* message) {
  const std::string field = TakeInvalidUtf8Field();
  if (!field.empty()) return "string field " + field + " is not valid UTF-8";
  // The JSON's nesting is bounded already (by the count in Parse, or by the
  // converter's own count of objects), so a parse without the limit is
  // too; if it succeeds, the depth was the reason.
  pb::io::CodedInputStream input(
      reinterpret_cast<const uint8_t*>(binary.data()),
      static_cast<int>(binary.size()));
  input.SetRecursionLimit(INT_MAX);
  message->Clear();
  const bool deep = message->MergePartialFromCodedStream(&input) &&
                    input.ConsumedEntireMessage();
  message->Clear();
  if (deep) {
    return "messages nested more than " +
           std::to_string(bounds::kRecordNesting) +
           " deep, which the binary encoding refuses";
  }
  return "JSON transcoder produced invalid protobuf output.";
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
