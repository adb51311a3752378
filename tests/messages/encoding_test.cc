// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Encoding: these fields give these bytes. Each row is one message, set
// through the runtime's text form so that the three types share one table.
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "orvex_records.h"
#include "wire_cases.h"
#include "wire_testing.h"
#include "zoom_rect.pb.h"

namespace orvex_test {

// gtest looks for a parameter's printer beside its type.
void PrintTo(const Golden& g, std::ostream* os) {
  *os << g.type << " {" << g.fields << "}";
}

}  // namespace orvex_test

namespace {

using orvex_test::Bytes;
using orvex_test::FromText;
using orvex_test::Golden;
using orvex_test::Hex;
using orvex_test::kGolden;
using orvex_test::NewMessage;

class GoldenBytes : public testing::TestWithParam<Golden> {};

TEST_P(GoldenBytes, FieldsEncodeToTheseBytes) {
  auto m = FromText(GetParam().type, GetParam().fields);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Hex(m->SerializeAsString()), GetParam().bytes);
}

TEST_P(GoldenBytes, ByteSizeLongCountsTheBytesAndCachesTheCount) {
  auto m = FromText(GetParam().type, GetParam().fields);
  ASSERT_NE(m, nullptr);
  const size_t expected = Bytes(GetParam().bytes).size();
  EXPECT_EQ(m->ByteSizeLong(), expected);
  EXPECT_EQ(static_cast<size_t>(m->GetCachedSize()), expected);
}

TEST_P(GoldenBytes, BytesParseBackToTheSameFields) {
  auto expected = FromText(GetParam().type, GetParam().fields);
  auto parsed = NewMessage(GetParam().type);
  ASSERT_NE(parsed, nullptr);
  ASSERT_TRUE(parsed->ParseFromString(Bytes(GetParam().bytes)));
  EXPECT_TRUE(
      google::protobuf::util::MessageDifferencer::Equals(*parsed, *expected))
      << parsed->ShortDebugString() << " vs " << expected->ShortDebugString();
  EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(),
            0);
}

// Through streams that hand out blocks of 1 to 17 bytes, a value, a key or
// the frame's rectangle is split across blocks: the writer must ask for more
// space mid-message and the parser must refill mid-field, and both must
// come out as the flat paths do.
TEST_P(GoldenBytes, StreamsInBlocksOfOneToSeventeenBytesMatchTheFlatPaths) {
  auto m = FromText(GetParam().type, GetParam().fields);
  ASSERT_NE(m, nullptr);
  const std::string flat = m->SerializeAsString();
  ASSERT_EQ(Hex(flat), GetParam().bytes);
  for (int block = 1; block <= 17; ++block) {
    SCOPED_TRACE("blocks of " + std::to_string(block) + " bytes");
    // Room to spare, so that a writer that runs long is seen.
    std::string buffer(flat.size() + 64, '\x5A');
    google::protobuf::io::ArrayOutputStream out(
        buffer.data(), static_cast<int>(buffer.size()), block);
    ASSERT_TRUE(m->SerializeToZeroCopyStream(&out));
    EXPECT_EQ(Hex(buffer.substr(0, out.ByteCount())), Hex(flat));

    google::protobuf::io::ArrayInputStream in(
        flat.data(), static_cast<int>(flat.size()), block);
    auto parsed = NewMessage(GetParam().type);
    ASSERT_TRUE(parsed->ParseFromZeroCopyStream(&in));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, *m))
        << parsed->ShortDebugString();
    EXPECT_EQ(parsed->SerializeAsString(), flat);
  }
}

INSTANTIATE_TEST_SUITE_P(Encoding, GoldenBytes, testing::ValuesIn(kGolden),
                         [](const testing::TestParamInfo<Golden>& info) {
                           return orvex_test::Identifier(info.param.behaviour);
                         });

// The tables are written by hand, so nothing else would notice a record
// type of the list that has no row in them.
TEST(GoldenTables, HoldRowsForEveryRecordTypeOfTheList) {
  const char* const listed[] = {
#define ORVEX_LISTED(Class, type, schema, alias) type,
      ORVEX_FOR_EACH_RECORD(ORVEX_LISTED)
#undef ORVEX_LISTED
  };
  for (const std::string type : listed) {
    int golden = 0;
    int parse = 0;
    for (const auto& row : kGolden) golden += type == row.type;
    for (const auto& row : orvex_test::kParse) parse += type == row.type;
    EXPECT_GT(golden, 0) << type
                         << " has no row in kGolden "
                            "(tests/messages/wire_cases.h): add the bytes "
                            "its fields encode to";
    EXPECT_GT(parse, 0) << type
                        << " has no row in kParse "
                           "(tests/messages/wire_cases.h): add what its "
                           "parse of some bytes leaves";
  }
}

// The same bytes through the typed accessors, so that the table does not
// only speak for the reflection path.
TEST(TypedAccessors, WriteTheSameBytesAsTheTable) {
  camera::MetaFrame frame;
  camera::ZoomRectT* rect = frame.mutable_zoomrect();
  rect->set_left(1);
  rect->set_top(2);
  rect->set_width(3);
  rect->set_height(4);
  frame.set_isospeed(100);
  EXPECT_EQ(Hex(frame.SerializeAsString()),
            "0A 08 08 01 10 02 18 03 20 04 40 64");

  orvex::MetaSession session;
  session.set_cameraid(-1);
  session.set_yuvwidth(4294967295u);
  EXPECT_EQ(Hex(session.SerializeAsString()),
            "08 FF FF FF FF FF FF FF FF FF 01 10 FF FF FF FF 0F");
}

TEST(CachedSize, FrameSizeStoresTheRectangleSizeToo) {
  camera::MetaFrame frame;
  frame.mutable_zoomrect()->set_width(300);
  frame.set_rawwidth(1);
  EXPECT_EQ(frame.ByteSizeLong(), 2u + 3u + 2u);
  EXPECT_EQ(frame.GetCachedSize(), 7);
  EXPECT_EQ(frame.zoomrect().GetCachedSize(), 3);
}

TEST(CachedSize, AStaleCacheNeverReachesTheOutputOfTheEntryPoints) {
  camera::MetaFrame frame;
  frame.mutable_zoomrect()->set_left(1);
  ASSERT_EQ(frame.ByteSizeLong(), 4u);
  frame.mutable_zoomrect()->set_left(-1);  // the rectangle grows by 9 bytes
  EXPECT_EQ(Hex(frame.SerializeAsString()),
            "0A 0B 08 FF FF FF FF FF FF FF FF FF 01");
  EXPECT_EQ(frame.GetCachedSize(), 13);
}

TEST(CachedSize, SerializingToAnArrayWritesExactlyByteSizeLongBytes) {
  camera::MetaFrame frame;
  frame.mutable_zoomrect()->set_height(-7);
  frame.set_mountposition(-1);
  frame.set_rawstride(4294967295u);
  const size_t size = frame.ByteSizeLong();
  std::string buffer(size + 4, '\x5A');
  ASSERT_TRUE(frame.SerializeToArray(buffer.data(), static_cast<int>(size)));
  EXPECT_EQ(buffer.substr(size), "\x5A\x5A\x5A\x5A") << "wrote past the end";
  EXPECT_FALSE(
      frame.SerializeToArray(buffer.data(), static_cast<int>(size) - 1));
}

}  // namespace
