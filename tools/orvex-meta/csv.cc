// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "csv.h"

#include <google/protobuf/stubs/strutil.h>
#include <google/protobuf/util/json_util.h>

#include <cmath>
#include <memory>

namespace orvex_meta {

namespace pb = google::protobuf;

namespace {

// What the JSON mapping writes for a float or double.
std::string Number(double value, bool is_float) {
  // The non-finite values are spelled out first because SimpleFtoa and SimpleDtoa would give "nan"
  // and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The cast undoes the widening at the call: 0.1f then prints as 0.1, not with the extra digits
  // of its double value.
  return is_float ? pb::SimpleFtoa(static_cast<float>(value))
                  : pb::SimpleDtoa(value);
}

// A cell of JSON holds extensions or groups only through a field of its
// own that is one, or through a message type that can hold them.
bool CellCanHoldExtensionsOrGroups(const pb::FieldDescriptor* field) {
  return field->is_extension() ||
         field->type() == pb::FieldDescriptor::TYPE_GROUP ||
         (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE &&
          CanHoldExtensionsOrGroups(field->message_type()));
}

// The well-known types with a repeated field whose JSON is not an object of
// their fields: `{"k":1}` for a Struct, `[1,"a"]` for a ListValue, "a,b.c"
// for a FieldMask. The runtime's printer, too, knows them by full name.
bool HasJsonOfItsOwn(const pb::Descriptor* type) {
  const std::string& name = type->full_name();
  return name == "google.protobuf.Struct" ||
         name == "google.protobuf.ListValue" ||
         name == "google.protobuf.FieldMask";
}

// The value of the compact JSON object `{"key":value}`, false for `{}`. The
// key is skipped as the JSON string it is, so that a json_name the printer
// escapes still finds its value.
bool OnlyValue(const std::string& json, std::string* value) {
  if (json.size() < 2 || json[0] != '{' || json[1] != '"') return false;
  size_t at = 2;
  while (at < json.size() && json[at] != '"') at += json[at] == '\\' ? 2 : 1;
  if (at + 2 >= json.size() || json[at + 1] != ':' || json.back() != '}') {
    return false;
  }
  value->assign(json, at + 2, json.size() - at - 3);
  return true;
}

}  // namespace

void AppendCsvCell(const std::string& cell, std::string* out) {
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    *out += cell;
    return;
  }
  *out += '"';
  // A quote inside the cell is doubled, so a"b becomes "a""b".
  for (char c : cell) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

bool CsvWriter::Open(const pb::Descriptor* type,
                     const FieldSelection* selection, FieldNames names,
                     std::string* error) {
  names_ = names;
  std::vector<Column> columns;
  if (!Columns(type, selection, names, &columns)) {
    *error = TooManyColumns("a CSV header");
    return false;
  }
  for (Column& column : columns) {
    if (column.opened) continue;
    reflections_.emplace_back(column.path.size(), nullptr);
    scan_.push_back(CellCanHoldExtensionsOrGroups(column.path.back()));
    columns_.push_back(std::move(column));
  }
  return true;
}

bool CsvWriter::Json(const pb::Message& message, bool scan, std::string* cell,
                     std::string* error) {
  pb::util::JsonPrintOptions options;
  options.preserve_proto_field_names = names_ == FieldNames::kSchema;
  const pb::Message* printed = &message;
  std::unique_ptr<pb::Message> cleared;
  const unsigned kinds = scan ? LeftOutOfJson(message) & ~kUnknownFields : 0;
  if (kinds != 0) {
    left_out_ |= kinds;
    cleared.reset(message.New());
    cleared->CopyFrom(message);
    ClearExtensionsAndGroups(cleared.get());
    printed = cleared.get();
  }
  const auto status = pb::util::MessageToJsonString(*printed, cell, options);
  if (!status.ok()) {
    *error =
        "cannot write a CSV cell as JSON: " + std::string(status.message());
    return false;
  }
  return true;
}

void CsvWriter::Header(std::string* out) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) *out += ',';
    AppendCsvCell(columns_[i].name, out);
  }
  *out += "\r\n";
}

bool CsvWriter::Row(const pb::Message& record, std::string* out,
                    std::string* error) {
  left_out_ = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) *out += ',';
    cell_.clear();
    if (!Cell(record, i, &cell_, error)) return false;
    AppendCsvCell(cell_, out);
  }
  *out += "\r\n";
  return true;
}

