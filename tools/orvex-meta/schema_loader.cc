// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "schema_loader.h"

#include <fcntl.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "bounds.h"

namespace orvex_meta {

namespace pb = google::protobuf;
namespace pbc = google::protobuf::compiler;

// Every warning and error of the load, as lines in protoc's form.
class SchemaLoader::Errors : public ProtoErrors {
 public:
  explicit Errors(std::string* out) : out_(out) {}

  // The names in a line come from the input (a descriptor set's names may
  // hold any byte): a control character among them is written as a C
  // escape, as the text form writes one, so that each line is one line
  // and puts nothing raw on a terminal.
  static void AppendEscaped(const std::string& text, std::string* out) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte != 0x7f) {
        *out += c;
      } else if (c == '\n') {
        *out += "\\n";
      } else if (c == '\r') {
        *out += "\\r";
      } else if (c == '\t') {
        *out += "\\t";
      } else {
        const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                              static_cast<char>('0' + ((byte >> 3) & 7)),
                              static_cast<char>('0' + (byte & 7)), '\0'};
        *out += octal;
      }
    }
  }

  // `line` and `column` are the runtime's, from 0; -1 for no position.
  void Add(const std::string& file, int line, int column,
           const std::string& message, bool warning = false) {
    AppendEscaped(file, out_);
    if (line >= 0) {
      *out_ +=
          ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1);
    }
    *out_ += warning ? ": warning: " : ": ";
    AppendEscaped(message, out_);
    *out_ += "\n";
    ++lines_;
    if (!warning) failed_ = true;
  }

  // A line of the tool's own checks, which protoc does not make.
  void Own(const std::string& file, const std::string& message,
           bool warning = false) {
    *out_ += "orvex-meta: ";
    AppendEscaped(file, out_);
    *out_ += warning ? ": warning: " : ": ";
    AppendEscaped(message, out_);
    *out_ += "\n";
    ++lines_;
    if (!warning) failed_ = true;
  }

  void ProtocLine(const std::string& file, int line, int column,
                  const std::string& message) override {
    Add(file, line, column, message);
  }
  void OwnLine(const std::string& where, const std::string& message) override {
    Own(where, message);
  }

  bool failed() const { return failed_; }
  int lines() const { return lines_; }

 private:
  std::string* out_;
  bool failed_ = false;
  int lines_ = 0;
};

namespace {

// The tokenizer's and the parser's errors, for one file.
class FileErrors : public pb::io::ErrorCollector {
 public:
  FileErrors(const std::string& file, ProtoErrors* errors)
      : file_(file), errors_(errors) {}

  void AddError(int line, pb::io::ColumnNumber column,
                const std::string& message) override {
    errors_->ProtocLine(file_, line, column, message);
    had_errors_ = true;
  }
  // The parser's and the pool's warnings (style, unused imports) are
  // protoc's business: a converter run for every dump would repeat them.
  void AddWarning(int, pb::io::ColumnNumber, const std::string&) override {}

  bool had_errors() const { return had_errors_; }

 private:
  const std::string& file_;
  ProtoErrors* errors_;
  bool had_errors_ = false;
};

// The pool's errors name an element of the file's proto; the parser's
// location table turns that into a line and column, as protoc does.
class BuildErrors : public pb::DescriptorPool::ErrorCollector {
 public:
  // `locations` is null for a file from a descriptor set, which has no source text; its errors are
  // then printed without a position.
  BuildErrors(const pbc::SourceLocationTable* locations,
              const std::set<std::string>& failed_imports,
              const std::string& silent_import, SchemaLoader::Errors* errors)
      : locations_(locations),
        failed_imports_(failed_imports),
        silent_import_(silent_import),
        errors_(errors) {}

  void AddError(const std::string& filename, const std::string& element_name,
                const pb::Message* descriptor, ErrorLocation location,
                const std::string& message) override {
    Add(filename, element_name, descriptor, location, message);
  }
  void AddWarning(const std::string&, const std::string&, const pb::Message*,
                  ErrorLocation, const std::string&) override {}

 private:
  void Add(const std::string& filename, const std::string& element_name,
           const pb::Message* descriptor, ErrorLocation location,
           const std::string& message) {
    std::string text = message;
    // A file that imports itself was reported when BuildFile() met the cycle, so the pool's own
    // complaint about that import is dropped.
    if (location == IMPORT && !silent_import_.empty() &&
        element_name == silent_import_) {
      return;
    }
    if (location == IMPORT && failed_imports_.count(element_name) != 0) {
      text = "Import \"" + element_name + "\" was not found or had errors.";
    }
    int line = -1, column = 0;
    if (locations_ != nullptr) {
      if (location == IMPORT) {
        // An import is a plain string in the file's proto, with no message of its own to look up,
        // so it is found by its name as well.
        locations_->FindImport(descriptor, element_name, &line, &column);
      } else {
        locations_->Find(descriptor, location, &line, &column);
      }
    }
    errors_->Add(filename, line, column, text);
  }

