// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Regression tests for the undefined behaviour that patches/protobuf fixes in
// the runtime. Each input below once stopped the asan build with a UBSan
// report; in every build the parse must give the same result as before the
// fix, which is what a client observes.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "meta_frame.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::Message;
using google::protobuf::TextFormat;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

// 0001: the JSON parser's output sink was asked to append zero bytes before
// it had a buffer (found by the JSON fuzzer). Rejected inputs stay rejected
// and leave the frame empty; accepted ones keep their values.
TEST(RuntimePatches, JsonSinkAppendsNothingBeforeItHasABuffer) {
  struct Row {
    const char* json;
    bool ok;
    const char* json_after;  // the frame printed after the parse
  };
  const Row rows[] = {
      {R"({"zoomRect":"risoSpeed","isoSpeed":100})", false, "{}"},
      {R"({"zoomRect":"","isoSpeed":100})", false, "{}"},
      {R"({"zoomRect":{},"isoSpeed":100})", true,
       R"({"zoomRect":{},"isoSpeed":100})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    camera::MetaFrame frame;
    const auto status = JsonStringToMessage(row.json, &frame);
    EXPECT_EQ(status.ok(), row.ok) << status.ToString();
    if (!row.ok) {
      EXPECT_NE(std::string(status.message()).find("zoomRect"),
                std::string::npos)
          << status.ToString();
    }
    std::string printed;
    ASSERT_TRUE(MessageToJsonString(frame, &printed).ok());
    EXPECT_EQ(printed, row.json_after);
  }
}

// A proto3 file of packed fixed-width repeated fields.
constexpr char kPackedSchema[] = R"pb(
  name: "packed_fixed_regression.proto"
  syntax: "proto3"
  message_type {
    name: "Packed"
    field { name: "f32" number: 1 label: LABEL_REPEATED type: TYPE_FIXED32 }
    field { name: "f64" number: 2 label: LABEL_REPEATED type: TYPE_FIXED64 }
  }
)pb";

// 0003: a packed fixed-width field whose length holds less than one element
// made the parser copy zero bytes into a field without storage. Only the
// runtime's own reflection-driven parser reaches it from this library (the
// record types have no repeated fields), through a dynamic message.
class PackedFixedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileDescriptorProto file;
    ASSERT_TRUE(TextFormat::ParseFromString(kPackedSchema, &file));
    ASSERT_NE(pool_.BuildFile(file), nullptr);
    type_ = pool_.FindMessageTypeByName("Packed");
    ASSERT_NE(type_, nullptr);
    ASSERT_TRUE(type_->field(0)->is_packed());
  }

  std::unique_ptr<Message> New() {
    return std::unique_ptr<Message>(factory_.GetPrototype(type_)->New());
  }

  DescriptorPool pool_;
  DynamicMessageFactory factory_;
  const Descriptor* type_ = nullptr;
};

TEST_F(PackedFixedTest, ShortOrEmptyPackedFieldsParseAsBefore) {
  struct Row {
    const char* what;
    std::string bytes;
    bool ok;
    int f32_count;
    int f64_count;
  };
  const Row rows[] = {
      {"empty fixed32 run", std::string("\x0a\x00", 2), true, 0, 0},
      {"empty fixed64 run", std::string("\x12\x00", 2), true, 0, 0},
      {"fixed32 run of 3 bytes", std::string("\x0a\x03\x01\x02\x03", 5), false,
       0, 0},
      {"fixed64 run of 7 bytes", std::string("\x12\x07", 2) + "1234567", false,
       0, 0},
      {"fixed32 run of 5 bytes", std::string("\x0a\x05", 2) + "12345", false, 1,
       0},
      {"fixed32 run of 4 bytes", std::string("\x0a\x04", 2) + "1234", true, 1,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto message = New();
    EXPECT_EQ(message->ParseFromString(row.bytes), row.ok);
    const auto* reflection = message->GetReflection();
    EXPECT_EQ(reflection->FieldSize(*message, type_->field(0)), row.f32_count);
    EXPECT_EQ(reflection->FieldSize(*message, type_->field(1)), row.f64_count);
  }
}

}  // namespace
