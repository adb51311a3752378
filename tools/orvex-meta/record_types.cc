// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "record_types.h"

#include <iterator>

#include "orvex_records.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;

// Each list entry becomes one initializer in RecordType's field order. The lambda captures
// nothing, so it converts to the plain function pointer, and default_instance() runs only when
// prototype is called.
#define ORVEX_META_RECORD_TYPE(Class, full_name, schema, alias) \
  {full_name, schema, alias,                                    \
   []() -> const pb::Message& { return Class::default_instance(); }},
const RecordType kTypes[] = {ORVEX_FOR_EACH_RECORD(ORVEX_META_RECORD_TYPE)};
#undef ORVEX_META_RECORD_TYPE

}  // namespace

const RecordType* RecordTypes::begin() const { return std::begin(kTypes); }
const RecordType* RecordTypes::end() const { return std::end(kTypes); }

// The match is exact and case-sensitive; the result points into the static table.
const RecordType* FindType(const std::string& name) {
  for (const RecordType& type : kTypes) {
    if (name == type.alias || name == type.full_name) return &type;
  }
  return nullptr;
}

}  // namespace orvex_meta