  const pbc::SourceLocationTable* locations_;
  const std::set<std::string>& failed_imports_;
  // Held by value, unlike the set above: BuildFile() passes a temporary string, which a reference
  // would outlive.
  const std::string silent_import_;
  SchemaLoader::Errors* errors_;
};

std::string Join(const std::string& scope, const std::string& name);

// Every symbol of the files the library carries (its schemas and the
// runtime's own), with its file, and every scope those symbols live in
// (packages, their prefixes and message types). Made once: a lookup in the
// generated pool of a name it does not hold searches its database for
// every prefix of the name, which made the check of a deeply nested file
// cubic in its size.
struct LibraryNames {
  std::unordered_map<std::string, std::string> symbols;
  std::unordered_set<std::string> scopes;

  void AddMessage(const pb::Descriptor* type) {
    symbols.emplace(type->full_name(), type->file()->name());
    scopes.insert(type->full_name());
    for (int i = 0; i < type->nested_type_count(); ++i) {
      AddMessage(type->nested_type(i));
    }
    for (int i = 0; i < type->enum_type_count(); ++i) {
      AddEnum(type->enum_type(i));
    }
    for (int i = 0; i < type->extension_count(); ++i) {
      symbols.emplace(type->extension(i)->full_name(), type->file()->name());
    }
  }
  void AddEnum(const pb::EnumDescriptor* type) {
    symbols.emplace(type->full_name(), type->file()->name());
    for (int i = 0; i < type->value_count(); ++i) {
      symbols.emplace(type->value(i)->full_name(), type->file()->name());
    }
  }
  void AddFile(const pb::FileDescriptor* file) {
    for (std::string scope = file->package(); !scope.empty();) {
      scopes.insert(scope);
      const size_t dot = scope.rfind('.');
      scope.resize(dot == std::string::npos ? 0 : dot);
    }
    for (int i = 0; i < file->message_type_count(); ++i) {
      AddMessage(file->message_type(i));
    }
    for (int i = 0; i < file->enum_type_count(); ++i) {
      AddEnum(file->enum_type(i));
    }
    for (int i = 0; i < file->extension_count(); ++i) {
      symbols.emplace(file->extension(i)->full_name(), file->name());
    }
    for (int i = 0; i < file->service_count(); ++i) {
      symbols.emplace(file->service(i)->full_name(), file->name());
    }
  }

