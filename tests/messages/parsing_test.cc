// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Parsing: these bytes give these fields (or fail), and encode again as
// those bytes. "left behind" is what a failed parse leaves in the message.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "wire_cases.h"
#include "wire_testing.h"
#include "zoom_rect.pb.h"

namespace orvex_test {

// gtest looks for a parameter's printer beside its type. No square brackets
// in what it prints: that becomes part of the test's name, and CMake's test
// discovery leaves names with brackets out of the list that labels are set
// on.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.type << " (" << c.input << ")";
}

}  // namespace orvex_test

namespace {

using orvex_test::Bytes;
using orvex_test::Hex;
using orvex_test::kParse;
using orvex_test::NewMessage;
using orvex_test::ParseCase;

class WireInput : public testing::TestWithParam<ParseCase> {};

TEST_P(WireInput, ParsesToTheseFieldsAndEncodesBack) {
  const ParseCase& c = GetParam();
  auto m = NewMessage(c.type);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ParseFromString(Bytes(c.input)), c.ok);
  EXPECT_EQ(m->ShortDebugString(), c.fields);
  if (c.ok) {
    EXPECT_EQ(Hex(m->SerializeAsString()), c.reencoded);
  }
}

INSTANTIATE_TEST_SUITE_P(Parsing, WireInput, testing::ValuesIn(kParse),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                           return orvex_test::Identifier(info.param.behaviour);
                         });

// The depth budget: the rectangle is one level below the frame.
struct DepthCase {
  int limit;
  const char* bytes;
  bool ok;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
  *os << "limit " << c.limit << " (" << c.bytes << ")";
}

class DepthBudget : public testing::TestWithParam<DepthCase> {};

TEST_P(DepthBudget, ARectangleNeedsOneLevelOfRecursion) {
  const std::string in = Bytes(GetParam().bytes);
  google::protobuf::io::CodedInputStream stream(
      reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()));
  stream.SetRecursionLimit(GetParam().limit);
  camera::MetaFrame frame;
  EXPECT_EQ(frame.ParseFromCodedStream(&stream), GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Parsing, DepthBudget,
    testing::Values(DepthCase{0, "0A 02 08 01 40 64", false},
                    DepthCase{0, "0A 00", false},
                    DepthCase{0, "10 01 40 64", true}, DepthCase{0, "", true},
                    DepthCase{1, "0A 02 08 01 40 64", true}),
    [](const testing::TestParamInfo<DepthCase>& info) {
      return std::string(info.param.ok ? "Accepts" : "Rejects") + "Case" +
             std::to_string(info.index) + "AtLimit" +
             std::to_string(info.param.limit);
    });

TEST(ParseFromString, ClearsWhatTheMessageHeldBefore) {
  camera::MetaFrame frame;
  frame.mutable_zoomrect()->set_left(9);
  frame.set_isospeed(100);
  ASSERT_TRUE(frame.ParseFromString(Bytes("10 01")));
  EXPECT_EQ(frame.ShortDebugString(), "mountPosition: 1");
}

TEST(MergeFromString, KeepsWhatTheMessageHeldBefore) {
  camera::MetaFrame frame;
  frame.mutable_zoomrect()->set_left(9);
  ASSERT_TRUE(frame.MergeFromString(Bytes("0A 02 10 06 40 64")));
  EXPECT_EQ(frame.ShortDebugString(),
            "zoomRect { left: 9 top: 6 } isoSpeed: 100");
}

TEST(UnknownFields, AreWrittenAfterTheKnownFieldsInStoredOrder) {
  camera::ZoomRectT rect;
  ASSERT_TRUE(rect.ParseFromString(Bytes("30 01 28 02 20 04 30 03")));
  const google::protobuf::UnknownFieldSet& unknown =
      rect.GetReflection()->GetUnknownFields(rect);
  ASSERT_EQ(unknown.field_count(), 3);
  EXPECT_EQ(unknown.field(0).number(), 6);
  EXPECT_EQ(unknown.field(1).number(), 5);
  EXPECT_EQ(unknown.field(2).number(), 6);
  EXPECT_EQ(rect.ByteSizeLong(), 8u);
  EXPECT_EQ(Hex(rect.SerializeAsString()), "20 04 30 01 28 02 30 03");
}

}  // namespace
