// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// `orvex-meta compat`: compares an old schema (a descriptor set) with a new
// one (.proto files or a descriptor set) by the rules of compat_rules.h,
// and optionally reads stored records with both.
//
// Each side is built in a descriptor pool of its own with no generated
// pool beneath it: a changed meta_frame.proto must be compared, not
// replaced by the library's built-in one. The well-known types come from
// the runtime, copied into each pool. Every file is held to the loader's
// bounds (bounds.h) before the runtime's parser or builder sees it, and
// files are built bottom-up, so that the builder never recurses through
// imports itself.
#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bounds.h"
#include "cli.h"
#include "compat_rules.h"
#include "quote.h"
#include "record_input.h"
#include "record_types.h"
#include "schema_loader.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;
namespace pbc = google::protobuf::compiler;
using compat::Level;
using compat::RuleId;

// Lines of the tool's own checks, which protoc does not make, start as the
// loader's do.
constexpr char kOwn[] = "orvex-meta: ";

std::string Position(const std::string& file, int line, int column) {
  if (line < 0) return file;
  return file + ":" + std::to_string(line + 1) + ":" +
         std::to_string(column + 1);
}

// The loader's lines, as protoc prints them.
class Lines : public ProtoErrors {
 public:
  // The list is borrowed and has to outlive this object. Build() hands over the caller's error
  // list, so parser lines and the tool's own checks stay in the order they were found.
  explicit Lines(std::vector<std::string>* lines) : lines_(lines) {}
  void ProtocLine(const std::string& file, int line, int column,
                  const std::string& message) override {
    lines_->push_back(Position(file, line, column) + ": " + message);
  }
  void OwnLine(const std::string& where, const std::string& message) override {
    lines_->push_back(kOwn + where + ": " + message);
  }

 private:
  std::vector<std::string>* lines_;
};

// The builder's errors, placed by the parser's table where there is one.
class BuildErrors : public pb::DescriptorPool::ErrorCollector {
 public:
  // A null locations table is valid: a file taken from a descriptor set or from the runtime has no
  // source text here, and its errors carry the file name alone.
  BuildErrors(const pbc::SourceLocationTable* locations,
              std::vector<std::string>* lines)
      : locations_(locations), lines_(lines) {}
  void AddError(const std::string& filename, const std::string& element_name,
                const pb::Message* descriptor, ErrorLocation location,
                const std::string& message) override {
    // With no table, or when the lookup finds nothing, line stays -1 and Position() leaves the
    // numbers out.
    int line = -1, column = 0;
    if (locations_ != nullptr) {
      if (location == IMPORT) {
        // An import is looked up by the imported file's name, because one file descriptor has many
        // imports. Other errors are looked up by the descriptor's address, which is why the
        // builder must be given the very FileDescriptorProto the parser filled and not a copy.
        locations_->FindImport(descriptor, element_name, &line, &column);
      } else {
        locations_->Find(descriptor, location, &line, &column);
      }
    }
    lines_->push_back(Position(filename, line, column) + ": " + message);
  }
  void AddWarning(const std::string&, const std::string&, const pb::Message*,
                  ErrorLocation, const std::string&) override {}

 private:
  const pbc::SourceLocationTable* locations_;
  std::vector<std::string>* lines_;
};

// A file the runtime carries under google/protobuf/: the well-known types
// and descriptor.proto. Both sides take those from the runtime.
bool IsRuntimeFile(const std::string& name) {
  // The prefix test is what keeps the library's own generated files out. They sit in the generated
  // pool too, and without the test a schema file of the same name would be replaced by the
  // built-in version.
  return name.compare(0, 16, "google/protobuf/") == 0 &&
         pb::DescriptorPool::generated_pool()->FindFileByName(name) != nullptr;
}

// One side of the comparison: its pool and the files that were named.
class Side {
 public:
  // The factory keeps a pointer to pool_, so pool_ has to be declared before it: members are built
  // in that order and destroyed in reverse. Messages made by the factory must be gone before the
  // Side is.
  Side() : factory_(&pool_) {}

  const pb::DescriptorPool& pool() const { return pool_; }
  pb::DynamicMessageFactory& factory() { return factory_; }
  // Every file built here that is the schema's own (not the runtime's),
  // imports first.
  const std::vector<const pb::FileDescriptor*>& files() const { return files_; }

  // Mappings are searched in the order they are added, and a file found under an earlier one
  // shadows the same virtual name under a later one.
  void MapPath(const std::string& virtual_path, const std::string& disk) {
    source_tree_.MapPath(virtual_path, disk);
    any_path_ = true;
  }
  // protoc's default proto path is the working folder.
  void DefaultPath() {
    // Call this after the last MapPath(), since it acts on whether a path was given. It leaves
    // any_path_ false on purpose for Build(): the working folder is then not searched for an
    // import that a descriptor set lacks.
    if (!any_path_) source_tree_.MapPath("", ".");
  }

  // A descriptor set: its files, built once all sets are read. False, with
  // a line in `errors`, when it cannot be read.
  bool AddSet(const std::string& path, std::vector<std::string>* errors) {
    std::string data, error;
    if (!ReadDescriptorSet(path, &data, &error)) {
      errors->push_back(kOwn + path + ": " + error);
      return false;
    }
    // The checks run to the end before a member is touched, so a rejected set leaves nothing of
    // itself in this Side. An empty file is rejected by the file count, as it parses as a valid
    // message with no files.
    pb::FileDescriptorSet set;
    bool named = set.ParseFromString(data) && set.file_size() > 0;
    for (const pb::FileDescriptorProto& file : set.file()) {
      named = named && !file.name().empty();
    }
    if (!named) {
      errors->push_back(kOwn + path +
                        ": not a descriptor set (a FileDescriptorSet, as "
                        "protoc --descriptor_set_out writes it, naming each "
                        "of its files)");
      return false;
    }
    for (pb::FileDescriptorProto& file : *set.mutable_file()) {
      // The name is copied because the proto it belongs to is moved into the map three lines on.
      // When two sets carry the same name, the later content replaces the earlier; the name is
      // then twice in order_, which is harmless because Build() answers a repeated name from its
      // records.
      const std::string name = file.name();
      order_.push_back(name);
      set_paths_[name] = path;
      set_files_[name] = std::move(file);
    }
    return true;
  }

  // Builds every file of the sets.
  bool BuildSets(std::vector<std::string>* errors) {
    bool ok = true;
    // Build() stands to the left of && so that it runs even after an earlier file failed, and one
    // run reports the errors of every file.
    for (const std::string& name : order_) ok = Build(name, 0, errors) && ok;
    return ok;
  }

  // A .proto operand: a path on disk below a proto path, or a virtual one,
  // as protoc takes it.
  bool BuildProto(const std::string& path, std::vector<std::string>* errors) {
    // The path is first taken as a place on disk and turned into the virtual name that imports
    // would use. With a proto path of "protos", protos/cam/a.proto is built as cam/a.proto, so a
    // file that was already built as an import is recognised and not built twice.
    std::string virtual_file, shadowing;
    switch (
        source_tree_.DiskFileToVirtualFile(path, &virtual_file, &shadowing)) {
      case pbc::DiskSourceTree::SUCCESS:
        return Build(virtual_file, 0, errors);
      case pbc::DiskSourceTree::SHADOWED:
        // Another file with the same virtual name is found first on the proto path. Building by
        // that name would read the other file, so the operand is refused.
        errors->push_back(path +
                          ": Input is shadowed in the --proto_path by \"" +
                          shadowing + "\"");
        return false;
      case pbc::DiskSourceTree::CANNOT_OPEN:
        errors->push_back(path + ": " + std::strerror(errno));
        return false;
      case pbc::DiskSourceTree::NO_MAPPING: {
        // No mapping holds the path as a disk file, but it may already be a virtual name. If some
        // proto path has a file under it, the operand is built as given.
        std::string disk_file;
        if (source_tree_.VirtualFileToDiskFile(path, &disk_file)) {
          return Build(path, 0, errors);
        }
        errors->push_back(path +
                          ": File does not reside within any path specified "
                          "using --proto_path (or -I).  You must specify a "
                          "--proto_path which encompasses this file.");
        return false;
      }
    }
    return false;
  }