  static const LibraryNames& Get() {
    static const LibraryNames* names = [] {
      auto* made = new LibraryNames;
      // The generated pool builds a file only when asked for it; its
      // database lists every file that registered itself.
      std::vector<std::string> files;
      pb::DescriptorPool::internal_generated_database()->FindAllFileNames(
          &files);
      for (const std::string& name : files) {
        if (const pb::FileDescriptor* file =
                pb::DescriptorPool::generated_pool()->FindFileByName(name)) {
          made->AddFile(file);
        }
      }
      return made;
    }();
    return *names;
  }
};

// Without a package the name stands alone: "" and "M" give "M", while "a.b" and "M" give "a.b.M".
std::string Join(const std::string& scope, const std::string& name) {
  return scope.empty() ? name : scope + "." + name;
}

// Calls `visit(full_name, element)` for every symbol that `proto` defines.
template <typename Visit>
void ForEachEnum(const pb::EnumDescriptorProto& type, const std::string& scope,
                 const Visit& visit) {
  // For enum E with value X in package a, this visits a.E and then a.X, not a.E.X.
  visit(Join(scope, type.name()), type);
  // Enum values are siblings of their enum, as in C++.
  for (const auto& value : type.value())
    visit(Join(scope, value.name()), value);
}

// A symbol can be the library's only when its scope is one of the
// library's, so the walk enters only those: however deep a file nests, the
// check costs no more than its top level.
template <typename Visit>
void ForEachSymbol(const pb::DescriptorProto& type, const std::string& scope,
                   const Visit& visit) {
  const std::string name = Join(scope, type.name());
  visit(name, type);
  if (LibraryNames::Get().scopes.count(name) == 0) return;
  for (const auto& nested : type.nested_type()) {
    ForEachSymbol(nested, name, visit);
  }
  for (const auto& e : type.enum_type()) ForEachEnum(e, name, visit);
  for (const auto& ext : type.extension()) visit(Join(name, ext.name()), ext);
}

std::string Megabytes(uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

namespace {

// Reads the text of a .proto from `input`, up to `limit` bytes; false,
// with the line's words in `*error`, past the limit.
bool ReadAll(pb::io::ZeroCopyInputStream* input, uint64_t limit,
             std::string* text, std::string* error) {
  const void* data;
  int size;
  while (input->Next(&data, &size)) {
    if (text->size() + static_cast<uint64_t>(size) > limit) {
      *error = "a .proto file longer than " + std::to_string(limit) +
               " bytes (" + Megabytes(limit) +
               "), the most the tool reads of a schema; reading stopped there";
      return false;
    }
    text->append(static_cast<const char*>(data), static_cast<size_t>(size));
  }
  return true;
}

}  // namespace

bool ParseProtoFile(pbc::DiskSourceTree* tree, const std::string& name,
                    pb::FileDescriptorProto* proto,
                    pbc::SourceLocationTable* locations, ProtoErrors* errors) {
  std::unique_ptr<pb::io::ZeroCopyInputStream> input(tree->Open(name));
  if (input == nullptr) {
    errors->ProtocLine(name, -1, 0, tree->GetLastErrorMessage());
    return false;
  }
  std::string text, error;
  if (!ReadAll(input.get(), bounds::kUnsizedRecordBytes, &text, &error)) {
    errors->OwnLine(name, error);
    return false;
  }
  // The source tree opens files on disk as file streams, which keep the
  // reason a read failed.
  if (const int read_errno =
          static_cast<pb::io::FileInputStream*>(input.get())->GetErrno()) {
    errors->OwnLine(name, std::strerror(read_errno));
    return false;
  }
  input.reset();
  // The parser recurses once per level of nesting, without a limit: text
  // deeper than the bound never reaches it.
  int line, column;
  if (NestsDeeperThan(text, bounds::kSchemaNesting, /*angles=*/false,
                      /*shell_comments=*/false, &line, &column)) {
    errors->OwnLine(name + ":" + std::to_string(line + 1) + ":" +
                        std::to_string(column + 1),
                    "declarations nest deeper than " +
                        std::to_string(bounds::kSchemaNesting) + " levels");
    return false;
  }
  pb::io::ArrayInputStream array(text.data(), static_cast<int>(text.size()));
  FileErrors file_errors(name, errors);
  pb::io::Tokenizer tokenizer(&array, &file_errors);
  pbc::Parser parser;
  parser.RecordErrorsTo(&file_errors);
  parser.RecordSourceLocationsTo(locations);
  proto->set_name(name);
  return parser.Parse(&tokenizer, proto) && !file_errors.had_errors();
}

// A descriptor set from disk, bounded as a record is: a regular file by its
// size, known before reading; a pipe or a device by what arrived, so that
// /dev/zero ends at the bound instead of filling memory.
bool ReadDescriptorSet(const std::string& path, std::string* data,
                       std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = std::strerror(EISDIR);
    ::close(fd);
    return false;
  }
  const bool sized = S_ISREG(st.st_mode);
  const uint64_t limit =
      sized ? bounds::kSizedRecordBytes : bounds::kUnsizedRecordBytes;
  // As the record readers say it.
  const std::string too_large =
      sized ? std::to_string(st.st_size) +
                  " bytes, longer than a descriptor set may be (" +
                  std::to_string(limit) + " bytes)"
            : "a descriptor set longer than " + std::to_string(limit) +
                  " bytes (" + Megabytes(limit) +
                  "), the limit for input of unknown size (a pipe, a "
                  "device); reading stopped there (a regular file may hold "
                  "up to " +
                  std::to_string(bounds::kSizedRecordBytes) + " bytes)";
  if (sized && static_cast<uint64_t>(st.st_size) > limit) {
    *error = too_large;
    ::close(fd);
    return false;
  }
  if (sized) data->reserve(static_cast<size_t>(st.st_size));
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (data->size() + static_cast<uint64_t>(n) > limit) {
      *error = too_large;
      ::close(fd);
      return false;
    }
    data->append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

namespace {

class NoErrors : public pb::io::ErrorCollector {
 public:
  void AddError(int, pb::io::ColumnNumber, const std::string&) override {}
};

}  // namespace

// Where the brackets of `text` (its tokens, so that strings and comments do
// not count) first nest deeper than `limit`, or false when they do not.
// The tokenizer does not recurse, so this is safe on any input; the parser
// that would recurse on such text is not run at all.
bool NestsDeeperThan(const std::string& text, int limit, bool angles,
                     bool shell_comments, int* line, int* column) {
  pb::io::ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  NoErrors quiet;
  pb::io::Tokenizer tokenizer(&input, &quiet);
  if (shell_comments) {
    tokenizer.set_comment_style(pb::io::Tokenizer::SH_COMMENT_STYLE);
  }
  int depth = 0;
  while (tokenizer.Next()) {
    const pb::io::Tokenizer::Token& token = tokenizer.current();
    if (token.type != pb::io::Tokenizer::TYPE_SYMBOL) continue;
    if (token.text == "{" || (angles && token.text == "<")) {
      if (++depth > limit) {
        *line = token.line;
        *column = token.column;
        return true;
      }
    } else if (token.text == "}" || (angles && token.text == ">")) {
      if (depth > 0) --depth;
    }
  }
  return false;
}

namespace {

// Calls `visit` for every option of `message` (a file's descriptor proto
// or a part of it) that is still in its uninterpreted form.
template <typename Visit>
void ForEachUninterpreted(const pb::Message& message, const Visit& visit) {
  if (message.GetDescriptor() == pb::UninterpretedOption::descriptor()) {
    visit(static_cast<const pb::UninterpretedOption&>(message));
    return;
  }
  const pb::Reflection* reflection = message.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const pb::FieldDescriptor* field : fields) {
    if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE ||
        field->message_type() == pb::SourceCodeInfo::descriptor()) {
      continue;
    }
    if (!field->is_repeated()) {
      ForEachUninterpreted(reflection->GetMessage(message, field), visit);
      continue;
    }
    for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
      ForEachUninterpreted(reflection->GetRepeatedMessage(message, field, i),
                           visit);
    }
  }
}

}  // namespace

