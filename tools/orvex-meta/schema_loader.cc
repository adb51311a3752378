// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "schema_loader.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvex_meta {

namespace pb = google::protobuf;
namespace pbc = google::protobuf::compiler;

// Every warning and error of the load, as lines in protoc's form.
class SchemaLoader::Errors {
 public:
  explicit Errors(std::string* out) : out_(out) {}

  // `line` and `column` are the runtime's, from 0; -1 for no position.
  void Add(const std::string& file, int line, int column,
           const std::string& message, bool warning = false) {
    *out_ += file;
    if (line >= 0) {
      *out_ +=
          ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1);
    }
    *out_ += warning ? ": warning: " : ": ";
    *out_ += message + "\n";
    // Only errors fail the load; a warning adds its line and leaves the result alone.
    if (!warning) failed_ = true;
  }

  bool failed() const { return failed_; }

 private:
  std::string* out_;
  bool failed_ = false;
};

namespace {

// The tokenizer's and the parser's errors, for one file.
class FileErrors : public pb::io::ErrorCollector {
 public:
  FileErrors(const std::string& file, SchemaLoader::Errors* errors)
      : file_(file), errors_(errors) {}

  void AddError(int line, pb::io::ColumnNumber column,
                const std::string& message) override {
    errors_->Add(file_, line, column, message);
    // Errors::failed() covers the whole load, so this flag is what tells ParseFile() whether this
    // one file had errors.
    had_errors_ = true;
  }
  // The parser's and the pool's warnings (style, unused imports) are
  // protoc's business: a converter run for every dump would repeat them.
  void AddWarning(int, pb::io::ColumnNumber, const std::string&) override {}

  bool had_errors() const { return had_errors_; }