 private:
  // Builds `name` after what it imports; `depth` files import it in the
  // chain that led here.
  bool Build(const std::string& name, int depth,
             std::vector<std::string>* errors) {
    // The pool records the files that succeeded and failed_ those that did not. Looking in both
    // first makes a file shared by many importers cost one build, and gives its errors one time
    // instead of once per importer.
    if (pool_.FindFileByName(name) != nullptr) return true;
    if (failed_.count(name) != 0) return false;
    // building_ is the chain of files whose imports are being built right now, so meeting a name
    // in it is a cycle. If a.proto imports b.proto and that imports a.proto, the line ends in
    // "a.proto -> b.proto -> a.proto". This test comes before the depth limit, so a cycle is
    // reported as one.
    if (std::find(building_.begin(), building_.end(), name) !=
        building_.end()) {
      std::string chain;
      for (const std::string& file : building_) chain += file + " -> ";
      errors->push_back(name + ": File recursively imports itself: " + chain +
                        name);
      failed_.insert(name);
      return false;
    }
    // depth equals the length of building_, counting 0 for a file that was named directly. The
    // limit bounds this function's own recursion, and building_.front() is the file the chain
    // began with.
    if (depth >= bounds::kImportDepth) {
      errors->push_back(kOwn + building_.front() +
                        ": imports chain deeper than " +
                        std::to_string(bounds::kImportDepth) + " files, from " +
                        building_.front() + " to " + name);
      failed_.insert(name);
      return false;
    }

    // parsed and locations live in this call's frame, because the builder needs both after the
    // recursion into the imports has returned. proto points either at parsed or at an entry of
    // set_files_, and that entry stays put since the recursion adds nothing to the map.
    pb::FileDescriptorProto parsed;
    const pb::FileDescriptorProto* proto = nullptr;
    pbc::SourceLocationTable locations;
    const pbc::SourceLocationTable* table = nullptr;
    // The order of these cases decides which content wins for a name. A set's own copy comes
    // first, even for a runtime file such as one written by protoc --include_imports, then the
    // runtime's copy, then the proto path.
    const auto in_set = set_files_.find(name);
    if (in_set != set_files_.end()) {
      proto = &in_set->second;
    } else if (IsRuntimeFile(name)) {
      pb::DescriptorPool::generated_pool()->FindFileByName(name)->CopyTo(
          &parsed);
      proto = &parsed;
    } else if (!set_files_.empty() && !any_path_) {
      // With sets and no explicit proto path there is nowhere else to look. The path named in the
      // line is the first in name order of the files in the sets, so with several sets it need not
      // be the one holding the import.
      errors->push_back(kOwn + set_paths_.begin()->second + ": " + name +
                        " is imported but not in the descriptor set (write "
                        "it with protoc --include_imports)");
      failed_.insert(name);
      return false;
    } else {
      Lines lines(errors);
      if (!ParseProtoFile(&source_tree_, name, &parsed, &locations, &lines)) {
        failed_.insert(name);
        return false;
      }
      proto = &parsed;
      // The table is set only for a file parsed from source, where the parser recorded positions.
      // In the other cases it stays null, and errors name just the file.
      table = &locations;
    }

    std::string where;
    // This has to run before the build: the builder parses the text form of message-valued
    // options, which recurses once per nested level.
    if (DeepOptionValue(*proto, table, &where)) {
      errors->push_back(kOwn + where +
                        ": an option's value nests messages deeper "
                        "than " +
                        std::to_string(bounds::kRecordNesting) +
                        " levels, the limit of a record's text form");
      failed_.insert(name);
      return false;
    }

    // The push and the pop enclose the recursion exactly. The pop comes before the failure check,
    // so an early return cannot leave a finished file in the chain and make a later import of it
    // look like a cycle.
    building_.push_back(name);
    bool imports_ok = true;
    for (const std::string& import : proto->dependency()) {
      // The remaining imports are still built after one has failed, so their errors are collected
      // in the same run.
      imports_ok = Build(import, depth + 1, errors) && imports_ok;
    }
    building_.pop_back();
    if (!imports_ok) {
      failed_.insert(name);
      return false;
    }
    BuildErrors build_errors(table, errors);
    // The pool has no fallback to search, so an import must already be in it by now. A null result
    // means the file was refused and the reasons went to errors through build_errors.
    const pb::FileDescriptor* file =
        pool_.BuildFileCollectingErrors(*proto, &build_errors);
    if (file == nullptr) {
      failed_.insert(name);
      return false;
    }
    // A runtime file goes into the pool, where others can import it, but not into this list, so
    // the Checker does not compare it. Appending after the imports were built is what puts imports
    // first.
    if (!IsRuntimeFile(name)) files_.push_back(file);
    return true;
  }

  // DiskSourceTree reads files by virtual name; the old side in Compat() maps no path and so lives
  // from its descriptor set alone.
  pbc::DiskSourceTree source_tree_;
  bool any_path_ = false;
  pb::DescriptorPool pool_;
  pb::DynamicMessageFactory factory_;
  // The order in which the sets list their files. The map below is sorted by name, so this list is
  // what keeps the build and its errors in the order given.
  std::vector<std::string> order_;
  std::map<std::string, pb::FileDescriptorProto> set_files_;
  std::map<std::string, std::string> set_paths_;
  std::vector<std::string> building_;
  std::set<std::string> failed_;
  std::vector<const pb::FileDescriptor*> files_;
};

// ---------------------------------------------------------------------------
// The schema rules

// How a field's value travels: types of one class read each other's
// encoding (with the truncation and sign notes of docs/orvex-meta.md).
enum class WireClass {
  kVarint,
  // Zigzag is apart from varint although both use the same wire type. sint32 stores -1 as 1, so an
  // int32 reader would get 1 without any parse error.
  kZigzag,
  kFixed32,
  kFixed64,
  // Float and double are apart from the fixed-width integers for the same reason: the width
  // matches, but the bits mean another number.
  kFloat,
  kDouble,
  kLength,
  kGroup
};

WireClass WireClassOf(const pb::FieldDescriptor* field) {
  using F = pb::FieldDescriptor;
  // There is no default case, so a compiler that checks enum switches can point at a new field
  // type. The return after the switch is reached only by a value outside the enum.
  switch (field->type()) {
    case F::TYPE_INT32:
    case F::TYPE_UINT32:
    case F::TYPE_INT64:
    case F::TYPE_UINT64:
    case F::TYPE_BOOL:
    case F::TYPE_ENUM:
      return WireClass::kVarint;
    case F::TYPE_SINT32:
    case F::TYPE_SINT64:
      return WireClass::kZigzag;
    case F::TYPE_FIXED32:
    case F::TYPE_SFIXED32:
      return WireClass::kFixed32;
    case F::TYPE_FIXED64:
    case F::TYPE_SFIXED64:
      return WireClass::kFixed64;
    case F::TYPE_FLOAT:
      return WireClass::kFloat;
    case F::TYPE_DOUBLE:
      return WireClass::kDouble;
    case F::TYPE_STRING:
    case F::TYPE_BYTES:
    case F::TYPE_MESSAGE:
      return WireClass::kLength;
    case F::TYPE_GROUP:
      return WireClass::kGroup;
  }
  return WireClass::kGroup;
}

