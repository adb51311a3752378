// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// `orvex-meta compat`, run as users run it: the installed tool (under the
// emulator of a cross build) against baselines that protoc makes from the
// SDK's shipped schemas, and from a proto2 schema of the test's own for the
// rules that only proto2 can break.
#include <gmock/gmock.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "meta_frame.pb.h"
#include "tool_fixtures.h"
#include "tool_harness.h"

namespace orvex_tool_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char* const kShipped[] = {"meta_frame.proto", "zoom_rect.proto",
                                "meta_session.proto"};

// A proto2 schema that has what the shipped proto3 ones cannot.
const std::string kProbe = Data("probe.proto");

// One row of a change table: an edit of a schema file and its verdict.
struct Change {
  const char* what;
  const char* file;
  // Has to occur in the file, or the row fails before the tool runs. The first occurrence is
  // replaced, so the text must be long enough to hit the intended one.
  const char* from;
  const char* to;
  const char* level;  // nullptr: the default
  int status;
  // A row with status 0 has nullptr, since its output must be empty; a row with status 1 needs a
  // name, because it is turned into a std::string.
  const char* rule;  // the rule expected when status is 1
  // A second edit, where a change needs two.
  const char* from2 = nullptr;
  // Read when from2 is set. The test of the shipped schemas makes this second edit; CheckChanges()
  // makes the first one alone.
  const char* to2 = nullptr;
};

// A proto3 enum is open: a number it does not name stays in the field.
const std::string kOpen = Data("open_enum.proto");

// Each test gets a directory new/ with editable copies of the schemas, and baselines compiled from
// those copies before any edit: old.pb for the shipped files, probe.pb and open.pb for the test's
// own. A test then edits new/ and has the tool compare it with a baseline, so whatever is reported
// comes from the edit.
class CompatTest : public ToolTest {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test compares against a baseline
  // that was not made.
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_EQ(::mkdir(Path("new").c_str(), 0755), 0);
    for (const char* name : kShipped) {
      const std::string text =
          ReadFile(std::string(ORVEX_SDK_PROTOS) + "/" + name);
      // An empty file would still compile, and the failure would surface later as an edit that
      // finds no text.
      ASSERT_FALSE(text.empty()) << name;
      WriteFile(Path("new/") + name, text);
    }
    WriteFile(Path("new/probe.proto"), kProbe);
    WriteFile(Path("new/open.proto"), kOpen);
    // --include_imports makes the set complete in itself, with the imported files inside;
    // --include_source_info keeps positions, which protoc drops by default.
    std::vector<std::string> protoc = {
        ORVEX_PROTOC, "-I" + Path("new"), "--include_imports",
        "--include_source_info", "--descriptor_set_out=" + Path("old.pb")};
    protoc.insert(protoc.end(), std::begin(kShipped), std::end(kShipped));
    const Result made = Exec(protoc);
    ASSERT_EQ(made.status, 0) << made.err;
    const Result probe =
        Exec({ORVEX_PROTOC, "-I" + Path("new"), "--include_imports",
              "--include_source_info",
              "--descriptor_set_out=" + Path("probe.pb"), "probe.proto"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    ASSERT_EQ(Exec({ORVEX_PROTOC, "-I" + Path("new"), "--include_source_info",
                    "--descriptor_set_out=" + Path("open.pb"), "open.proto"})
                  .status,
              0);
  }

  // Each change to `file` (written as `text` first) against `baseline`.
  template <size_t N>
  void CheckChanges(const Change (&changes)[N], const std::string& file,
                    const std::string& text, const std::string& baseline);

  using ToolTest::Exec;

  // protoc and the tool are held to 2 GB of address space and a minute of
  // CPU time.
  Result Exec(const std::vector<std::string>& argv) {
    // The using-declaration above is needed for this call: without it, this overload would hide
    // the base class's Exec with three arguments. The shift is done in rlim_t because 2 << 30 is
    // 2147483648, one more than a 32-bit int holds.
    return Exec(argv, "", Bounded(rlim_t{2} << 30, 60));
  }

  Result Tool(const std::vector<std::string>& args) {
    return Run(args, "", Bounded(rlim_t{2} << 30, 60));
  }

  // compat of the shipped files in new/ against their baseline.
  Result Compat(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"compat", "--against", Path("old.pb"),
                                     "-I", Path("new")};
    argv.insert(argv.end(), std::begin(kShipped), std::end(kShipped));
    // Options passed in follow the file operands, which works because the tool accepts options
    // there.
    argv.insert(argv.end(), args.begin(), args.end());
    return Tool(argv);
  }

