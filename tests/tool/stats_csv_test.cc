// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// stats and CSV: every kind of field, exact counts, and the bound on how
// many columns a layout may open.
#include <gmock/gmock.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_fixtures.h"
#include "tool_harness.h"

namespace orvex_tool_test {
namespace {

namespace pb = google::protobuf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// data/kinds.proto has a field of every kind that the CSV and stats rules
// tell apart; data/kinds.txt is a stream of three such records.
TEST_F(ToolTest, CsvFollowsRfc4180AndTheJsonMappingForEveryKindOfField) {
  WriteFile(Path("kinds.proto"), Data("kinds.proto"));
  const Result stream =
      Run({"encode", "--delimited", "--proto", "kinds.proto", "t.Kinds"},
          Data("kinds.txt"));
  ASSERT_EQ(stream.status, 0) << stream.err;
  const Result r = Run(
      {"decode", "--delimited", "--csv", "--proto", "kinds.proto", "t.Kinds"},
      stream.out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "name,blob,taps,mode,gain,flag,ratio,rect.left,rect.top,"
            "rect.width,rect.height,rects,tags\r\n"
            "\"a,\"\"b\"\"\",Af8=,\"[1,2]\",MODE_ON,0,true,0.5,0,0,3,0,"
            "\"[{\"\"left\"\":1}]\",\"{\"\"k\"\":1}\"\r\n"
            ",,[],MODE_OFF,,false,0,,,,,[],{}\r\n"
            "\"line\nbreak\",,[5],MODE_OFF,-3,false,-1.5,,,,,[],{}\r\n");
  // The frame: an unset rectangle is empty cells, proto3 zeros are 0.
  const Result frames = Run({"decode", "--delimited", "--csv", "frame"},
                            Delimited({kFrameBytes, ""}));
  EXPECT_EQ(frames.out,
            "zoomRect.left,zoomRect.top,zoomRect.width,zoomRect.height,"
            "mountPosition,imageFormat,rawWidth,rawHeight,rawStride,metaSize,"
            "isoSpeed,expoTime\r\n"
            "1,2,3,4,0,0,0,0,0,0,100,0\r\n"
            ",,,,0,0,0,0,0,0,0,0\r\n");
  // A recursive type is opened once; below that it is a cell of JSON.
  WriteFile(Path("node.proto"), Data("recursive.proto"));
  const Result node = Run({"encode", "--proto", "node.proto", "r.Node"},
                          "v: 1 next { v: 2 next { v: 3 } }");
  ASSERT_EQ(node.status, 0) << node.err;
  EXPECT_EQ(
      Run({"decode", "--csv", "--proto", "node.proto", "r.Node"}, node.out).out,
      "v,next\r\n1,\"{\"\"v\"\":2,\"\"next\"\":{\"\"v\"\":3}}\"\r\n");
  // The repeated field of a well-known type with a JSON form of its own is
  // that form; a Struct key named like the field stays a key. (One key: a
  // map's order in JSON is not fixed.)
  WriteFile(Path("known.proto"), Data("well_known.proto"));
  const Result known =
      Run({"encode", "--delimited", "--proto", "known.proto", "k.K"},
          "st { fields { key: \"fields\" value { string_value: \"v\" } } } "
          "lv { values { "
          "string_value: \"a\" } values { bool_value: true } } fm { paths: "
          "\"a.b\" paths: \"c\" }\nst {} lv {} fm {}\n\n");
  ASSERT_EQ(known.status, 0) << known.err;
  const Result cells =
      Run({"decode", "--delimited", "--csv", "--proto", "known.proto", "k.K"},
          known.out);
  EXPECT_EQ(cells.status, 0) << cells.err;
  EXPECT_EQ(cells.out,
            "st.fields,lv.values,fm.paths\r\n"
            "\"{\"\"fields\"\":\"\"v\"\"}\",\"[\"\"a\"\",true]\","
            "\"\"\"a.b,c\"\"\"\r\n"
            "{},[],\"\"\"\"\"\"\r\n"
            ",,\r\n");
  EXPECT_THAT(cells.err, IsEmpty());
}

TEST_F(ToolTest, StatsSummariseEveryKindOfFieldInTextAndJson) {
  WriteFile(Path("kinds.proto"), Data("kinds.proto"));
  const Result stream =
      Run({"encode", "--delimited", "--proto", "kinds.proto", "t.Kinds"},
          Data("kinds.txt"));
  ASSERT_EQ(stream.status, 0) << stream.err;
  const Result r =
      Run({"stats", "--delimited", "--proto", "kinds.proto", "t.Kinds"},
          stream.out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "records: 3\n"
            "name: set 2, length 0 to 10, distinct 3\n"
            "blob: set 1, length 0 to 2, distinct 2\n"
            "taps: set 2, elements 0 to 2, min 1, max 5, mean "
            "2.66666666666667, distinct 3\n"
            "mode: set 1, min 0, max 1, mean 0.333333333333333, distinct 2\n"
            "gain: set 2, min -3, max 0, mean -1.5, distinct 2\n"
            "flag: set 1, min 0, max 1, mean 0.333333333333333, distinct 2\n"
            "ratio: set 2, min -1.5, max 0.5, mean -0.333333333333333, "
            "distinct 3\n"
            "rect: set 1\n"
            "rect.left: set 0, min 0, max 0, mean 0, distinct 1\n"
            "rect.top: set 0, min 0, max 0, mean 0, distinct 1\n"
            "rect.width: set 1, min 3, max 3, mean 3, distinct 1\n"
            "rect.height: set 0, min 0, max 0, mean 0, distinct 1\n"
            "rects: set 1, elements 0 to 1\n"
            "tags: set 1, elements 0 to 1\n");

  const Result json = Run(
      {"stats", "--delimited", "--json", "--proto", "kinds.proto", "t.Kinds"},
      stream.out);
  EXPECT_EQ(json.status, 0) << json.err;
  pb::Struct parsed;
  ASSERT_TRUE(pb::util::JsonStringToMessage(json.out, &parsed).ok())
      << json.out;
  EXPECT_EQ(parsed.fields().at("records").number_value(), 3);
  const auto& fields = parsed.fields().at("fields").list_value().values();
  ASSERT_EQ(fields.size(), 14);
  const auto& ratio = fields[6].struct_value().fields();
  EXPECT_EQ(ratio.at("field").string_value(), "ratio");
  EXPECT_EQ(ratio.at("min").number_value(), -1.5);
  EXPECT_EQ(ratio.at("max").number_value(), 0.5);
  EXPECT_EQ(ratio.at("distinct").number_value(), 3);
  const auto& name = fields[0].struct_value().fields();
  EXPECT_EQ(name.at("maxLength").number_value(), 10);
}

TEST_F(ToolTest, StatsCountDistinctValuesExactlyUpToTheCap) {
  for (const int n : {1000, 1001}) {
    SCOPED_TRACE(n);
    const Result r = Run({"stats", "--delimited", "frame"}, IsoFrames(n));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nisoSpeed: set " + std::to_string(n) +
                                 ", min 1, max " + std::to_string(n) +
                                 ", mean " + (n == 1000 ? "500.5" : "501") +
                                 (n == 1000 ? ", distinct 1000\n"
                                            : ", distinct more than 1000\n")));
  }
}

