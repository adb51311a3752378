// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// decode, encode and raw on single records: every form and its options,
// bad input, the field selection, and what a form cannot show.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "meta_frame.pb.h"
#include "tool_fixtures.h"
#include "tool_harness.h"
#include "wire_keys.h"

namespace orvex_tool_test {
namespace {

namespace pb = google::protobuf;
using orvex_test::Varint;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST_F(ToolTest, DecodesTheExampleFrameToItsTextForm) {
  // The twelve bytes hold zoomRect as field 1, a rectangle of 1, 2, 3 and 4, and isoSpeed 100 as
  // field 8: 0a 08, then 08 01 10 02 18 03 20 04, then 40 64. Tests further down cut or extend
  // these bytes and count on that layout.
  const Result r = Run({"decode", "camera.MetaFrame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameText);
  // A decode that shows the whole record must also stay silent. Warnings go to standard error with
  // status 0, so the status alone would not reveal one.
  EXPECT_THAT(r.err, IsEmpty());
}

TEST_F(ToolTest, EncodesTheExampleFrameTextBackToTheSameTwelveBytes) {
  // The input is the same constant that the decode test expects as output, so the two tests
  // together pin both directions to one pair of text and bytes.
  const Result r = Run({"encode", "camera.MetaFrame"}, kFrameText);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameBytes);
}

TEST_F(ToolTest, DecodesTheExampleFrameToJsonWithTheSchemaFieldNames) {
  // The type goes by its short name here. The tool still reports it in full, as the expected
  // errors in kBadInputs show for "frame" and camera.MetaFrame.
  const Result r = Run({"decode", "--json", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n \"zoomRect\": {\n  \"left\": 1,\n  \"top\": 2,\n"
            "  \"width\": 3,\n  \"height\": 4\n },\n \"isoSpeed\": 100\n}\n");
}

TEST_F(ToolTest, ReadsAFileOperandAndWritesTheOutputFile) {
  WriteFile(Path("frame.txt"), kFrameText);
  // Standard input is empty, and an empty text encodes to zero bytes, so the twelve bytes expected
  // below can only come from the file operand.
  const Result r =
      Run({"encode", "-o", Path("frame.bin"), "frame", Path("frame.txt")}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_EQ(ReadFile(Path("frame.bin")), kFrameBytes);
  // Only the input and the finished output may remain in the directory; a temporary file left by
  // the write would show up here.
  EXPECT_THAT(Leftovers({"frame.txt", "frame.bin"}), IsEmpty());
}

// Every type, in both forms: the library encodes a record with values that
// stress the encoding (negative int32, largest uint32), the tool decodes it,
// and encoding the tool's output gives the library's bytes back.
TEST_F(ToolTest, EveryTypeRoundTripsThroughTextAndJson) {
  for (const RoundTripCase& c : kRoundTrips) {
    // A fatal failure here or below returns from the whole test, so the remaining types are not
    // run after it.
    ASSERT_TRUE(HasSample(c));
    const std::string wire = c.make()->SerializeAsString();
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.type) + (json ? " json" : " text"));
      std::vector<std::string> decode = {"decode", c.type};
      std::vector<std::string> encode = {"encode", c.type};
      if (json) {
        // The option goes right after the command, ahead of the type, giving for example decode
        // --json TYPE. Both vectors are built anew for each form, so the text pass never sees the
        // flag.
        decode.insert(decode.begin() + 1, "--json");
        encode.insert(encode.begin() + 1, "--json");
      }
      const Result text = Run(decode, wire);
      ASSERT_EQ(text.status, 0) << text.err;
      // The printed form is the runtime's, for the same record.
      if (!json) {
        // Only the text form has a reference printer to compare with here. The JSON form is
        // checked by the way back alone.
        EXPECT_EQ(text.out, c.make()->DebugString());
      }
      const Result back = Run(encode, text.out);
      ASSERT_EQ(back.status, 0) << back.err;
      // Comparing bytes is stricter than comparing parsed messages: a change in field order or a
      // default value written out would fail, even though both would parse to an equal record.
      EXPECT_EQ(back.out, wire);
    }
  }
}

// Zero bytes are a valid protobuf record with every field unset, so decode succeeds on them. The
// text of such a record is empty, without even a newline, while its JSON is an empty object and a
// newline. Empty text encodes back to zero bytes, but empty JSON holds no value at all and is an
// error.
TEST_F(ToolTest, EmptyInputIsTheEmptyRecordExceptForJsonWhichNeedsAnObject) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } const cases[] = {
      {{"decode", "frame"}, "", ""},
      {{"decode", "--json", "frame"}, "", "{}\n"},
      {{"encode", "session"}, "", ""},
      {{"encode", "--json", "zoomrect"}, "{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  const Result r = Run({"encode", "--json", "zoomrect"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: camera.ZoomRectT: invalid JSON: Unexpected end of "
            "string. Expected a value. (at the end of the input)\n");
}

// Bad input: status 1, nothing on standard output, and exactly one line on
// standard error that names the type and the runtime's reason.
struct BadInputCase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  // Type name, reason and position are all spelled out, because the tests compare the line as a
  // whole and not by a fragment.
  std::string message;  // the whole stderr line, without its newline
};

