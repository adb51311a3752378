// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Writes what the fuzz targets start from, so that every record type of the
// list is in it without a hand edit here:
//   <out>/binary/  one file per row of the message tests' golden wire tables
//                  (tests/messages/wire_cases.h), holding that row's bytes:
//                  every encoding the tests pin down, and every input whose
//                  parse they check, the failing ones included. The binary
//                  targets share it: the types share field numbers, so each
//                  row also probes the other types' parsers.
//   <out>/text/, <out>/json/  one message of each record type with every
//                  field set, in the text format and in JSON (with both
//                  kinds of field name); the committed edge cases of
//                  fuzz/corpus/ are copied in beside them by the build.
//   <out>/{binary,text,json}.dict  the committed dictionary of that name
//                  in <fuzz dir>, then the field names (and for the binary
//                  targets the field keys) of every record type, from their
//                  descriptors; <out>/schema.dict, the schema loader's, then
//                  every record type's schema file and full name.
//   make_seeds <out> <fuzz dir>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "filled_message.h"
#include "orvex_records.h"
#include "wire_cases.h"
#include "wire_keys.h"

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
  std::exit(1);
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "0A 08 08 01" -> bytes, as the tables write them.
std::string Bytes(const char* hex) {
  std::string out;
  int pending = -1;
  for (const char* p = hex; *p != '\0'; ++p) {
    if (*p == ' ') continue;
    const int nibble = Nibble(*p);
    if (nibble < 0) Die(std::string("not a hex digit in '") + hex + "'");
    if (pending < 0) {
      pending = nibble;
    } else {
      out.push_back(static_cast<char>(pending * 16 + nibble));
      pending = -1;
    }
  }
  if (pending >= 0)
    Die(std::string("odd number of hex digits in '") + hex + "'");
  return out;
}

// "a key of zero ends the message" -> "a_key_of_zero_ends_the_message".
std::string FileName(const char* table, const char* behaviour) {
  std::string name = table;
  for (const char* p = behaviour; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    name.push_back(std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_');
  }
  return name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Die("cannot write " + path);
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) Die("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class Writer {
 public:
  explicit Writer(std::string folder) : folder_(std::move(folder)) {}

  void Add(const char* table, const char* behaviour, const std::string& bytes) {
    const std::string name = FileName(table, behaviour);
    if (!names_.insert(name).second) Die("two rows named " + name);
    // libFuzzer would load a repeated input only to drop it.
    if (!inputs_.insert(bytes).second) return;
    WriteFile(folder_ + "/" + name, bytes);
  }

  size_t count() const { return inputs_.size(); }

 private:
  std::string folder_;
  std::set<std::string> names_;
  std::set<std::string> inputs_;
};

// A libFuzzer dictionary: the committed one, then the generated entries it
// does not hold yet, each written as a quoted string with \xNN escapes.
class Dictionary {
 public:
  // Wire bytes are written all escaped, names as they read.
  Dictionary(const std::string& committed, bool bytes)
      : text_(committed), bytes_(bytes) {
    std::istringstream lines(committed);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t quote = line.find('"');
      if (line.empty() || line[0] == '#' || quote == std::string::npos) {
        continue;
      }
      entries_.insert(line.substr(quote));
    }
    text_ += "\n# Generated from the record types of the list.\n";
  }

  void Add(const std::string& token) {
    std::string quoted = "\"";
    for (unsigned char c : token) {
      if (!bytes_ && (c == '"' || c == '\\')) {
        quoted.push_back('\\');
        quoted.push_back(static_cast<char>(c));
      } else if (bytes_ || c < 0x20 || c >= 0x7f) {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        quoted += escape;
      } else {
        quoted.push_back(static_cast<char>(c));
      }
    }
    quoted += "\"";
    if (entries_.insert(quoted).second) text_ += quoted + "\n";
  }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool bytes_;
  std::set<std::string> entries_;
};