bool DeepOptionValue(const pb::FileDescriptorProto& proto,
                     const pbc::SourceLocationTable* locations,
                     std::string* where) {
  bool deep = false;
  ForEachUninterpreted(proto, [&](const pb::UninterpretedOption& option) {
    int line, column;
    if (deep || !option.has_aggregate_value() ||
        !NestsDeeperThan(option.aggregate_value(), bounds::kRecordNesting,
                         /*angles=*/true, /*shell_comments=*/true, &line,
                         &column)) {
      return;
    }
    deep = true;
    *where = proto.name();
    if (locations != nullptr &&
        locations->Find(&option,
                        pb::DescriptorPool::ErrorCollector::OPTION_VALUE, &line,
                        &column)) {
      *where +=
          ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1);
    }
  });
  return deep;
}

namespace {

// An option's message value, `{ ... }` in a .proto, is text that the
// runtime's builder parses with no depth limit: such a value is held to
// the depth of a record's text form before the builder sees it.
bool OptionValuesWithinBound(const pb::FileDescriptorProto& proto,
                             const pbc::SourceLocationTable* locations,
                             SchemaLoader::Errors* errors) {
  std::string where;
  if (!DeepOptionValue(proto, locations, &where)) return true;
  errors->Own(where, "an option's value nests messages deeper than " +
                         std::to_string(bounds::kRecordNesting) +
                         " levels, the limit of a record's text form");
  return false;
}

// The runtime's default JSON name of a field.
std::string DefaultJsonName(const std::string& name) {
  std::string json;
  bool upper = false;
  for (const char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      json +=
          upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
  }
  return json;
}

// A file as two descriptor builds of it compare: without source info, and
// with a json_name only where the schema chose one (protoc writes the
// default one into descriptor sets; the library's descriptors leave it out).
void NormaliseFields(
    google::protobuf::RepeatedPtrField<pb::FieldDescriptorProto>* fields) {
  for (pb::FieldDescriptorProto& field : *fields) {
    if (field.json_name() == DefaultJsonName(field.name())) {
      field.clear_json_name();
    }
  }
}
void NormaliseMessage(pb::DescriptorProto* type) {
  NormaliseFields(type->mutable_field());
  NormaliseFields(type->mutable_extension());
  for (pb::DescriptorProto& nested : *type->mutable_nested_type()) {
    NormaliseMessage(&nested);
  }
}
void Normalise(pb::FileDescriptorProto* file) {
  file->clear_source_code_info();
  NormaliseFields(file->mutable_extension());
  for (pb::DescriptorProto& type : *file->mutable_message_type()) {
    NormaliseMessage(&type);
  }
}

// A file's definitions by full name, in file order, each as its encoding
// without the definitions it holds (a message without its fields and
// nested types; those are definitions of their own).
using Definitions = std::vector<std::pair<std::string, std::string>>;

void AddDefinitions(const pb::DescriptorProto& type, const std::string& scope,
                    Definitions* out) {
  const std::string name = Join(scope, type.name());
  pb::DescriptorProto shell = type;
  shell.clear_field();
  shell.clear_nested_type();
  shell.clear_enum_type();
  shell.clear_extension();
  out->emplace_back(name, shell.SerializeAsString());
  for (const auto& field : type.field()) {
    out->emplace_back(Join(name, field.name()), field.SerializeAsString());
  }
  for (const auto& field : type.extension()) {
    out->emplace_back(Join(name, field.name()), field.SerializeAsString());
  }
  for (const auto& nested : type.nested_type()) {
    AddDefinitions(nested, name, out);
  }
  for (const auto& e : type.enum_type()) {
    out->emplace_back(Join(name, e.name()), e.SerializeAsString());
  }
}

Definitions DefinitionsOf(const pb::FileDescriptorProto& file) {
  Definitions out;
  const std::string& package = file.package();
  for (const auto& type : file.message_type()) {
    AddDefinitions(type, package, &out);
  }
  for (const auto& e : file.enum_type()) {
    out.emplace_back(Join(package, e.name()), e.SerializeAsString());
  }
  for (const auto& field : file.extension()) {
    out.emplace_back(Join(package, field.name()), field.SerializeAsString());
  }
  for (const auto& service : file.service()) {
    out.emplace_back(Join(package, service.name()),
                     service.SerializeAsString());
  }
  // What is left, last: a file's header is not a definition, and where a
  // definition differs too, that is the more useful one to name.
  pb::FileDescriptorProto header = file;
  header.clear_message_type();
  header.clear_enum_type();
  header.clear_extension();
  header.clear_service();
  out.emplace_back("its package, syntax, imports or file options",
                   header.SerializeAsString());
  return out;
}

// The first definition, in the copy's order, that the copy and the
// library's file do not share; empty when they are the same.
std::string FirstDifference(const pb::FileDescriptorProto& copy,
                            const pb::FileDescriptorProto& library) {
  const Definitions ours = DefinitionsOf(library);
  const Definitions theirs = DefinitionsOf(copy);
  std::map<std::string, const std::string*> by_name;
  for (const auto& d : ours) by_name[d.first] = &d.second;
  for (const auto& d : theirs) {
    const auto found = by_name.find(d.first);
    if (found == by_name.end()) {
      return "\"" + d.first + "\", which the library's does not have";
    }
    if (*found->second != d.second) {
      return d.first.find(' ') == std::string::npos ? "\"" + d.first + "\""
                                                    : d.first;
    }
    by_name.erase(found);
  }
  for (const auto& d : ours) {
    if (by_name.count(d.first) != 0) {
      return "\"" + d.first + "\", which the copy does not have";
    }
  }
  return "";
}

// Builds `proto`, a file of one of the library's names, on its own: in a
// pool of its own that takes its imports from the library's files.
bool BuildAlone(const pb::FileDescriptorProto& proto,
                pb::DescriptorPool::ErrorCollector* errors,
                pb::FileDescriptorProto* built) {
  pb::SimpleDescriptorDatabase copy;
  if (!copy.Add(proto)) return false;
  pb::DescriptorPoolDatabase library(*pb::DescriptorPool::generated_pool());
  pb::MergedDescriptorDatabase both(&copy, &library);
  pb::DescriptorPool alone(&both, errors);
  const pb::FileDescriptor* file = alone.FindFileByName(proto.name());
  if (file == nullptr) return false;
  file->CopyTo(built);
  Normalise(built);
  return true;
}

// The library's own file of that name, as BuildAlone gives a copy.
pb::FileDescriptorProto LibraryFile(const pb::FileDescriptor* file) {
  pb::FileDescriptorProto proto;
  file->CopyTo(&proto);
  Normalise(&proto);
  return proto;
}

// Collects nothing: a descriptor set's copy that does not build differs.
class NoBuildErrors : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string&, const std::string&, const pb::Message*,
                ErrorLocation, const std::string&) override {}
};

}  // namespace