// Positions count from 1. In "zoomRect { left 1 }" the 1 stands at column 17, where a colon was
// due. The five-byte cut keeps 0a 08 and three more bytes, so the rectangle claims eight bytes and
// has three. The long varint has ten bytes with the continuation bit and an eleventh, one more
// than a varint may have. 2147483648 is one above the largest int32.
const BadInputCase kBadInputs[] = {
    {"truncated frame",
     {"decode", "camera.MetaFrame"},
     kFrameBytes.substr(0, 11),
     "orvex-meta: camera.MetaFrame: invalid binary encoding (11 bytes): "
     "truncated or malformed wire data"},
    {"rectangle length beyond the input",
     {"decode", "--json", "frame"},
     kFrameBytes.substr(0, 5),
     "orvex-meta: camera.MetaFrame: invalid binary encoding (5 bytes): "
     "truncated or malformed wire data"},
    {"eleven-byte varint",
     {"decode", "zoomrect"},
     Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0x01}),
     "orvex-meta: camera.ZoomRectT: invalid binary encoding (12 bytes): "
     "truncated or malformed wire data"},
    {"text syntax error with its position",
     {"encode", "frame"},
     "isoSpeed: 100\nzoomRect { left 1 }\n",
     "orvex-meta: camera.MetaFrame: invalid text form: line 2, column 17: "
     "Expected \":\", found \"1\"."},
    {"text field the type does not have",
     {"encode", "session"},
     "cameraId: 1\nyuvDepth: 8\n",
     "orvex-meta: orvex.MetaSession: invalid text form: line 2, column 9: "
     "Message type \"orvex.MetaSession\" has no field named \"yuvDepth\"."},
    {"text value out of range",
     {"encode", "zoomrect"},
     "left: 2147483648",
     "orvex-meta: camera.ZoomRectT: invalid text form: line 1, column 7: "
     "Integer out of range (2147483648)"},
    {"negative text value for an unsigned field",
     {"encode", "session"},
     "yuvWidth: -1",
     "orvex-meta: orvex.MetaSession: invalid text form: line 1, column 11: "
     "Expected integer, got: -"},
    {"JSON syntax error",
     {"encode", "--json", "frame"},
     "{\"zoomRect\": {\"left\": }}",
     "orvex-meta: camera.MetaFrame: invalid JSON: Unexpected token. at "
     "'<here>}}'"},
    {"JSON field the type does not have",
     {"encode", "--json", "frame"},
     "{\"isoSpeed\": 1, \"iso\": 2}",
     "orvex-meta: camera.MetaFrame: invalid JSON: iso: Cannot find field."},
    {"JSON value of the wrong kind",
     {"encode", "--json", "session"},
     "{\"yuvWidth\": -3}",
     "orvex-meta: orvex.MetaSession: invalid JSON: (yuvWidth): invalid value "
     "-3 for type TYPE_UINT32"},
    {"input file that does not exist",
     {"decode", "frame", "/nonexistent/frame.bin"},
     "",
     "orvex-meta: cannot open /nonexistent/frame.bin: No such file or "
     "directory"},
};

// The table covers the binary, text and JSON readers as well as a file that cannot be opened. That
// last case fails before any type matters, so its line names the path instead.
TEST_F(ToolTest, BadInputFailsWithOneLineNamingTheTypeAndTheReason) {
  for (const BadInputCase& c : kBadInputs) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, IsEmpty());
    // Equality with a single newline added also rules out a second line, which a substring match
    // would let through.
    EXPECT_EQ(r.err, c.message + "\n");
  }
}

// This runs the same table as the test above, now with -o, once with no output file and once with
// an existing one. An output opened for writing before the input had been converted would fail one
// of the two: it would create the file or empty it.
TEST_F(ToolTest, FailedConversionLeavesTheOutputFileUntouched) {
  for (const BadInputCase& c : kBadInputs) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    // The insertion changes a copy, since the table is const and shared. It turns decode TYPE into
    // decode -o OUT TYPE.
    args.insert(args.begin() + 1, {"-o", Path("out")});
    // Absent before: stays absent.
    Result r = Run(args, c.input);
    EXPECT_EQ(r.status, 1);
    // This holds for each case only because the end of the loop unlinks the file that the second
    // half creates.
    EXPECT_FALSE(Exists(Path("out")));
    // Present before: keeps its content.
    WriteFile(Path("out"), "previous");
    r = Run(args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out"}), IsEmpty()) << "temporary file left over";
    ::unlink(Path("out").c_str());
  }
}

// The tool must see a real terminal on standard output, so the test opens a pseudo-terminal pair
// and hands over the slave side. The input is the valid example text, which leaves the terminal as
// the one reason to refuse.
TEST_F(ToolTest, EncodeRefusesToWriteBinaryToATerminal) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process,
  // here and when the slave is opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave can be opened only after grantpt has set its access rights and unlockpt has unlocked
  // it, in this order.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  RunOptions options;
  options.stdout_fd = slave;
  const Result r = Run({"encode", "frame"}, kFrameText, options);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: refusing to write the binary encoding to a "
            "terminal; use -o OUT or redirect standard output\n");
}

// ---------------------------------------------------------------------------
// The forms' limits, on a loaded type (data/node.proto) that nests itself
// and holds strings of both kinds, a map, a google.protobuf.Value and an Any

