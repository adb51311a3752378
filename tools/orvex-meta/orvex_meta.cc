// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// orvex-meta: converts metadata dumps, single records or streams of them,
// between the binary encoding and the text or JSON forms, shows raw wire
// data, compares records and lists the record types the library knows.
//
// Exit status: 0 on success, 1 when the input cannot be read or converted
// (or the output cannot be written), 2 when the command line is wrong;
// `diff` follows diff(1): 0 equal, 1 different, 2 trouble.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvex_proto/version.h"
#include "orvex_records.h"
#include "output_target.h"
#include "record_input.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;

constexpr char kProgram[] = "orvex-meta";

enum ExitCode { kOk = 0, kBadInput = 1, kUsage = 2 };
// diff(1)'s statuses.
enum DiffExit { kSame = 0, kDifferent = 1, kTrouble = 2 };

// The record types, from the project's one list of them.
struct RecordType {
  const char* full_name;
  const char* schema;
  const char* alias;
  const pb::Message& (*prototype)();
};

#define ORVEX_META_RECORD_TYPE(Class, full_name, schema, alias) \
  {full_name, schema, alias,                                    \
   []() -> const pb::Message& { return Class::default_instance(); }},
const RecordType kTypes[] = {ORVEX_FOR_EACH_RECORD(ORVEX_META_RECORD_TYPE)};
#undef ORVEX_META_RECORD_TYPE