// The generated pool is the underlay of pool_: a lookup that finds nothing among the loaded files
// goes on to the built-in ones, which is how a loaded file can import and use the library's types.
SchemaLoader::SchemaLoader()
    : pool_(pb::DescriptorPool::generated_pool()), factory_(&pool_) {
  // A loaded message that holds a camera.MetaFrame holds the library's
  // own class for it.
  factory_.SetDelegateToGeneratedFactory(true);
}

SchemaLoader::~SchemaLoader() = default;

std::vector<std::pair<std::string, std::string>> ProtoPaths(
    const std::string& arg) {
  std::vector<std::pair<std::string, std::string>> paths;
  size_t begin = 0;
  while (begin <= arg.size()) {
    size_t end = arg.find(':', begin);
    if (end == std::string::npos) end = arg.size();
    const std::string entry = arg.substr(begin, end - begin);
    begin = end + 1;
    if (entry.empty()) continue;
    const size_t equals = entry.find('=');
    paths.emplace_back(
        equals == std::string::npos ? "" : entry.substr(0, equals),
        equals == std::string::npos ? entry : entry.substr(equals + 1));
  }
  return paths;
}

void SchemaLoader::AddProtoPath(const std::string& arg) {
  any_proto_path_ = true;
  for (const auto& [virtual_path, disk_path] : ProtoPaths(arg)) {
    struct stat st;
    if (::stat(disk_path.c_str(), &st) != 0)
      missing_paths_.push_back(disk_path);
    source_tree_.MapPath(virtual_path, disk_path);
  }
}

