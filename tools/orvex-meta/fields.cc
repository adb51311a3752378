// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "fields.h"

#include <google/protobuf/util/field_mask_util.h>

#include <algorithm>

namespace orvex_meta {

namespace pb = google::protobuf;

namespace {

// Keeps empty parts, so "a,,b" gives "a", "" and "b", and an empty text gives one empty part;
// Parse relies on this to reject a stray comma. For the last part `end` is npos, and substr cuts
// the oversized count at the end of the text.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(by, begin);
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

// `path` and `types` are stacks shared by the whole recursion: each push here has its pop, so a
// caller finds them as it left them. `prefix` is empty or ends in '.'.
void Walk(const pb::Descriptor* type, const FieldSelection* selection,
          std::vector<const pb::FieldDescriptor*>* path,
          std::vector<const pb::Descriptor*>* types, std::string prefix,
          std::vector<Column>* out) {
  types->push_back(type);
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor* field = type->field(i);
    path->push_back(field);
    bool on_the_way = false;
    if (selection == nullptr || selection->Covers(*path, &on_the_way) ||
        on_the_way) {
      Column column{*path, prefix + field->name(), false};
      // `types` holds just the types from the root down to this one. That ends the recursion for a
      // type that contains itself, while two sibling fields of the same type are both opened.
      const bool opens =
          !field->is_repeated() &&
          field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE &&
          std::find(types->begin(), types->end(), field->message_type()) ==
              types->end();
      column.opened = opens;
      out->push_back(column);
      if (opens) {
        Walk(field->message_type(), selection, path, types, column.name + ".",
             out);
      }
    }
    path->pop_back();
  }
  types->pop_back();
}

}  // namespace

// The mask is rebuilt from nothing. On failure it keeps the paths accepted before the bad one, so
// the selection should not be used then.
bool FieldSelection::Parse(const pb::Descriptor* type, const std::string& list,
                           std::string* error) {
  mask_.Clear();
  for (const std::string& path : Split(list, ',')) {
    if (path.empty()) {
      *error = "--fields: an empty field name in '" + list + "'";
      return false;
    }
    const pb::Descriptor* in = type;
    std::string done;
    for (const std::string& name : Split(path, '.')) {
      // `in` is null once a field that is not a message has been passed, so any further name has
      // nothing to be looked up in.
      if (in == nullptr) {
        *error = "--fields: " + done + " is not a message, so '" + path +
                 "' names no field";
        return false;
      }
      const pb::FieldDescriptor* field = in->FindFieldByName(name);
      if (field == nullptr) {
        *error = "--fields: " + in->full_name() + " has no field '" + name +
                 "'" + (done.empty() ? "" : " (in '" + path + "')");
        return false;
      }
      done += (done.empty() ? "" : ".") + name;
      in = field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE
               ? field->message_type()
               : nullptr;
      // A repeated field may only be the last name: `done` is shorter than `path` as long as names
      // follow.
      if (field->is_repeated() && done != path) {
        *error = "--fields: '" + path + "' goes below the repeated field " +
                 done + ", which is selected whole or not at all";
        return false;
      }
    }
    mask_.add_paths(path);
  }
  return true;
}

// With "zoomRect.width" selected, "zoomRect" returns false with `on_the_way` set, and
// "zoomRect.width" returns true, as would anything below it. The check for '.' keeps a selected
// "zoom" from covering "zoomRect".
bool FieldSelection::Covers(const std::vector<const pb::FieldDescriptor*>& path,
                            bool* on_the_way) const {
  std::string name;
  for (const pb::FieldDescriptor* field : path) {
    name += (name.empty() ? "" : ".") + field->name();
  }
  *on_the_way = false;
  for (const std::string& selected : mask_.paths()) {
    if (name == selected || (name.size() > selected.size() &&
                             name.compare(0, selected.size(), selected) == 0 &&
                             name[selected.size()] == '.')) {
      return true;
    }
    if (selected.size() > name.size() &&
        selected.compare(0, name.size(), name) == 0 &&
        selected[name.size()] == '.') {
      *on_the_way = true;
    }
  }
  return false;
}

void FieldSelection::Trim(pb::Message* message) const {
  pb::util::FieldMaskUtil::TrimMessage(mask_, message);
  // The trim keeps unknown fields; a selection by name has none of them.
  message->DiscardUnknownFields();
}

std::vector<Column> Columns(const pb::Descriptor* type,
                            const FieldSelection* selection) {
  // Without this an empty selection would cover nothing and give no columns; it means all fields
  // instead.
  if (selection != nullptr && selection->empty()) selection = nullptr;
  std::vector<Column> columns;
  std::vector<const pb::FieldDescriptor*> path;
  std::vector<const pb::Descriptor*> types;
  Walk(type, selection, &path, &types, "", &columns);
  return columns;
}

// Stops short of the last field, whose own presence is left to the caller; for a path of one field
// the result is `record` itself. HasField has to come first, because GetMessage returns a default
// instance for an unset message.
const pb::Message* Parent(const pb::Message& record, const Column& column) {
  const pb::Message* message = &record;
  for (size_t i = 0; i + 1 < column.path.size(); ++i) {
    const pb::Reflection* reflection = message->GetReflection();
    if (!reflection->HasField(*message, column.path[i])) return nullptr;
    message = &reflection->GetMessage(*message, column.path[i]);
  }
  return message;
}

}  // namespace orvex_meta