std::string Repeated(const std::string& part, int count) {
  std::string out;
  out.reserve(part.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

// `depth` messages nested below the record.
std::string NestedText(int depth) {
  // NestedText(2) is next { next { name: "x" } }. The spacing matches what decode --one-line
  // prints, so the limit test can compare the tool's output with this string directly.
  return Repeated("next { ", depth) + "name: \"x\"" + Repeated(" }", depth);
}
// The record's own braces come on top of depth: NestedJson(1) is {"next": {"name": "x"}}, two
// objects for one nested message. That extra object is why the limit test uses 99 for JSON where
// it uses 100 for text.
std::string NestedJson(int depth) {
  return Repeated("{\"next\": ", depth) + "{\"name\": \"x\"}" +
         Repeated("}", depth);
}
// Two messages (Value, ListValue) per level.
std::string NestedValueText(int depth) {
  return Repeated("list_value { values { ", depth) + "number_value: 1" +
         Repeated(" } }", depth);
}
// NestedValueJson(3) is [[[1]]]. Each pair of brackets stands for a ListValue and the Value inside
// it, so it describes the same record as NestedValueText of the same depth.
std::string NestedValueJson(int depth) {
  return Repeated("[", depth) + "1" + Repeated("]", depth);
}

// A Node whose `any` holds an Any that holds an Any, `depth` of them in all,
// built from the inside out so that 100,000 take no quadratic time.
std::string NestedAnyRecord(int depth) {
  const std::string url = "type.googleapis.com/google.protobuf.Any";
  std::vector<std::string> heads;  // the innermost first
  // The number of bytes inside the Any about to be written. It starts at 0, so the innermost Any
  // has an empty value.
  size_t inner = 0;
  for (int i = 0; i < depth; ++i) {
    // An Any is its type URL in field 1 (0x0a) and its value in field 2 (0x12), each with a length
    // before it. The URL has 39 bytes, so the first head is 1 + 1 + 39 + 1 + 1 = 43 bytes with
    // value length 0. The second head then states a value length of 43 and brings the total to 86.
    heads.push_back("\x0a" + Varint(url.size()) + url + "\x12" + Varint(inner));
    inner += heads.back().size();
  }
  // 0x32 is field 6 with a length, the record's any field. By now inner is the size of all the
  // heads together.
  std::string record = "\x32" + Varint(inner);
  // A length stands before the bytes it counts, so the outermost head goes first, although it was
  // made last. Appending in this direction copies each head once, where putting each new layer in
  // front would copy everything built so far.
  for (auto head = heads.rbegin(); head != heads.rend(); ++head) {
    record += *head;
  }
  return record;
}

// A fixture that puts two schemas in the test directory and completes command lines for them. Node
// runs a command on d.Node from the .proto source, and Value runs it on google.protobuf.Value with
// a descriptor set loaded that has nothing to do with that type.
class NodeSchemaTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    WriteFile(Path("node.proto"), Data("node.proto"));
    // google.protobuf.Value is known by name under any loaded schema, even
    // one that does not import it.
    pb::FileDescriptorSet set;
    // The set owns the file it returns here, so nothing has to be freed. other.proto declares no
    // dependencies, which makes it a schema that does not import Value.
    pb::FileDescriptorProto* file = set.add_file();
    file->set_name("other.proto");
    file->set_package("o");
    file->add_message_type()->set_name("M");
    WriteFile(Path("other.pb"), set.SerializeAsString());
  }

  // COMMAND [OPTION...] --proto node.proto -I DIR d.Node
  std::vector<std::string> Node(std::vector<std::string> args) const {
    args.insert(args.end(), {"--proto", "node.proto", "-I", dir_, "d.Node"});
    return args;
  }
  static std::vector<std::string> Value(std::vector<std::string> args) {
    args.insert(args.end(),
                {"--descriptor-set", "other.pb", "google.protobuf.Value"});
    return args;
  }
};

// Text and JSON are held to the binary parse's depth, so encode writes
// nothing that decode refuses, and no depth exhausts the stack or the time.
TEST_F(NodeSchemaTest, NestingPastTheBinaryLimitIsRefusedInEveryForm) {
  // The runtime's own wording, shared by the text cases. The JSON cases carry other messages,
  // which tell a limit on brackets from a limit on messages.
  const char kTooDeep[] =
      "Message is too deep, the parser exceeded the configured recursion "
      "limit of 100.";
  // JSON is held to two counts. 20,000 arrays break the limit on brackets, but 51 arrays pass it
  // and still make 102 messages, because each array is a ListValue and a Value; only the count of
  // messages catches that case. Any has a limit of its own: to the binary parse its value is plain
  // bytes, so the nesting comes to light only when JSON printing unpacks it.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    // Only a part of the line, since the type name and, in streams, the record number come before
    // it. The loop checks the start, the end and the number of lines separately.
    std::string reason;
  } cases[] = {
      {"text nested 100,000 deep", Node({"encode"}), NestedText(100000),
       kTooDeep},
      {"text nested 101 deep", Node({"encode"}), NestedText(101), kTooDeep},
      {"a text line nested 101 deep", Node({"encode", "--delimited"}),
       NestedText(101) + "\n", std::string(kTooDeep) + "; 0 records written"},
      {"JSON nested 101 deep", Node({"encode", "--json"}), NestedJson(101),
       "invalid JSON: objects and arrays nested more than 100 deep"},
      {"the text of a Value nested 20,000 deep", Value({"encode"}),
       NestedValueText(20000), kTooDeep},
      {"the JSON of a Value nested 20,000 deep", Value({"encode", "--json"}),
       NestedValueJson(20000),
       "invalid JSON: objects and arrays nested more than 100 deep"},
      {"a JSON line of a Value nested 20,000 deep",
       Value({"encode", "--delimited", "--json"}), NestedValueJson(20000),
       "record 1 (line 1): invalid JSON: objects and arrays nested more than "
       "100 deep; 0 records written"},
      {"the JSON of a Value in 51 arrays, 102 messages deep",
       Value({"encode", "--json"}), NestedValueJson(51),
       "invalid JSON: messages nested more than 100 deep, which the binary "
       "encoding refuses"},
      {"Any inside Any 100,000 times, to JSON", Node({"decode", "--json"}),
       NestedAnyRecord(100000),
       "cannot print as JSON: messages nested more than 100 deep through "
       "google.protobuf.Any"},
      {"Any inside Any 101 times, to JSON", Node({"decode", "--json"}),
       NestedAnyRecord(101),
       "cannot print as JSON: messages nested more than 100 deep through "
       "google.protobuf.Any"},
      {"a Value inside the record", Node({"encode", "--json"}),
       "{\"value\": " + NestedValueJson(20000) + "}",
       "invalid JSON: objects and arrays nested more than 100 deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args, c.input, Bounded(2000000u << 10));
    // A stack overflow would end the process by a signal, so this tells an orderly refusal from a
    // crash that happened to write nothing.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    // The stream cases stay empty too, because their first record is the one that fails.
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, AllOf(StartsWith("orvex-meta: "), HasSubstr(c.reason),
                             EndsWith("\n")));
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }

  // At the limit text and binary go both ways; one level more, binary too
  // is refused.
  const Result text = Run(Node({"encode"}), NestedText(100));
  ASSERT_EQ(text.status, 0) << text.err;
  const Result back = Run(Node({"decode", "--one-line"}), text.out);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, NestedText(100) + "\n");
  // The runtime's JSON parser counts the record's own object too, so JSON
  // stops one level short of the others: stricter, never looser.
  const Result json = Run(Node({"encode", "--json"}), NestedJson(99));
  EXPECT_EQ(json.status, 0) << json.err;
  // The text form of the same record supplies the expected bytes, so none have to be written out
  // by hand.
  EXPECT_EQ(json.out, Run(Node({"encode"}), NestedText(99)).out);
  EXPECT_THAT(Run(Node({"encode", "--json"}), NestedJson(100)).err,
              HasSubstr("Message too deep"));
  // The wrapper below writes the length in exactly two bytes of seven bits each, which reach up to
  // 16,383.
  ASSERT_LT(text.out.size(), 1u << 14);  // a length of two varint bytes
  // Text encoding refuses 101 levels, so the too-deep record is made by hand: the accepted bytes
  // are put into one more next, field 1 with a length. The record is 240 bytes long, so the low
  // seven bits, 0x70, with the continuation bit give 0xf0, and 240 >> 7 gives 0x01.
  const std::string deeper =
      std::string("\x0a") + static_cast<char>(0x80 | (text.out.size() & 0x7f)) +
      static_cast<char>(text.out.size() >> 7) + text.out;
  EXPECT_EQ(Run(Node({"decode"}), deeper).status, 1);
  const Result any =
      Run(Node({"decode", "--json", "--compact"}), NestedAnyRecord(99));
  EXPECT_EQ(any.status, 0) << any.err;
  EXPECT_THAT(any.out, StartsWith("{\"any\":{\"@type\":"));
  // 50 arrays are 100 messages, just within the limit that 51 arrays exceed in the table.
  const Result value = Run(Value({"encode", "--json"}), NestedValueJson(50));
  ASSERT_EQ(value.status, 0) << value.err;
  EXPECT_EQ(Run(Value({"decode", "--one-line"}), value.out).out,
            NestedValueText(50) + "\n");
}

