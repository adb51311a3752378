// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// Fields by path (`zoomRect.width`): the selection of --fields, the
// columns that CSV and stats lay a record type out in, and what the JSON
// and CSV forms cannot show of a record.
#ifndef ORVEX_META_FIELDS_H_
#define ORVEX_META_FIELDS_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvex_meta {

// The names that paths are spelled in: as written in the schemas (every
// form's default), or the runtime's JSON mapping (lowerCamelCase, or the
// field's json_name) under --json-names. An extension is `[full.name]`
// either way, as the text form writes it.
enum class FieldNames { kSchema, kJson };

std::string NameOf(const google::protobuf::FieldDescriptor* field,
                   FieldNames names);

// --fields a,b.c: paths of field names, checked against the type.
class FieldSelection {
 public:
  // False with `error` set for a path the type does not have.
  bool Parse(const google::protobuf::Descriptor* type, const std::string& list,
             FieldNames names, std::string* error);
  bool empty() const { return paths_.empty(); }
  // Whether the path (given as its fields) is selected, or lies on the way
  // to a selected field.
  bool Covers(const std::vector<const google::protobuf::FieldDescriptor*>& path,
              bool* on_the_way) const;
  // Keeps only the selected fields. Unknown fields go at every depth (a
  // selection by name holds none); extensions go too, unless they lie in
  // a message that is selected whole.
  void Trim(google::protobuf::Message* message) const;

 private:
  bool Covers(const std::string& path, bool* on_the_way) const;
  void Trim(google::protobuf::Message* message,
            const std::string& prefix) const;

  // By schema names whatever the spelling given, so that the check does
  // not depend on it.
  std::vector<std::string> paths_;
};

// One field of the flattened layout of a type. Singular messages are
// opened up by path; a repeated field (of any kind), a message whose type
// is already on its own path (a recursive type) and one as deep as a
// record can nest are one column each. The extensions of a type that the
// loaded schemas declare follow its fields.
struct Column {
  std::vector<const google::protobuf::FieldDescriptor*> path;
  std::string name;  // the path joined by '.'
  // A singular message that is opened up: its fields follow as columns.
  bool opened = false;
};

// The columns of `type` in schema order, depth first: every opened
// message comes before its fields. With a selection, only what it covers.
// False when the layout has more than bounds::kColumns paths (opened
// messages included): the walk stops there, so that a schema whose layout
// doubles at each level costs no more than the bound.
bool Columns(const google::protobuf::Descriptor* type,
             const FieldSelection* selection, FieldNames names,
             std::vector<Column>* columns);

// The line for a layout past the bound: `what` is laid out ("CSV
// columns"), and --fields is the way out.
std::string TooManyColumns(const std::string& what);

// What the runtime's JSON printer cannot show of a record: it skips
// unknown fields and extensions (its types know neither), and of a proto2
// group it writes nothing and then reads the group's fields as if they
// were its parent's, which invents values under the wrong names.
enum LeftOut : unsigned {
  kUnknownFields = 1u << 0,
  kExtensions = 1u << 1,
  kGroups = 1u << 2,
};

// The kinds of LeftOut the record holds, at any depth.
unsigned LeftOutOfJson(const google::protobuf::Message& message);

// Clears every extension and group, at any depth, so that the JSON printer
// gets nothing it would misread.
void ClearExtensionsAndGroups(google::protobuf::Message* message);

// Whether a record of `type` can hold extensions or groups at all (no
// proto3 schema can): only then does a run that warns of nothing have to
// look for them.
bool CanHoldExtensionsOrGroups(const google::protobuf::Descriptor* type);

// The records of a run that held something the output form cannot show:
// one warning line per kind at the end says so.
class LeftOutWarnings {
 public:
  // Record `index` (from 1) left out the kinds in `left_out`.
  void Add(uint64_t index, unsigned left_out) {
    if (left_out != 0) Count(index, left_out);
  }
  // The lines, on standard error. `form` is "JSON" or "CSV"; a `stream`
  // counts its records.
  void Warn(const std::string& label, const char* form, bool stream) const;

 private:
  void Count(uint64_t index, unsigned left_out);

  struct Seen {
    uint64_t first = 0;
    uint64_t records = 0;
  };
  Seen seen_[3];
};

}  // namespace orvex_meta

#endif  // ORVEX_META_FIELDS_H_