const RecordType* FindType(const std::string& name) {
  for (const RecordType& type : kTypes) {
    if (name == type.alias || name == type.full_name) return &type;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The command line: every command and option is a row of these two tables,
// which both drive the parsing and make up the help.

enum Flag : unsigned {
  kJson = 1u << 0,
  kDelimited = 1u << 1,
  kCompact = 1u << 2,
  kPrintDefaults = 1u << 3,
  kIgnoreUnknown = 1u << 4,
  kOneLine = 1u << 5,
  kOutput = 1u << 6,
};

enum class JsonRule { kAny, kNeedsJson, kNotWithJson };

struct OptionSpec {
  const char* name;
  const char* long_name;  // a second spelling, or nullptr
  const char* argument;   // the argument's name, or nullptr for none
  unsigned flag;          // 0: --help and --version, handled at once
  JsonRule json_rule;
  const char* misuse;  // why a use against json_rule is wrong
  const char* help;
};

const OptionSpec kOptions[] = {
    {"--json", nullptr, nullptr, kJson, JsonRule::kAny, nullptr,
     "the JSON form instead of the text form"},
    {"--delimited", nullptr, nullptr, kDelimited, JsonRule::kAny, nullptr,
     "a stream of records: in binary each record follows its length as a "
     "varint; text and JSON have one record per line (the one-line text "
     "form, JSON Lines)"},
    {"--compact", nullptr, nullptr, kCompact, JsonRule::kNeedsJson,
     "--compact is for JSON (--json); the text form has --one-line",
     "JSON on one line (implied by --delimited)"},
    {"--print-defaults", nullptr, nullptr, kPrintDefaults, JsonRule::kNeedsJson,
     "--print-defaults needs --json: the text printer has no such setting",
     "print fields that are at their default value too (JSON)"},
    {"--ignore-unknown", nullptr, nullptr, kIgnoreUnknown, JsonRule::kNeedsJson,
     "--ignore-unknown is for JSON input (--json)",
     "skip fields that the type does not have (JSON input)"},
    {"--one-line", nullptr, nullptr, kOneLine, JsonRule::kNotWithJson,
     "--one-line is for the text form; JSON has --compact",
     "the text form on one line (implied by --delimited)"},
    {"-o", "--output", "OUT", kOutput, JsonRule::kAny, nullptr,
     "write OUT instead of standard output ('-'): a file is replaced only "
     "once all went well and keeps its mode; through a symlink the file it "
     "points to is written; a device or FIFO is written in place"},
    {"--help", "-h", nullptr, 0, JsonRule::kAny, nullptr, "show this help"},
    {"--version", nullptr, nullptr, 0, JsonRule::kAny, nullptr,
     "show the library and protobuf runtime versions"},
};

struct Command;

struct Invocation {
  const Command* command = nullptr;
  unsigned flags = 0;
  std::string output;  // empty: standard output
  const RecordType* type = nullptr;
  std::vector<std::string> operands;  // after the command (and TYPE)

  bool has(unsigned flag) const { return (flags & flag) != 0; }
  // The input operand, empty for standard input.
  std::string file(size_t i) const {
    return i < operands.size() ? operands[i] : std::string();
  }
};

int Decode(const Invocation& invocation);
int Encode(const Invocation& invocation);
int Raw(const Invocation& invocation);
int Diff(const Invocation& invocation);
int Types(const Invocation& invocation);

struct Command {
  const char* name;
  // Operand words: a leading TYPE is looked up, [X] is optional.
  const char* operands;
  unsigned options;
  const char* help;
  int (*run)(const Invocation&);
  // The status for a wrong command line or bad input, when it differs.
  int usage_status;
  int failure_status;
};

const Command kCommands[] = {
    {"decode", "TYPE [FILE]",
     kJson | kDelimited | kCompact | kPrintDefaults | kOneLine | kOutput,
     "read the binary encoding, write the text form (JSON with --json)", Decode,
     kUsage, kBadInput},
    {"encode", "TYPE [FILE]", kJson | kDelimited | kIgnoreUnknown | kOutput,
     "read the text form (JSON with --json), write the binary encoding; "
     "refuses to write it to a terminal",
     Encode, kUsage, kBadInput},
    {"raw", "[FILE]", kDelimited | kOneLine | kOutput,
     "decode without a type: field numbers and values, as protoc "
     "--decode_raw prints them",
     Raw, kUsage, kBadInput},
    {"diff", "TYPE A B", kDelimited,
     "compare record A with record B (stream with stream under "
     "--delimited): one line per difference with its field path, \"added\" "
     "and \"deleted\" as seen from A to B",
     Diff, kTrouble, kTrouble},
    {"types", "", 0, "list the record types, their schema files and fields",
     Types, kUsage, kBadInput},
};

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

// Appends `text` to `out` wrapped to 79 columns, each line indented by
// `indent` and the first one starting at column `column`.
void Wrap(const std::string& text, size_t indent, size_t column,
          std::string* out) {
  for (const std::string& word : Words(text.c_str())) {
    if (column > indent && column + 1 + word.size() > 79) {
      *out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      *out += ' ';
      ++column;
    }
    *out += word;
    column += word.size();
  }
  *out += '\n';
}

std::string UsageText() {
  std::string text;
  const char* lead = "usage: ";
  for (const Command& command : kCommands) {
    text += std::string(lead) + kProgram + " " + command.name;
    if (command.options != 0) text += " [OPTION...]";
    if (*command.operands != '\0') text += std::string(" ") + command.operands;
    text += '\n';
    lead = "       ";
  }
  text += std::string(lead) + kProgram + " --help | --version\n";
  return text;
}

std::string HelpText() {
  constexpr size_t kColumn = 20;
  std::string text = UsageText();
  text +=
      "\nConverts camera metadata records, single or as streams, between the\n"
      "binary encoding and the text or JSON forms, and compares them.\n\n";
  auto row = [&](const std::string& name, const std::string& help) {
    std::string line = "  " + name;
    if (line.size() + 1 >= kColumn) {
      text += line + '\n';
      line.clear();
    }
    line.resize(kColumn, ' ');
    text += line;
    Wrap(help, kColumn, kColumn, &text);
  };
  for (const Command& command : kCommands) row(command.name, command.help);
  for (const OptionSpec& option : kOptions) {
    std::string name = option.name;
    if (option.argument != nullptr) name += std::string(" ") + option.argument;
    std::string users;
    for (const Command& command : kCommands) {
      if ((command.options & option.flag) != 0) {
        users += (users.empty() ? "" : ", ") + std::string(command.name);
      }
    }
    row(name, option.flag == 0 ? option.help : users + ": " + option.help);
  }
  std::string types;
  for (const RecordType& type : kTypes) {
    types += std::string(types.empty() ? "" : ", ") + type.full_name + " (" +
             type.alias + ")";
  }
  text += '\n';
  Wrap("TYPE is a full type name or its alias: " + types +
           ". FILE, A and B are standard input when absent or '-'.",
       0, 0, &text);
  text += '\n';
  Wrap(
      "exit status: 0 success, 1 unreadable or invalid input or failed "
      "output, 2 wrong command line; diff: 0 equal, 1 different, 2 trouble "
      "(unreadable or invalid input, wrong command line)",
      0, 0, &text);
  return text;
}

int UsageError(const std::string& what, int status = kUsage) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, what.c_str(),
               UsageText().c_str());
  return status;
}

