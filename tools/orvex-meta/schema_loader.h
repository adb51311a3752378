// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// Record types loaded at run time: .proto files parsed by the runtime's own
// parser (no protoc needed, so it works on the device) and protoc's
// descriptor sets, built over the library's generated pool so that imports
// of the library's schemas and of the well-known types resolve to the
// built-in descriptors and messages.
#ifndef ORVEX_META_SCHEMA_LOADER_H_
#define ORVEX_META_SCHEMA_LOADER_H_

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvex_meta {

// Where the loader's lines go: protoc's own, `file:line:column: message`
// (`file: message` when `line` is -1, the runtime's lines and columns
// counting from 0), and those of the tool's own checks, `where` being the
// file and perhaps its position.
class ProtoErrors {
 public:
  virtual void ProtocLine(const std::string& file, int line, int column,
                          const std::string& message) = 0;
  virtual void OwnLine(const std::string& where,
                       const std::string& message) = 0;

 protected:
  ~ProtoErrors() = default;
};

class SchemaLoader {
 public:
  SchemaLoader();
  SchemaLoader(const SchemaLoader&) = delete;
  SchemaLoader& operator=(const SchemaLoader&) = delete;
  ~SchemaLoader();

  // -I / --proto-path / --proto_path, as protoc takes it: a folder, or
  // VIRTUAL=DISK to map a folder (or a file) to a virtual path; several
  // can be given at once separated by ':'.
  void AddProtoPath(const std::string& arg);
  // --proto FILE: a .proto by its path on disk (below one of the proto
  // paths) or by its virtual path.
  void AddProto(const std::string& path);
  // --descriptor-set FILE: a FileDescriptorSet, as protoc's
  // --descriptor_set_out writes it, with or without --include_imports.
  void AddDescriptorSet(const std::string& path);

  // Loads everything given. Appends to `messages` one line per warning
  // and error, each ending in '\n': the runtime's parser and builder give
  // protoc's lines, `file:line:column: message` where the position is known
  // (`file: message` where it is not); the tool's own checks (the bounds
  // of bounds.h, copies of the library's files, files that are not
  // descriptor sets) give lines that start `orvex-meta: `. False when
  // anything failed to load.
  bool Load(std::string* messages);

  // A message type by its full name: a loaded one, or one the library has.
  const google::protobuf::Descriptor* FindMessage(
      const std::string& full_name) const;
  // The message types that the loaded files define (nested ones too), in
  // the order of their files; built-in files are not repeated here.
  const std::vector<const google::protobuf::Descriptor*>& loaded_types() const {
    return loaded_types_;
  }
  // The prototype for `type`: the library's generated class for a
  // built-in type, a dynamic message for a loaded one.
  const google::protobuf::Message& Prototype(
      const google::protobuf::Descriptor* type);

  // Collects the lines for Load().
  class Errors;

 private:
  // Builds the file `name` (a virtual path) and, first, what it imports.
  bool BuildFile(const std::string& name, Errors* errors);
  bool ParseFile(const std::string& name,
                 google::protobuf::FileDescriptorProto* proto,
                 google::protobuf::compiler::SourceLocationTable* locations,
                 Errors* errors);
  // A --proto file named like one of the library's files: taken when it is
  // the same as the library's, refused when it differs. `shown` is how the
  // file is named in the line.
  bool CheckLibraryCopy(const std::string& name, const std::string& shown,
                        Errors* errors);
  // A descriptor set's copy of one of the library's files: the library's
  // is used, with a warning when the copy differs.
  bool CheckSetCopy(const google::protobuf::FileDescriptorProto& proto,
                    const std::string& set_path, Errors* errors);
  // Refuses a file that defines a name the library already has: a pool
  // over the generated one would let it shadow the library's type.
  bool RefuseBuiltInNames(
      const google::protobuf::FileDescriptorProto& proto,
      const google::protobuf::compiler::SourceLocationTable* locations,
      Errors* errors);
  // One line for an import chain past the bound, from `top` down to
  // `bottom`; the load stops there.
  void RefuseChain(const std::string& top, const std::string& bottom,
                   Errors* errors);
  void AddTypes(const google::protobuf::Descriptor* type);

  std::vector<std::string> protos_;
  std::vector<std::string> descriptor_sets_;
  bool any_proto_path_ = false;
  std::vector<std::string> missing_paths_;

  google::protobuf::compiler::DiskSourceTree source_tree_;
  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_;
  // Files of descriptor sets by name, until they are built.
  std::map<std::string, google::protobuf::FileDescriptorProto> set_files_;
  // Parsed files, kept for the positions of their build errors.
  std::map<std::string,
           std::unique_ptr<google::protobuf::compiler::SourceLocationTable>>
      locations_;
  std::map<std::string, std::unique_ptr<google::protobuf::FileDescriptorProto>>
      parsed_;
  // The descriptor set each of set_files_ came from.
  std::map<std::string, std::string> set_paths_;
  std::vector<std::string> building_;  // the import chain being built
  bool too_deep_ = false;              // a chain of imports passed the bound
  // Each built file's longest chain of imports: its length in files and the
  // file at its end.
  std::map<std::string, std::pair<int, std::string>> chains_;
  std::set<std::string> failed_;
  std::vector<const google::protobuf::Descriptor*> loaded_types_;
};

// The loader's bounded readers and checks, for commands that build schemas
// in pools of their own (compat) and must hold them to the same bounds.

// The folders of one -I argument, as protoc splits it: (virtual path, disk
// path) for each of its ':'-separated entries, VIRTUAL=DISK or a folder
// (virtual path "").
std::vector<std::pair<std::string, std::string>> ProtoPaths(
    const std::string& arg);
// Parses the .proto file `name` (a virtual path) of `tree` with the
// runtime's parser, once it is read within bounds::kUnsizedRecordBytes and
// its declarations are found to nest no deeper than bounds::kSchemaNesting;
// false, with its lines in `errors`, when it cannot be read or parsed.
bool ParseProtoFile(google::protobuf::compiler::DiskSourceTree* tree,
                    const std::string& name,
                    google::protobuf::FileDescriptorProto* proto,
                    google::protobuf::compiler::SourceLocationTable* locations,
                    ProtoErrors* errors);
// A descriptor set from disk, bounded as a record is (bounds.h).
bool ReadDescriptorSet(const std::string& path, std::string* data,
                       std::string* error);
// Where the brackets of `text` first nest deeper than `limit` ('<' and '>'
// count with `angles`), found by the tokenizer alone; false when they do
// not.
bool NestsDeeperThan(const std::string& text, int limit, bool angles,
                     bool shell_comments, int* line, int* column);
// True when an option's message value in `proto` nests deeper than a
// record may, with `where` set to the file and, when known, its position.
bool DeepOptionValue(
    const google::protobuf::FileDescriptorProto& proto,
    const google::protobuf::compiler::SourceLocationTable* locations,
    std::string* where);

}  // namespace orvex_meta

#endif  // ORVEX_META_SCHEMA_LOADER_H_