// What the JSON mapping writes for a value of the field's type.
const char* JsonKindOf(const pb::FieldDescriptor* field) {
  using F = pb::FieldDescriptor;
  // These phrases are compared and also printed, so two types that share a JSON form need the same
  // wording. An int32 that becomes int64 keeps its wire class but goes from "a number" to "a
  // string of digits", which is how CheckValueType() notices the change.
  switch (field->type()) {
    case F::TYPE_INT32:
    case F::TYPE_UINT32:
    case F::TYPE_SINT32:
    case F::TYPE_FIXED32:
    case F::TYPE_SFIXED32:
    case F::TYPE_FLOAT:
    case F::TYPE_DOUBLE:
      return "a number";
    case F::TYPE_INT64:
    case F::TYPE_UINT64:
    case F::TYPE_SINT64:
    case F::TYPE_FIXED64:
    case F::TYPE_SFIXED64:
      return "a string of digits";
    case F::TYPE_BOOL:
      return "true or false";
    case F::TYPE_ENUM:
      return "the value's name";
    case F::TYPE_STRING:
      return "a string";
    case F::TYPE_BYTES:
      return "base64";
    case F::TYPE_MESSAGE:
    case F::TYPE_GROUP:
      return "an object";
  }
  return "";
}

// "int32", "message camera.ZoomRectT", "enum camera.Mode", "group X".
std::string TypeName(const pb::FieldDescriptor* field) {
  // A message gives its bare full name, while a group and an enum have the word in front.
  // CheckExtension() compares these texts through Shape(), so the wording is part of that
  // comparison as well as of the output.
  if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
    return field->message_type()->full_name();
  }
  if (field->type() == pb::FieldDescriptor::TYPE_GROUP) {
    return "group " + field->message_type()->full_name();
  }
  if (field->type() == pb::FieldDescriptor::TYPE_ENUM) {
    return "enum " + field->enum_type()->full_name();
  }
  return field->type_name();
}

bool IsWellKnown(const pb::FieldDescriptor* field) {
  // The test goes by package and not by file, so the types of descriptor.proto count here along
  // with Timestamp and the wrappers.
  return field->type() == pb::FieldDescriptor::TYPE_MESSAGE &&
         field->message_type()->file()->package() == "google.protobuf";
}

std::string SyntaxName(const pb::FileDescriptor* file) {
  return file->syntax() == pb::FileDescriptor::SYNTAX_PROTO3 ? "proto3"
                                                             : "proto2";
}

// "5" or "5 to 9": `end` is the last number in the range.
std::string RangeText(int start, int end) {
  // Equal ends are handled first, so the highest field number on its own prints as a number and
  // not as "to max".
  if (start == end) return std::to_string(start);
  if (end >= pb::FieldDescriptor::kMaxNumber) {
    return std::to_string(start) + " to max";
  }
  return std::to_string(start) + " to " + std::to_string(end);
}

// Number ranges, both ends included, merged into disjoint ones so that a
// schema with many ranges costs a binary search per question, not a scan.
class Ranges {
 public:
  // The ranges may come unsorted and may overlap. Touching ranges are joined too, hence the + 1: 5
  // to 6 and 7 to 9 become 5 to 9, so an old "5 to 9" is still covered when the new schema writes
  // it in two pieces.
  explicit Ranges(std::vector<std::pair<int, int>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (const auto& range : ranges) {
      if (!merged_.empty() && range.first <= merged_.back().second + 1) {
        merged_.back().second = std::max(merged_.back().second, range.second);
      } else {
        merged_.push_back(range);
      }
    }
  }
  // Whether every number of [start, end] is in the ranges.
  bool Covers(int start, int end) const {
    // Pairing start with the largest int makes upper_bound() stop at the first range that begins
    // after start, so the one before it is the only candidate. With 5 to 9 and 20 to 20, Covers(7,
    // 9) looks at 5 to 9 and succeeds, while Covers(9, 20) looks at the same range and fails
    // because 9 is less than 20. Merging is what makes one candidate enough.
    auto after = std::upper_bound(merged_.begin(), merged_.end(),
                                  std::make_pair(start, INT32_MAX));
    return after != merged_.begin() && std::prev(after)->second >= end;
  }

 private:
  std::vector<std::pair<int, int>> merged_;
};

std::vector<std::pair<int, int>> ReservedRanges(const pb::Descriptor* type) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < type->reserved_range_count(); ++i) {
    // The descriptor stores a message's range with its end excluded: "reserved 5 to 9" is held as
    // 5 and 10. Taking one off gives the inclusive form that Ranges and RangeText() expect.
    out.emplace_back(type->reserved_range(i)->start,
                     type->reserved_range(i)->end - 1);
  }
  return out;
}

std::vector<std::pair<int, int>> ExtensionRanges(const pb::Descriptor* type) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < type->extension_range_count(); ++i) {
    out.emplace_back(type->extension_range(i)->start,
                     type->extension_range(i)->end - 1);
  }
  return out;
}

std::vector<std::pair<int, int>> ReservedRanges(
    const pb::EnumDescriptor* type) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < type->reserved_range_count(); ++i) {
    // An enum's reserved range already includes its end, unlike a message's, so nothing is taken
    // off here.
    out.emplace_back(type->reserved_range(i)->start,
                     type->reserved_range(i)->end);
  }
  return out;
}

std::string DefaultText(const pb::FieldDescriptor* field) {
  // The descriptor's accessors for defaults differ by type, while the proto form holds each
  // default as text. The quotes keep an explicit empty default, shown as a pair of quotes, apart
  // from no default at all. For an enum the text is the value's name.
  pb::FieldDescriptorProto proto;
  field->CopyTo(&proto);
  return proto.has_default_value() ? "\"" + proto.default_value() + "\""
                                   : "none";
}

// Walks the old schema and looks up each part in the new one, by file name, full name or number,
// adding a line for each rule that is broken. The walk starts from the old side, so an addition on
// its own gives no line. Both sides are held by reference and must outlive the checker; Run()
// appends to lines_ and is meant to be called once.
class Checker {
 public:
  Checker(const Side& old_side, const Side& new_side, Level level)
      : old_(old_side), new_(new_side), level_(level) {}