  // Replaces `from` with `to` in new/`file`; false when `from` is not there.
  bool Edit(const std::string& file, const std::string& from,
            const std::string& to) {
    // Edits add up, since the text is read back from disk: a test that wants a fresh start has to
    // write the file again first.
    std::string text = ReadFile(Path("new/" + file));
    const size_t at = text.find(from);
    // Callers assert on the result. Otherwise a schema whose wording has moved on would be
    // compared unchanged, and rows that expect no finding would pass for nothing.
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    WriteFile(Path("new/" + file), text);
    return true;
  }
};

// Whether `line` has the shape scripts rely on: FILE[:LINE:COL]: RULE:
// sentence (breaks ...), and its RULE.
bool RuleLine(const std::string& line, std::string* rule) {
  // Take `meta_frame.proto:20:3: FIELD_SAME_TYPE: ... (breaks both ways)`. The colons inside the
  // position have no space after them, so the first colon and space, at offset 21, end the
  // position, and the next pair, at 38, ends the rule.
  const size_t rule_start = line.find(": ");
  if (rule_start == std::string::npos || rule_start == 0) return false;
  const std::string where = line.substr(0, rule_start);
  const size_t colon = where.find(':');
  if (colon != std::string::npos) {
    const std::string position = where.substr(colon + 1);
    const size_t second = position.find(':');
    // For `20:3` the second colon is at offset 2. A line number without a column, an empty number
    // on either side or a character other than a digit or colon is refused.
    if (second == std::string::npos || second == 0 ||
        second + 1 == position.size() ||
        position.find_first_not_of("0123456789:") != std::string::npos) {
      return false;
    }
  }
  const size_t rule_end = line.find(": ", rule_start + 2);
  if (rule_end == std::string::npos) return false;
  *rule = line.substr(rule_start + 2, rule_end - rule_start - 2);
  // *rule is already set here, so a refused line may still leave a name in it: 38 - 21 - 2 = 15
  // characters in the example. Requiring capitals and underscores keeps ordinary words before a
  // colon from passing as a rule.
  if (rule->empty() || rule->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") !=
                           std::string::npos) {
    return false;
  }
  return line.find(" (breaks ", rule_end) != std::string::npos &&
         line.back() == ')';
}

// One edit can break several rules, so further lines are accepted as long as each has the right
// shape and one of them names `rule`. Empty output fails, with nothing found.
void ExpectRuleLines(const std::string& out, const std::string& rule) {
  bool found = false;
  for (const std::string& line : Lines(out)) {
    // Declared inside the loop, so that a line refused early cannot be credited with the rule of
    // the line before.
    std::string named;
    EXPECT_TRUE(RuleLine(line, &named)) << line;
    found = found || named == rule;
  }
  EXPECT_TRUE(found) << "no " << rule << " line in:\n" << out;
}

TEST_F(CompatTest, ShippedSchemasMatchTheirOwnBaselineAtEveryLevel) {
  for (const char* level : {"wire", "json", "source"}) {
    const Result r = Compat({"--level", level});
    EXPECT_EQ(r.status, 0) << level << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, IsEmpty()) << level;
    EXPECT_THAT(r.err, IsEmpty()) << level;
  }
  // The baseline as NEW, as a descriptor set.
  const Result r =
      Tool({"compat", "--against", Path("old.pb"), Path("old.pb")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, IsEmpty());
}

TEST_F(CompatTest, ChangedTypeIsOneLineAtTheFieldsPosition) {
  ASSERT_TRUE(
      Edit("meta_frame.proto", "int32 isoSpeed = 8", "string isoSpeed = 8"));
  const Result r = Compat();
  EXPECT_EQ(r.status, 1) << r.err;
  // An ASSERT, because the next check indexes the first line.
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  // Positions count from one: column 3 is where the type starts, after two spaces of indentation.
  // The edit leaves the field on its line, and the number in parentheses is the field number.
  EXPECT_EQ(Lines(r.out)[0],
            "meta_frame.proto:20:3: FIELD_SAME_TYPE: camera.MetaFrame.isoSpeed "
            "(8) changed from int32 to string (breaks both ways)");
}

