// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// Fields by path (`zoomRect.width`): the selection of --fields, and the
// columns that CSV and stats lay a record type out in.
#ifndef ORVEX_META_FIELDS_H_
#define ORVEX_META_FIELDS_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/message.h>

#include <string>
#include <vector>

namespace orvex_meta {

// --fields a,b.c: paths of schema field names, checked against the type.
class FieldSelection {
 public:
  // False with `error` set for a path the type does not have.
  bool Parse(const google::protobuf::Descriptor* type, const std::string& list,
             std::string* error);
  bool empty() const { return mask_.paths_size() == 0; }
  // Whether the path (given as its fields) is selected, or lies on the way
  // to a selected field.
  bool Covers(const std::vector<const google::protobuf::FieldDescriptor*>& path,
              bool* on_the_way) const;
  // Keeps only the selected fields (unknown fields go too).
  void Trim(google::protobuf::Message* message) const;

 private:
  google::protobuf::FieldMask mask_;
};

// One field of the flattened layout of a type. Singular messages are
// opened up by path; a repeated field (of any kind) and a message whose
// type is already on its own path (a recursive type) are one column each.
struct Column {
  std::vector<const google::protobuf::FieldDescriptor*> path;
  std::string name;  // the path joined by '.'
  // A singular message that is opened up: its fields follow as columns.
  bool opened = false;
};

// The columns of `type` in schema order, depth first: every opened
// message comes before its fields. With a selection, only what it covers.
std::vector<Column> Columns(const google::protobuf::Descriptor* type,
                            const FieldSelection* selection);

// The message that holds the column's last field, or nullptr when a
// message on the way is not set.
const google::protobuf::Message* Parent(const google::protobuf::Message& record,
                                        const Column& column);

}  // namespace orvex_meta

#endif  // ORVEX_META_FIELDS_H_
