// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// diff: 0 equal, 1 different, 2 trouble.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "meta_frame.pb.h"
#include "tool_fixtures.h"
#include "tool_harness.h"

namespace orvex_tool_test {
namespace {

// Runs the tool's diff command on pairs of inputs and holds exit status, standard output and
// standard error to exact text. Inputs start from one shared serialized frame: it is altered
// through a callback, repeated, cut short, joined with hand-encoded fields, or packed into a
// length-prefixed stream. Each test walks a table whose rows fill files a and b, run the tool once
// and compare the three results. The first test covers the full listing, the second the brief
// form, where one line stands for any number of differences.
std::string FrameWith(const std::function<void(camera::MetaFrame*)>& change) {
  camera::MetaFrame frame;
  // A value-returning function cannot use ASSERT_TRUE, so a failed parse is recorded and the
  // function still goes on to change and serialize the frame.
  EXPECT_TRUE(frame.ParseFromString(kFrameBytes));
  change(&frame);
  return frame.SerializeAsString();
}

std::vector<std::string> frames(int count) {
  // The cast would turn a negative count into a huge size, so count must be zero or more.
  return std::vector<std::string>(static_cast<size_t>(count), kFrameBytes);
}

// Fields 15, 16 and 17, which the frame does not have: a varint, a
// length-delimited field that parses as a message, and one that does not.
const std::string kUnknownVarint = Bytes({0x78, 0x07});
// 0x82 0x01 is the varint 130, that is 16 << 3 | 2: field 16, length-delimited. Its two bytes 08
// 01 read as field 1 with value 1, hence the expected "16: { 1: 1 }".
const std::string kUnknownMessage = Bytes({0x82, 0x01, 0x02, 0x08, 0x01});
// The tag is 138, or 17 << 3 | 2. Read as a message, 'a' (0x61) would be a tag for field 12 with a
// 64-bit value, but three bytes follow instead of eight, so the content has to be shown as a
// quoted string.
const std::string kUnknownString = Bytes({0x8a, 0x01, 0x04, 'a', '$', 'b', 1});

TEST_F(ToolTest, DiffExitsZeroOneOrTwoAsDiffDoes) {
  // 200 needs two varint bytes where 100 needs one, so this record is a byte longer than
  // kFrameBytes. With its length prefix it fills 14 bytes, which is why a bad prefix after it is
  // reported at byte 14 and not 13.
  const std::string iso200 =
      FrameWith([](camera::MetaFrame* f) { f->set_isospeed(200); });
  // One change of each kind, so a single run must print a modified, a deleted and an added line.
  const std::string taller = FrameWith([](camera::MetaFrame* f) {
    f->mutable_zoomrect()->set_height(5);
    f->clear_isospeed();
    f->set_expotime(7);
  });
  const struct {
    const char* what;
    bool delimited;
    std::string a, b;
    int status;
    // Both are compared whole. A row with status 2 may still expect output: differences found
    // before the bad record stay printed, and trouble outranks the 1 they would give.
    std::string out, err;
  } cases[] = {
      {"equal records", false, kFrameBytes, kFrameBytes, 0, "", ""},
      {"a field changed", false, kFrameBytes, iso200, 1,
       "modified: isoSpeed: 100 -> 200\n", ""},
      {"fields changed, dropped and added", false, kFrameBytes, taller, 1,
       "modified: zoomRect.height: 4 -> 5\ndeleted: isoSpeed: 100\n"
       "added: expoTime: 7\n",
       ""},
      {"equal streams", true, Delimited({kFrameBytes, "", iso200}),
       Delimited({kFrameBytes, "", iso200}), 0, "", ""},
      {"streams that differ in one record", true,
       Delimited({kFrameBytes, kFrameBytes}), Delimited({kFrameBytes, iso200}),
       1, "record 2: modified: isoSpeed: 100 -> 200\n", ""},
      {"B longer than A", true, Delimited({kFrameBytes}),
       Delimited({kFrameBytes, "", iso200}), 1,
       "records 2-3: only in b (2 records)\n", ""},
      {"200 records against 3", true, Delimited(frames(200)),
       Delimited(frames(3)), 1, "records 4-200: only in a (197 records)\n", ""},
      {"unknown fields, as raw prints them", false,
       kFrameBytes + kUnknownVarint + kUnknownMessage + kUnknownString,
       kFrameBytes, 1,
       "deleted: 15: 7\ndeleted: 16: { 1: 1 }\ndeleted: 17: \"a$b\\001\"\n",
       ""},
      {"an unknown field inside a known one", false,
       Bytes({0x0a, 0x02, 0x78, 0x07}), Bytes({0x0a, 0x02, 0x78, 0x08}), 1,
       "modified: zoomRect.15: 7 -> 8\n", ""},
      {"A longer than B", true, Delimited({iso200, kFrameBytes}),
       Delimited({kFrameBytes}), 1,
       "record 1: modified: isoSpeed: 200 -> 100\nrecord 2: only in a\n", ""},
      {"a bad record", false, kFrameBytes, kFrameBytes.substr(0, 11), 2, "",
       "orvex-meta: b: camera.MetaFrame: invalid binary encoding (11 bytes): "
       "truncated or malformed wire data\n"},
      {"a bad record in a stream, after a difference", true,
       Delimited({iso200}) + "\x80", Delimited({kFrameBytes, kFrameBytes}), 2,
       "record 1: modified: isoSpeed: 200 -> 100\n",
       "orvex-meta: a: camera.MetaFrame: record 2 (byte 14): the input ends "
       "inside the length prefix\n"},
      {"a bad record after records only in A", true,
       Delimited(frames(3)) + "\x80", Delimited(frames(1)), 2,
       "records 2-3: only in a (2 records)\n",
       "orvex-meta: a: camera.MetaFrame: record 4 (byte 39): the input ends "
       "inside the length prefix\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("a"), c.a);
    WriteFile(Path("b"), c.b);
    std::vector<std::string> args = {"diff", "frame", "a", "b"};
    // The option goes right after the command name, giving diff --delimited frame a b.
    if (c.delimited) args.insert(args.begin() + 1, "--delimited");
    const Result r = Run(args, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Standard input stands for one side; a missing file is trouble too.
  WriteFile(Path("a"), kFrameBytes);
  // File a had to be rewritten first, since the last table row left a stream with a broken length
  // prefix in it.
  const Result from_stdin = Run({"diff", "frame", "a", "-"}, iso200);
  EXPECT_EQ(from_stdin.status, 1);
  EXPECT_EQ(from_stdin.out, "modified: isoSpeed: 100 -> 200\n");
  // File a still holds a good record, so the trouble can come from the second name alone.
  const Result missing = Run({"diff", "frame", "a", "missing"}, "");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "orvex-meta: cannot open missing: No such file or directory\n");
}

// --brief: one line or none, the same statuses; the first difference
// settles it, so a bad record after it is not read.
TEST_F(ToolTest, DiffBriefSaysOnlyWhetherTheyDiffer) {
  const std::string iso200 =
      FrameWith([](camera::MetaFrame* f) { f->set_isospeed(200); });
  const struct {
    const char* what;
    // Spelled out per row because the rows vary the option's spelling, its place and the use of
    // "-" for B.
    std::vector<std::string> args;
    std::string a, b, input;
    // The last two rows show that order decides: after an equal first record the stray 0x80 is
    // reached and gives 2, while after a differing one the answer is already 1 and standard error
    // stays empty.
    int status;
    std::string out, err;
  } cases[] = {
      {"equal records",
       {"diff", "--brief", "frame", "a", "b"},
       kFrameBytes,
       kFrameBytes,
       "",
       0,
       "",
       ""},
      {"different records",
       {"diff", "-q", "frame", "a", "b"},
       kFrameBytes,
       iso200,
       "",
       1,
       "Files a and b differ\n",
       ""},
      {"B on standard input",
       {"diff", "-q", "frame", "a", "-"},
       kFrameBytes,
       "",
       iso200,
       1,
       "Files a and - differ\n",
       ""},
      {"200 records against 3",
       {"diff", "--delimited", "--brief", "frame", "a", "b"},
       Delimited(frames(200)),
       Delimited(frames(3)),
       "",
       1,
       "Files a and b differ\n",
       ""},
      {"a bad record before any difference",
       {"diff", "--delimited", "-q", "frame", "a", "b"},
       Delimited({kFrameBytes}) + "\x80",
       Delimited(frames(2)),
       "",
       2,
       "",
       "orvex-meta: a: camera.MetaFrame: record 2 (byte 13): the input ends "
       "inside the length prefix\n"},
      {"a bad record after a difference",
       {"diff", "--delimited", "-q", "frame", "a", "b"},
       Delimited({iso200}) + "\x80",
       Delimited(frames(2)),
       "",
       1,
       "Files a and b differ\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("a"), c.a);
    // Written for the standard input row too, as an empty file that its arguments do not name.
    WriteFile(Path("b"), c.b);
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace orvex_tool_test
