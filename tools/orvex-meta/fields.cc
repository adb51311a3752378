// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "fields.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "bounds.h"
#include "cli.h"

namespace orvex_meta {

namespace pb = google::protobuf;
using F = pb::FieldDescriptor;

namespace {

// Keeps empty parts: "a,,b" split by ',' gives "a", "" and "b", and an empty text gives one empty
// part, so the result has at least one element. Parse counts on this to notice an empty name in
// its list.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(by, begin);
    // Without a further separator `end` is npos, and substr cuts the oversized count down to the
    // rest of the text.
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

// Finds a field declared in the type itself, or null. Neither lookup returns extensions, so
// --fields cannot name one; it can only come along inside a message that is selected whole.
const F* FindField(const pb::Descriptor* type, const std::string& name,
                   FieldNames names) {
  if (names == FieldNames::kSchema) return type->FindFieldByName(name);
  for (int i = 0; i < type->field_count(); ++i) {
    if (type->field(i)->json_name() == name) return type->field(i);
  }
  return nullptr;
}

// The fields of a type and then, by number, the extensions its pool knows.
std::vector<const F*> FieldsOf(const pb::Descriptor* type) {
  std::vector<const F*> fields;
  fields.reserve(type->field_count());
  for (int i = 0; i < type->field_count(); ++i)
    fields.push_back(type->field(i));
  if (type->extension_range_count() > 0) {
    std::vector<const F*> extensions;
    type->file()->pool()->FindAllExtensions(type, &extensions);
    // FindAllExtensions gives no particular order, so sorting by number keeps the columns the same
    // from run to run.
    std::sort(extensions.begin(), extensions.end(),
              [](const F* a, const F* b) { return a->number() < b->number(); });
    fields.insert(fields.end(), extensions.begin(), extensions.end());
  }
  return fields;
}

// A depth-first walk with two stacks: `path_` holds the fields from the root to the current one,
// `types_` the messages being walked. A walk that returns false leaves both stacks filled, so an
// object serves for one walk.
class Layout {
 public:
  Layout(const FieldSelection* selection, FieldNames names,
         std::vector<Column>* out)
      : selection_(selection), names_(names), out_(out) {}

  // False once the layout has grown past the bound.
  bool Walk(const pb::Descriptor* type, const std::string& prefix) {
    // The type stays on the stack only while its fields are walked. Two sibling fields of one type
    // are therefore both opened, while a field that leads back to a type above it is not.
    types_.push_back(type);
    for (const F* field : FieldsOf(type)) {
      path_.push_back(field);
      bool on_the_way = false;
      // With "a.b" selected, "a" is on the way and gets a column, "a.b" is covered, and "a.c" is
      // neither, so nothing below it is walked.
      if (selection_ == nullptr || selection_->Covers(path_, &on_the_way) ||
          on_the_way) {
        // Checked before the push, so a layout of exactly kColumns entries still passes and the
        // next one fails.
        if (out_->size() == bounds::kColumns) return false;
        // A record cannot nest deeper than the parsers allow, so a message
        // at that depth is a cell of its own; this also keeps the paths,
        // which every column holds, short.
        const bool opens =
            !field->is_repeated() && field->cpp_type() == F::CPPTYPE_MESSAGE &&
            path_.size() < static_cast<size_t>(bounds::kRecordNesting) &&
            std::find(types_.begin(), types_.end(), field->message_type()) ==
                types_.end();
        out_->push_back({path_, prefix + NameOf(field, names_), opens});
        // The prefix is a new string, not a reference into the last column: the nested walk grows
        // the vector, which may move its elements.
        if (opens && !Walk(field->message_type(), out_->back().name + ".")) {
          return false;
        }
      }
      path_.pop_back();
    }
    types_.pop_back();
    return true;
  }