  void Run() {
    for (const pb::FileDescriptor* file : old_.files()) CheckFile(file);
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // The new schema's position of `descriptor`, or its file alone where the
  // new side has no source info.
  template <typename D>
  static std::string Where(const D* descriptor) {
    // The location is missing when the descriptor carries no source info, as in a set written
    // without --include_source_info.
    pb::SourceLocation location;
    if (descriptor->GetSourceLocation(&location)) {
      return Position(descriptor->file()->name(), location.start_line,
                      location.start_column);
    }
    return descriptor->file()->name();
  }

  // The one place where lines are added, so the level filter holds for the whole schema
  // comparison. The arguments fill the rule's sentence by position, so their count and order must
  // follow the rule. A line dropped here also has no effect on the exit status, which Compat()
  // takes from the lines that remain.
  void Report(const std::string& where, RuleId id,
              const std::vector<std::string>& args) {
    const compat::Rule& rule = compat::RuleOf(id);
    if (rule.level > level_) return;
    lines_.push_back(where + ": " + rule.name + ": " +
                     compat::Sentence(rule, args));
  }

  void CheckFile(const pb::FileDescriptor* old_file) {
    // Files are matched by name. When the file is gone its types are still checked below, because
    // types are looked up across the whole new pool and may live on in another file.
    const pb::FileDescriptor* new_file =
        new_.pool().FindFileByName(old_file->name());
    std::string file_where = old_file->name();
    if (new_file == nullptr) {
      Report(old_file->name(), RuleId::kFileRemoved, {old_file->name()});
    } else {
      file_where = new_file->name();
      if (new_file->package() != old_file->package()) {
        // This is noted before the file's types are visited, since MovedWithPackage() reads it for
        // them, and it is noted even when the level hides the line.
        moved_packages_[old_file->package()].insert(new_file->package());
        Report(FileWhere(new_file, 2), RuleId::kPackageChanged,
               {old_file->name(), old_file->package(), new_file->package()});
      }
    }
    for (int i = 0; i < old_file->message_type_count(); ++i) {
      CheckMessage(old_file->message_type(i), file_where, new_file);
    }
    for (int i = 0; i < old_file->enum_type_count(); ++i) {
      CheckEnum(old_file->enum_type(i), file_where, new_file);
    }
    for (int i = 0; i < old_file->extension_count(); ++i) {
      CheckExtension(old_file->extension(i), file_where);
    }
  }

  // The position of a part of the file (2: package, 12: syntax), as
  // FileDescriptorProto numbers them.
  static std::string FileWhere(const pb::FileDescriptor* file, int part) {
    pb::SourceLocation location;
    if (file->GetSourceLocation({part}, &location)) {
      return Position(file->name(), location.start_line, location.start_column);
    }
    return file->name();
  }

  // True when `full_name` is gone only because its file changed package:
  // that line is said once, for the file.
  bool MovedWithPackage(const std::string& full_name,
                        const std::string& package,
                        const pb::FileDescriptor* new_file) {
    // For a file whose package went from cam to camera, cam.Frame.Mode is cut to Frame.Mode and
    // looked up as camera.Frame.Mode. If it is there, its absence under the old name is covered by
    // the file's line; if not, the type really went away and the caller reports it.
    if (new_file == nullptr || moved_packages_.count(package) == 0) {
      return false;
    }
    // An empty package has no dot after it, so cutting package.size() + 1 characters would lose
    // the first letter of the name.
    const std::string relative =
        package.empty() ? full_name : full_name.substr(package.size() + 1);
    const std::string moved = new_file->package().empty()
                                  ? relative
                                  : new_file->package() + "." + relative;
    return new_.pool().FindMessageTypeByName(moved) != nullptr ||
           new_.pool().FindEnumTypeByName(moved) != nullptr;
  }

  void CheckMessage(const pb::Descriptor* old_type,
                    const std::string& parent_where,
                    const pb::FileDescriptor* new_file) {
    // A map's entry is the runtime's: the map field's own checks cover it.
    if (old_type->options().map_entry()) return;
    // The lookup spans the pool, so a type that moved to another file is found and compared in
    // full. A missing type ends the check here, and its fields and nested types get no lines of
    // their own.
    const pb::Descriptor* new_type =
        new_.pool().FindMessageTypeByName(old_type->full_name());
    if (new_type == nullptr) {
      if (!MovedWithPackage(old_type->full_name(), old_type->file()->package(),
                            new_file)) {
        Report(parent_where, RuleId::kMessageRemoved, {old_type->full_name()});
      }
      return;
    }
    const std::string where = Where(new_type);
    // Only a top-level type reports the move, since nested types go along with the one that holds
    // them.
    if (old_type->file()->name() != new_type->file()->name() &&
        old_type->containing_type() == nullptr) {
      Report(where, RuleId::kTypeMovedFile,
             {old_type->full_name(), old_type->file()->name(),
              new_type->file()->name()});
    }
    // insert() runs only if the syntaxes differ, and its second result is true the first time this
    // pair of files is seen. A file with twenty messages therefore gives one syntax line.
    if (old_type->file()->syntax() != new_type->file()->syntax() &&
        syntax_reported_
            .insert({old_type->file()->name(), new_type->file()->name()})
            .second) {
      Report(FileWhere(new_type->file(), 12), RuleId::kSyntaxChanged,
             {new_type->file()->name(), SyntaxName(old_type->file()),
              SyntaxName(new_type->file())});
    }

    // Merged once per type and shared by the field checks and the reserved range check below.
    const Ranges reserved(ReservedRanges(new_type));
    for (int i = 0; i < old_type->field_count(); ++i) {
      CheckField(old_type->field(i), new_type, reserved, where);
    }
    for (int i = 0; i < old_type->oneof_decl_count(); ++i) {
      const pb::OneofDescriptor* oneof = old_type->oneof_decl(i);
      // A synthetic oneof is how a proto3 "optional" field is represented. It is not in the
      // schema's text, and the presence check in CheckField() covers it.
      if (oneof->is_synthetic()) continue;
      const pb::OneofDescriptor* now = new_type->FindOneofByName(oneof->name());
      if (now == nullptr || now->is_synthetic()) {
        Report(where, RuleId::kOneofRemoved, {oneof->full_name()});
      }
    }
    // Reserved numbers must stay reserved, or a later field could take one and misread old
    // records. The new ranges may be wider or cut differently, as long as the old one is covered
    // whole.
    for (const auto& [start, end] : ReservedRanges(old_type)) {
      if (!reserved.Covers(start, end)) {
        Report(where, RuleId::kReservedRangeRemoved,
               {old_type->full_name(), RangeText(start, end)});
      }
    }
    for (int i = 0; i < old_type->reserved_name_count(); ++i) {
      if (!new_type->IsReservedName(old_type->reserved_name(i))) {
        Report(where, RuleId::kReservedNameRemoved,
               {old_type->full_name(), old_type->reserved_name(i)});
      }
    }
    // The same coverage test for extension ranges: a number that leaves them can no longer be
    // extended by those who use it.
    const Ranges extensions(ExtensionRanges(new_type));
    for (const auto& [start, end] : ExtensionRanges(old_type)) {
      if (!extensions.Covers(start, end)) {
        Report(where, RuleId::kExtensionRangeRemoved,
               {old_type->full_name(), RangeText(start, end)});
      }
    }
    for (int i = 0; i < old_type->nested_type_count(); ++i) {
      CheckMessage(old_type->nested_type(i), where, new_file);
    }
    for (int i = 0; i < old_type->enum_type_count(); ++i) {
      CheckEnum(old_type->enum_type(i), where, new_file);
    }
    for (int i = 0; i < old_type->extension_count(); ++i) {
      CheckExtension(old_type->extension(i), where);
    }
  }

  void CheckField(const pb::FieldDescriptor* old_field,
                  const pb::Descriptor* new_type, const Ranges& reserved,
                  const std::string& type_where) {
    const std::string name = old_field->full_name();
    const std::string number = std::to_string(old_field->number());
    // Fields are matched by number, since that is what a stored record carries. A different name
    // under the same number is treated as the same field renamed.
    const pb::FieldDescriptor* new_field =
        new_type->FindFieldByNumber(old_field->number());
    if (new_field == nullptr) {
      // The number is gone, and three outcomes are told apart in order. If zoom = 4 is now zoom =
      // 9, the number changed, even if 4 is reserved. If the name is gone but 4 is reserved, the
      // removal was done properly and at most the unreserved name is reported. Otherwise the field
      // was removed with its number open to reuse.
      const pb::FieldDescriptor* renumbered =
          new_type->FindFieldByName(old_field->name());
      if (renumbered != nullptr) {
        Report(Where(renumbered), RuleId::kFieldNumberChanged,
               {name, number, std::to_string(renumbered->number())});
      } else if (reserved.Covers(old_field->number(), old_field->number())) {
        if (!new_type->IsReservedName(old_field->name())) {
          Report(type_where, RuleId::kFieldNameNotReserved,
                 {name, number, old_field->name()});
        }
      } else {
        Report(type_where, RuleId::kFieldRemoved, {name, number});
      }
      return;
    }
    const std::string where = Where(new_field);
    if (new_field->name() != old_field->name()) {
      Report(where, RuleId::kFieldNameChanged,
             {name, number, new_field->name()});
    }
    // The JSON name is normally derived from the field's name but can be set by json_name, so it
    // is compared by itself. A rename may give both lines, and a rename that keeps the old
    // json_name gives just the first.
    if (new_field->json_name() != old_field->json_name()) {
      Report(where, RuleId::kFieldJsonNameChanged,
             {name, number, old_field->json_name(), new_field->json_name()});
    }
    CheckFieldType(old_field, new_field, where);

    // real_containing_oneof() leaves out synthetic oneofs, so gaining or losing "optional" in
    // proto3 is not taken for a oneof change. The null comparison comes first and protects the
    // name comparison, which needs both.
    const pb::OneofDescriptor* old_oneof = old_field->real_containing_oneof();
    const pb::OneofDescriptor* new_oneof = new_field->real_containing_oneof();
    if ((old_oneof == nullptr) != (new_oneof == nullptr) ||
        (old_oneof != nullptr && old_oneof->name() != new_oneof->name())) {
      std::string how;
      if (old_oneof == nullptr) {
        how = "into oneof " + new_oneof->name();
      } else if (new_oneof == nullptr) {
        how = "out of oneof " + old_oneof->name();
      } else {
        how = "from oneof " + old_oneof->name() + " to oneof " +
              new_oneof->name();
      }
      // A move into or out of a oneof can also change presence, so the presence rule is an
      // alternative to this one and not an addition. Repeated fields have no presence and are left
      // to the cardinality rule.
      Report(where, RuleId::kFieldOneofChanged, {name, number, how});
    } else if (!old_field->is_repeated() && !new_field->is_repeated() &&
               old_field->has_presence() != new_field->has_presence()) {
      Report(where, RuleId::kFieldPresenceChanged,
             {name, number, new_field->has_presence() ? "gained" : "lost"});
    }
    if (!old_field->is_required() && new_field->is_required()) {
      Report(where, RuleId::kFieldRequiredAdded, {name, number});
    } else if (old_field->is_required() && !new_field->is_required()) {
      Report(where, RuleId::kFieldRequiredRemoved, {name, number});
    }
  }

  void CheckFieldType(const pb::FieldDescriptor* old_field,
                      const pb::FieldDescriptor* new_field,
                      const std::string& where) {
    const std::string name = old_field->full_name();
    const std::string number = std::to_string(old_field->number());
    // A map and a repeated message of the same entry fields are the same
    // on the wire.
    if (old_field->is_map() || new_field->is_map()) {
      // A map field is itself a repeated message whose entry has the key as field 1 and the value
      // as field 2. So map<string, int32> can be held against a repeated message of the same
      // layout by comparing those two fields. Any other partner, such as repeated int32, leaves
      // the entries null and is reported as a different type.
      const bool both_repeated_messages =
          old_field->is_repeated() && new_field->is_repeated() &&
          old_field->message_type() != nullptr &&
          new_field->message_type() != nullptr;
      const pb::Descriptor* old_entry =
          both_repeated_messages ? old_field->message_type() : nullptr;
      const pb::Descriptor* new_entry =
          both_repeated_messages ? new_field->message_type() : nullptr;
      const pb::FieldDescriptor* old_key =
          old_entry != nullptr ? old_entry->FindFieldByNumber(1) : nullptr;
      const pb::FieldDescriptor* new_key =
          new_entry != nullptr ? new_entry->FindFieldByNumber(1) : nullptr;
      if (old_key == nullptr || new_key == nullptr) {
        Report(where, RuleId::kFieldSameType,
               {name, number, Shape(old_field), Shape(new_field)});
        return;
      }
      // Keys are compared by exact type, which is stricter than the wire class used for values: a
      // key going from int32 to int64 is reported.
      if (old_key->type() != new_key->type()) {
        Report(where, RuleId::kMapKeyTypeChanged,
               {name, number, TypeName(old_key), TypeName(new_key)});
      }
      const pb::FieldDescriptor* old_value = old_entry->FindFieldByNumber(2);
      const pb::FieldDescriptor* new_value = new_entry->FindFieldByNumber(2);
      // A hand-written entry message may have no field 2. Missing on one side is a type change;
      // missing on both leaves nothing to compare.
      if ((old_value == nullptr) != (new_value == nullptr)) {
        Report(where, RuleId::kFieldSameType,
               {name, number, Shape(old_field), Shape(new_field)});
      } else if (old_value != nullptr) {
        // The result is not used, because the change between map and list below is a separate
        // matter for JSON. The suffix tells the reader that the line concerns the map's value and
        // not the field itself.
        CheckValueType(old_value, new_value, name + " value", number, where);
      }
      if (old_field->is_map() != new_field->is_map()) {
        // JSON writes a map as one object and a repeated message as a list of entries. The new
        // form is passed before the old one, the order CheckValueType() uses for this rule.
        Report(where, RuleId::kFieldJsonType,
               {name, number, Shape(old_field), Shape(new_field),
                new_field->is_map() ? "an object" : "a list",
                old_field->is_map() ? "an object" : "a list"});
      }
      return;
    }
    // After a wire break, lines on cardinality and defaults would add nothing.
    if (!CheckValueType(old_field, new_field, name, number, where)) return;
    if (old_field->is_repeated() != new_field->is_repeated()) {
      // Packed elements travel together in one length-delimited run. A singular number field
      // expects a single value of its own wire type, so it cannot read that run and the data lands
      // in the unknown fields. This line comes in addition to the cardinality line.
      if (old_field->is_packed() && !new_field->is_repeated()) {
        Report(where, RuleId::kFieldPackedToSingular,
               {name, number, TypeName(old_field)});
      }
      Report(where, RuleId::kFieldCardinalityChanged,
             {name, number, Shape(old_field), Shape(new_field)});
    }
    // Defaults are compared as text, so they are meaningful only between equal types. Messages and
    // groups have none and are left out.
    if (old_field->type() == new_field->type() &&
        old_field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE &&
        DefaultText(old_field) != DefaultText(new_field)) {
      Report(where, RuleId::kFieldDefaultChanged,
             {name, number, DefaultText(old_field), DefaultText(new_field)});
    }
  }

  static std::string Shape(const pb::FieldDescriptor* field) {
    // Tested first because a map also counts as repeated, and would otherwise be shown by the name
    // of its generated entry type.
    if (field->is_map()) {
      return "map<" + TypeName(field->message_type()->FindFieldByNumber(1)) +
             ", " + TypeName(field->message_type()->FindFieldByNumber(2)) + ">";
    }
    return (field->is_repeated() ? "repeated " : "") + TypeName(field);
  }

  // The type of a value, for a field or a map's value. False when a wire
  // break was reported, which says all there is.
  bool CheckValueType(const pb::FieldDescriptor* old_field,
                      const pb::FieldDescriptor* new_field,
                      const std::string& name, const std::string& number,
                      const std::string& where) {
    const WireClass old_class = WireClassOf(old_field);
    const WireClass new_class = WireClassOf(new_field);
    // This is for a swap between a google.protobuf message and a plain scalar, such as int32 and
    // Int32Value. Two messages, one of them well known, fall through to the name comparison below.
    if (IsWellKnown(old_field) != IsWellKnown(new_field) &&
        (old_field->message_type() == nullptr ||
         new_field->message_type() == nullptr)) {
      Report(where, RuleId::kFieldWellKnownType,
             {name, number, TypeName(old_field), TypeName(new_field)});
      return false;
    }
    const bool both_messages = old_field->message_type() != nullptr &&
                               new_field->message_type() != nullptr;
    // Of the length-delimited ones, a message reads bytes and bytes read
    // strings, but a message is not a string.
    const bool string_and_message =
        (old_field->type() == pb::FieldDescriptor::TYPE_STRING &&
         new_field->type() == pb::FieldDescriptor::TYPE_MESSAGE) ||
        (old_field->type() == pb::FieldDescriptor::TYPE_MESSAGE &&
         new_field->type() == pb::FieldDescriptor::TYPE_STRING);
    // Messages are compared by name here and not by content. A shared type is compared in its own
    // CheckMessage() call, so its changes are not repeated at each field that uses it.
    const bool other_message =
        both_messages && (old_field->type() != new_field->type() ||
                          old_field->message_type()->full_name() !=
                              new_field->message_type()->full_name());
    if (old_class != new_class || string_and_message || other_message) {
      Report(where, RuleId::kFieldSameType,
             {name, number, TypeName(old_field), TypeName(new_field)});
      return false;
    }
    // Held as strings so that the comparison is by content; the literals' addresses would prove
    // nothing.
    const std::string old_json = JsonKindOf(old_field);
    const std::string new_json = JsonKindOf(new_field);
    // Two enums have the same JSON kind, yet JSON writes the values' names and those belong to the
    // enum, so a different enum counts as a JSON change.
    const bool other_enum = old_field->enum_type() != nullptr &&
                            new_field->enum_type() != nullptr &&
                            old_field->enum_type()->full_name() !=
                                new_field->enum_type()->full_name();
    if (old_json != new_json || other_enum) {
      Report(where, RuleId::kFieldJsonType,
             {name, number, TypeName(old_field), TypeName(new_field), new_json,
              old_json});
    }
    // True even after a JSON line: the bytes are still readable, so the caller goes on to
    // cardinality and defaults.
    return true;
  }

  void CheckEnum(const pb::EnumDescriptor* old_enum,
                 const std::string& parent_where,
                 const pb::FileDescriptor* new_file) {
    const pb::EnumDescriptor* new_enum =
        new_.pool().FindEnumTypeByName(old_enum->full_name());
    if (new_enum == nullptr) {
      if (!MovedWithPackage(old_enum->full_name(), old_enum->file()->package(),
                            new_file)) {
        Report(parent_where, RuleId::kEnumRemoved, {old_enum->full_name()});
      }
      return;
    }
    const std::string where = Where(new_enum);
    // A closed (proto2) enum keeps a number it does not know out of the
    // field, as an unknown field, even where the number is reserved.
    const Ranges reserved(ReservedRanges(new_enum));
    const bool closed =
        new_enum->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3;
    for (int i = 0; i < old_enum->value_count(); ++i) {
      const pb::EnumValueDescriptor* value = old_enum->value(i);
      // An enum value's full name is scoped beside its enum and not inside it: value ON of
      // cam.Mode is cam.ON.
      const std::string number = std::to_string(value->number());
      const std::string name = value->full_name();
      const pb::EnumValueDescriptor* same_number =
          new_enum->FindValueByNumber(value->number());
      // The number is gone. As with fields, a value of the same name under another number comes
      // first. For a closed enum the removal is reported whatever is reserved; for an open one the
      // number and then the name must be reserved, and when both are there is no line.
      if (same_number == nullptr) {
        const pb::EnumValueDescriptor* same_name =
            new_enum->FindValueByName(value->name());
        if (same_name != nullptr) {
          Report(Where(same_name), RuleId::kEnumValueNumberChanged,
                 {name, number, std::to_string(same_name->number())});
        } else if (closed) {
          // The third argument is the tail of the rule's sentence, which is why it begins with a
          // colon here and with a space in the next case.
          Report(where, RuleId::kEnumValueRemoved,
                 {name, number,
                  ": the enum is closed, so old records' value becomes an "
                  "unknown field"});
        } else if (!reserved.Covers(value->number(), value->number())) {
          Report(where, RuleId::kEnumValueRemoved,
                 {name, number, " without reserving its number"});
        } else if (!new_enum->IsReservedName(value->name())) {
          Report(where, RuleId::kEnumValueNameNotReserved,
                 {name, number, value->name()});
        }
        continue;
      }
      // Under allow_alias a number can have several names, and the lookup by number returns just
      // one. If A and B are both 1, looking up 1 may give A, so B is checked by its own name and
      // passes when it is still 1. A line is due when the old name is gone or now has another
      // number.
      const pb::EnumValueDescriptor* by_name =
          new_enum->FindValueByName(value->name());
      if (by_name == nullptr || by_name->number() != value->number()) {
        Report(Where(same_number), RuleId::kEnumValueRenamed,
               {name, number, same_number->name()});
      }
    }
    for (const auto& [start, end] : ReservedRanges(old_enum)) {
      if (!reserved.Covers(start, end)) {
        Report(where, RuleId::kReservedRangeRemoved,
               {old_enum->full_name(), RangeText(start, end)});
      }
    }
    for (int i = 0; i < old_enum->reserved_name_count(); ++i) {
      if (!new_enum->IsReservedName(old_enum->reserved_name(i))) {
        Report(where, RuleId::kReservedNameRemoved,
               {old_enum->full_name(), old_enum->reserved_name(i)});
      }
    }
  }

  void CheckExtension(const pb::FieldDescriptor* old_extension,
                      const std::string& parent_where) {
    const std::string name = old_extension->full_name();
    // Extensions are looked up by full name, unlike fields, so a changed number shows up as a
    // change to the same extension and not as a removal.
    const pb::FieldDescriptor* new_extension =
        new_.pool().FindExtensionByName(name);
    if (new_extension == nullptr) {
      Report(parent_where, RuleId::kExtensionRemoved,
             {name, std::to_string(old_extension->number()),
              old_extension->containing_type()->full_name()});
      return;
    }
    const std::string where = Where(new_extension);
    // Gives texts such as "repeated int32 100 of cam.Frame". The number, the extended type and the
    // shape are joined in one line for the rule, whichever of them changed.
    auto describe = [](const pb::FieldDescriptor* field) {
      return Shape(field) + " " + std::to_string(field->number()) + " of " +
             field->containing_type()->full_name();
    };
    if (old_extension->number() != new_extension->number() ||
        old_extension->containing_type()->full_name() !=
            new_extension->containing_type()->full_name() ||
        Shape(old_extension) != Shape(new_extension)) {
      Report(where, RuleId::kExtensionChanged,
             {name, describe(old_extension), describe(new_extension)});
    }
  }

  const Side& old_;
  const Side& new_;
  Level level_;
  std::vector<std::string> lines_;
  std::set<std::pair<std::string, std::string>> syntax_reported_;
  std::map<std::string, std::set<std::string>> moved_packages_;
};

// ---------------------------------------------------------------------------
// Stored records, read with both schemas

// Values of one field, each as the wire kind's number or bytes, so that a
// field read as int32 and as int64 compares equal when the value is.
std::vector<std::string> Values(const pb::Message& message,
                                const pb::FieldDescriptor* field) {
  // The text form is what makes values of different C++ types comparable. An int64 holding
  // 5000000000 and its int32 reading, truncated to 705032704, differ as they should, and so do -1
  // as int32 and 4294967295 as uint32, while 7 matches in any integer type. A bool gives 1 or 0 so
  // that it matches an integer of that value.
  const pb::Reflection* r = message.GetReflection();
  std::vector<std::string> out;
  // A singular field counts as one value even when it is unset, and then yields its default.
  // CompareMessages() asks only about fields that are set on both sides, or on the old side when
  // the new one has nothing.
  const int count = field->is_repeated() ? r->FieldSize(message, field) : 1;
  for (int i = 0; i < count; ++i) {
    const bool rep = field->is_repeated();
    char buffer[64];
    switch (field->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32:
        out.push_back(
            std::to_string(rep ? r->GetRepeatedInt32(message, field, i)
                               : r->GetInt32(message, field)));
        break;
      case pb::FieldDescriptor::CPPTYPE_INT64:
        out.push_back(
            std::to_string(rep ? r->GetRepeatedInt64(message, field, i)
                               : r->GetInt64(message, field)));
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        out.push_back(
            std::to_string(rep ? r->GetRepeatedUInt32(message, field, i)
                               : r->GetUInt32(message, field)));
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        out.push_back(
            std::to_string(rep ? r->GetRepeatedUInt64(message, field, i)
                               : r->GetUInt64(message, field)));
        break;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        out.push_back((rep ? r->GetRepeatedBool(message, field, i)
                           : r->GetBool(message, field))
                          ? "1"
                          : "0");
        break;
      case pb::FieldDescriptor::CPPTYPE_ENUM:
        out.push_back(
            std::to_string(rep ? r->GetRepeatedEnumValue(message, field, i)
                               : r->GetEnumValue(message, field)));
        break;
      case pb::FieldDescriptor::CPPTYPE_FLOAT:
        // Nine significant digits, and seventeen for a double, are enough to tell any two
        // different finite values apart, so rounding in print cannot hide a difference.
        std::snprintf(buffer, sizeof buffer, "%.9g",
                      rep ? r->GetRepeatedFloat(message, field, i)
                          : r->GetFloat(message, field));
        out.push_back(buffer);
        break;
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        std::snprintf(buffer, sizeof buffer, "%.17g",
                      rep ? r->GetRepeatedDouble(message, field, i)
                          : r->GetDouble(message, field));
        out.push_back(buffer);
        break;
      case pb::FieldDescriptor::CPPTYPE_STRING:
        // The quotes keep the text 5 apart from the number 5. Strings and bytes give the same
        // form, so a change between those two compares equal.
        out.push_back("\"" +
                      (rep ? r->GetRepeatedString(message, field, i)
                           : r->GetString(message, field)) +
                      "\"");
        break;
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        // A placeholder for when one side is a message and the other is not, for example bytes.
        // Two messages are compared field by field in CompareMessages() and do not get here.
        out.push_back("{...}");
        break;
    }
  }
  return out;
}

std::string Shown(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    text += (text.empty() ? "" : ", ") + value;
  }
  // A single value is shown bare, and none or several in brackets: 5, [] and [5, 6].
  if (values.size() != 1) text = "[" + text + "]";
  // Longer text is cut to 57 bytes plus three dots, 60 in total. The cut is made before quoting,
  // so escapes can make the result longer than that.
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return Quote(text);
}