// A proto3 string must be UTF-8: the runtime refuses to read one that is
// not, so encode refuses to write it; both name the field.
TEST_F(NodeSchemaTest, AStringThatIsNotUtf8IsRefusedNamingTheField) {
  // The ending that encode's messages share. Decode's messages stop after "is not valid UTF-8", so
  // their cases spell it out.
  const std::string not_utf8 =
      "is not valid UTF-8, which a proto3 string must be (bytes holds any "
      "bytes)";
  // In the text form \377 is an octal escape for the byte 0xff, which no UTF-8 string contains.
  // \300\200 is c0 80, a two-byte spelling of zero that UTF-8 forbids as too long. In the stream
  // case the first line is already written when the second fails, so the output is 03 12 01 61, a
  // length of 3 and a name of "a", despite status 1. The last case shows that a bytes field takes
  // the same 0xff.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"text", Node({"encode"}), "name: \"\\377\"", 1, "",
       "d.Node: string field d.Node.name " + not_utf8},
      {"text, nested", Node({"encode"}), "next { name: \"a\\377\" }", 1, "",
       "d.Node: string field d.Node.name " + not_utf8},
      {"text, in a generated type", Node({"encode"}),
       "value { string_value: \"\\300\\200\" }", 1, "",
       "d.Node: string field google.protobuf.Value.string_value " + not_utf8},
      {"a stream's second line", Node({"encode", "--delimited"}),
       "name: \"a\"\nname: \"\\377\"\n", 1, "\x03\x12\x01\x61",
       "d.Node: record 2 (line 2): string field d.Node.name " + not_utf8 +
           "; 1 record written"},
      {"binary", Node({"decode"}), "\x12\x01\xff", 1, "",
       "d.Node: invalid binary encoding (3 bytes): string field d.Node.name "
       "is not valid UTF-8"},
      {"a binary stream", Node({"decode", "--delimited", "--json"}),
       "\x03\x12\x01\xff", 1, "",
       "d.Node: record 1 (byte 0): invalid binary encoding of the record (4 "
       "bytes with its length prefix): string field d.Node.name is not "
       "valid UTF-8; 0 records written"},
      {"binary, to stats", Node({"stats"}), "\x12\x01\xff", 1, "",
       "d.Node: invalid binary encoding (3 bytes): string field d.Node.name "
       "is not valid UTF-8"},
      {"bytes hold any bytes", Node({"encode"}), "blob: \"\\377\"", 0,
       "\x1a\x01\xff", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    // The output is compared for failures as well, since a stream may keep the records before the
    // bad one.
    EXPECT_EQ(r.out, c.out);
    // An empty err in the table means that standard error must be empty, not that it goes
    // unchecked.
    EXPECT_EQ(r.err, c.err.empty() ? "" : "orvex-meta: " + c.err + "\n");
  }
}

