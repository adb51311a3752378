// Parsing: these bytes give these fields (or fail), and encode again as
// those bytes. "left behind" is what a failed parse leaves in the message.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "wire_testing.h"
#include "zoom_rect.pb.h"

namespace {

using orvex_test::Bytes;
using orvex_test::Hex;
using orvex_test::NewMessage;

struct ParseCase {
  const char* behaviour;
  const char* type;
  const char* input;  // hex
  bool ok;
  const char* fields;     // ShortDebugString after the parse, failed or not
  const char* reencoded;  // hex; only for a parse that succeeds
};

constexpr bool kOk = true;
constexpr bool kFails = false;

const ParseCase kParse[] = {
    // Fast paths and longer forms of values.
    {"a one byte value", "camera.ZoomRectT", "08 05", kOk, "left: 5", "08 05"},
    {"a two byte value", "camera.ZoomRectT", "18 AC 02", kOk, "width: 300",
     "18 AC 02"},
    {"a three byte value", "orvex.MetaSession", "10 80 80 01", kOk,
     "yuvWidth: 16384", "10 80 80 01"},
    {"a five byte minus one reads like the ten byte form", "camera.ZoomRectT",
     "08 FF FF FF FF 0F", kOk, "left: -1", "08 FF FF FF FF FF FF FF FF FF 01"},
    {"a ten byte minus one", "camera.ZoomRectT",
     "08 FF FF FF FF FF FF FF FF FF 01", kOk, "left: -1",
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"a ten byte uint32 keeps its low 32 bits", "orvex.MetaSession",
     "20 FF FF FF FF FF FF FF FF FF 01", kOk, "yuvStride: 4294967295",
     "20 FF FF FF FF 0F"},
    {"bits above 32 are dropped", "camera.ZoomRectT", "10 81 80 80 80 10", kOk,
     "top: 1", "10 01"},
    {"a padded ten byte zero is zero and not written again", "camera.MetaFrame",
     "48 80 80 80 80 80 80 80 80 80 00", kOk, "", ""},
    {"an eleven byte value fails and zeroes the field", "camera.ZoomRectT",
     "08 05 08 FF FF FF FF FF FF FF FF FF FF 01", kFails, "", nullptr},
    {"an eleven byte uint32 fails", "orvex.MetaSession",
     "10 80 80 80 80 80 80 80 80 80 80 00", kFails, "", nullptr},
    // Keys: one and two bytes inline, up to five in all.
    {"a two byte key for a known field", "camera.ZoomRectT", "88 00 05", kOk,
     "left: 5", "08 05"},
    {"a five byte key for a known field", "orvex.MetaSession",
     "90 80 80 80 00 07", kOk, "yuvWidth: 7", "10 07"},
    {"a six byte key fails", "camera.ZoomRectT", "88 80 80 80 80 00 05", kFails,
     "", nullptr},
    {"a two byte key of an unknown field", "camera.ZoomRectT", "80 01 2A", kOk,
     "16: 42", "80 01 2A"},
    // Order and repetition.
    {"fields out of order are written back in order", "camera.ZoomRectT",
     "20 04 08 01", kOk, "left: 1 height: 4", "08 01 20 04"},
    {"a repeated field keeps the last value", "orvex.MetaSession",
     "08 01 08 02 08 03", kOk, "cameraId: 3", "08 03"},
    {"a repeated frame scalar keeps the last value", "camera.MetaFrame",
     "40 64 40 00", kOk, "", ""},
    // Unknown fields: kept, written after the known ones, in stored order.
    {"a known field number with another wire type is unknown",
     "camera.ZoomRectT", "0A 01 07 10 02", kOk, "top: 2 1: \"\\007\"",
     "10 02 0A 01 07"},
    {"a frame rectangle sent as a varint is unknown", "camera.MetaFrame",
     "08 05 10 01", kOk, "mountPosition: 1 1: 5", "10 01 08 05"},
    {"unknown fields keep their stored order", "orvex.MetaSession",
     "30 01 08 01 28 02", kOk, "cameraId: 1 6: 1 5: 2", "08 01 30 01 28 02"},
    {"unknown fixed32 fixed64 and group fields survive", "camera.MetaFrame",
     "55 01 02 03 04 59 01 02 03 04 05 06 07 08 63 28 01 64 10 01", kOk,
     "mountPosition: 1 10: 0x04030201 11: 0x0807060504030201 12 { 5: 1 }",
     "10 01 55 01 02 03 04 59 01 02 03 04 05 06 07 08 63 28 01 64"},
    {"an unknown field inside the rectangle stays with the rectangle",
     "camera.MetaFrame", "0A 04 28 01 08 02 18 03", kOk,
     "zoomRect { left: 2 5: 1 } imageFormat: 3", "0A 04 08 02 28 01 18 03"},
    // The runtime stores the unknown field before it sees that the input
    // ended: the message is left with the bytes that were there, padded with
    // zeros from the parser's own buffer.
    {"an unknown length past the end fails", "orvex.MetaSession",
     "08 01 2A 05 01", kFails, "cameraId: 1 5: \"\\001\\000\\000\\000\\000\"",
     nullptr},
    {"an unknown group without its end fails", "camera.ZoomRectT",
     "08 01 2B 28 01", kFails, "left: 1 5 { 5: 1 }", nullptr},
    // A key of 0 or an end-of-group key ends the message.
    {"a key of zero ends the message", "camera.ZoomRectT", "08 01 00 10 02",
     kFails, "left: 1", nullptr},
    {"a lone key of zero fails", "orvex.MetaSession", "00", kFails, "",
     nullptr},
    {"an end group key ends the message", "camera.MetaFrame", "10 01 0C 18 02",
     kFails, "mountPosition: 1", nullptr},
    {"a five byte key of zero ends the message", "camera.ZoomRectT",
     "08 01 80 80 80 80 00", kFails, "left: 1", nullptr},
    // The frame's rectangle.
    {"two rectangles merge field by field", "camera.MetaFrame",
     "0A 02 08 05 0A 02 10 06", kOk, "zoomRect { left: 5 top: 6 }",
     "0A 04 08 05 10 06"},
    {"a later rectangle field overrides an earlier one", "camera.MetaFrame",
     "0A 02 08 05 40 01 0A 02 08 07", kOk, "zoomRect { left: 7 } isoSpeed: 1",
     "0A 02 08 07 40 01"},
    {"0A 00 gives a present empty rectangle", "camera.MetaFrame", "0A 00", kOk,
     "zoomRect { }", "0A 00"},
    {"a two byte rectangle length", "camera.MetaFrame", "0A 82 00 08 05", kOk,
     "zoomRect { left: 5 }", "0A 02 08 05"},
    {"a five byte rectangle length", "camera.MetaFrame",
     "0A 82 80 80 80 00 08 05", kOk, "zoomRect { left: 5 }", "0A 02 08 05"},
    {"a rectangle length past the end fails", "camera.MetaFrame",
     "10 01 0A 05 08 01", kFails, "zoomRect { left: 1 } mountPosition: 1",
     nullptr},
    {"a rectangle length of 2 to the 31 minus 17 past the end fails",
     "camera.MetaFrame", "0A EF FF FF FF 07 08 01", kFails,
     "zoomRect { left: 1 }", nullptr},
    {"a rectangle length above 2 to the 31 minus 17 fails", "camera.MetaFrame",
     "0A F0 FF FF FF 07 08 01", kFails, "zoomRect { }", nullptr},
    {"a rectangle length with a fifth byte above 7 fails", "camera.MetaFrame",
     "0A 80 80 80 80 08", kFails, "zoomRect { }", nullptr},
    {"a rectangle length of six bytes fails", "camera.MetaFrame",
     "0A 82 80 80 80 80 00 08 05", kFails, "zoomRect { }", nullptr},
    {"a rectangle that ends on a key of zero fails", "camera.MetaFrame",
     "0A 02 00 00", kFails, "zoomRect { }", nullptr},
    {"a rectangle that ends on an end group key fails", "camera.MetaFrame",
     "0A 03 08 01 0C", kFails, "zoomRect { left: 1 }", nullptr},
    // The value is read before the parser notices it crossed the limit.
    {"a rectangle value that runs past the rectangle fails", "camera.MetaFrame",
     "0A 01 08 05", kFails, "zoomRect { left: 5 }", nullptr},
    // The cross-type parse: the bytes carry no type name.
    {"session bytes parse as a rectangle", "camera.ZoomRectT",
     "08 01 10 80 0F 18 B8 08 20 80 0F", kOk,
     "left: 1 top: 1920 width: 1080 height: 1920",
     "08 01 10 80 0F 18 B8 08 20 80 0F"},
    {"a session width above 2 to the 31 is a negative rectangle top",
     "camera.ZoomRectT", "10 FF FF FF FF 0F", kOk, "top: -1",
     "10 FF FF FF FF FF FF FF FF FF 01"},
    {"rectangle bytes parse as a session", "orvex.MetaSession",
     "08 FF FF FF FF FF FF FF FF FF 01 10 FF FF FF FF FF FF FF FF FF 01 18 03",
     kOk, "cameraId: -1 yuvWidth: 4294967295 yuvHeight: 3",
     "08 FF FF FF FF FF FF FF FF FF 01 10 FF FF FF FF 0F 18 03"},
};

// No square brackets in what a parameter prints: it becomes part of the
// test's name, and CMake's test discovery leaves names with brackets out of
// the list that labels are set on.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.type << " (" << c.input << ")";
}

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