// What is kept per field and kind of finding. Memory grows with the number of fields and not with
// the records, because the values come from the first record that showed the finding and later
// ones just raise the count.
struct Finding {
  uint64_t count = 0;
  uint64_t first = 0;  // the record it was first seen in
  uint64_t last = 0;
  std::string old_value, new_value;
};

// Per field, by the old schema's name and its number.
using Findings = std::vector<std::pair<std::pair<std::string, int>, Finding>>;

// Gathers the differences between two readings of the same records over a whole stream. Compare()
// needs a different record number for each record, because that number is how a repeated finding
// within one record is recognised.
class RecordComparer {
 public:
  void Compare(const pb::Message& old_reading, const pb::Message& new_reading,
               uint64_t record) {
    record_ = record;
    CompareMessages(old_reading, new_reading, 0);
  }

  const Findings& unknown() const { return unknown_; }
  const Findings& differs() const { return differs_list_; }

 private:
  void Add(Findings* findings, const pb::FieldDescriptor* field,
           const std::string& old_value, const std::string& new_value) {
    const std::pair<std::string, int> key(field->full_name(), field->number());
    // The index is chosen by the address of the list, so the argument has to be one of this
    // object's two lists. The index maps a field to its position in the list; positions stay valid
    // since entries are only appended, and the list keeps the order of first discovery for the
    // output.
    std::map<std::pair<std::string, int>, size_t>& index =
        findings == &unknown_ ? unknown_index_ : differs_index_;
    const auto known = index.find(key);
    if (known != index.end()) {
      // If record 3 holds ten elements with the same difference, the first raises the count and
      // sets last to 3, and the other nine leave it alone.
      Finding& finding = (*findings)[known->second].second;
      // A field of repeated messages counts once per record.
      if (finding.last != record_) ++finding.count;
      finding.last = record_;
      return;
    }
    index.emplace(key, findings->size());
    Finding finding;
    finding.count = 1;
    finding.first = finding.last = record_;
    finding.old_value = old_value;
    finding.new_value = new_value;
    findings->emplace_back(key, finding);
  }