 private:
  const std::string& file_;
  SchemaLoader::Errors* errors_;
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

// Whether the library's own types hold `name` as any kind of symbol.
const char* BuiltInFileOf(const std::string& name) {
  // The generated pool holds the types compiled into the program and lives as long as it does, so
  // the returned file name stays valid. Null means that the name is free.
  const pb::DescriptorPool* generated = pb::DescriptorPool::generated_pool();
  if (const auto* d = generated->FindMessageTypeByName(name)) {
    return d->file()->name().c_str();
  }
  if (const auto* d = generated->FindEnumTypeByName(name)) {
    return d->file()->name().c_str();
  }
  if (const auto* d = generated->FindEnumValueByName(name)) {
    return d->type()->file()->name().c_str();
  }
  if (const auto* d = generated->FindExtensionByName(name)) {
    return d->file()->name().c_str();
  }
  if (const auto* d = generated->FindServiceByName(name)) {
    return d->file()->name().c_str();
  }
  return nullptr;
}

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

template <typename Visit>
void ForEachSymbol(const pb::DescriptorProto& type, const std::string& scope,
                   const Visit& visit) {
  // The type's full name is the scope for what it contains: message M in package a, with a nested
  // N, gives a.M and a.M.N. Fields are not visited, since their names live inside their message
  // and cannot clash unless it does.
  const std::string name = Join(scope, type.name());
  visit(name, type);
  for (const auto& nested : type.nested_type()) {
    ForEachSymbol(nested, name, visit);
  }
  for (const auto& e : type.enum_type()) ForEachEnum(e, name, visit);
  for (const auto& ext : type.extension()) visit(Join(name, ext.name()), ext);
}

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

// Takes one or more entries separated by ':', each a folder or VIRTUAL=FOLDER. "x=/p:q" maps /p
// under the virtual folder x and q at the root. The order of calls matters, because the source
// tree searches its mappings in the order they were added.
void SchemaLoader::AddProtoPath(const std::string& arg) {
  any_proto_path_ = true;
  size_t begin = 0;
  // `begin` ends up one past the size after the last entry, which stops the loop; empty entries,
  // as in "p::q", are skipped.
  while (begin <= arg.size()) {
    size_t end = arg.find(':', begin);
    if (end == std::string::npos) end = arg.size();
    const std::string entry = arg.substr(begin, end - begin);
    begin = end + 1;
    if (entry.empty()) continue;
    // Only the first '=' splits the entry, so any later one belongs to the disk path.
    const size_t equals = entry.find('=');
    const std::string virtual_path =
        equals == std::string::npos ? "" : entry.substr(0, equals);
    const std::string disk_path =
        equals == std::string::npos ? entry : entry.substr(equals + 1);
    struct stat st;
    // A missing folder is only noted here, since there is no message buffer yet; Load() turns it
    // into a warning. It is mapped all the same.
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
  std::unique_ptr<pb::io::ZeroCopyInputStream> input(source_tree_.Open(name));
  if (input == nullptr) {
    errors->Add(name, -1, 0, source_tree_.GetLastErrorMessage());
    return false;
  }
  FileErrors file_errors(name, errors);
  pb::io::Tokenizer tokenizer(input.get(), &file_errors);
  pbc::Parser parser;
  parser.RecordErrorsTo(&file_errors);
  parser.RecordSourceLocationsTo(locations);
  // The parser does not fill in the name, yet the pool files the result under it and imports look
  // it up by it.
  proto->set_name(name);
  // The tokenizer reports straight to file_errors, so the parser's result alone could miss a bad
  // token.
  return parser.Parse(&tokenizer, proto) && !file_errors.had_errors();
}

// Goes through all the symbols instead of stopping at the first clash, so one run reports every
// name that has to change.
bool SchemaLoader::RefuseBuiltInNames(const pb::FileDescriptorProto& proto,
                                      const pbc::SourceLocationTable* locations,
                                      Errors* errors) {
  bool clean = true;
  auto visit = [&](const std::string& name, const pb::Message& element) {
    const char* file = BuiltInFileOf(name);
    if (file == nullptr) return;
    int line = -1, column = 0;
    if (locations != nullptr) {
      // The table is keyed by the element's address, so `proto` must be the very object the parser
      // filled, not a copy.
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

// Builds `name` after everything it imports, depth first. False means that the cause is already in
// `errors`, from this call or an earlier one, so callers need not report it again.
bool SchemaLoader::BuildFile(const std::string& name, Errors* errors) {
  // The library's own schemas and the well-known types it carries are
  // never built again: a loaded file imports the built-in descriptors.
  if (pb::DescriptorPool::generated_pool()->FindFileByName(name) != nullptr ||
      pool_.FindFileByName(name) != nullptr) {
    // This also covers files built earlier in this load: one imported along two paths is built,
    // and has its types listed, once.
    return true;
  }
  // A broken file imported from several places reports its errors only the first time.
  if (failed_.count(name) != 0) return false;
  // building_ is the stack of files whose imports are being built right now, so finding `name` on
  // it means a cycle.
  for (size_t i = 0; i < building_.size(); ++i) {
    if (building_[i] != name) continue;
    // Where protoc puts it: at the file's import that starts the cycle.
    std::string chain;
    // With a, b and c on the stack and c importing b, i is 1 and the message ends in "b -> c ->
    // b". The position is that of b's import of c.
    for (size_t j = i; j < building_.size(); ++j) {
      chain += building_[j] + " -> ";
    }
    // When `name` is on top of the stack, the file imports itself and the next link is its own
    // name.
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
    // failed_ needs no entry here: the failure travels back up the imports, and the call that put
    // `name` on the stack records it.
    return false;
  }

  const pb::FileDescriptorProto* proto;
  const pbc::SourceLocationTable* locations = nullptr;
  // A file from a descriptor set wins over one of the same name on the proto path, which is then
  // not opened.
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
    // The maps take over the unique_ptrs, but the objects stay where they are, so these plain
    // pointers remain good during the recursion below.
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
    // Every import is tried even after one has failed, so that the errors of all of them show in
    // one run.
    if (!BuildFile(import, errors)) failed_imports.insert(import);
  }
  // A file that imports itself has its one line already, as with protoc.
  const bool imports_itself = failed_imports.count(name) != 0;
  building_.pop_back();
  const bool clean = RefuseBuiltInNames(*proto, locations, errors);
  BuildErrors build_errors(locations, failed_imports,
                           imports_itself ? name : "", errors);
  // The pool is not asked to build a file that redefines built-in names; those errors have been
  // reported by now.
  const pb::FileDescriptor* file =
      clean ? pool_.BuildFileCollectingErrors(*proto, &build_errors) : nullptr;
  if (file == nullptr || !clean || !failed_imports.empty()) {
    failed_.insert(name);
    return false;
  }
  // Imports were built first, so loaded_types_ lists their types before those of the file that
  // needs them.
  for (int i = 0; i < file->message_type_count(); ++i) {
    AddTypes(file->message_type(i));
  }
  return true;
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

// Works in stages: read all descriptor sets, build their files, then build the .proto files. Most
// failures do not stop the stage they occur in, so `messages` collects as many as one run can
// find.
bool SchemaLoader::Load(std::string* messages) {
  Errors errors(messages);
  // protoc's default proto path is the working folder.
  if (!any_proto_path_) source_tree_.MapPath("", ".");
  for (const std::string& path : missing_paths_) {
    errors.Add(path, -1, 0, "directory does not exist.", /*warning=*/true);
  }

  std::vector<std::string> set_order;
  for (const std::string& path : descriptor_sets_) {
    std::string data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      errors.Add(path, -1, 0, std::strerror(errno));
      continue;
    }
    char block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
      data.append(block, n);
    // Has to be asked before fclose(), after which f may not be used. fread() returns 0 for a read
    // error and for the end of the file alike.
    const bool read_failed = std::ferror(f) != 0;
    std::fclose(f);
    pb::FileDescriptorSet set;
    if (read_failed) {
      errors.Add(path, -1, 0, "cannot read the file");
      continue;
    }
    if (!set.ParseFromString(data)) {
      errors.Add(path, -1, 0,
                 "not a descriptor set (a FileDescriptorSet, as protoc "
                 "--descriptor_set_out writes it)");
      continue;
    }
    for (pb::FileDescriptorProto& file : *set.mutable_file()) {
      // If two sets carry the same file, the later copy replaces the earlier one; the name is then
      // listed twice, and its second build returns at once.
      set_order.push_back(file.name());
      set_files_[file.name()] = std::move(file);
    }
  }
  // An unreadable set ends the load here; going on would add misleading errors for imports that
  // the set may hold.
  if (errors.failed()) return false;
  // A set needs no particular order: each file builds what it imports first.
  for (const std::string& name : set_order) BuildFile(name, &errors);

  for (const std::string& path : protos_) {
    // As protoc does: a path on disk below a proto path, else a virtual one.
    std::string virtual_file, shadowing;
    switch (
        source_tree_.DiskFileToVirtualFile(path, &virtual_file, &shadowing)) {
      case pbc::DiskSourceTree::SUCCESS:
        // Files are built under their virtual names, the ones that import lines use: with proto
        // path "p", p/x/y.proto becomes x/y.proto. The result can be ignored, as errors.failed()
        // knows of any failure.
        BuildFile(virtual_file, &errors);
        break;
      // An earlier mapping has another file under the same virtual name, so building by that name
      // would read the wrong one.
      case pbc::DiskSourceTree::SHADOWED:
        errors.Add(path, -1, 0,
                   "Input is shadowed in the --proto_path by \"" + shadowing +
                       "\".  Either use the latter file as your input or "
                       "reorder the --proto_path so that the former file's "
                       "location comes first.");
        break;
      case pbc::DiskSourceTree::CANNOT_OPEN:
        // errno still holds the reason from the source tree's failed attempt to open the file.
        errors.Add(path, -1, 0, std::strerror(errno));
        break;
      case pbc::DiskSourceTree::NO_MAPPING: {
        std::string disk_file;
        // The argument may itself be a virtual name, such as x/y.proto for a file that lies in
        // p/x.
        if (source_tree_.VirtualFileToDiskFile(path, &disk_file)) {
          BuildFile(path, &errors);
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