// One line on stderr for a failure of the work itself.
int Fail(const std::string& what, int status = kBadInput) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  return status;
}

// ---------------------------------------------------------------------------
// Printing and parsing the text and JSON forms.

// Keeps the first error of a text parse with its position; the parser's
// own collector would print every error to stderr instead.
class FirstErrorCollector : public pb::io::ErrorCollector {
 public:
  explicit FirstErrorCollector(bool with_line) : with_line_(with_line) {}

  void AddError(int line, pb::io::ColumnNumber column,
                const std::string& message) override {
    if (!error_.empty()) return;
    // Zero-based in the runtime; editors count from one.
    if (with_line_) error_ = "line " + std::to_string(line + 1) + ", ";
    error_ += "column " + std::to_string(column + 1) + ": " + message;
  }

  const std::string& error() const { return error_; }

 private:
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

class Forms {
 public:
  explicit Forms(const Invocation& invocation)
      : json_(invocation.has(kJson)),
        one_line_(invocation.has(kOneLine) || invocation.has(kDelimited)) {
    text_printer_.SetSingleLineMode(one_line_);
    json_print_.add_whitespace =
        !(invocation.has(kCompact) || invocation.has(kDelimited));
    json_print_.always_print_primitive_fields = invocation.has(kPrintDefaults);
    json_print_.preserve_proto_field_names = true;
    json_parse_.ignore_unknown_fields = invocation.has(kIgnoreUnknown);
  }

  // Appends the record's form to `out`. One-line forms and JSON end with a
  // newline; the multi-line text form of an empty record is empty.
  bool Print(const pb::Message& message, std::string* out, std::string* error) {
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

  // Parses the text or JSON form. `whole_input` says whether the error
  // position needs its line (in a stream the line is the record's).
  bool Parse(const std::string& text, bool whole_input, pb::Message* message,
             std::string* error) {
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
      *error = "invalid text form: " + (errors.error().empty()
                                            ? std::string("parse failed")
                                            : errors.error());
      return false;
    }
    return true;
  }

 private:
  // One resolver and type URL for the run: a run converts one record type.
  pb::util::TypeResolver* Resolver(const pb::Message& message) {
    const pb::DescriptorPool* pool = message.GetDescriptor()->file()->pool();
    if (resolver_ == nullptr || resolver_->pool() != pool) {
      resolver_ = std::make_unique<CachingTypeResolver>(pool);
    }
    return resolver_.get();
  }

  const std::string& TypeUrl(const pb::Message& message) {
    const pb::Descriptor* descriptor = message.GetDescriptor();
    if (descriptor != url_descriptor_) {
      url_descriptor_ = descriptor;
      type_url_ = std::string(CachingTypeResolver::kUrlPrefix) + "/" +
                  descriptor->full_name();
    }
    return type_url_;
  }

  bool json_;
  bool one_line_;
  pb::TextFormat::Printer text_printer_;
  pb::util::JsonPrintOptions json_print_;
  pb::util::JsonParseOptions json_parse_;
  std::unique_ptr<CachingTypeResolver> resolver_;
  const pb::Descriptor* url_descriptor_ = nullptr;
  std::string type_url_;
  std::string binary_;  // the record's encoding, between JSON and message
  std::string scratch_;
};

// The binary parser reports no position, only that it failed.
std::string InvalidEncoding(size_t size) {
  return "invalid binary encoding (" + std::to_string(size) +
         " bytes): truncated or malformed wire data";
}

// Parses one frame of ReadFrame with the runtime's delimited parser.
bool ParseFrame(const std::string& frame, pb::Message* message) {
  message->Clear();
  pb::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(frame.data()),
                                 static_cast<int>(frame.size()));
  return pb::util::ParseDelimitedFromCodedStream(message, &input, nullptr);
}

std::string RecordsWritten(uint64_t count) {
  return "; " + std::to_string(count) + (count == 1 ? " record" : " records") +
         " written";
}

// ---------------------------------------------------------------------------
// decode, encode, raw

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