void SchemaLoader::AddProto(const std::string& path) {
  // Nothing is read until Load(), so files and descriptor sets may be added in any order relative
  // to each other.
  protos_.push_back(path);
}

void SchemaLoader::AddDescriptorSet(const std::string& path) {
  descriptor_sets_.push_back(path);
}

bool SchemaLoader::ParseFile(const std::string& name,
                             pb::FileDescriptorProto* proto,
                             pbc::SourceLocationTable* locations,
                             Errors* errors) {
  return ParseProtoFile(&source_tree_, name, proto, locations, errors);
}

bool SchemaLoader::CheckLibraryCopy(const std::string& name,
                                    const std::string& shown, Errors* errors) {
  auto parsed = std::make_unique<pb::FileDescriptorProto>();
  auto table = std::make_unique<pbc::SourceLocationTable>();
  if (!ParseFile(name, parsed.get(), table.get(), errors) ||
      !OptionValuesWithinBound(*parsed, table.get(), errors)) {
    return false;
  }
  const std::set<std::string> no_failed_imports;
  BuildErrors build_errors(table.get(), no_failed_imports, "", errors);
  pb::FileDescriptorProto built;
  const int lines_before = errors->lines();
  if (!BuildAlone(*parsed, &build_errors, &built)) {
    if (errors->lines() == lines_before) {
      errors->Own(shown, "cannot be built as the library's " + name);
    }
    return false;
  }
  const std::string difference = FirstDifference(
      built,
      LibraryFile(pb::DescriptorPool::generated_pool()->FindFileByName(name)));
  if (difference.empty()) return true;
  errors->Own(shown, "differs from the library's " + name + " at " +
                         difference +
                         "; a file of that name is always the library's own, "
                         "so this one cannot be loaded");
  return false;
}

bool SchemaLoader::CheckSetCopy(const pb::FileDescriptorProto& proto,
                                const std::string& set_path, Errors* errors) {
  if (!OptionValuesWithinBound(proto, nullptr, errors)) return false;
  pb::FileDescriptorProto built;
  NoBuildErrors quiet;
  std::string difference = "its own build, which fails";
  if (BuildAlone(proto, &quiet, &built)) {
    difference = FirstDifference(
        built, LibraryFile(pb::DescriptorPool::generated_pool()->FindFileByName(
                   proto.name())));
  }
  if (!difference.empty()) {
    errors->Own(set_path,
                proto.name() + " differs from the library's at " + difference +
                    "; the library's is used",
                /*warning=*/true);
  }
  return true;
}

bool SchemaLoader::RefuseBuiltInNames(const pb::FileDescriptorProto& proto,
                                      const pbc::SourceLocationTable* locations,
                                      Errors* errors) {
  bool clean = true;
  const LibraryNames& library = LibraryNames::Get();
  auto visit = [&](const std::string& name, const pb::Message& element) {
    const auto found = library.symbols.find(name);
    if (found == library.symbols.end()) return;
    const std::string& file = found->second;
    int line = -1, column = 0;
    if (locations != nullptr) {
      locations->Find(&element, pb::DescriptorPool::ErrorCollector::NAME, &line,
                      &column);
    }
    errors->Add(proto.name(), line, column,
                "\"" + name + "\" is already defined by the library (in " +
                    file + "); a loaded file cannot define it again");
    clean = false;
  };
  const std::string& package = proto.package();
  for (const auto& type : proto.message_type()) {
    ForEachSymbol(type, package, visit);
  }
  for (const auto& e : proto.enum_type()) ForEachEnum(e, package, visit);
  for (const auto& ext : proto.extension()) {
    visit(Join(package, ext.name()), ext);
  }
  for (const auto& service : proto.service()) {
    visit(Join(package, service.name()), service);
  }
  return clean;
}

