// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Helpers shared by the message tests: hex text for wire bytes, and messages
// made by full type name so that tables can list the three types as rows.
#ifndef ORVEX_TESTS_MESSAGES_WIRE_TESTING_H_
#define ORVEX_TESTS_MESSAGES_WIRE_TESTING_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace orvex_test {

// "0A 08 08 01" -> bytes. Spaces are for the reader only.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int pending = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int nibble = std::isdigit(static_cast<unsigned char>(c))
                     ? c - '0'
                     : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    if (pending < 0) {
      pending = nibble;
    } else {
      out.push_back(static_cast<char>(pending * 16 + nibble));
      pending = -1;
    }
  }
  EXPECT_LT(pending, 0) << "odd number of hex digits in '" << hex << "'";
  return out;
}

// Bytes -> "0A 08 08 01", the form the tables are written in.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
    out += buf;
  }
  return out;
}

// A fresh heap message of the generated type with this full name.
inline std::unique_ptr<google::protobuf::Message> NewMessage(
    const std::string& full_name) {
  const google::protobuf::Descriptor* d =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
          full_name);
  EXPECT_NE(d, nullptr) << full_name << " is not registered";
  if (d == nullptr) return nullptr;
  return std::unique_ptr<google::protobuf::Message>(
      google::protobuf::MessageFactory::generated_factory()
          ->GetPrototype(d)
          ->New());
}

// A message of the given type with the fields written in text form.
inline std::unique_ptr<google::protobuf::Message> FromText(
    const std::string& full_name, const std::string& text) {
  auto m = NewMessage(full_name);
  if (m != nullptr) {
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, m.get()))
        << "bad test data: '" << text << "' for " << full_name;
  }
  return m;
}

// gtest parameter names must be identifiers.
inline std::string Identifier(std::string_view sentence) {
  std::string out;
  bool upper = true;
  for (char c : sentence) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out.push_back(upper ? std::toupper(static_cast<unsigned char>(c)) : c);
      upper = false;
    } else {
      upper = true;
    }
  }
  return out;
}

}  // namespace orvex_test

#endif  // ORVEX_TESTS_MESSAGES_WIRE_TESTING_H_