// Rows that differ in level alone show what the level adds. int32 and int64 share the varint
// encoding, so `wire` accepts the change, but JSON writes 64-bit integers as strings, so `json`
// does not. sint32 uses zigzag and fixed32 four plain bytes, which breaks the wire itself. Rows
// without a level show that the default judges names and JSON as well. The syntax row needs its
// second edit because proto2 demands a label on such fields.
const Change kShippedChanges[] = {
    {"field removed", "meta_frame.proto", "  int32 isoSpeed = 8;\n", "",
     nullptr, 1, "FIELD_REMOVED"},
    {"field renumbered", "meta_frame.proto", "isoSpeed = 8", "isoSpeed = 10",
     nullptr, 1, "FIELD_NUMBER_CHANGED"},
    {"field renamed", "meta_frame.proto", "zoomRect = 1", "zoomRegion = 1",
     nullptr, 1, "FIELD_NAME_CHANGED"},
    {"field renamed, wire only", "meta_frame.proto", "zoomRect = 1",
     "zoomRegion = 1", "wire", 0, nullptr},
    {"int32 to sint32", "meta_frame.proto", "int32 isoSpeed", "sint32 isoSpeed",
     "wire", 1, "FIELD_SAME_TYPE"},
    {"uint32 to fixed32", "meta_frame.proto", "uint32 rawWidth",
     "fixed32 rawWidth", "wire", 1, "FIELD_SAME_TYPE"},
    {"int32 to int64 on the wire", "meta_frame.proto", "int32 isoSpeed",
     "int64 isoSpeed", "wire", 0, nullptr},
    {"int32 to int64 in JSON", "meta_frame.proto", "int32 isoSpeed",
     "int64 isoSpeed", "json", 1, "FIELD_JSON_TYPE"},
    {"int32 to uint32", "meta_frame.proto", "int32 isoSpeed", "uint32 isoSpeed",
     nullptr, 0, nullptr},
    {"int32 to bool in JSON", "meta_frame.proto", "int32 isoSpeed",
     "bool isoSpeed", nullptr, 1, "FIELD_JSON_TYPE"},
    {"field added", "meta_frame.proto", "  int32 expoTime = 9;\n",
     "  int32 expoTime = 9;\n  int32 gain = 10;\n", "source", 0, nullptr},
    {"removed, number and name reserved", "meta_frame.proto",
     "  int32 isoSpeed = 8;\n", "  reserved 8;\n  reserved \"isoSpeed\";\n",
     nullptr, 0, nullptr},
    {"removed, number reserved", "meta_frame.proto", "  int32 isoSpeed = 8;\n",
     "  reserved 8;\n", nullptr, 1, "FIELD_NAME_NOT_RESERVED"},
    {"removed, number reserved, wire", "meta_frame.proto",
     "  int32 isoSpeed = 8;\n", "  reserved 8;\n", "wire", 0, nullptr},
    {"json_name set", "meta_frame.proto", "isoSpeed = 8",
     "isoSpeed = 8 [json_name = \"iso\"]", nullptr, 1,
     "FIELD_JSON_NAME_CHANGED"},
    {"singular to repeated", "meta_frame.proto", "int32 isoSpeed",
     "repeated int32 isoSpeed", "wire", 0, nullptr},
    {"singular to repeated in JSON", "meta_frame.proto", "int32 isoSpeed",
     "repeated int32 isoSpeed", nullptr, 1, "FIELD_CARDINALITY_CHANGED"},
    {"proto3 optional", "meta_frame.proto", "int32 isoSpeed",
     "optional int32 isoSpeed", "wire", 0, nullptr},
    {"proto3 optional in JSON", "meta_frame.proto", "int32 isoSpeed",
     "optional int32 isoSpeed", nullptr, 1, "FIELD_PRESENCE_CHANGED"},
    {"into a oneof", "meta_frame.proto", "  ZoomRectT zoomRect = 1;",
     "  oneof region { ZoomRectT zoomRect = 1; }", "wire", 1,
     "FIELD_ONEOF_CHANGED"},
    {"to a well-known type", "meta_frame.proto", "  int32 metaSize = 7;",
     "  google.protobuf.Int32Value metaSize = 7;", "wire", 1,
     "FIELD_WELL_KNOWN_TYPE"},
    {"package renamed", "meta_session.proto", "package orvex;",
     "package orvex.v2;", "wire", 1, "PACKAGE_CHANGED"},
    {"syntax changed", "meta_session.proto", "syntax = \"proto3\";",
     "syntax = \"proto2\";", "wire", 1, "SYNTAX_CHANGED",
     "  int32 cameraId = 1;\n  uint32 yuvWidth = 2;\n  uint32 yuvHeight = 3;\n"
     "  uint32 yuvStride = 4;",
     "  optional int32 cameraId = 1;\n  optional uint32 yuvWidth = 2;\n"
     "  optional uint32 yuvHeight = 3;\n  optional uint32 yuvStride = 4;"},
    {"message removed", "meta_session.proto", "message MetaSession",
     "message Session", "wire", 1, "MESSAGE_REMOVED"},
};

