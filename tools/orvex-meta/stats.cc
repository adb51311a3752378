// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "stats.h"

#include <google/protobuf/stubs/strutil.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli.h"
#include "output_target.h"
#include "record_input.h"

namespace orvex_meta {

namespace pb = google::protobuf;
using F = pb::FieldDescriptor;

namespace {

// NaN and the infinities come out as the words of the JSON mapping, all ending in a letter, while
// SimpleDtoa ends a finite value in a digit. JsonNumber relies on that difference.
std::string Real(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return pb::SimpleDtoa(value);
}

// The division is done in long double and narrowed afterwards. Both printers call this only when
// the field has values, so count is not 0 here. Fifteen significant digits keep rounding noise out
// of the text: 1, 2 and 2 give 5 / 3, printed as 1.66666666666667.
std::string Mean(long double sum, uint64_t count) {
  const double mean = static_cast<double>(sum / count);
  if (!std::isfinite(mean)) return Real(mean);
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", mean);
  return text;
}

// JSON has no NaN or infinities: those are strings, as the JSON mapping
// writes them.
std::string JsonNumber(const std::string& number) {
  // The last character decides: "1e+20" ends in a digit and stays bare, "NaN" and "-Infinity" end
  // in letters and get quotes. Empty text counts as a digit, so back() is not called on it.
  const char c = number.empty() ? '0' : number.back();
  return (c >= '0' && c <= '9') ? number : "\"" + number + "\"";
}

// Gives back the values and their buckets once a field is past the cap.
// Swapping with an empty temporary set does the same, but libc++'s swap
// stores the temporary's own list head into the bucket array it then owns
// and frees, which gcc 12 takes for a dangling pointer.
template <typename Set>
void Release(Set* set) {
  // The order matters: clear() may keep the bucket array, and rehash(0) can shrink it only once no
  // elements need it.
  set->clear();
  set->rehash(0);
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace

// Turns the flat column list into the tree that Visit walks, so it has to succeed before the first
// Add. fields_ keeps the column order, which is also the order of printing; nodes_ holds indexes
// into it, with node 0 for the record itself. When Columns refuses the layout, both are left as
// they were.
bool StreamStats::Open(const pb::Descriptor* type,
                       const FieldSelection* selection, FieldNames names) {
  std::vector<Column> columns;
  if (!Columns(type, selection, names, &columns)) return false;
  nodes_.assign(1, Node());
  fields_.clear();
  // Entry d - 1 is the node that takes fields whose path has d parts. This needs an opened message
  // to come before its own fields. For a (opened), a.b, c: a goes to node 0 and adds node 1, a.b
  // goes to node 1, and c cuts the list back to one entry and goes to node 0 again.
  std::vector<int> node_at_depth = {0};
  for (Column& column : columns) {
    Field field;
    field.field = column.path.back();
    field.cpp_type = field.field->cpp_type();
    field.repeated = field.field->is_repeated();
    field.presence = field.field->has_presence();
    switch (field.cpp_type) {
      case F::CPPTYPE_INT32:
      case F::CPPTYPE_INT64:
      // Enum numbers can be negative, so they are kept as signed values.
      case F::CPPTYPE_ENUM:
        field.kind = Kind::kSigned;
        break;
      case F::CPPTYPE_UINT32:
      case F::CPPTYPE_UINT64:
      case F::CPPTYPE_BOOL:
        field.kind = Kind::kUnsigned;
        break;
      case F::CPPTYPE_FLOAT:
      case F::CPPTYPE_DOUBLE:
        field.kind = Kind::kReal;
        break;
      // Bytes fields have this C++ type too. Their length, like that of strings, is counted in
      // bytes and kept in unsigned_min and unsigned_max.
      case F::CPPTYPE_STRING:
        field.kind = Kind::kLength;
        break;
      case F::CPPTYPE_MESSAGE:
        field.kind = Kind::kNone;
        break;
    }
    const size_t depth = column.path.size();
    node_at_depth.resize(depth);
    // The index is taken before the push_back below, so it is the one this field will get. Indexes
    // also survive the reallocation of either vector, which pointers would not.
    nodes_[node_at_depth[depth - 1]].fields.push_back(fields_.size());
    if (column.opened) {
      field.node = static_cast<int>(nodes_.size());
      nodes_.emplace_back();
      node_at_depth.push_back(field.node);
    }
    // The column is moved only here, after its path and opened flag have been read.
    field.column = std::move(column);
    fields_.push_back(std::move(field));
  }
  return true;
}

// The value goes in first and the size is tested after it, so 1000 distinct values are still
// counted exactly and the 1001st sets the flag. A duplicate does not grow the set. Once the flag
// is set the set stays empty, so the printers must look at the flag before the size.
void StreamStats::Distinct(Field* field, uint64_t bits) {
  if (field->more_than_cap) return;
  field->numbers.insert(bits);
  if (field->numbers.size() > kDistinctCap) {
    field->more_than_cap = true;
    Release(&field->numbers);
  }
}

void StreamStats::Distinct(Field* field, const std::string& value) {
  if (field->more_than_cap) return;
  field->strings.insert(value);
  if (field->strings.size() > kDistinctCap) {
    field->more_than_cap = true;
    Release(&field->strings);
  }
}

// Reads one value and folds it into the field's totals. An index of 0 or more picks an element of
// a repeated field; -1 reads a singular one.
bool StreamStats::AddValue(const pb::Message& parent, const pb::Reflection* r,
                           Field* field, int index) {
  const F* fd = field->field;
  const bool repeated = index >= 0;
  // The minimum and maximum start at 0, so the first value has to replace them whatever it is;
  // otherwise 5 and 7 would give a minimum of 0.
  const bool first = field->values++ == 0;
  bool nonzero = false;
  switch (field->kind) {
    case Kind::kSigned: {
      int64_t v;
      switch (field->cpp_type) {
        case F::CPPTYPE_INT32:
          v = repeated ? r->GetRepeatedInt32(parent, fd, index)
                       : r->GetInt32(parent, fd);
          break;
        case F::CPPTYPE_INT64:
          v = repeated ? r->GetRepeatedInt64(parent, fd, index)
                       : r->GetInt64(parent, fd);
          break;
        default:
          v = repeated ? r->GetRepeatedEnumValue(parent, fd, index)
                       : r->GetEnumValue(parent, fd);
          break;
      }
      if (first || v < field->signed_min) field->signed_min = v;
      if (first || v > field->signed_max) field->signed_max = v;
      field->sum += v;
      // The conversion maps each signed value to its own unsigned one, so -1 and 1 stay distinct.
      Distinct(field, static_cast<uint64_t>(v));
      nonzero = v != 0;
      break;
    }
    case Kind::kUnsigned: {
      uint64_t v;
      switch (field->cpp_type) {
        case F::CPPTYPE_UINT32:
          v = repeated ? r->GetRepeatedUInt32(parent, fd, index)
                       : r->GetUInt32(parent, fd);
          break;
        case F::CPPTYPE_UINT64:
          v = repeated ? r->GetRepeatedUInt64(parent, fd, index)
                       : r->GetUInt64(parent, fd);
          break;
        // A bool counts as 0 or 1, so its mean is the share of true values: three true out of four
        // give 0.75.
        default:
          v = repeated ? r->GetRepeatedBool(parent, fd, index)
                       : r->GetBool(parent, fd);
          break;
      }
      if (first || v < field->unsigned_min) field->unsigned_min = v;
      if (first || v > field->unsigned_max) field->unsigned_max = v;
      field->sum += v;
      Distinct(field, v);
      nonzero = v != 0;
      break;
    }
    case Kind::kReal: {
      double v;
      if (field->cpp_type == F::CPPTYPE_FLOAT) {
        v = repeated ? r->GetRepeatedFloat(parent, fd, index)
                     : r->GetFloat(parent, fd);
      } else {
        v = repeated ? r->GetRepeatedDouble(parent, fd, index)
                     : r->GetDouble(parent, fd);
      }
      // A NaN has no place in an order; it still counts in the mean.
      if (!std::isnan(v)) {
        // The minimum is NaN only while nothing but NaN has been seen. Comparisons with NaN are
        // false, so without this test no number could replace it: NaN, 3, 1 gives NaN, then 3,
        // then 1.
        if (std::isnan(field->real_min) || first || v < field->real_min) {
          field->real_min = v;
        }
        if (std::isnan(field->real_max) || first || v > field->real_max) {
          field->real_max = v;
        }
      } else if (first) {
        // Keeps a field that holds nothing but NaN from showing the initial 0 as its minimum and
        // maximum.
        field->real_min = field->real_max = v;
      }
      field->sum += v;
      uint64_t bits;
      // Comparing bits lets equal NaNs count as one value, which == would not, and keeps 0.0 and
      // -0.0 apart.
      std::memcpy(&bits, &v, sizeof bits);
      Distinct(field, bits);
      if (field->cpp_type == F::CPPTYPE_FLOAT) {
        const float narrow = static_cast<float>(v);
        uint32_t narrow_bits;
        std::memcpy(&narrow_bits, &narrow, sizeof narrow_bits);
        // Testing the bits makes -0.0 count as set, where v != 0 would take it for zero.
        nonzero = narrow_bits != 0;
      } else {
        nonzero = bits != 0;
      }
      break;
    }
    case Kind::kLength: {
      // Reflection returns either the stored string or scratch_ after filling it, so v holds only
      // until the next string is read.
      const std::string& v =
          repeated ? r->GetRepeatedStringReference(parent, fd, index, &scratch_)
                   : r->GetStringReference(parent, fd, &scratch_);
      const uint64_t length = v.size();
      if (first || length < field->unsigned_min) field->unsigned_min = length;
      if (first || length > field->unsigned_max) field->unsigned_max = length;
      // Picks the string overload: "ab" and "cd" share a length but are two distinct values.
      Distinct(field, v);
      nonzero = length != 0;
      break;
    }
    case Kind::kNone:
      break;
  }
  return nonzero;
}

void StreamStats::Add(const pb::Message& record) {
  ++records_;
  Visit(0, record);
}

// Recurses along the opened messages only. The references into nodes_ and fields_ hold across the
// recursion because neither vector grows after Open.
void StreamStats::Visit(int index, const pb::Message& message) {
  Node& node = nodes_[index];
  // The cached reflection serves later records too, so a node must be given messages of the same
  // class throughout a run.
  if (node.reflection == nullptr) node.reflection = message.GetReflection();
  const pb::Reflection* r = node.reflection;
  for (const size_t i : node.fields) {
    Field& field = fields_[i];
    const F* fd = field.field;
    if (field.repeated) {
      const uint64_t size = r->FieldSize(message, fd);
      if (size > 0) ++field.set;
      // An empty list counts towards the minimum but not towards set: sizes 3, 0 and 5 give set 2,
      // elements 0 to 5. The maximum needs no first-time test, as sizes are not below its initial
      // 0.
      if (field.records_seen++ == 0 || size < field.elements_min) {
        field.elements_min = size;
      }
      if (size > field.elements_max) field.elements_max = size;
      // Repeated messages have only their elements counted; their fields are not entered.
      if (field.kind == Kind::kNone) continue;
      for (uint64_t k = 0; k < size; ++k) {
        AddValue(message, r, &field, static_cast<int>(k));
      }
    } else if (field.kind == Kind::kNone) {
      // The fields of a message that is not set are not counted at all.
      if (!r->HasField(message, fd)) continue;
      ++field.set;
      if (field.node >= 0) Visit(field.node, r->GetMessage(message, fd));
    } else if (field.presence) {
      if (!r->HasField(message, fd)) continue;
      ++field.set;
      AddValue(message, r, &field, -1);
    } else if (AddValue(message, r, &field, -1)) {
      // A proto3 scalar without presence has its value, 0 included, in
      // every record whose messages on the way are set; it is "set" when
      // it is not 0.
      ++field.set;
    }
  }
}

void StreamStats::PrintText(std::string* out) const {
  *out += "records: " + std::to_string(records_) + "\n";
  for (const Field& field : fields_) {
    std::string line = field.column.name + ": set " + std::to_string(field.set);
    if (field.column.path.back()->is_repeated()) {
      line += ", elements " + std::to_string(field.elements_min) + " to " +
              std::to_string(field.elements_max);
    }
    // Without values the minimum and maximum are just their initial zeros and the mean would
    // divide by 0, so all of them are left out.
    if (field.kind != Kind::kNone && field.values > 0) {
      switch (field.kind) {
        case Kind::kSigned:
          line += ", min " + std::to_string(field.signed_min) + ", max " +
                  std::to_string(field.signed_max);
          break;
        case Kind::kUnsigned:
          line += ", min " + std::to_string(field.unsigned_min) + ", max " +
                  std::to_string(field.unsigned_max);
          break;
        case Kind::kReal:
          line +=
              ", min " + Real(field.real_min) + ", max " + Real(field.real_max);
          break;
        default:
          break;
      }
      if (field.kind == Kind::kLength) {
        line += ", length " + std::to_string(field.unsigned_min) + " to " +
                std::to_string(field.unsigned_max);
      } else {
        line += ", mean " + Mean(field.sum, field.values);
      }
      // A field fills only one of the two sets, so the sum of the sizes is its distinct count.
      line += field.more_than_cap
                  ? ", distinct more than " + std::to_string(kDistinctCap)
                  : ", distinct " + std::to_string(field.numbers.size() +
                                                   field.strings.size());
    }
    *out += line + "\n";
  }
}

// Follows the same conditions as PrintText, so a field without values has no min, max, mean or
// distinct key. Only reals and means pass through JsonNumber, since integers are never NaN or
// infinite.
void StreamStats::PrintJson(std::string* out) const {
  *out += "{\"records\":" + std::to_string(records_) + ",\"fields\":[";
  bool comma = false;
  for (const Field& field : fields_) {
    *out += comma ? ",{" : "{";
    comma = true;
    *out += "\"field\":" + JsonString(field.column.name) +
            ",\"set\":" + std::to_string(field.set);
    if (field.column.path.back()->is_repeated()) {
      *out += ",\"minElements\":" + std::to_string(field.elements_min) +
              ",\"maxElements\":" + std::to_string(field.elements_max);
    }
    if (field.kind != Kind::kNone && field.values > 0) {
      switch (field.kind) {
        case Kind::kSigned:
          *out += ",\"min\":" + std::to_string(field.signed_min) +
                  ",\"max\":" + std::to_string(field.signed_max);
          break;
        case Kind::kUnsigned:
          *out += ",\"min\":" + std::to_string(field.unsigned_min) +
                  ",\"max\":" + std::to_string(field.unsigned_max);
          break;
        case Kind::kReal:
          *out += ",\"min\":" + JsonNumber(Real(field.real_min)) +
                  ",\"max\":" + JsonNumber(Real(field.real_max));
          break;
        default:
          break;
      }
      if (field.kind == Kind::kLength) {
        *out += ",\"minLength\":" + std::to_string(field.unsigned_min) +
                ",\"maxLength\":" + std::to_string(field.unsigned_max);
      } else {
        *out += ",\"mean\":" + JsonNumber(Mean(field.sum, field.values));
      }
      *out += field.more_than_cap
                  ? ",\"distinctMoreThan\":" + std::to_string(kDistinctCap)
                  : ",\"distinct\":" + std::to_string(field.numbers.size() +
                                                      field.strings.size());
    }
    *out += "}";
  }
  *out += "]}\n";
}

// The command: one pass over the input, the summary at the end.
int Stats(const Invocation& invocation) {
  const int failure = invocation.exit().failure;
  const std::string label = invocation.type_name + ": ";
  // One message object is reused for every record, which also suits the reflection cached in the
  // nodes.
  std::unique_ptr<pb::Message> message(invocation.prototype->New());
  StreamStats stats;
  // The layout is checked before the input and output are opened, so too many columns end the
  // command early.
  if (!stats.Open(message->GetDescriptor(), &invocation.fields,
                  invocation.has(Opt::kJsonNames) ? FieldNames::kJson
                                                  : FieldNames::kSchema)) {
    return Fail(label + TooManyColumns("a stats table"), failure);
  }
  RecordSource source;
  OutputTarget output;
  if (const int failed =
          OpenRecordsAndOutput(invocation, nullptr, &source, &output)) {
    return failed;
  }
  for (;;) {
    const RecordSource::Status status = source.Next(message.get());
    if (status == RecordSource::Status::kEnd) break;
    if (status == RecordSource::Status::kError) {
      // A read error returns before anything is printed, so no summary of a partial stream is
      // written.
      return Fail(source.Line(label), failure);
    }
    stats.Add(*message);
  }
  RecordWriter writer(&output);
  if (invocation.has(Opt::kJson)) {
    stats.PrintJson(writer.buffer());
  } else {
    stats.PrintText(writer.buffer());
  }
  return FinishOutput(&writer, failure);
}

}  // namespace orvex_meta
