// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The tool's loader of record types and its encode parse, in process: the
// first byte of an input says what the rest is.
//   0  a .proto file, loaded as --proto loads it (its imports are the
//      library's files and the well-known types)
//   1  a descriptor set, loaded as --descriptor-set loads it
//   2  the text form of fuzz.Node, a loaded type that holds itself, a map
//      of itself, google.protobuf.Value, Any and the library's frame
//   3  the JSON form of fuzz.Node
//   4  a .proto file named zoom_rect.proto, found through -I: a copy of
//      one of the library's files, taken when the same, refused when not
// A load returns success or failure, with a line for every failure; a type
// that loaded can make and encode records. What encode accepts, decode
// accepts (the binary parse, at the runtime's default depth) and reads back
// as the same record; encode accepts a record that parses and encodes
// without a proto3 string that is not UTF-8 (which the runtime writes,
// saying so only in its log, and encode refuses). Stack exhaustion in the
// parser or the builder is a crash that ASan reports.
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"
#include "forms.h"
#include "fuzz_common.h"
#include "schema_loader.h"

namespace {

namespace pb = google::protobuf;

// What --proto and --descriptor-set read are files: each input is written
// to one in a folder of this process.
std::string& Folder() {
  static std::string folder;
  return folder;
}

void WriteInput(const std::string& name, const char* data, size_t size) {
  const std::string path = Folder() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

[[noreturn]] void Violated(const std::string& what,
                           const std::string& messages) {
  std::fprintf(stderr, "security model violated by the loader: %s\n%s",
               what.c_str(), messages.c_str());
  std::abort();
}

// Each line ends in a newline and says something; a failed load says why.
void RequireLines(bool loaded, const std::string& messages) {
  if (!loaded && messages.empty()) {
    Violated("a load failed without a line", messages);
  }
  if (!messages.empty() && messages.back() != '\n') {
    Violated("the last line has no newline", messages);
  }
  if (messages.find("\n\n") != std::string::npos || messages[0] == '\n') {
    Violated("an empty line", messages);
  }
}

enum class Source { kProto, kDescriptorSet, kLibraryCopy };

void Load(const char* data, size_t size, Source source) {
  orvex_meta::SchemaLoader loader;
  if (source == Source::kDescriptorSet) {
    WriteInput("fuzz.pb", data, size);
    loader.AddDescriptorSet(Folder() + "/fuzz.pb");
  } else {
    const char* name =
        source == Source::kProto ? "fuzz.proto" : "zoom_rect.proto";
    WriteInput(name, data, size);
    loader.AddProtoPath(Folder());
    loader.AddProto(name);
  }
  std::string messages;
  const bool loaded = loader.Load(&messages);
  RequireLines(loaded, messages);
  if (!loaded) return;
  for (const pb::Descriptor* type : loader.loaded_types()) {
    std::unique_ptr<pb::Message> record(loader.Prototype(type).New());
    orvex_fuzz::RequireUsable(record.get());
  }
}

const char kNodeSchema[] =
    "syntax = \"proto3\";\n"
    "package fuzz;\n"
    "import \"google/protobuf/any.proto\";\n"
    "import \"google/protobuf/struct.proto\";\n"
    "import \"meta_frame.proto\";\n"
    "message Node {\n"
    "  Node child = 1;\n"
    "  repeated Node children = 2;\n"
    "  map<string, Node> named = 3;\n"
    "  google.protobuf.Value value = 4;\n"
    "  google.protobuf.Any any = 5;\n"
    "  camera.MetaFrame frame = 6;\n"
    "  string text = 7;\n"
    "  sint64 number = 8;\n"
    "  oneof choice {\n"
    "    Node other = 9;\n"
    "    bytes data = 10;\n"
    "  }\n"
    "}\n";

// Set by the runtime's log line for a proto3 string that is not UTF-8,
// written all the same.
bool g_invalid_utf8_written = false;

void KeepFatalLogsAndNoteInvalidUtf8(pb::LogLevel level, const char* file,
                                     int line, const std::string& message) {
  if (message.find("contains invalid UTF-8 data when serializing") !=
      std::string::npos) {
    g_invalid_utf8_written = true;
  }
  if (level == pb::LOGLEVEL_FATAL) {
    std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", file, line,
                 message.c_str());
  }
}

struct Encoder {
  orvex_meta::SchemaLoader loader;
  const pb::Message* node = nullptr;
  std::unique_ptr<orvex_meta::Forms> text, json;
};

Encoder& TheEncoder() {
  static Encoder* encoder = [] {
    auto* made = new Encoder;
    WriteInput("node.proto", kNodeSchema, sizeof kNodeSchema - 1);
    made->loader.AddProtoPath(Folder());
    made->loader.AddProto("node.proto");
    std::string messages;
    if (!made->loader.Load(&messages)) Violated("node.proto fails", messages);
    made->node = &made->loader.Prototype(made->loader.FindMessage("fuzz.Node"));
    made->text = std::make_unique<orvex_meta::Forms>(orvex_meta::FormOptions());
    orvex_meta::FormOptions json;
    json.json = true;
    made->json = std::make_unique<orvex_meta::Forms>(json);
    return made;
  }();
  return *encoder;
}

void Encode(const char* data, size_t size, bool json) {
  Encoder& encoder = TheEncoder();
  orvex_meta::Forms& forms = json ? *encoder.json : *encoder.text;
  std::unique_ptr<pb::Message> record(encoder.node->New());
  std::string error;
  if (!forms.Parse(std::string(data, size), true, record.get(), &error)) {
    // The reason may echo the input, control characters and all: the
    // line that prints it escapes them.
    if (error.empty()) Violated("a refused record has no reason", "");
    orvex_fuzz::RequireUsable(record.get());
    return;
  }
  std::string binary;
  g_invalid_utf8_written = false;
  orvex_fuzz::Require(record->SerializeToString(&binary),
                      "an accepted record cannot be encoded", *record);
  if (g_invalid_utf8_written) return;  // encode refuses it
  std::unique_ptr<pb::Message> decoded(encoder.node->New());
  orvex_fuzz::Require(decoded->ParseFromString(binary),
                      "decode refuses what encode wrote", *record);
  orvex_fuzz::Require(orvex_fuzz::Same(*record, *decoded),
                      "decode reads back another record than encode wrote",
                      *record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pb::SetLogHandler(&KeepFatalLogsAndNoteInvalidUtf8);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/fuzz-schema-loader.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  Folder() = pattern;
  // The folder goes when the process ends normally; after a crash it is
  // left for the input that caused it.
  std::atexit([] {
    for (const char* name :
         {"fuzz.proto", "fuzz.pb", "node.proto", "zoom_rect.proto"}) {
      ::unlink((Folder() + "/" + name).c_str());
    }
    ::rmdir(Folder().c_str());
  });
  TheEncoder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* rest = reinterpret_cast<const char*>(data) + 1;
  const size_t rest_size = size - 1;
  switch (data[0] % 5) {
    case 0:
      Load(rest, rest_size, Source::kProto);
      break;
    case 1:
      Load(rest, rest_size, Source::kDescriptorSet);
      break;
    case 4:
      Load(rest, rest_size, Source::kLibraryCopy);
      break;
    case 2:
      Encode(rest, rest_size, /*json=*/false);
      break;
    case 3:
      Encode(rest, rest_size, /*json=*/true);
      break;
  }
  return 0;
}