 private:
  // Null selects every field.
  const FieldSelection* selection_;
  FieldNames names_;
  std::vector<Column>* out_;
  std::vector<const F*> path_;
  std::vector<const pb::Descriptor*> types_;
};

// `seen` is shared by the whole search, which ends the recursion on types that contain themselves.
// Answering false for a type seen before loses nothing: had it been true, the search would have
// stopped there already.
bool CanHold(const pb::Descriptor* type,
             std::set<const pb::Descriptor*>* seen) {
  if (!seen->insert(type).second) return false;
  // A declared range is enough, whether or not the pool knows an extension for it.
  if (type->extension_range_count() > 0) return true;
  for (int i = 0; i < type->field_count(); ++i) {
    const F* field = type->field(i);
    if (field->type() == F::TYPE_GROUP) return true;
    if (field->cpp_type() == F::CPPTYPE_MESSAGE &&
        CanHold(field->message_type(), seen)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string NameOf(const F* field, FieldNames names) {
  if (field->is_extension()) return "[" + field->full_name() + "]";
  return names == FieldNames::kJson ? field->json_name() : field->name();
}

// Resolves each path name by name, starting from `type`. An empty list fails, as does a trailing
// comma, because Split yields an empty part for both. On failure the paths before the bad one stay
// in `paths_`, so the selection is usable only after a true result.
bool FieldSelection::Parse(const pb::Descriptor* type, const std::string& list,
                           FieldNames names, std::string* error) {
  paths_.clear();
  for (const std::string& path : Split(list, ',')) {
    if (path.empty()) {
      *error = "--fields: an empty field name in '" + list + "'";
      return false;
    }
    // The message in which the next name is looked up; null once a field that is not a message has
    // been passed.
    const pb::Descriptor* in = type;
    // `done` repeats the names as typed, for the error texts and the test for the last name;
    // `schema_path` is what gets stored.
    std::string done, schema_path;
    for (const std::string& name : Split(path, '.')) {
      if (in == nullptr) {
        *error = "--fields: " + done + " is not a message, so '" + path +
                 "' names no field";
        return false;
      }
      const F* field = FindField(in, name, names);
      if (field == nullptr) {
        *error = "--fields: " + in->full_name() + " has no field '" + name +
                 "'" + (done.empty() ? "" : " (in '" + path + "')");
        // Both hints look the name up in the other spelling, so that a mix-up of the two is
        // explained.
        if (names == FieldNames::kJson && in->FindFieldByName(name)) {
          *error += "; with --json-names, fields go by their JSON names";
        } else if (names == FieldNames::kSchema &&
                   FindField(in, name, FieldNames::kJson) != nullptr) {
          *error += "; that is a JSON name, which --json-names takes";
        }
        return false;
      }
      done += (done.empty() ? "" : ".") + name;
      schema_path += (schema_path.empty() ? "" : ".") + field->name();
      in = field->cpp_type() == F::CPPTYPE_MESSAGE ? field->message_type()
                                                   : nullptr;
      // `done` equals `path` only after the last name. For a repeated field "r", the path "r"
      // passes and "r.x" stops here.
      if (field->is_repeated() && done != path) {
        *error = "--fields: '" + path + "' goes below the repeated field " +
                 done + ", which is selected whole or not at all";
        return false;
      }
    }
    paths_.push_back(schema_path);
  }
  return true;
}

bool FieldSelection::Covers(const std::vector<const F*>& path,
                            bool* on_the_way) const {
  std::string name;
  for (const F* field : path) {
    name += (name.empty() ? "" : ".") + NameOf(field, FieldNames::kSchema);
  }
  return Covers(name, on_the_way);
}

// Compares whole names, since a longer path must go on with a '.': "a.b" covers "a.b.c" but not
// "a.bc". `on_the_way` may also be set when the result is true, by an earlier path, so callers
// look at the result first.
bool FieldSelection::Covers(const std::string& name, bool* on_the_way) const {
  *on_the_way = false;
  for (const std::string& selected : paths_) {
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

// With no paths nothing is covered and every field is cleared, whereas Columns takes an empty
// selection for none at all.
void FieldSelection::Trim(pb::Message* message) const {
  Trim(message, "");
  // A selection by name holds no unknown fields.
  message->DiscardUnknownFields();
}

// The runtime's FieldMaskUtil::TrimMessage keeps every extension of a
// message on the way to a selected field; this walk clears them too.
void FieldSelection::Trim(pb::Message* message,
                          const std::string& prefix) const {
  const pb::Reflection* reflection = message->GetReflection();
  std::vector<const F*> set;
  // Lists only the fields that are set, so MutableMessage below creates no message that was
  // absent, and the list is a copy that clearing does not disturb.
  reflection->ListFields(*message, &set);
  for (const F* field : set) {
    const std::string name = prefix + NameOf(field, FieldNames::kSchema);
    bool on_the_way = false;
    if (Covers(name, &on_the_way)) continue;
    // The message itself stays present even if all its fields are cleared. Parse accepts no path
    // below a repeated field, so none is entered here.
    if (on_the_way && !field->is_repeated() &&
        field->cpp_type() == F::CPPTYPE_MESSAGE) {
      Trim(reflection->MutableMessage(message, field), name + ".");
    } else {
      reflection->ClearField(message, field);
    }
  }
}

bool Columns(const pb::Descriptor* type, const FieldSelection* selection,
             FieldNames names, std::vector<Column>* columns) {
  // An empty selection would cover nothing and give no columns.
  if (selection != nullptr && selection->empty()) selection = nullptr;
  columns->clear();
  // After false, `columns` holds only the part laid out before the bound.
  return Layout(selection, names, columns).Walk(type, "");
}

std::string TooManyColumns(const std::string& what) {
  return "more than " + std::to_string(bounds::kColumns) +
         " fields by path (nested messages opened up), too many for " + what +
         "; choose the fields with --fields";
}

// ---------------------------------------------------------------------------
// What JSON and CSV leave out

unsigned LeftOutOfJson(const pb::Message& message) {
  // Goes into extensions and groups as well, so unknown fields inside them are counted. A record
  // with an unknown field and a group gives 1 | 4 = 5.
  const pb::Reflection* reflection = message.GetReflection();
  unsigned kinds = 0;
  if (!reflection->GetUnknownFields(message).empty()) kinds |= kUnknownFields;
  std::vector<const F*> fields;
  reflection->ListFields(message, &fields);
  for (const F* field : fields) {
    if (field->is_extension()) kinds |= kExtensions;
    if (field->cpp_type() != F::CPPTYPE_MESSAGE) continue;
    if (field->type() == F::TYPE_GROUP) kinds |= kGroups;
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        kinds |=
            LeftOutOfJson(reflection->GetRepeatedMessage(message, field, i));
      }
    } else {
      kinds |= LeftOutOfJson(reflection->GetMessage(message, field));
    }
  }
  return kinds;
}

// Changes the message in place and leaves its unknown fields alone. Extensions and groups are
// cleared whole, without a look inside.
void ClearExtensionsAndGroups(pb::Message* message) {
  const pb::Reflection* reflection = message->GetReflection();
  std::vector<const F*> fields;
  reflection->ListFields(*message, &fields);
  for (const F* field : fields) {
    if (field->is_extension() || field->type() == F::TYPE_GROUP) {
      reflection->ClearField(message, field);
    } else if (field->cpp_type() != F::CPPTYPE_MESSAGE) {
      continue;
    } else if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
        ClearExtensionsAndGroups(
            reflection->MutableRepeatedMessage(message, field, i));
      }
    } else {
      ClearExtensionsAndGroups(reflection->MutableMessage(message, field));
    }
  }
}

bool CanHoldExtensionsOrGroups(const pb::Descriptor* type) {
  std::set<const pb::Descriptor*> seen;
  return CanHold(type, &seen);
}

void LeftOutWarnings::Count(uint64_t index, unsigned left_out) {
  for (int kind = 0; kind < 3; ++kind) {
    // The bit's position is the index into `seen_`: for 5, kinds 0 and 2 are counted.
    if ((left_out >> kind & 1u) == 0) continue;
    // Only the first record of a kind finds the count at zero and stores its index.
    if (seen_[kind].records++ == 0) seen_[kind].first = index;
  }
}

void LeftOutWarnings::Warn(const std::string& label, const char* form,
                           bool stream) const {
  // In the order of the LeftOut bits, as Count fills `seen_`.
  static const char* const kWhat[] = {"fields that the type does not have",
                                      "extensions", "groups"};
  for (int kind = 0; kind < 3; ++kind) {
    const Seen& seen = seen_[kind];
    if (seen.records == 0) continue;
    // For a stream with extensions in records 3 and 8, the line names record 3 and adds "2 records
    // hold such fields".
    const std::string which = stream ? "record " + std::to_string(seen.first)
                                     : std::string("the record");
    std::string counted;
    if (stream) {
      counted = std::to_string(seen.records) +
                (seen.records == 1 ? " record holds" : " records hold") +
                " such fields; ";
    }
    // Kind 0, the unknown fields, is referred to the raw command, the other two to the text form.
    const std::string shows = kind == 0 ? std::string("'") + kProgram + " raw'"
                                        : std::string("the text form");
    std::fprintf(stderr,
                 "%s: warning: %s%s holds %s, which %s cannot show, so they "
                 "are left out (%s%s shows them; --ignore-unknown drops them "
                 "without this warning)\n",
                 kProgram, label.c_str(), which.c_str(), kWhat[kind], form,
                 counted.c_str(), shows.c_str());
  }
}

}  // namespace orvex_meta