// Field names and keys of a type and of the types it holds, once each.
void AddTokens(const google::protobuf::Descriptor* type,
               std::set<const google::protobuf::Descriptor*>* seen,
               Dictionary* binary, Dictionary* text, Dictionary* json) {
  if (!seen->insert(type).second) return;
  text->Add("[" + type->full_name() + "]");
  for (int i = 0; i < type->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* f = type->field(i);
    binary->Add(orvex_test::Key(f->number(), orvex_test::WireTypeOf(f)));
    if (f->is_packable()) {
      binary->Add(orvex_test::Key(f->number(), orvex_test::kLengthDelimited));
    }
    text->Add(f->name());
    json->Add("\"" + f->json_name() + "\"");
    json->Add("\"" + f->name() + "\"");
    if (f->enum_type() != nullptr) {
      for (int v = 0; v < f->enum_type()->value_count(); ++v) {
        text->Add(f->enum_type()->value(v)->name());
        json->Add("\"" + f->enum_type()->value(v)->name() + "\"");
      }
    }
    if (f->message_type() != nullptr) {
      AddTokens(f->message_type(), seen, binary, text, json);
    }
  }
}

// One message of the type with every field set, in each text form.
void AddRecordSeeds(google::protobuf::Message* m, const std::string& out) {
  orvex_test::FillEveryField(m, 1);
  const std::string name = FileName("record_", m->GetTypeName().c_str());
  std::string text;
  if (!google::protobuf::TextFormat::PrintToString(*m, &text)) {
    Die("cannot print " + m->GetTypeName());
  }
  WriteFile(out + "/text/" + name, text);
  google::protobuf::util::JsonPrintOptions options;
  for (const bool proto_names : {false, true}) {
    options.preserve_proto_field_names = proto_names;
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(*m, &json, options).ok()) {
      Die("cannot print " + m->GetTypeName() + " as JSON");
    }
    WriteFile(out + "/json/" + name + (proto_names ? "_proto_names" : ""),
              json);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Die("usage: make_seeds <out> <fuzz dir>");
  const std::string out = argv[1];
  const std::string fuzz_dir = argv[2];
  Writer writer(out + "/binary");
  for (const auto& row : orvex_test::kGolden) {
    writer.Add("encode_", row.behaviour, Bytes(row.bytes));
  }
  for (const auto& row : orvex_test::kParse) {
    writer.Add("parse_", row.behaviour, Bytes(row.input));
  }

  Dictionary binary(ReadFile(fuzz_dir + "/binary.dict"), true);
  Dictionary text(ReadFile(fuzz_dir + "/text.dict"), false);
  Dictionary json(ReadFile(fuzz_dir + "/json.dict"), false);
  Dictionary schema(ReadFile(fuzz_dir + "/schema.dict"), false);
  std::set<const google::protobuf::Descriptor*> seen;
  std::vector<std::unique_ptr<google::protobuf::Message>> records;
#define ORVEX_NEW_RECORD(Class, type, schema, alias) \
  records.push_back(std::make_unique<Class>());
  ORVEX_FOR_EACH_RECORD(ORVEX_NEW_RECORD)
#undef ORVEX_NEW_RECORD
  for (const auto& m : records) {
    AddTokens(m->GetDescriptor(), &seen, &binary, &text, &json);
    AddRecordSeeds(m.get(), out);
    schema.Add("\"" + m->GetDescriptor()->file()->name() + "\"");
    schema.Add(m->GetDescriptor()->full_name());
  }
  WriteFile(out + "/binary.dict", binary.text());
  WriteFile(out + "/text.dict", text.text());
  WriteFile(out + "/json.dict", json.text());
  WriteFile(out + "/schema.dict", schema.text());
  std::printf("make_seeds: %zu binary seeds, %zu record types, in %s\n",
              writer.count(), records.size(), out.c_str());
  return 0;
}