bool CsvWriter::Cell(const pb::Message& record, size_t index, std::string* cell,
                     std::string* error) {
  const Column& column = columns_[index];
  std::vector<const pb::Reflection*>& reflections = reflections_[index];
  const pb::Message* parent = &record;
  for (size_t k = 0; k < column.path.size(); ++k) {
    if (reflections[k] == nullptr) reflections[k] = parent->GetReflection();
    if (k + 1 == column.path.size()) break;
    if (!reflections[k]->HasField(*parent, column.path[k])) {
      return true;  // a message on the way is not set: an empty cell
    }
    parent = &reflections[k]->GetMessage(*parent, column.path[k]);
  }
  const pb::FieldDescriptor* field = column.path.back();
  const pb::Reflection* reflection = reflections.back();
  using F = pb::FieldDescriptor;

  if (field->is_repeated()) {
    return RepeatedCell(*parent, reflection, index, cell, error);
  }
  // A field with presence that is not set is an empty cell; a proto3
  // scalar without presence holds its value, 0 included.
  if (field->has_presence() && !reflection->HasField(*parent, field)) {
    return true;
  }
  switch (field->cpp_type()) {
    case F::CPPTYPE_INT32:
      *cell = std::to_string(reflection->GetInt32(*parent, field));
      break;
    case F::CPPTYPE_INT64:
      *cell = std::to_string(reflection->GetInt64(*parent, field));
      break;
    case F::CPPTYPE_UINT32:
      *cell = std::to_string(reflection->GetUInt32(*parent, field));
      break;
    case F::CPPTYPE_UINT64:
      *cell = std::to_string(reflection->GetUInt64(*parent, field));
      break;
    case F::CPPTYPE_FLOAT:
      *cell = Number(reflection->GetFloat(*parent, field), true);
      break;
    case F::CPPTYPE_DOUBLE:
      *cell = Number(reflection->GetDouble(*parent, field), false);
      break;
    case F::CPPTYPE_BOOL:
      *cell = reflection->GetBool(*parent, field) ? "true" : "false";
      break;
    case F::CPPTYPE_ENUM: {
      const int number = reflection->GetEnumValue(*parent, field);
      const pb::EnumValueDescriptor* value =
          field->enum_type()->FindValueByNumber(number);
      *cell = value != nullptr ? value->name() : std::to_string(number);
      break;
    }
    case F::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& value =
          reflection->GetStringReference(*parent, field, &scratch);
      if (field->type() == F::TYPE_BYTES) {
        pb::Base64Escape(value, cell);
      } else {
        *cell = value;
      }
      break;
    }
    case F::CPPTYPE_MESSAGE:
      // Only a message of a type already on its path, or one as deep as a
      // record can nest, is a cell of its own.
      return Json(reflection->GetMessage(*parent, field), scan_[index], cell,
                  error);
  }
  return true;
}

// The field's own JSON, out of the way of the scalar cells.
bool CsvWriter::RepeatedCell(const pb::Message& parent,
                             const pb::Reflection* reflection, size_t index,
                             std::string* cell, std::string* error) {
  using F = pb::FieldDescriptor;
  const F* field = columns_[index].path.back();
  // JSON has no form for the elements of an extension or a group.
  if (field->is_extension() || field->type() == F::TYPE_GROUP) {
    if (reflection->FieldSize(parent, field) > 0) {
      left_out_ |= field->is_extension() ? kExtensions : kGroups;
    }
    return true;
  }
  // The field's own JSON: a record that holds nothing else.
  std::unique_ptr<pb::Message> only(parent.New());
  only->CopyFrom(parent);
  std::vector<const F*> set;
  only->GetReflection()->ListFields(*only, &set);
  for (const F* other : set) {
    if (other != field) only->GetReflection()->ClearField(only.get(), other);
  }
  only->DiscardUnknownFields();
  std::string json;
  if (!Json(*only, scan_[index], &json, error)) return false;
  if (HasJsonOfItsOwn(parent.GetDescriptor())) {
    // Such a type holds just this field, so its JSON is the field's.
    *cell = json;
  } else if (!OnlyValue(json, cell)) {
    *cell = field->is_map() ? "{}" : "[]";
  }
  return true;
}

}  // namespace orvex_meta
