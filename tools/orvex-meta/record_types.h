// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The record types the tool converts, from the project's one list of them.
#ifndef ORVEX_META_RECORD_TYPES_H_
#define ORVEX_META_RECORD_TYPES_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <string>

namespace orvex_meta {

struct RecordType {
  const char* full_name;
  const char* schema;
  const char* alias;
  const google::protobuf::Message& (*prototype)();
};

// Every record type, in the list's order: for (const RecordType& type :
// RecordTypes()).
class RecordTypes {
 public:
  const RecordType* begin() const;
  const RecordType* end() const;
};

// By alias or full name; nullptr when there is none.
const RecordType* FindType(const std::string& name);

}  // namespace orvex_meta

#endif  // ORVEX_META_RECORD_TYPES_H_