  void CompareMessages(const pb::Message& a, const pb::Message& b, int depth) {
    // Records nest no deeper than the parser allowed them to.
    if (depth > bounds::kRecordNesting) return;
    const pb::Reflection* ra = a.GetReflection();
    const pb::Reflection* rb = b.GetReflection();
    std::vector<const pb::FieldDescriptor*> fields;
    // ListFields() returns the fields that are set, extensions included. The walk therefore covers
    // what the old schema read; a field that the new one alone reads is not visited.
    ra->ListFields(a, &fields);
    // The numbers of the new reading's unknown fields, gathered once: a
    // record of many fields that all became unknown stays linear.
    std::set<int> unknown_numbers;
    const pb::UnknownFieldSet& unknowns = rb->GetUnknownFields(b);
    for (int i = 0; i < unknowns.field_count(); ++i) {
      unknown_numbers.insert(unknowns.field(i).number());
    }
    for (const pb::FieldDescriptor* field : fields) {
      // Both lookups go by number, as the wire does. An extension is not among the message's own
      // fields and has to be sought in the new side's pool.
      const pb::FieldDescriptor* other =
          field->is_extension()
              ? b.GetDescriptor()->file()->pool()->FindExtensionByNumber(
                    b.GetDescriptor(), field->number())
              : b.GetDescriptor()->FindFieldByNumber(field->number());
      const bool set = other != nullptr &&
                       (other->is_repeated() ? rb->FieldSize(b, other) > 0
                                             : rb->HasField(b, other));
      if (!set) {
        // The number among the unknown fields means the data survived but the new schema could not
        // place it, because the field is gone, has another wire type or holds a number its closed
        // enum lacks. Otherwise the value itself was lost: an int64 of 4294967296 read as a proto3
        // int32 is 0, which counts as unset.
        if (unknown_numbers.count(field->number()) != 0) {
          Add(&unknown_, field, "", "");
        } else {
          Add(&differs_list_, field, Shown(Values(a, field)), "nothing");
        }
        continue;
      }
      const bool messages =
          field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE &&
          other->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
      if (messages) {
        const int na = field->is_repeated() ? ra->FieldSize(a, field) : 1;
        const int nb = other->is_repeated() ? rb->FieldSize(b, other) : 1;
        // With different counts there is no sound way to pair the elements, so the counts are the
        // finding. Three elements read by a field that is now singular are merged into one, giving
        // 3 against 1.
        if (na != nb) {
          Add(&differs_list_, field, std::to_string(na) + " messages",
              std::to_string(nb) + " messages");
          continue;
        }
        for (int i = 0; i < na; ++i) {
          CompareMessages(
              field->is_repeated() ? ra->GetRepeatedMessage(a, field, i)
                                   : ra->GetMessage(a, field),
              other->is_repeated() ? rb->GetRepeatedMessage(b, other, i)
                                   : rb->GetMessage(b, other),
              depth + 1);
        }
        continue;
      }
      const std::vector<std::string> va = Values(a, field);
      const std::vector<std::string> vb = Values(b, other);
      if (va != vb) Add(&differs_list_, field, Shown(va), Shown(vb));
    }
  }