// ---------------------------------------------------------------------------
// Bounded layouts

// Each level holds two fields of the next: 945 bytes whose layout has
// 2^25 paths.
std::string DoublingSchema() {
  std::string proto = "syntax = \"proto3\";\npackage w;\n";
  for (int i = 0; i < 24; ++i) {
    const std::string next = "L" + std::to_string(i + 1);
    proto += "message L" + std::to_string(i) + " { " + next + " a = 1; " +
             next + " b = 2; }\n";
  }
  return proto + "message L24 { int32 val = 1; }\n";
}

// A message of `fields` int32 fields.
std::string FlatSchema(int fields) {
  std::string proto = "syntax = \"proto3\";\npackage f;\nmessage F {";
  for (int i = 1; i <= fields; ++i) {
    proto += " int32 f" + std::to_string(i) + " = " + std::to_string(i) + ";";
  }
  return proto + " }\n";
}

// A chain of `depth` types, each holding a number and the next one.
std::string ChainSchema(int depth) {
  std::string proto = "syntax = \"proto3\";\npackage c;\n";
  for (int i = 0; i < depth; ++i) {
    proto += "message C" + std::to_string(i) + " { int32 v = 1; C" +
             std::to_string(i + 1) + " next = 2; }\n";
  }
  return proto + "message C" + std::to_string(depth) + " {}\n";
}