// Converts between the binary encoding and the text or JSON form of
// `prototype`'s type; `label` starts every error line.
int Convert(const Invocation& invocation, const pb::Message& prototype,
            const std::string& label, bool encoding) {
  std::string error;
  InputFile input;
  if (!input.Open(invocation.file(0), &error)) return Fail(error);
  OutputTarget output;
  if (!output.Open(invocation.output, &error)) return Fail(error);
  if (encoding && output.is_terminal()) {
    output.Abort();
    return Fail(
        "refusing to write the binary encoding to a terminal; use -o OUT or "
        "redirect standard output");
  }
  Forms forms(invocation);
  RecordWriter writer(&output);
  std::unique_ptr<pb::Message> message(prototype.New());
  const bool stream = invocation.has(kDelimited);

  if (!stream) {
    // One record: the input is read whole, as the binary parser needs it.
    std::string data;
    input.Append(&data, UINT64_MAX);
    if (input.failed()) return Fail(input.error());
    if (encoding) {
      if (!forms.Parse(data, /*whole_input=*/true, message.get(), &error)) {
        return Fail(label + error);
      }
      if (!message->AppendToString(writer.buffer())) {
        return Fail(label + "cannot encode");
      }
    } else {
      if (!message->ParseFromString(data)) {
        return Fail(label + InvalidEncoding(data.size()));
      }
      if (!forms.Print(*message, writer.buffer(), &error)) {
        return Fail(label + error);
      }
    }
    if (!writer.EndRecord() || !writer.Flush() || !output.Commit()) {
      return OutputFailed(&output, writer, false);
    }
    return kOk;
  }

  std::string item, reason, framed;
  for (uint64_t index = 1;; ++index) {
    if (encoding) {
      if (!input.ReadLine(&item)) {
        if (!input.failed()) break;
        return RecordFailed(label, index, "line " + std::to_string(index),
                            input.error(), &output, &writer);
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
      writer.buffer()->append(framed);
    } else {
      const std::string where = "byte " + std::to_string(input.offset());
      const FrameStatus status = ReadFrame(&input, &item, &reason);
      if (status == FrameStatus::kEnd) break;
      if (status == FrameStatus::kError) {
        return RecordFailed(label, index, where, reason, &output, &writer);
      }
      if (!ParseFrame(item, message.get())) {
        return RecordFailed(label, index, where,
                            "invalid binary encoding of the record (" +
                                std::to_string(item.size()) +
                                " bytes with its length prefix)",
                            &output, &writer);
      }
      if (!forms.Print(*message, writer.buffer(), &reason)) {
        return RecordFailed(label, index, where, reason, &output, &writer);
      }
    }
    if (!writer.EndRecord()) return OutputFailed(&output, writer, true);
  }
  if (!writer.Flush() || !output.Commit()) {
    return OutputFailed(&output, writer, true);
  }
  return kOk;
}

int Decode(const Invocation& invocation) {
  return Convert(invocation, invocation.type->prototype(),
                 std::string(invocation.type->full_name) + ": ",
                 /*encoding=*/false);
}

int Encode(const Invocation& invocation) {
  return Convert(invocation, invocation.type->prototype(),
                 std::string(invocation.type->full_name) + ": ",
                 /*encoding=*/true);
}

// A message without fields keeps everything it reads as unknown fields, and
// the text printer shows those by number: this is what protoc --decode_raw
// does too.
int Raw(const Invocation& invocation) {
  return Convert(invocation, pb::Empty::default_instance(), "",
                 /*encoding=*/false);
}

// ---------------------------------------------------------------------------
// diff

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

int Diff(const Invocation& invocation) {
  const std::string label = std::string(invocation.type->full_name) + ": ";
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
  const pb::Message& prototype = invocation.type->prototype();
  std::unique_ptr<pb::Message> records[2] = {
      std::unique_ptr<pb::Message>(prototype.New()),
      std::unique_ptr<pb::Message>(prototype.New())};
  bool same = true;
  // On bad input the differences found so far stay printed.
  auto trouble = [&](int i, const std::string& what) {
    writer.Flush();
    return Fail(inputs[i].name() + ": " + label + what, kTrouble);
  };

  if (!invocation.has(kDelimited)) {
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

// ---------------------------------------------------------------------------
// types

const char* FieldTypeName(const pb::FieldDescriptor& field) {
  if (field.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
    return field.message_type()->full_name().c_str();
  }
  return field.type_name();
}

int Types(const Invocation&) {
  std::string out;
  for (const RecordType& type : kTypes) {
    const pb::Descriptor& descriptor = *type.prototype().GetDescriptor();
    out += descriptor.full_name() + " (alias " + type.alias + ", file " +
           type.schema + ")\n";
    for (int i = 0; i < descriptor.field_count(); ++i) {
      const pb::FieldDescriptor& field = *descriptor.field(i);
      char line[160];
      std::snprintf(line, sizeof line, "  %2d  %-14s %s\n", field.number(),
                    field.name().c_str(), FieldTypeName(field));
      out += line;
    }
  }
  OutputTarget output;
  std::string error;
  size_t written;
  if (!output.Open("", &error) ||
      !output.Write(out.data(), out.size(), &written)) {
    return output.broken_pipe() ? kBadInput : Fail(output.error());
  }
  return kOk;
}

int Version() {
  // The tool is versioned with the library it ships in.
  std::printf("orvex-meta (liborvex_proto) %s\nprotobuf runtime %s\n",
              ORVEX_PROTO_VERSION_STRING,
              pb::internal::VersionString(GOOGLE_PROTOBUF_VERSION).c_str());
  return kOk;
}

// ---------------------------------------------------------------------------

const OptionSpec* FindOption(const std::string& arg) {
  for (const OptionSpec& option : kOptions) {
    if (arg == option.name ||
        (option.long_name != nullptr && arg == option.long_name)) {
      return &option;
    }
  }
  return nullptr;
}

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

int Run(int argc, char** argv) {
  Invocation invocation;
  std::vector<std::string> operands;
  std::vector<const OptionSpec*> given;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const OptionSpec* option = FindOption(arg);
    if (option == nullptr) return UsageError("unknown option '" + arg + "'");
    if (option->flag == 0) {
      if (std::strcmp(option->name, "--help") == 0) {
        std::printf("%s", HelpText().c_str());
        return kOk;
      }
      return Version();
    }
    if (option->argument != nullptr) {
      if (i + 1 >= argc) return UsageError("option " + arg + " needs a file");
      invocation.output = argv[++i];
      if (invocation.output.empty()) {
        return UsageError("empty output file name");
      }
    }
    invocation.flags |= option->flag;
    given.push_back(option);
  }
  if (operands.empty()) return UsageError("missing command");
  const Command* command = FindCommand(operands[0]);
  if (command == nullptr) {
    return UsageError("unknown command '" + operands[0] + "'");
  }
  invocation.command = command;
  const std::string quoted = std::string("'") + command->name + "'";
  const int usage = command->usage_status;
  for (const OptionSpec* option : given) {
    if ((command->options & option->flag) == 0) {
      return UsageError(quoted + " does not take " + option->name, usage);
    }
    const bool json = invocation.has(kJson);
    if ((option->json_rule == JsonRule::kNeedsJson && !json) ||
        (option->json_rule == JsonRule::kNotWithJson && json)) {
      return UsageError(option->misuse, usage);
    }
  }

  const std::vector<std::string> words = Words(command->operands);
  size_t required = 0;
  for (const std::string& word : words) required += word[0] != '[';
  operands.erase(operands.begin());
  if (operands.size() > words.size()) {
    if (words.empty()) return UsageError(quoted + " takes no operands", usage);
    const std::string& last = words.back();
    if (last[0] == '[') {
      return UsageError(
          quoted + " takes one " + last.substr(1, last.size() - 2) + " at most",
          usage);
    }
    return UsageError(quoted + " takes just " + command->operands, usage);
  }
  if (operands.size() < required) {
    if (operands.empty() && words[0] == "TYPE") {
      return UsageError(quoted + " needs a TYPE", usage);
    }
    return UsageError(quoted + " needs " + command->operands, usage);
  }
  if (!words.empty() && words[0] == "TYPE") {
    invocation.type = FindType(operands[0]);
    if (invocation.type == nullptr) {
      return UsageError(
          "unknown type '" + operands[0] + "' (see 'orvex-meta types')", usage);
    }
    operands.erase(operands.begin());
  }
  invocation.operands = operands;
  return command->run(invocation);
}

}  // namespace
}  // namespace orvex_meta

// The runtime logs some failures itself; the tool reports every failure in
// its own single line, so the runtime's lines are kept back. A fatal line
// still goes out: the runtime aborts right after it.
static void QuietLogHandler(google::protobuf::LogLevel level,
                            const char* filename, int line,
                            const std::string& message) {
  if (level == google::protobuf::LOGLEVEL_FATAL) {
    std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", filename, line,
                 message.c_str());
  }
}

int main(int argc, char** argv) {
  google::protobuf::SetLogHandler(&QuietLogHandler);
  // Past a file-size limit a write should fail with EFBIG, so that the
  // temporary file is removed, rather than the signal ending the tool.
  ::signal(SIGXFSZ, SIG_IGN);
  return orvex_meta::Run(argc, argv);
}