  // The record being compared, held here so that the recursion need not pass it down to Add().
  uint64_t record_ = 0;
  Findings unknown_;
  Findings differs_list_;
  std::map<std::pair<std::string, int>, size_t> unknown_index_, differs_index_;
};

// Reads STREAM as TYPE with both schemas; appends its lines. False, with
// `trouble` set, when the stream or a record cannot be read at all.
bool CompareRecords(const std::string& type_and_stream, bool delimited,
                    Side* old_side, Side* new_side,
                    std::vector<std::string>* lines, std::string* trouble) {
  // The first equals sign separates the two, as a type name cannot contain one. In cam.Frame=a=b
  // the stream is a=b.
  const size_t equals = type_and_stream.find('=');
  if (equals == std::string::npos || equals == 0) {
    *trouble = "--records needs TYPE=STREAM, not '" + type_and_stream + "'";
    return false;
  }
  std::string type_name = type_and_stream.substr(0, equals);
  const std::string stream = type_and_stream.substr(equals + 1);
  // A built-in type may be given by a short name. The pools know full names, so it is translated
  // before either lookup, and a name that is not built in is used as typed.
  if (const RecordType* type = FindType(type_name)) {
    type_name = type->full_name;
  }
  const pb::Descriptor* old_type =
      old_side->pool().FindMessageTypeByName(type_name);
  const pb::Descriptor* new_type =
      new_side->pool().FindMessageTypeByName(type_name);
  if (old_type == nullptr || new_type == nullptr) {
    *trouble = "--records: no message type '" + type_name + "' in the " +
               (old_type == nullptr ? "old" : "new") + " schema";
    return false;
  }
  // One message per side serves the whole stream. They come from the sides' factories, and are
  // destroyed when this function returns, while the sides still live in Compat().
  std::unique_ptr<pb::Message> old_reading(
      old_side->factory().GetPrototype(old_type)->New());
  std::unique_ptr<pb::Message> new_reading(
      new_side->factory().GetPrototype(new_type)->New());

  RecordSource::Options reading;
  reading.stream = delimited;
  RecordSource source;
  std::string error;
  if (!source.Open(stream, reading, &error)) {
    *trouble = error;
    return false;
  }
  const std::string& name = source.input().name();
  RecordComparer comparer;
  uint64_t records = 0, unreadable = 0, first_unreadable = 0;
  for (;;) {
    const RecordSource::Status status = source.Read();
    if (status == RecordSource::Status::kEnd) break;
    if (status == RecordSource::Status::kError) {
      *trouble = source.Line(name + ": ");
      return false;
    }
    // The index of the last record read is used as the total in the lines below; it stays 0 for an
    // empty stream.
    records = source.index();
    // The two schemas are treated differently on failure. Records the old schema cannot read were
    // not written with it, so the comparison has no ground and stops. A failure with the new
    // schema is exactly what is being looked for, so it is counted and the stream goes on.
    if (!source.Parse(old_reading.get())) {
      *trouble = name + ": " + source.Where() + ": " + source.reason() +
                 " with the old schema";
      return false;
    }
    if (!source.Parse(new_reading.get())) {
      if (unreadable++ == 0) first_unreadable = records;
      continue;
    }
    comparer.Compare(*old_reading, *new_reading, records);
  }
  const std::string where = Quote(name);
  const std::string total = std::to_string(records);
  // These lines are not filtered by --level. They are added after the loop has ended, so a stream
  // that fails midway contributes none.
  auto line = [&](RuleId id, const std::vector<std::string>& args) {
    const compat::Rule& rule = compat::RuleOf(id);
    lines->push_back(where + ": " + rule.name + ": " +
                     compat::Sentence(rule, args));
  };
  if (unreadable > 0) {
    line(RuleId::kRecordUnreadable,
         {std::to_string(unreadable), total, std::to_string(first_unreadable)});
  }
  for (const auto& [key, finding] : comparer.unknown()) {
    line(RuleId::kRecordFieldUnknown,
         {key.first, std::to_string(key.second), std::to_string(finding.count),
          total, std::to_string(finding.first)});
  }
  for (const auto& [key, finding] : comparer.differs()) {
    line(RuleId::kRecordValueDiffers,
         {key.first, std::to_string(key.second), std::to_string(finding.count),
          total, std::to_string(finding.first), finding.old_value,
          finding.new_value});
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the ending.
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void MapPaths(const std::vector<std::string>& args, Side* side) {
  for (const std::string& arg : args) {
    // The order of the options is kept, since it decides which path wins when two hold the same
    // file.
    for (const auto& [virtual_path, disk_path] : ProtoPaths(arg)) {
      side->MapPath(virtual_path, disk_path);
    }
  }
}

}  // namespace

int Compat(const Invocation& invocation) {
  const ExitStatuses& exit = invocation.exit();
  const int usage = exit.usage;
  Level level = Level::kJson;
  // The level stays at its default when the option is missing. The checks on the command line are
  // made before any schema is read, so a usage error costs no work.
  if (invocation.has(Opt::kLevel) &&
      !compat::ParseLevel(invocation.value(Opt::kLevel), &level)) {
    return UsageError("--level is wire, json or source, not '" +
                          invocation.value(Opt::kLevel) + "'",
                      usage);
  }
  if (!invocation.has(Opt::kAgainst)) {
    return UsageError("'compat' needs --against OLD, a descriptor set", usage);
  }
  if (invocation.values(Opt::kAgainst).size() > 1) {
    return UsageError("'compat' takes one --against", usage);
  }
  if (invocation.has(Opt::kDelimited) && !invocation.has(Opt::kRecords)) {
    return UsageError("--delimited is for the streams of --records", usage);
  }

  Side old_side, new_side;
  std::vector<std::string> errors;
  // The return values of the building calls are not used to stop: errors alone decides below. A
  // failing path in Side must therefore leave a line, or the failure would pass unnoticed. Going
  // on also lets one run show the errors of both sides.
  if (old_side.AddSet(invocation.value(Opt::kAgainst), &errors)) {
    old_side.BuildSets(&errors);
  }
  // The paths must be in place before anything on the new side is built, and DefaultPath() has to
  // follow them.
  MapPaths(invocation.values(Opt::kProtoPath), &new_side);
  new_side.DefaultPath();
  bool sets = false;
  // The operands are gone through twice. The sets are read first and then built together, so that
  // a file of one can import a file of another whatever their order; the .proto files come last
  // and can import what the sets provided.
  for (const std::string& path : invocation.operands) {
    if (EndsWith(path, ".proto")) continue;
    // AddSet() stands first so that it runs for each set, even after one has succeeded.
    sets = new_side.AddSet(path, &errors) || sets;
  }
  if (sets) new_side.BuildSets(&errors);
  for (const std::string& path : invocation.operands) {
    if (EndsWith(path, ".proto")) new_side.BuildProto(path, &errors);
  }
  if (!errors.empty()) {
    for (const std::string& line : errors) {
      std::fprintf(stderr, "%s\n", Quote(line).c_str());
    }
    return exit.failure;
  }

  Checker checker(old_side, new_side, level);
  checker.Run();
  // A copy, because the lines of the stored records are added to it.
  std::vector<std::string> lines = checker.lines();
  for (const std::string& type_and_stream : invocation.values(Opt::kRecords)) {
    std::string trouble;
    if (!CompareRecords(type_and_stream, invocation.has(Opt::kDelimited),
                        &old_side, &new_side, &lines, &trouble)) {
      // What was found before the trouble is still printed. The result of printing is not needed,
      // as the run ends with the failure status either way.
      std::string text;
      for (const std::string& line : lines) text += Quote(line) + "\n";
      PrintToStandardOutput(text, exit.failure);
      return Fail(trouble, exit.failure);
    }
  }
  std::string text;
  for (const std::string& line : lines) text += Quote(line) + "\n";
  // A failed write takes precedence over the verdict: a caller must not read "different" or
  // success from a run whose lines did not get out.
  if (const int failed = PrintToStandardOutput(text, exit.failure)) {
    return failed;
  }
  // Any remaining line means the schemas or records differ. A change hidden by --level leaves no
  // line, so it does not turn success into a difference.
  return lines.empty() ? exit.success : exit.different;
}

}  // namespace orvex_meta
