// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Varints and field keys written by hand, from a field's descriptor, so
// that inputs built for any record type do not come from the encoder under
// test. Shared by the bad-input tests and the fuzz build's dictionaries.
#ifndef ORVEX_TESTS_COMMON_WIRE_KEYS_H_
#define ORVEX_TESTS_COMMON_WIRE_KEYS_H_

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>

namespace orvex_test {

inline std::string Varint(uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}

enum WireType : int {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5
};

// How the field is written when it is not packed.
inline WireType WireTypeOf(const google::protobuf::FieldDescriptor* f) {
  using google::protobuf::FieldDescriptor;
  switch (f->type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return kFixed64;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return kFixed32;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return kLengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return kStartGroup;
    default:
      return kVarint;
  }
}

inline std::string Key(int number, WireType wire_type) {
  return Varint(static_cast<uint64_t>(number) << 3 |
                static_cast<uint64_t>(wire_type));
}

}  // namespace orvex_test

#endif  // ORVEX_TESTS_COMMON_WIRE_KEYS_H_