// A map key given twice keeps its last value, as the binary parse of a
// generated type keeps it, and no form prints a key twice.
TEST_F(NodeSchemaTest, ARepeatedMapKeyKeepsItsLastValueInEveryForm) {
  // Key k comes first and last with different values, and j stands between them. Keeping the first
  // value, keeping both entries or adding a key twice would each change the result.
  const std::string entries =
      "tags { key: \"k\" value: 1 } "
      "tags { key: \"j\" value: 3 } "
      "tags { key: \"k\" value: 2 }";
  const Result once = Run(Node({"encode"}),
                          "tags { key: \"j\" value: 3 } "
                          "tags { key: \"k\" value: 2 }");
  ASSERT_EQ(once.status, 0) << once.err;
  const Result twice = Run(Node({"encode"}), entries);
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.out, once.out);
  // The same entries one message down, so that the rule is also checked below the top level. The
  // two entries left take 7 bytes each, 14 in all, which fits the single length byte after the tag
  // 0x0a.
  const Result nested = Run(Node({"encode"}), "next { " + entries + " }");
  EXPECT_EQ(
      nested.out,
      "\x0a" + std::string(1, static_cast<char>(once.out.size())) + once.out);

  // Another writer's binary record with the key twice.
  const std::string bytes =
      Bytes({0x22, 0x05, 0x0a, 0x01, 'k',  0x10, 0x01, 0x22, 0x05, 0x0a, 0x01,
             'j',  0x10, 0x03, 0x22, 0x05, 0x0a, 0x01, 'k',  0x10, 0x02});
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {Node({"decode", "--one-line"}), bytes,
       "tags { key: \"j\" value: 3 } tags { key: \"k\" value: 2 }\n"},
      {Node({"decode", "--json", "--compact"}), bytes,
       "{\"tags\":{\"j\":3,\"k\":2}}\n"},
      {Node({"decode", "--delimited", "--json"}),
       static_cast<char>(bytes.size()) + bytes,
       "{\"tags\":{\"j\":3,\"k\":2}}\n"},
      {Node({"encode", "--delimited"}), entries + "\n",
       static_cast<char>(once.out.size()) + once.out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// ---------------------------------------------------------------------------
// raw, against protoc --decode_raw on the same bytes

struct RawCase {
  const char* what;
  std::string bytes;
};

// In the hand-made cases 1d opens a fixed32 in field 3, 21 a fixed64 in field 4, and 2a 00 is
// field 5 with no content. In the group, 0b opens field 1 and 0c closes it, and 10 02 follows
// outside. The stream test reuses these cases with a one-byte length, so each must stay under 128
// bytes.
const RawCase kRawCases[] = {
    {"the example frame", kFrameBytes},
    {"a session", Session()->SerializeAsString()},
    {"a frame with negative and large values", Frame()->SerializeAsString()},
    {"a string, fixed32, fixed64 and an empty field",
     Bytes({0x12, 0x03, 'a', 'b', 'c', 0x1d, 0x01, 0x02, 0x03, 0x04, 0x21,
            0xff, 0,    0,   0,   0,   0,    0,    0x80, 0x2a, 0x00})},
    {"a group", Bytes({0x0b, 0x08, 0x01, 0x0c, 0x10, 0x02})},
    {"bytes with a line break and a quote",
     Bytes({0x0a, 0x04, '\n', '"', 0x00, 0xfe})},
    {"empty input", ""},
};

// 08 80 announces another varint byte that never comes, 0c closes a group that was not opened, and
// 0a 05 08 promises five bytes but has one.
const RawCase kBadRawCases[] = {
    {"a cut varint", Bytes({0x08, 0x80})},
    {"a stray end-group tag", Bytes({0x0c})},
    {"a length past the end", Bytes({0x0a, 0x05, 0x08})},
};

TEST_F(ToolTest, RawPrintsWhatProtocDecodeRawPrints) {
  for (const RawCase& c : kRawCases) {
    SCOPED_TRACE(c.what);
    // protoc gives the expected text at run time, so none is stored here. If protoc fails, the
    // test stops, since there would be nothing to compare with.
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    ASSERT_EQ(protoc.status, 0) << protoc.err;
    const Result raw = Run({"raw"}, c.bytes);
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, protoc.out);
  }
  for (const RawCase& c : kBadRawCases) {
    SCOPED_TRACE(c.what);
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    // First confirms that protoc refuses the bytes too, so that the tool's refusal below agrees
    // with the reference.
    EXPECT_EQ(protoc.status, 1);
    const Result raw = Run({"raw"}, c.bytes);
    EXPECT_EQ(raw.status, 1);
    EXPECT_THAT(raw.out, IsEmpty());
    // raw takes no type, so this message has none, unlike the decode errors in kBadInputs.
    EXPECT_EQ(raw.err, "orvex-meta: invalid binary encoding (" +
                           std::to_string(c.bytes.size()) +
                           " bytes): truncated or malformed wire data\n");
  }
}

