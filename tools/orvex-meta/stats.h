// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// stats: a summary of a stream in one pass. Per field of the flattened
// layout (see Columns) it keeps a few numbers and at most kDistinctCap
// distinct values, so memory stays bounded by the cap times the fields,
// not by the stream.
#ifndef ORVEX_META_STATS_H_
#define ORVEX_META_STATS_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "fields.h"

namespace orvex_meta {

class StreamStats {
 public:
  // Distinct values are counted exactly up to this many, per field.
  static constexpr size_t kDistinctCap = 1000;

  // Lays out the fields of `type`, or the selected ones, with their paths
  // in `names`. False when the layout is past the bound (see Columns).
  bool Open(const google::protobuf::Descriptor* type,
            const FieldSelection* selection, FieldNames names);

  void Add(const google::protobuf::Message& record);

  // One line per field: `PATH: set N, min A, max B, mean M, distinct D`.
  void PrintText(std::string* out) const;
  // The same as one JSON object, for scripts.
  void PrintJson(std::string* out) const;

 private:
  enum class Kind { kSigned, kUnsigned, kReal, kLength, kNone };

  struct Field {
    Column column;
    Kind kind = Kind::kNone;
    // Of the column's last field, looked up once.
    const google::protobuf::FieldDescriptor* field = nullptr;
    google::protobuf::FieldDescriptor::CppType cpp_type;
    bool repeated = false;
    bool presence = false;
    int node = -1;        // an opened message: the node of its fields
    uint64_t set = 0;     // records that set the field
    uint64_t values = 0;  // values behind min, max and mean
    int64_t signed_min = 0, signed_max = 0;
    uint64_t unsigned_min = 0, unsigned_max = 0;
    double real_min = 0, real_max = 0;
    long double sum = 0;
    // Repeated fields: the fewest and most elements a record had.
    uint64_t records_seen = 0;
    uint64_t elements_min = 0, elements_max = 0;
    // Distinct values: numbers by their bits, strings and bytes whole.
    std::unordered_set<uint64_t> numbers;
    std::unordered_set<std::string> strings;
    bool more_than_cap = false;
  };

  // The fields of one message type: the record's or an opened message's.
  // Walking them as a tree reads each message once per record, and the
  // type's reflection is taken once per run (asking a message for it
  // costs a lock-free once-check and a thread-local lookup every time).
  struct Node {
    std::vector<size_t> fields;  // in fields_
    const google::protobuf::Reflection* reflection = nullptr;
  };

  void Visit(int node, const google::protobuf::Message& message);
  // Adds one value; true when it is not the type's zero (for "set" of a
  // field without presence, as HasField has it).
  bool AddValue(const google::protobuf::Message& parent,
                const google::protobuf::Reflection* r, Field* field, int index);
  void Distinct(Field* field, uint64_t bits);
  void Distinct(Field* field, const std::string& value);

  uint64_t records_ = 0;
  std::vector<Field> fields_;
  std::vector<Node> nodes_;
  std::string scratch_;
};

}  // namespace orvex_meta

#endif  // ORVEX_META_STATS_H_