bool SchemaLoader::BuildFile(const std::string& name, Errors* errors) {
  if (too_deep_) return false;
  // The library's own schemas and the well-known types it carries are
  // never built again: a loaded file imports the built-in descriptors.
  if (pb::DescriptorPool::generated_pool()->FindFileByName(name) != nullptr ||
      pool_.FindFileByName(name) != nullptr) {
    return true;
  }
  if (failed_.count(name) != 0) return false;
  for (size_t i = 0; i < building_.size(); ++i) {
    if (building_[i] != name) continue;
    // Where protoc puts it: at the file's import that starts the cycle.
    std::string chain;
    for (size_t j = i; j < building_.size(); ++j) {
      chain += building_[j] + " -> ";
    }
    const std::string& next =
        i + 1 < building_.size() ? building_[i + 1] : name;
    int line = -1, column = 0;
    const auto table = locations_.find(name);
    const auto parsed = parsed_.find(name);
    if (table != locations_.end() && parsed != parsed_.end()) {
      table->second->FindImport(parsed->second.get(), next, &line, &column);
    }
    errors->Add(name, line, column,
                "File recursively imports itself: " + chain + name);
    return false;
  }

  // One line for the chain, and nothing from the files above it: each of
  // them would only say that its import had errors.
  if (building_.size() >= static_cast<size_t>(bounds::kImportDepth)) {
    RefuseChain(building_.front(), name, errors);
    return false;
  }

  const pb::FileDescriptorProto* proto;
  const pbc::SourceLocationTable* locations = nullptr;
  const auto in_set = set_files_.find(name);
  if (in_set != set_files_.end()) {
    proto = &in_set->second;
  } else {
    auto parsed = std::make_unique<pb::FileDescriptorProto>();
    auto table = std::make_unique<pbc::SourceLocationTable>();
    if (!ParseFile(name, parsed.get(), table.get(), errors)) {
      failed_.insert(name);
      return false;
    }
    proto = parsed.get();
    locations = table.get();
    parsed_[name] = std::move(parsed);
    locations_[name] = std::move(table);
  }

  // As protoc does, a file whose import failed is still built, so that its
  // own errors show too; the pool's line for the missing import is
  // replaced by protoc's.
  building_.push_back(name);
  std::set<std::string> failed_imports;
  for (const std::string& import : proto->dependency()) {
    if (!BuildFile(import, errors)) failed_imports.insert(import);
  }
  // A file that imports itself has its one line already, as with protoc.
  const bool imports_itself = failed_imports.count(name) != 0;
  building_.pop_back();
  if (too_deep_) return false;
  // Files built before, in another chain or another order of the set,
  // count as well: the bound is the schema's, not the order's.
  std::pair<int, std::string> chain(1, name);
  for (const std::string& import : proto->dependency()) {
    const auto below = chains_.find(import);
    if (below != chains_.end() && below->second.first + 1 > chain.first) {
      chain = {below->second.first + 1, below->second.second};
    }
  }
  if (chain.first > bounds::kImportDepth) {
    RefuseChain(name, chain.second, errors);
    return false;
  }
  chains_[name] = chain;
  bool clean = OptionValuesWithinBound(*proto, locations, errors);
  clean = clean && RefuseBuiltInNames(*proto, locations, errors);
  BuildErrors build_errors(locations, failed_imports,
                           imports_itself ? name : "", errors);
  const pb::FileDescriptor* file =
      clean ? pool_.BuildFileCollectingErrors(*proto, &build_errors) : nullptr;
  if (file == nullptr || !clean || !failed_imports.empty()) {
    failed_.insert(name);
    return false;
  }
  for (int i = 0; i < file->message_type_count(); ++i) {
    AddTypes(file->message_type(i));
  }
  return true;
}

void SchemaLoader::RefuseChain(const std::string& top,
                               const std::string& bottom, Errors* errors) {
  too_deep_ = true;
  const auto set = set_paths_.find(top);
  errors->Own(set != set_paths_.end() ? set->second : top,
              "imports chain deeper than " +
                  std::to_string(bounds::kImportDepth) + " files, from " + top +
                  " to " + bottom);
}