TEST_F(CompatTest, ChangesToTheShippedSchemas) {
  // The well-known type row needs its import.
  const std::string frame = ReadFile(Path("new/meta_frame.proto"));
  // The shipped texts are saved before the first edit and written back for each row, so rows
  // neither add up nor depend on their order.
  const std::string session = ReadFile(Path("new/meta_session.proto"));
  for (const Change& c : kShippedChanges) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("new/meta_frame.proto"), frame);
    WriteFile(Path("new/meta_session.proto"), session);
    // ASSERT ends the whole test at a row that no longer matches the schema, while the EXPECTs on
    // the run let the remaining rows go on.
    ASSERT_TRUE(Edit(c.file, c.from, c.to));
    if (c.from2 != nullptr) {
      ASSERT_TRUE(Edit(c.file, c.from2, c.to2));
    }
    // The import goes into every row, used or not, so the rows that expect silence also show that
    // an added import is not reported. It moves later lines down by one, which is fine as no row
    // checks a position.
    ASSERT_TRUE(Edit("meta_frame.proto", "import \"zoom_rect.proto\";",
                     "import \"zoom_rect.proto\";\n"
                     "import \"google/protobuf/wrappers.proto\";"));
    std::vector<std::string> args;
    if (c.level != nullptr) args = {"--level", c.level};
    const Result r = Compat(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    if (c.status == 0) {
      EXPECT_THAT(r.out, IsEmpty());
    } else {
      ExpectRuleLines(r.out, c.rule);
    }
  }
}