// A stream prints one line per record: protoc's lines for that record,
// joined.
TEST_F(ToolTest, RawStreamsPrintEachRecordOnOneLine) {
  std::string stream, expected;
  for (const RawCase& c : kRawCases) {
    // A length below 128 is its own varint, so one char is enough as the prefix.
    stream += static_cast<char>(c.bytes.size()) + c.bytes;
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    ASSERT_EQ(protoc.status, 0) << protoc.err;
    std::string joined;
    for (const std::string& line : Lines(protoc.out)) {
      // Cuts protoc's indentation so that the lines can be joined with single spaces. The example
      // frame becomes 1 { 1: 1 2: 2 3: 3 4: 4 } 8: 100.
      const size_t text = line.find_first_not_of(' ');
      if (text == std::string::npos) continue;
      joined += (joined.empty() ? "" : " ") + line.substr(text);
    }
    // The newline is added even when nothing was joined, so the empty record still takes up a line
    // and the lines stay in step with the records.
    expected += joined + "\n";
  }
  const Result r = Run({"raw", "--delimited"}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// ---------------------------------------------------------------------------
// Output options

TEST_F(ToolTest, OutputOptionsShapeTheTextAndJsonForms) {
  // In the delimited defaults case the bytes 00 and 02 10 07 are an empty record and one with top
  // 7. An empty record prints as a bare newline with --one-line, though plain text prints nothing
  // for it. With --ignore-unknown the unknown names vanish and the rest is kept, in field order:
  // zoomRect before isoSpeed, although the input has them the other way round. A record of nothing
  // but unknown names becomes the length 00.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {{"decode", "--json", "--compact", "frame"}, kFrameBytes, kFrameJsonLine},
      {{"decode", "--json", "--print-defaults", "zoomrect"},
       Bytes({0x08, 0x01}),
       "{\n \"left\": 1,\n \"top\": 0,\n \"width\": 0,\n \"height\": 0\n}\n"},
      {{"decode", "--json", "--compact", "--print-defaults", "session"},
       "",
       "{\"cameraId\":0,\"yuvWidth\":0,\"yuvHeight\":0,\"yuvStride\":0}\n"},
      {{"decode", "--delimited", "--json", "--print-defaults", "zoomrect"},
       Bytes({0x00, 0x02, 0x10, 0x07}),
       "{\"left\":0,\"top\":0,\"width\":0,\"height\":0}\n"
       "{\"left\":0,\"top\":7,\"width\":0,\"height\":0}\n"},
      {{"decode", "--one-line", "frame"}, kFrameBytes, kFrameLine},
      {{"decode", "--one-line", "frame"}, "", "\n"},
      {{"decode", "--delimited", "--one-line", "frame"},
       kFrameRecord,
       kFrameLine},
      {{"raw", "--one-line"},
       kFrameBytes,
       "1 { 1: 1 2: 2 3: 3 4: 4 } 8: 100\n"},
      {{"encode", "--json", "--ignore-unknown", "frame"},
       "{\"isoSpeed\": 100, \"iso\": 2, \"zoomRect\": {\"left\": 1, \"x\": "
       "[]}}",
       Bytes({0x0a, 0x02, 0x08, 0x01, 0x40, 0x64})},
      {{"encode", "--delimited", "--json", "--ignore-unknown", "frame"},
       "{\"iso\": 2}\n{\"isoSpeed\": 1}\n",
       Bytes({0x00, 0x02, 0x40, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// ---------------------------------------------------------------------------
// Nothing dropped silently

TEST_F(ToolTest, JsonAndCsvWarnOnceWhenTheyLeaveUnknownFieldsOut) {
  // 0x78 is field 15 as a varint, with the value 7, a number that the frame type does not have.
  const std::string with15 = kFrameBytes + Bytes({0x78, 0x07});
  // Field 15 inside the rectangle.
  const std::string nested = Bytes({0x0a, 0x02, 0x78, 0x07});
  // The text ends at the open bracket because a stream puts its count of records there, while a
  // single record goes straight on to the advice.
  const std::string tail =
      " holds fields that the type does not have, which JSON cannot show, so "
      "they are left out (";
  const std::string advice =
      "'orvex-meta raw' shows them; --ignore-unknown drops them without this "
      "warning)\n";
  // Records 2 and 4 hold unknown fields, the fourth only inside its rectangle. The expected
  // warning names the first of them and counts both, in one line for the whole stream.
  const std::string stream =
      Delimited({kFrameBytes, with15, kFrameBytes, nested});
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{"decode", "--json", "frame"},
       with15,
       "orvex-meta: warning: camera.MetaFrame: the record" + tail + advice},
      {{"decode", "--json", "frame"}, kFrameBytes, ""},
      {{"decode", "--json", "--ignore-unknown", "frame"}, with15, ""},
      {{"decode", "frame"}, with15, ""},  // the text form shows them
      {{"decode", "--delimited", "--json", "frame"},
       stream,
       "orvex-meta: warning: camera.MetaFrame: record 2" + tail +
           "2 records hold such fields; " + advice},
      {{"decode", "--delimited", "--csv", "frame"},
       stream,
       "orvex-meta: warning: camera.MetaFrame: record 2 holds fields that the "
       "type does not have, which CSV cannot show, so they are left out (2 "
       "records hold such fields; " +
           advice},
      {{"decode", "--delimited", "--csv", "--ignore-unknown", "frame"},
       stream,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    // Leaving fields out is a warning and not a failure, so the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
  // The known fields must come out just as they do without field 15.
  EXPECT_EQ(Run({"decode", "--json", "frame"}, with15).out,
            Run({"decode", "--json", "frame"}, kFrameBytes).out);
}

TEST_F(ToolTest, TextWithAFieldByNumberCannotBeEncoded) {
  // A number in place of a name is how the text form shows an unknown field. Text decoded from
  // such a record is therefore refused on the way back, where skipping the line would lose the
  // field without notice.
  const Result r = Run({"encode", "frame"}, "isoSpeed: 100\n15: 7\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: camera.MetaFrame: invalid text form: line 2, column "
            "1: field 15 is an unknown field (a number the type does not "
            "have): the text form cannot carry unknown fields into the "
            "binary encoding; 'orvex-meta raw' shows them\n");
  EXPECT_THAT(r.out, IsEmpty());
}

TEST_F(ToolTest, FieldsKeepsOnlyTheSelectedPathsInEveryForm) {
  // The selection names isoSpeed first, but the expected outputs have zoomRect first: the order is
  // the schema's, not that of the list.
  const std::string args[] = {"--fields", "isoSpeed,zoomRect.width"};
  const struct {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{}, "zoomRect {\n  width: 3\n}\nisoSpeed: 100\n"},
      {{"--json", "--compact"},
       "{\"zoomRect\":{\"width\":3},\"isoSpeed\":100}\n"},
      {{"--csv"}, "zoomRect.width,isoSpeed\r\n3,100\r\n"},
      {{"--delimited"}, "zoomRect { width: 3 } isoSpeed: 100\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"decode", args[0], args[1]};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("frame");
    SCOPED_TRACE(::testing::PrintToString(argv));
    // Only the first option is looked at, so a case with --delimited must list it first. That case
    // needs the record with its length prefix; the others read the bare bytes.
    const bool delimited = !c.options.empty() && c.options[0] == "--delimited";
    const Result r = Run(argv, delimited ? kFrameRecord : kFrameBytes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // stats summarises the selection, with the messages on the way.
  const Result stats = Run({"stats", args[0], args[1], "frame"}, kFrameBytes);
  EXPECT_EQ(stats.status, 0) << stats.err;
  EXPECT_EQ(stats.out,
            "records: 1\nzoomRect: set 1\n"
            "zoomRect.width: set 1, min 3, max 3, mean 3, distinct 1\n"
            "isoSpeed: set 1, min 100, max 100, mean 100, distinct 1\n");
}

// proto2's groups and extensions (data/groups.proto).
TEST_F(ToolTest, ExtensionsAndGroupsAreShownWhereAFormCanAndWarnedOfElsewhere) {
  WriteFile(Path("g.proto"), Data("groups.proto"));
  // A failure here is recorded without stopping, since gtest's ASSERT macros return void and
  // cannot be used in a lambda that returns a string.
  auto encode = [&](const std::string& text) {
    const Result r = Run({"encode", "--proto", "g.proto", "g.R"}, text);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string plain = encode("a: 5");
  const std::string ext = encode("a: 5 [g.ext]: 42");
  // The runtime's JSON printer would write the group's a as the record's.
  const std::string group = encode("a: 5 G { a: 7 x: 9 }");
  const std::string both = encode("a: 5 H { a: 8 } [g.ext]: 43");
  // The order fixes the record numbers in the warnings. Extensions are in records 2 and 4, groups
  // in 3 and 4, so JSON reports two records for each kind. CSV has no way to show the repeated
  // group H alone, which is in record 4 only.
  const std::string stream = Delimited({plain, ext, group, both});
  const std::string extensions =
      " holds extensions, which JSON cannot show, so they are left out (";
  const std::string groups =
      " holds groups, which JSON cannot show, so they are left out (";
  const std::string advice =
      "the text form shows them; --ignore-unknown drops them without this "
      "warning)\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
  } cases[] = {
      {{"decode", "--json", "--compact"},
       ext,
       "{\"a\":5}\n",
       "orvex-meta: warning: g.R: the record" + extensions + advice},
      {{"decode", "--json", "--compact"},
       group,
       "{\"a\":5}\n",
       "orvex-meta: warning: g.R: the record" + groups + advice},
      {{"decode", "--json", "--compact", "--ignore-unknown"},
       group,
       "{\"a\":5}\n",
       ""},
      {{"decode", "--one-line"}, both, "a: 5 H { a: 8 } [g.ext]: 43\n", ""},
      {{"decode", "--delimited", "--json"},
       stream,
       "{\"a\":5}\n{\"a\":5}\n{\"a\":5}\n{\"a\":5}\n",
       "orvex-meta: warning: g.R: record 2" + extensions +
           "2 records hold such fields; " + advice +
           "orvex-meta: warning: g.R: record 3" + groups +
           "2 records hold such fields; " + advice},
      // CSV has columns for the group and the extension; a repeated group
      // would be a cell of JSON.
      {{"decode", "--delimited", "--csv"},
       stream,
       "a,g.a,g.x,h,[g.ext]\r\n5,,,,\r\n5,,,,42\r\n5,7,9,,\r\n5,,,,43\r\n",
       "orvex-meta: warning: g.R: record 4 holds groups, which CSV cannot "
       "show, so they are left out (1 record holds such fields; " +
           advice},
      {{"decode", "--delimited", "--csv", "--ignore-unknown"},
       stream,
       "a,g.a,g.x,h,[g.ext]\r\n5,,,,\r\n5,,,,42\r\n5,7,9,,\r\n5,,,,43\r\n",
       ""},
      // A selection leaves out the extensions it does not name.
      {{"decode", "--fields", "a"}, ext, "a: 5\n", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--proto", "g.proto", "g.R"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result r = Run(args, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  const Result stats =
      Run({"stats", "--delimited", "--proto", "g.proto", "g.R"}, stream);
  EXPECT_EQ(stats.status, 0) << stats.err;
  // H is missing in three of the four records and occurs once in the last, hence 0 to 1 elements.
  // The extension is set to 42 and 43, which gives the mean of 42.5.
  EXPECT_THAT(stats.out,
              HasSubstr("\nh: set 1, elements 0 to 1\n[g.ext]: set 2, min 42, "
                        "max 43, mean 42.5, distinct 2\n"));
}

TEST_F(ToolTest, JsonNamesGiveTheRuntimesMappingToEveryFormAndPath) {
  WriteFile(Path("n.proto"), Data("json_names.proto"));
  const std::vector<std::string> load = {"--proto", "n.proto", "n.N"};
  // Adds the schema and the type after the arguments, so input can come only through standard
  // input. The diff case needs files after the type and builds its command line in the loop below.
  auto run = [&](std::vector<std::string> args, const std::string& input) {
    args.insert(args.end(), load.begin(), load.end());
    return Run(args, input);
  };
  const Result a = run({"encode"},
                       "snake_case: 1 custom: 2 the_inner { inner_value: 3 } "
                       "many_taps: [4, 5]");
  ASSERT_EQ(a.status, 0) << a.err;
  // Differs from a in one changed value and two missing fields, which gives diff one "modified"
  // line and its "deleted" lines. custom is equal in both and must not appear.
  const Result b = run({"encode"}, "snake_case: 9 custom: 2");
  ASSERT_EQ(b.status, 0) << b.err;
  WriteFile(Path("a.bin"), a.out);
  WriteFile(Path("b.bin"), b.out);
  // The two outputs of a case differ in names only. In diff the path follows --json-names, but the
  // message printed as a value keeps the text form's inner_value.
  const struct {
    std::vector<std::string> args;
    std::string schema_names;  // the default
    std::string json_names;    // with --json-names
  } cases[] = {
      {{"decode", "--json", "--compact"},
       "{\"snake_case\":1,\"custom\":2,\"the_inner\":{\"inner_value\":3},"
       "\"many_taps\":[4,5]}\n",
       "{\"snakeCase\":1,\"customX\":2,\"theInner\":{\"innerValue\":3},"
       "\"manyTaps\":[4,5]}\n"},
      {{"decode", "--csv"},
       "snake_case,custom,the_inner.inner_value,many_taps\r\n1,2,3,\"[4,5]"
       "\"\r\n",
       "snakeCase,customX,theInner.innerValue,manyTaps\r\n1,2,3,\"[4,5]\"\r\n"},
      {{"stats"},
       "records: 1\nsnake_case: set 1, min 1, max 1, mean 1, distinct 1\n"
       "custom: set 1, min 2, max 2, mean 2, distinct 1\nthe_inner: set 1\n"
       "the_inner.inner_value: set 1, min 3, max 3, mean 3, distinct 1\n"
       "many_taps: set 1, elements 2 to 2, min 4, max 5, mean 4.5, "
       "distinct 2\n",
       "records: 1\nsnakeCase: set 1, min 1, max 1, mean 1, distinct 1\n"
       "customX: set 1, min 2, max 2, mean 2, distinct 1\ntheInner: set 1\n"
       "theInner.innerValue: set 1, min 3, max 3, mean 3, distinct 1\n"
       "manyTaps: set 1, elements 2 to 2, min 4, max 5, mean 4.5, "
       "distinct 2\n"},
      {{"diff"},
       "modified: snake_case: 1 -> 9\ndeleted: the_inner: { inner_value: 3 }\n"
       "deleted: many_taps[0]: 4\ndeleted: many_taps[1]: 5\n",
       "modified: snakeCase: 1 -> 9\ndeleted: theInner: { inner_value: 3 }\n"
       "deleted: manyTaps[0]: 4\ndeleted: manyTaps[1]: 5\n"},
  };
  for (const auto& c : cases) {
    for (const bool json_names : {false, true}) {
      std::vector<std::string> args = c.args;
      if (json_names) args.insert(args.begin() + 1, "--json-names");
      args.insert(args.end(), load.begin(), load.end());
      // The files must follow the type, so they are added after the schema arguments.
      if (args[0] == "diff") args.insert(args.end(), {"a.bin", "b.bin"});
      SCOPED_TRACE(::testing::PrintToString(args));
      const Result r = Run(args, a.out);
      // diff returns 1 because the two records differ, which is no error here.
      EXPECT_EQ(r.status, c.args[0] == "diff" ? 1 : 0) << r.err;
      EXPECT_EQ(r.out, json_names ? c.json_names : c.schema_names);
    }
  }
  // JSON input takes either spelling, as the runtime's parser does.
  const Result back = run({"encode", "--json"},
                          "{\"snakeCase\":1,\"customX\":2,\"theInner\":{"
                          "\"innerValue\":3},\"manyTaps\":[4,5]}");
  EXPECT_EQ(back.out, a.out);

  // --fields takes the names of the run's choice, and says so.
  const Result selected = run(
      {"decode", "--csv", "--json-names", "--fields", "theInner.innerValue"},
      a.out);
  EXPECT_EQ(selected.status, 0) << selected.err;
  EXPECT_EQ(selected.out, "theInner.innerValue\r\n3\r\n");
  const Result camel = run({"decode", "--fields", "snakeCase"}, a.out);
  // A wrong field name is a mistake on the command line, with status 2, where bad input data gives
  // 1. The message also points to the option that would accept the name; the next run checks the
  // opposite mix-up.
  EXPECT_EQ(camel.status, 2);
  EXPECT_THAT(camel.err,
              StartsWith("orvex-meta: --fields: n.N has no field 'snakeCase'; "
                         "that is a JSON name, which --json-names takes\n"));
  const Result snake =
      run({"stats", "--json-names", "--fields", "snake_case"}, a.out);
  EXPECT_EQ(snake.status, 2);
  EXPECT_THAT(snake.err,
              StartsWith("orvex-meta: --fields: n.N has no field 'snake_case'; "
                         "with --json-names, fields go by their JSON names\n"));

  // A json_name is any string: its quote is escaped wherever it is written.
  WriteFile(Path("q.proto"), Data("quoted_json_name.proto"));
  // The JSON name in this schema is a"b. CSV must put it in quotes and double the inner one,
  // giving "a""b".
  const Result q = Run({"encode", "--proto", "q.proto", "q.Q"}, "t: [1, 2]");
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(
      Run({"decode", "--csv", "--json-names", "--proto", "q.proto", "q.Q"},
          q.out)
          .out,
      "\"a\"\"b\"\r\n\"[1,2]\"\r\n");
  const Result summary = Run(
      {"stats", "--json", "--json-names", "--proto", "q.proto", "q.Q"}, q.out);
  // The summary is read back with a real JSON parser, since a quote left unescaped would make the
  // parse fail. The name must then come out with its quote intact.
  pb::Struct parsed;
  ASSERT_TRUE(pb::util::JsonStringToMessage(summary.out, &parsed).ok())
      << summary.out;
  EXPECT_EQ(parsed.fields()
                .at("fields")
                .list_value()
                .values(0)
                .struct_value()
                .fields()
                .at("field")
                .string_value(),
            "a\"b");
}

}  // namespace
}  // namespace orvex_tool_test