TEST_F(ToolTest, ALayoutPastTheColumnBoundIsRefusedBeforeAnythingIsWritten) {
  const std::string doubling = DoublingSchema();
  ASSERT_EQ(doubling.size(), 945u);
  WriteFile(Path("doubling.proto"), doubling);
  WriteFile(Path("flat.proto"), FlatSchema(10000));
  WriteFile(Path("flat1.proto"), FlatSchema(10001));
  // Under these limits the unbounded layout of the doubling schema took
  // gigabytes; the bound's is a few megabytes.
  RunOptions limited;
  if (!kSanitized && !emulated()) limited.address_space_limit = 100u << 20;
  limited.timeout_seconds = 120;
  const std::string too_many =
      "more than 10000 fields by path (nested messages opened up), too many "
      "for ";
  const std::string advice = "; choose the fields with --fields\n";
  const std::string csv =
      "orvex-meta: w.L0: " + too_many + "a CSV header" + advice;
  const std::string stats =
      "orvex-meta: w.L0: " + too_many + "a stats table" + advice;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"stats", "--proto", "doubling.proto", "w.L0"}, stats},
      {{"stats", "--delimited", "--json", "--proto", "doubling.proto", "w.L0"},
       stats},
      // A selection of a whole message takes everything below it.
      {{"stats", "--fields", "a.b", "--proto", "doubling.proto", "w.L0"},
       stats},
      {{"decode", "--csv", "--proto", "doubling.proto", "w.L0"}, csv},
      {{"decode", "--csv", "--delimited", "-o", "out.csv", "--proto",
        "doubling.proto", "w.L0"},
       csv},
      {{"decode", "--csv", "--proto", "flat1.proto", "f.F"},
       "orvex-meta: f.F: " + too_many + "a CSV header" + advice},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, "", limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(r.out, IsEmpty());
  }
  EXPECT_FALSE(Exists(Path("out.csv")));

  // At the bound, and with a selection below it, the tool works.
  const Result flat =
      Run({"decode", "--csv", "--proto", "flat.proto", "f.F"}, "", limited);
  EXPECT_EQ(flat.status, 0) << flat.err;
  std::string names = "f1", zeros = "0";
  for (int i = 2; i <= 10000; ++i) {
    names += ",f" + std::to_string(i);
    zeros += ",0";
  }
  EXPECT_EQ(flat.out, names + "\r\n" + zeros + "\r\n");
  std::string deep = "a";
  for (int i = 1; i < 24; ++i) deep += i % 2 ? ".b" : ".a";
  const Result one = Run({"stats", "--delimited", "--fields", deep + ".val",
                          "--proto", "doubling.proto", "w.L0"},
                         "", limited);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(Lines(one.out).size(), 26u) << one.out;
  EXPECT_THAT(one.out, StartsWith("records: 0\na: set 0\na.b: set 0\n"));
  EXPECT_THAT(one.out, EndsWith(deep + ".val: set 0\n"));

  // A chain deeper than a record can nest is opened to that depth, and the
  // message there is a cell of JSON, so the paths stay short.
  WriteFile(Path("chain.proto"), ChainSchema(5000));
  const Result chain =
      Run({"decode", "--csv", "--proto", "chain.proto", "c.C0"}, "", limited);
  EXPECT_EQ(chain.status, 0) << chain.err;
  const std::vector<std::string> header = Lines(chain.out);
  ASSERT_FALSE(header.empty());
  std::string last = "next";
  for (int i = 1; i < 100; ++i) last += ".next";
  EXPECT_THAT(header[0], EndsWith(".v," + last + "\r"));
  EXPECT_EQ(std::count(header[0].begin(), header[0].end(), ','), 100);
}

}  // namespace
}  // namespace orvex_tool_test