const Change kProbeChanges[] = {
    {"required removed", "probe.proto", "required int32 id",
     "optional int32 id", "wire", 1, "FIELD_REQUIRED_REMOVED"},
    {"required added", "probe.proto", "optional int32 level",
     "required int32 level", "wire", 1, "FIELD_REQUIRED_ADDED"},
    {"default changed", "probe.proto", "[default = 5]", "[default = 6]", "wire",
     1, "FIELD_DEFAULT_CHANGED"},
    {"closed enum value removed, number reserved", "probe.proto",
     "  MODE_C = 2;\n", "  reserved 2;\n", "wire", 1, "ENUM_VALUE_REMOVED"},
    {"enum value renumbered", "probe.proto", "MODE_B = 1;", "MODE_B = 3;",
     "wire", 1, "ENUM_VALUE_NUMBER_CHANGED"},
    {"enum value renamed", "probe.proto", "MODE_B = 1;", "MODE_BEE = 1;",
     nullptr, 1, "ENUM_VALUE_RENAMED"},
    {"enum value renamed, wire", "probe.proto", "MODE_B = 1;", "MODE_BEE = 1;",
     "wire", 0, nullptr},
    {"string to bytes", "probe.proto", "optional string label",
     "optional bytes label", "wire", 0, nullptr},
    {"string to bytes in JSON", "probe.proto", "optional string label",
     "optional bytes label", nullptr, 1, "FIELD_JSON_TYPE"},
    {"map key type", "probe.proto", "map<int32, int32>", "map<int64, int32>",
     "wire", 1, "MAP_KEY_TYPE_CHANGED"},
    {"map to its entry message", "probe.proto", "map<int32, int32> counts = 6;",
     "repeated Count counts = 6;\n  message Count { optional int32 key = 1; "
     "optional int32 value = 2; }",
     "wire", 0, nullptr},
    {"map to its entry message in JSON", "probe.proto",
     "map<int32, int32> counts = 6;",
     "repeated Count counts = 6;\n  message Count { optional int32 key = 1; "
     "optional int32 value = 2; }",
     nullptr, 1, "FIELD_JSON_TYPE"},
    {"packed to singular", "probe.proto",
     "repeated int32 samples = 7 [packed = true];",
     "optional int32 samples = 7;", "wire", 1, "FIELD_PACKED_TO_SINGULAR"},
    {"group to message", "probe.proto", "optional group Extra = 8 {",
     "optional Extra extra = 8;\n  message Extra {", "wire", 1,
     "FIELD_SAME_TYPE"},
    {"int64 to Timestamp", "probe.proto", "optional int64 stamp",
     "optional google.protobuf.Timestamp stamp", "wire", 1,
     "FIELD_WELL_KNOWN_TYPE"},
    {"reserved range narrowed", "probe.proto", "reserved 20 to 25;",
     "reserved 20 to 22;", "wire", 1, "RESERVED_RANGE_REMOVED"},
    {"reserved range split", "probe.proto", "reserved 20 to 25;",
     "reserved 20 to 22, 23 to 25;", "wire", 0, nullptr},
    {"reserved name removed", "probe.proto", "  reserved \"gone\";\n", "",
     nullptr, 1, "RESERVED_NAME_REMOVED"},
    {"extension range narrowed", "probe.proto", "extensions 100 to 199;",
     "extensions 100 to 149;", "wire", 1, "EXTENSION_RANGE_REMOVED"},
    {"extension renumbered", "probe.proto", "tag = 100;", "tag = 101;", "wire",
     1, "EXTENSION_CHANGED"},
    {"extension removed", "probe.proto",
     "extend Probe {\n  optional int32 tag = 100;\n}\n", "", "wire", 1,
     "EXTENSION_REMOVED"},
};

template <size_t N>
void CompatTest::CheckChanges(const Change (&changes)[N],
                              const std::string& file, const std::string& text,
                              const std::string& baseline) {
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("new/" + file), text);
    ASSERT_TRUE(Edit(c.file, c.from, c.to));
    std::vector<std::string> args = {"compat", "--against", Path(baseline),
                                     "-I",     Path("new"), file};
    if (c.level != nullptr) args.insert(args.end(), {"--level", c.level});
    const Result r = Tool(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    if (c.status == 0) {
      EXPECT_THAT(r.out, IsEmpty());
    } else {
      ExpectRuleLines(r.out, c.rule);
    }
  }
}

TEST_F(CompatTest, ChangesToAProto2Schema) {
  CheckChanges(kProbeChanges, "probe.proto", kProbe, "probe.pb");
}

// The same value is removed with more and more reserved. Reserving the number satisfies the wire
// level; JSON writes enum values by name, so there the name has to be reserved too.
const Change kOpenChanges[] = {
    {"open enum value removed", "open.proto", "  LEVEL_HIGH = 2;\n", "", "wire",
     1, "ENUM_VALUE_REMOVED"},
    {"open enum value removed, number reserved", "open.proto",
     "  LEVEL_HIGH = 2;\n", "  reserved 2;\n", "wire", 0, nullptr},
    {"open enum value removed, number reserved, in JSON", "open.proto",
     "  LEVEL_HIGH = 2;\n", "  reserved 2;\n", nullptr, 1,
     "ENUM_VALUE_NAME_NOT_RESERVED"},
    {"open enum value removed, number and name reserved", "open.proto",
     "  LEVEL_HIGH = 2;\n", "  reserved 2;\n  reserved \"LEVEL_HIGH\";\n",
     nullptr, 0, nullptr},
};