void SchemaLoader::AddTypes(const pb::Descriptor* type) {
  // The enclosing type goes in before its nested ones.
  loaded_types_.push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) {
    // Map entries are the runtime's, not the schema's.
    if (!type->nested_type(i)->options().map_entry()) {
      AddTypes(type->nested_type(i));
    }
  }
}

bool SchemaLoader::Load(std::string* messages) {
  Errors errors(messages);
  // protoc's default proto path is the working folder.
  if (!any_proto_path_) source_tree_.MapPath("", ".");
  for (const std::string& path : missing_paths_) {
    errors.Add(path, -1, 0, "directory does not exist.", /*warning=*/true);
  }

  std::vector<std::string> set_order;
  const std::string kNotASet =
      "not a descriptor set (a FileDescriptorSet, as protoc "
      "--descriptor_set_out writes it, naming each of its files)";
  for (const std::string& path : descriptor_sets_) {
    std::string data, error;
    if (!ReadDescriptorSet(path, &data, &error)) {
      errors.Own(path, error);
      continue;
    }
    pb::FileDescriptorSet set;
    bool named = set.ParseFromString(data) && set.file_size() > 0;
    for (const pb::FileDescriptorProto& file : set.file()) {
      named = named && !file.name().empty();
    }
    if (!named) {
      errors.Own(path, kNotASet);
      continue;
    }
    for (pb::FileDescriptorProto& file : *set.mutable_file()) {
      if (pb::DescriptorPool::generated_pool()->FindFileByName(file.name()) !=
          nullptr) {
        // A copy of one of the library's files (--include_imports writes
        // them): the library's own is what a record holds.
        CheckSetCopy(file, path, &errors);
        continue;
      }
      set_order.push_back(file.name());
      set_paths_[file.name()] = path;
      set_files_[file.name()] = std::move(file);
    }
  }
  if (errors.failed()) return false;
  // A set needs no particular order: each file builds what it imports first.
  for (const std::string& name : set_order) BuildFile(name, &errors);

  // A --proto file named like one of the library's files is compared with
  // it, however it was found: BuildFile would take the library's at once.
  auto Take = [&](const std::string& name, const std::string& shown) {
    if (pb::DescriptorPool::generated_pool()->FindFileByName(name) != nullptr) {
      CheckLibraryCopy(name, shown, &errors);
    } else {
      BuildFile(name, &errors);
    }
  };
  for (const std::string& path : protos_) {
    if (too_deep_) break;
    // As protoc does: a path on disk below a proto path, else a virtual one.
    std::string virtual_file, shadowing;
    switch (
        source_tree_.DiskFileToVirtualFile(path, &virtual_file, &shadowing)) {
      case pbc::DiskSourceTree::SUCCESS:
        Take(virtual_file, path);
        break;
      case pbc::DiskSourceTree::SHADOWED:
        errors.Add(path, -1, 0,
                   "Input is shadowed in the --proto_path by \"" + shadowing +
                       "\".  Either use the latter file as your input or "
                       "reorder the --proto_path so that the former file's "
                       "location comes first.");
        break;
      case pbc::DiskSourceTree::CANNOT_OPEN:
        errors.Add(path, -1, 0, std::strerror(errno));
        break;
      case pbc::DiskSourceTree::NO_MAPPING: {
        std::string disk_file;
        if (source_tree_.VirtualFileToDiskFile(path, &disk_file)) {
          Take(path, disk_file);
        } else {
          errors.Add(path, -1, 0,
                     "File does not reside within any path specified using "
                     "--proto_path (or -I).  You must specify a --proto_path "
                     "which encompasses this file.");
        }
        break;
      }
    }
  }
  return !errors.failed();
}

// Finds built-in types as well, through the underlay; nullptr when neither the loaded files nor
// the library has the name.
const pb::Descriptor* SchemaLoader::FindMessage(
    const std::string& full_name) const {
  return pool_.FindMessageTypeByName(full_name);
}

// A built-in type gets its compiled class, a loaded one a dynamic message. The latter belongs to
// factory_, so the reference must not be used after the loader is gone.
const pb::Message& SchemaLoader::Prototype(const pb::Descriptor* type) {
  if (type->file()->pool() == pb::DescriptorPool::generated_pool()) {
    return *pb::MessageFactory::generated_factory()->GetPrototype(type);
  }
  return *factory_.GetPrototype(type);
}

}  // namespace orvex_meta