TEST_F(CompatTest, ChangesToAnOpenEnum) {
  CheckChanges(kOpenChanges, "open.proto", kOpen, "open.pb");
}

// A file rename and a type moved between files change the generated
// headers only.
TEST_F(CompatTest, FilesRenamedOrMergedBreakOnlyTheSource) {
  // The old meta_session.proto stays in new/ but is not named as NEW below, so it counts as gone.
  WriteFile(Path("new/session.proto"),
            ReadFile(Path("new/meta_session.proto")));
  std::string frame = ReadFile(Path("new/meta_frame.proto"));
  const std::string rect = ReadFile(Path("new/zoom_rect.proto"));
  // 25 is the length of the import line up to its semicolon; a change of the file name needs a
  // change here.
  frame.replace(frame.find("import \"zoom_rect.proto\";"), 25, "");
  // The text is taken from `message` on, since a second syntax or package line would not compile.
  // ZoomRectT keeps its full name because both files are in package camera.
  frame += rect.substr(rect.find("message ZoomRectT"));
  WriteFile(Path("new/meta_frame.proto"), frame);
  const std::vector<std::string> base = {
      "compat",    "--against",        Path("old.pb"), "-I",
      Path("new"), "meta_frame.proto", "session.proto"};
  Result r = Tool(base);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> source = base;
  source.insert(source.end(), {"--level", "source"});
  r = Tool(source);
  EXPECT_EQ(r.status, 1) << r.err;
  ExpectRuleLines(r.out, "FILE_REMOVED");
  ExpectRuleLines(r.out, "TYPE_MOVED_FILE");
}

// NEW as a descriptor set without source info: lines name the file alone.
TEST_F(CompatTest, DescriptorSetWithoutSourceInfoNamesTheFile) {
  ASSERT_TRUE(
      Edit("meta_frame.proto", "int32 isoSpeed = 8", "string isoSpeed = 8"));
  // No --include_source_info here, so the set has no positions to print. No import is missing, as
  // zoom_rect.proto is named itself.
  std::vector<std::string> protoc = {ORVEX_PROTOC, "-I" + Path("new"),
                                     "--descriptor_set_out=" + Path("new.pb")};
  protoc.insert(protoc.end(), std::begin(kShipped), std::end(kShipped));
  ASSERT_EQ(Exec(protoc).status, 0);
  const Result r =
      Tool({"compat", "--against", Path("old.pb"), Path("new.pb")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "meta_frame.proto: FIELD_SAME_TYPE: camera.MetaFrame.isoSpeed (8) "
            "changed from int32 to string (breaks both ways)\n");
}

class CompatRecordsTest : public CompatTest {
 protected:
  // 1000 frames; isoSpeed is set in those whose number is not a multiple of
  // 4, negative in every third one.
  void SetUp() override {
    CompatTest::SetUp();
    // The stream is closed when it goes out of scope at the end of SetUp, so the file is complete
    // before the tool reads it.
    std::ofstream out(Path("frames.bin"), std::ios::binary);
    for (int i = 1; i <= 1000; ++i) {
      camera::MetaFrame frame;
      frame.set_expotime(i);
      // This leaves 750 records with isoSpeed. Of the 333 multiples of 3, the 83 that are also
      // multiples of 4 are skipped, so 250 are negative. Starting from 1 makes i the record number
      // in the tool's output.
      if (i % 4 != 0) frame.set_isospeed(i % 3 == 0 ? -i : i);
      frame.mutable_zoomrect()->set_width(3840);
      ASSERT_TRUE(
          google::protobuf::util::SerializeDelimitedToOstream(frame, &out));
    }
  }

  Result CompareFrames(const std::string& level) {
    return Compat({"--level", level, "--records", "frame=" + Path("frames.bin"),
                   "--delimited"});
  }
};

// The stored bytes stay the same and the schema changes under them. Read as zigzag, the varint 1
// is -1 and 3840 is 1920; -3 read as uint32 is 4294967296 - 3 = 4294967293. The 500 positive
// values survive that last change, so 250 records differ. int64 reads each int32 alike, as
// negative ones are written sign-extended to 64 bits.
TEST_F(CompatRecordsTest, FramesReadWithTheChangedSchema) {
  struct Row {
    const char* what;
    const char* from;
    const char* to;
    int status;
    const char* expected;  // in the output, or nullptr for none
  } rows[] = {
      {"int32 to sint32", "int32 isoSpeed", "sint32 isoSpeed", 1,
       "frames.bin: RECORD_VALUE_DIFFERS: camera.MetaFrame.isoSpeed (8) reads "
       "differently in 750 of 1000 records; the first is record 1: 1 with the "
       "old schema, -1 with the new"},
      {"removed", "  int32 isoSpeed = 8;\n", "", 1,
       "frames.bin: RECORD_FIELD_UNKNOWN: camera.MetaFrame.isoSpeed (8) "
       "becomes "
       "an unknown field in 750 of 1000 records; the first is record 1"},
      // Compatible by rule, and the negative values say otherwise.
      {"int32 to uint32", "int32 isoSpeed", "uint32 isoSpeed", 1,
       "RECORD_VALUE_DIFFERS: camera.MetaFrame.isoSpeed (8) reads differently "
       "in 250 of 1000 records; the first is record 3: -3 with the old schema, "
       "4294967293 with the new"},
      {"int32 to int64", "int32 isoSpeed", "int64 isoSpeed", 0, nullptr},
      {"nested int32 to sint64", "int32 width", "sint64 width", 1,
       "RECORD_VALUE_DIFFERS: camera.ZoomRectT.width (3) reads differently in "
       "1000 of 1000 records; the first is record 1: 3840 with the old schema, "
       "1920 with the new"},
  };
  const std::string frame = ReadFile(Path("new/meta_frame.proto"));
  const std::string rect = ReadFile(Path("new/zoom_rect.proto"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(Path("new/meta_frame.proto"), frame);
    WriteFile(Path("new/zoom_rect.proto"), rect);
    // A row does not say which file it edits: the second Edit() runs when the first finds nothing,
    // so `from` must not occur in meta_frame.proto if it is meant for zoom_rect.proto.
    ASSERT_TRUE(Edit("meta_frame.proto", row.from, row.to) ||
                Edit("zoom_rect.proto", row.from, row.to));
    const Result r = CompareFrames("wire");
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    if (row.expected == nullptr) {
      EXPECT_THAT(r.out, IsEmpty());
    } else {
      // A substring, because the schema rules can add lines of their own, as for sint32.
      EXPECT_THAT(r.out, HasSubstr(row.expected));
    }
  }
}

TEST_F(CompatRecordsTest, OneRecordWithoutDelimited) {
  camera::MetaFrame frame;
  frame.set_isospeed(100);
  // No length prefix: without --delimited the whole file is one record.
  WriteFile(Path("one.bin"), frame.SerializeAsString());
  ASSERT_TRUE(Edit("meta_frame.proto", "int32 isoSpeed", "sint32 isoSpeed"));
  const Result r = Compat({"--records", "camera.MetaFrame=" + Path("one.bin")});
  EXPECT_EQ(r.status, 1) << r.err;
  // 100 read as zigzag is 100 / 2 = 50.
  EXPECT_THAT(r.out,
              HasSubstr("reads differently in 1 of 1 records; the first is "
                        "record 1: 100 with the old schema, 50 with the new"));
}

// Entries of a map are messages of their own: a record whose entries all
// read differently counts once, and the entries' values are what differs.
TEST_F(CompatTest, RecordsOfRepeatedMessagesCountOncePerRecord) {
  WriteFile(Path("probe.txt"),
            "id: 1 counts { key: 1 value: 2 } counts { key: 2 value: 4 }\n"
            "id: 2 counts { key: 3 value: 6 }\n"
            "id: 3\n");
  // The records are encoded before the edit, with the baseline's int32 values. After it they would
  // be written as zigzag and read back without a difference.
  const Result made = Tool({"encode", "--delimited", "--proto", "probe.proto",
                            "-I", Path("new"), "probe.Probe", Path("probe.txt"),
                            "-o", Path("probe.bin")});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(Edit("probe.proto", "map<int32, int32>", "map<int32, sint32>"));
  const Result r =
      Tool({"compat", "--level", "wire", "--against", Path("probe.pb"), "-I",
            Path("new"), "probe.proto", "--delimited", "--records",
            "probe.Probe=" + Path("probe.bin")});
  EXPECT_EQ(r.status, 1) << r.err;
  // Applies to the record line as well, which must have the same shape.
  ExpectRuleLines(r.out, "FIELD_SAME_TYPE");
  // Three entries differ, two of them in record 1, and record 3 has none: hence 2 of 3. The varint
  // 2 read as zigzag is 1.
  EXPECT_THAT(r.out,
              HasSubstr("RECORD_VALUE_DIFFERS: probe.Probe.CountsEntry.value "
                        "(2) reads differently in 2 of 3 records; the first "
                        "is record 1: 2 with the old schema, 1 with the new"));
}

TEST_F(CompatTest, TroubleIsStatusTwoWithTheReason) {
  WriteFile(Path("junk.pb"), "not a descriptor set");
  WriteFile(Path("new/broken.proto"), "syntax = \"proto3\";\nmessage {\n");
  struct Row {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  } rows[] = {
      {"no --against",
       {"compat", "-I", Path("new"), "meta_frame.proto"},
       "--against"},
      {"OLD not a set",
       {"compat", "--against", Path("junk.pb"), Path("old.pb")},
       "not a descriptor set"},
      {"NEW does not parse",
       {"compat", "--against", Path("old.pb"), "-I", Path("new"),
        "broken.proto"},
       "broken.proto:2:9: "},
      {"NEW missing",
       {"compat", "--against", Path("old.pb"), "-I", Path("new"),
        "absent.proto"},
       "absent.proto"},
      {"unknown level",
       {"compat", "--level", "binary", "--against", Path("old.pb"),
        Path("old.pb")},
       "wire, json or source"},
      {"no NEW", {"compat", "--against", Path("old.pb")}, "needs NEW"},
      {"records of an unknown type",
       {"compat", "--against", Path("old.pb"), Path("old.pb"), "--records",
        "camera.Nothing=" + Path("old.pb")},
       "camera.Nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Result r = Tool(row.args);
    // Two, not one: scripts can tell a comparison that could not be made from one that found a
    // break.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(row.reason));
  }
}

// The .proto bounds of the tool's loader hold here too: a schema that
// would make the runtime's parser recurse without end is refused first.
TEST_F(CompatTest, DeeplyNestedNewSchemaIsRefused) {
  std::string deep = "syntax = \"proto3\";\n";
  for (int i = 0; i < 2000; ++i)
    deep += "message M" + std::to_string(i) + " {\n";
  // The braces balance, so the depth of 2000 is the one thing to refuse.
  for (int i = 0; i < 2000; ++i) deep += "}\n";
  WriteFile(Path("new/deep.proto"), deep);
  const Result r = Tool(
      {"compat", "--against", Path("old.pb"), "-I", Path("new"), "deep.proto"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("declarations nest deeper than 1024 levels"));
}

// Imports are built before the files that import them, by the tool and not
// by the runtime's recursion, and a chain is held to 1024 files.
TEST_F(CompatTest, ImportChainsAreHeldToTheLoadersBound) {
  for (const int files : {1024, 1025}) {
    SCOPED_TRACE(files);
    for (int i = 0; i < files; ++i) {
      std::string text = "syntax = \"proto3\";\npackage chain;\n";
      // The last file imports nothing, so the chain is exactly `files` long. The second round
      // rewrites c1023.proto to import c1024.proto.
      if (i + 1 < files)
        text += "import \"c" + std::to_string(i + 1) + ".proto\";\n";
      text += "message M" + std::to_string(i) + " {}\n";
      WriteFile(Path("new/c" + std::to_string(i) + ".proto"), text);
    }
    // probe.proto is named too so that nothing in the baseline is missing from NEW; the added
    // chain files must not be reported.
    const Result r =
        Tool({"compat", "--level", "wire", "--against", Path("probe.pb"), "-I",
              Path("new"), "c0.proto", "probe.proto"});
    if (files == 1024) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_THAT(r.err, IsEmpty());
    } else {
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_THAT(r.err, HasSubstr("imports chain deeper than 1024 files, from "
                                   "c0.proto to c1024.proto"));
    }
  }
}

}  // namespace
}  // namespace orvex_tool_test
