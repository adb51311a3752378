// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// Streams (--delimited) in every form, the records that stop one, the
// bounds on what one record may claim or take, and the selection of
// records by --skip and --count.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixtures.h"
#include "tool_harness.h"

namespace orvex_tool_test {
namespace {

namespace pb = google::protobuf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Written with the runtime's own delimited writer, the peer the tool must
// agree with.
std::string Stream(const std::vector<const pb::Message*>& records) {
  // The stream holds what SerializeDelimitedToOstream writes for each record, a varint length
  // followed by that many bytes, with nothing before, between or after them. No records give an
  // empty string.
  std::ostringstream out;
  for (const pb::Message* record : records) {
    // A failed write is reported without leaving the function, since gtest's ASSERT macros need a
    // function that returns void and this one returns the string.
    EXPECT_TRUE(pb::util::SerializeDelimitedToOstream(*record, &out));
  }
  return out.str();
}

// Each type goes out through decode and back through encode, once as text and once as JSON. The
// output of the first run is the input of the second, so the pair must reproduce the original
// stream byte for byte and not merely an equivalent one.
TEST_F(ToolTest, StreamsOfEveryTypeRoundTripInTheThreeForms) {
  bool pipe = false;
  for (const RoundTripCase& c : kRoundTrips) {
    ASSERT_TRUE(HasSample(c));
    // Every other case reads from a pipe, where the size is unknown.
    pipe = !pipe;
    SCOPED_TRACE(std::string(c.type) +
                 (pipe ? " from a pipe" : " from a file"));
    RunOptions options;
    options.stdin_pipe = pipe;
    // The vector below only borrows its pointers, so both owners have to stay in scope until the
    // last comparison with records.
    const std::unique_ptr<pb::Message> full = c.make();
    // New() gives a message of the same concrete type with no field set. Placed between two full
    // records it encodes to zero bytes, so the stream has a lone 0x00 prefix in the middle, which
    // a reader could mistake for the end.
    const std::unique_ptr<pb::Message> empty(full->New());
    const std::vector<const pb::Message*> records = {full.get(), empty.get(),
                                                     full.get()};
    const std::string stream = Stream(records);

    const Result text = Run({"decode", "--delimited", c.type}, stream, options);
    ASSERT_EQ(text.status, 0) << text.err;
    std::string expected_text;
    for (const pb::Message* record : records) {
      // ShortDebugString puts the record on one line without a newline, so the newline added here
      // is the record separator. The empty record becomes an empty line, which encode must later
      // read as a record and not skip.
      expected_text += record->ShortDebugString() + "\n";
    }
    EXPECT_EQ(text.out, expected_text);

    const Result json =
        Run({"decode", "--delimited", "--json", c.type}, stream, options);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    // This has to be fatal: the loop indexes records by line number and the check after it reads
    // lines[1], so a wrong count would read out of range.
    ASSERT_EQ(lines.size(), records.size()) << json.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      // The whole line is searched, string values included, so a sample whose JSON holds a space
      // inside a value would fail here as well.
      EXPECT_THAT(lines[i], Not(HasSubstr(" "))) << "not compact";
      std::unique_ptr<pb::Message> parsed(full->New());
      ASSERT_TRUE(pb::util::JsonStringToMessage(lines[i], parsed.get()).ok())
          << lines[i];
      // JSON is compared by parsing it back and matching the messages, which leaves the order and
      // spelling of fields in the line open.
      EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*parsed, *records[i]))
          << lines[i];
    }
    EXPECT_EQ(lines[1], "{}");

    const Result from_text =
        Run({"encode", "--delimited", c.type}, text.out, options);
    ASSERT_EQ(from_text.status, 0) << from_text.err;
    EXPECT_EQ(from_text.out, stream);
    const Result from_json =
        Run({"encode", "--delimited", "--json", c.type}, json.out, options);
    ASSERT_EQ(from_json.status, 0) << from_json.err;
    EXPECT_EQ(from_json.out, stream);
  }
}

TEST_F(ToolTest, AnEmptyStreamHasNoRecordsAndALastLineNeedsNoNewline) {
  EXPECT_EQ(Run({"decode", "--delimited", "frame"}, "").out, "");
  EXPECT_EQ(Run({"encode", "--delimited", "--json", "frame"}, "").out, "");
  const Result r =
      Run({"encode", "--delimited", "frame"}, "isoSpeed: 1\n\nisoSpeed: 2");
  EXPECT_EQ(r.status, 0) << r.err;
  // Tag 0x40 is field 8 as a varint, so "isoSpeed: 1" is the two bytes 40 01 behind the length 02.
  // The blank line is a record of length 00, and the last line gives 02 40 02 although no newline
  // ends it.
  EXPECT_EQ(r.out, Bytes({0x02, 0x40, 0x01, 0x00, 0x02, 0x40, 0x02}));
}

// A bad record stops the stream: status 1 and one line with the record's
// index and start. The records before it stay on standard output, and the
// line says how many; a file being replaced is left as it was.
struct StreamErrorCase {
  const char* what;
  // The command name must come first, because the test inserts "-o out" directly after it.
  std::vector<std::string> args;
  std::string input;
  std::string out;      // what the records before the bad one gave
  std::string message;  // the line, without the count of records written
  // Records count even when empty: in the text case the blank second line is written as 0x00, so
  // the failure is in record 3 and two records were written.
  int written;
};

// Most rows put one good record of 13 bytes, a length byte and 12 bytes of message, before the bad
// one, hence "byte 13". Prefixes are varints, seven bits a byte, lowest first: 80 80 80 80 08 is 8
// << 28, or 2^31, and 8c 80 80 80 10 is 12 + (16 << 28), or 2^32 + 12. Nine bytes of ff fill 63
// bits, so a tenth byte of 02 would set bit 64. Encode rows give a line number in place of a byte
// offset, and blank lines count there.
const StreamErrorCase kStreamErrors[] = {
    {"a length prefix cut by the end",
     {"decode", "--delimited", "frame"},
     kFrameRecord + "\x80",
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): the input ends "
     "inside the length prefix",
     1},
    {"a length prefix of eleven bytes",
     {"decode", "--delimited", "frame"},
     kFrameRecord + std::string(11, '\xff'),
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): malformed length "
     "prefix (more than 10 bytes)",
     1},
    {"a length prefix beyond 64 bits",
     {"decode", "--delimited", "frame"},
     kFrameRecord + std::string(9, '\xff') + "\x02",
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): malformed length "
     "prefix (more than 64 bits)",
     1},
    {"a length of 2^31",
     {"decode", "--delimited", "frame"},
     kFrameRecord + "\x80\x80\x80\x80\x08" + kFrameBytes,
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): record length "
     "2147483648 is beyond the limit of 2147483647 bytes",
     1},
    {"a length of 2^32 + 12, which 32 bits would read as 12",
     {"decode", "--delimited", "frame"},
     kFrameRecord + "\x8c\x80\x80\x80\x10" + kFrameBytes,
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): record length "
     "4294967308 is beyond the limit of 2147483647 bytes",
     1},
    {"a length past the end of the input",
     {"decode", "--delimited", "--json", "frame"},
     kFrameRecord + "\x0c" + kFrameBytes.substr(0, 5),
     kFrameJsonLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): record length 12 "
     "goes past the end of the input (5 bytes left)",
     1},
    {"a record that is not a valid encoding",
     {"decode", "--delimited", "frame"},
     kFrameRecord + "\x0b" + kFrameBytes.substr(0, 11),
     kFrameLine,
     "orvex-meta: camera.MetaFrame: record 2 (byte 13): invalid binary "
     "encoding of the record (12 bytes with its length prefix)",
     1},
    {"a bad first record",
     {"decode", "--delimited", "session"},
     "\x05\x08",
     "",
     "orvex-meta: orvex.MetaSession: record 1 (byte 0): record length 5 goes "
     "past the end of the input (1 byte left)",
     0},
    {"raw records",
     {"raw", "--delimited"},
     kFrameRecord + "\x02\x08\x80",
     "1 { 1: 1 2: 2 3: 3 4: 4 } 8: 100\n",
     "orvex-meta: record 2 (byte 13): invalid binary encoding of the record "
     "(3 bytes with its length prefix)",
     1},
    {"a text line that does not parse",
     {"encode", "--delimited", "frame"},
     "isoSpeed: 1\n\nisoSpeed: x\n",
     Bytes({0x02, 0x40, 0x01, 0x00}),
     "orvex-meta: camera.MetaFrame: record 3 (line 3): invalid text form: "
     "column 11: Expected integer, got: x",
     2},
    {"a JSON line with a field the type does not have",
     {"encode", "--delimited", "--json", "zoomrect"},
     "{\"left\": 1}\n{\"right\": 2}\n",
     Bytes({0x02, 0x08, 0x01}),
     "orvex-meta: camera.ZoomRectT: record 2 (line 2): invalid JSON: right: "
     "Cannot find field.",
     1},
    {"an empty JSON line",
     {"encode", "--delimited", "--json", "zoomrect"},
     "{}\n\n{}\n",
     Bytes({0x00}),
     "orvex-meta: camera.ZoomRectT: record 2 (line 2): invalid JSON: "
     "Unexpected end of string. Expected a value. (at the end of the input)",
     1},
};

// The ending that a failed run to standard output adds to its error line: 1 gives "; 1 record
// written", while 0 and 2 take the plural.
std::string Written(int count) {
  return "; " + std::to_string(count) + (count == 1 ? " record" : " records") +
         " written";
}

// Each case runs three times: from a file, from a pipe, and with -o onto an existing file. The
// first two must give identical output and errors, so knowing the input's size may not change the
// diagnosis.
TEST_F(ToolTest, ABadRecordStopsTheStreamWithItsIndexStartAndReason) {
  for (const StreamErrorCase& c : kStreamErrors) {
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pipe ? " from a pipe" : ""));
      RunOptions options;
      options.stdin_pipe = pipe;
      const Result r = Run(c.args, c.input, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.message + Written(c.written) + "\n");
    }
    SCOPED_TRACE(std::string(c.what) + " into a file");
    // The file is written anew for each case, so a case that damaged it cannot affect the next
    // one.
    WriteFile(Path("out"), "previous");
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-o", "out"});
    const Result r = Run(args, c.input);
    EXPECT_EQ(r.status, 1);
    // With -o the line ends without the count, as no record reaches the target when the run fails.
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out"}), IsEmpty()) << "temporary file left over";
  }
}

// The claimed length is read as it arrives, up to 64 MiB from a pipe: a
// native tool is held to an address space far below the claimed lengths.
TEST_F(ToolTest, ALengthBeyondThePipedInputFailsWithoutAllocatingIt) {
  // The prefixes sit on the edges of the limits. ff ff ff 1f is 2^26 - 1, one below 64 MiB, so it
  // is accepted as a length and fails only when the input ends. 81 80 80 20 is 2^26 + 1, refused
  // by its value alone. ff ff ff ff 07 is 2^31 - 1, the most a regular file may claim but too much
  // for a pipe.
  const struct {
    std::string prefix;
    std::string reason;
  } cases[] = {
      {"\xff\xff\xff\x1f",
       "record length 67108863 goes past the end of the input (10 bytes "
       "left)"},
      {"\x81\x80\x80\x20",
       "record length 67108865 is beyond the limit of 67108864 bytes"},
      {"\xff\xff\xff\xff\x07",
       "record length 2147483647 is beyond the limit of 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // 512 MiB is about a quarter of the largest claim, so reserving that length up front could not
    // succeed under this limit.
    RunOptions options = Bounded(512u << 20);
    options.stdin_pipe = true;
    // The ten bytes after the prefix are the "10 bytes left" of the first case; the good record
    // before it must still be printed.
    const Result r =
        Run({"decode", "--delimited", "frame"},
            kFrameRecord + c.prefix + std::string(10, '\x08'), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kFrameLine);
    EXPECT_EQ(r.err, "orvex-meta: camera.MetaFrame: record 2 (byte 13): " +
                         c.reason + "; 1 record written\n");
  }
}

// One record, or one line, from input of unknown size stops at 64 MiB; a
// regular file's size is checked before anything is read.
TEST_F(ToolTest, EveryCommandStopsAnEndlessRecordAt64MiBAndABigFileAtOnce) {
  const std::string unsized =
      "a record longer than 67108864 bytes (64 MiB), the limit for input of "
      "unknown size (a pipe, a device); reading stopped there (a regular "
      "file may hold up to 2147483647 bytes)";
  // Sparse: 2.2 GB of size and no data.
  const std::string big = Path("big.bin");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Growing the file with ftruncate sets its size without writing data. 2200000000 is above
  // 2147483647, the largest record, so the size alone must be enough to refuse it.
  ASSERT_EQ(::ftruncate(fd, 2200000000), 0);
  ::close(fd);
  WriteFile(Path("empty"), "");
  // A failing diff exits with 2, because 1 is its result for inputs that differ. /dev/zero never
  // yields a newline, so to encode --delimited it is one endless first line, and that case names
  // the record and line where the others name the path.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"decode", "frame", "/dev/zero"}, 1, "/dev/zero: " + unsized},
      {{"decode", "--json", "frame", "/dev/zero"}, 1, "/dev/zero: " + unsized},
      {{"raw", "/dev/zero"}, 1, "/dev/zero: " + unsized},
      {{"stats", "frame", "/dev/zero"}, 1, "/dev/zero: " + unsized},
      {{"diff", "frame", "empty", "/dev/zero"}, 2, "/dev/zero: " + unsized},
      {{"encode", "frame", "/dev/zero", "-o", "out"},
       1,
       "/dev/zero: " + unsized},
      {{"encode", "--delimited", "frame", "/dev/zero", "-o", "out"},
       1,
       "camera.MetaFrame: record 1 (line 1): the line is longer than "
       "67108864 bytes (64 MiB), the limit for input of unknown size (a "
       "pipe, a device); reading stopped there (a regular file may hold up "
       "to 2147483647 bytes)"},
      {{"decode", "frame", "big.bin"},
       1,
       big + ": 2200000000 bytes, longer than a record may be (2147483647 "
             "bytes)"},
      {{"diff", "frame", "big.bin", "empty"},
       2,
       big + ": 2200000000 bytes, longer than a record may be (2147483647 "
             "bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      // The table says "big.bin" for short, but the expected message holds the full path, so the
      // argument must be the full path too.
      if (a == "big.bin") a = big;
    }
    // This is 1,024,000,000 bytes, well above the 64 MiB that may be read from a device and less
    // than half the size of the big file.
    const Result r = Run(args, "", Bounded(1000000u << 10));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "orvex-meta: " + c.err + "\n");
    // No file of that name existed before, so a failed encode must not create one, not even empty.
    EXPECT_FALSE(Exists(Path("out")));
  }
}

// A failed allocation is one line and the command's failure status, never
// an abort, and a file being replaced keeps its content. A sparse file
// larger than the address space makes the tool ask for more than it gets.
TEST_F(ToolTest, RunningOutOfMemoryIsOneLineAndTheFailureStatus) {
  if (kSanitized || emulated()) {
    GTEST_SKIP() << "the address space cannot be limited under sanitizers "
                    "or the emulator";
  }
  const std::string big = Path("big.bin");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // 600 MiB is under the record limit of 2147483647 bytes, so the size check lets the file
  // through, and it is over the 400 MiB given to each run below, so the failure comes from memory.
  ASSERT_EQ(::ftruncate(fd, 600 << 20), 0);
  ::close(fd);
  WriteFile(Path("out"), "previous");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"decode", "frame", big}, 1},
      {{"decode", "frame", big, "-o", "out"}, 1},
      {{"stats", "frame", big, "-o", "out"}, 1},
      {{"diff", "frame", big, big}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, "", Bounded(400u << 20));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvex-meta: out of memory\n");
    // Checked for every case, including those without -o, so the content has to survive all the
    // runs in turn.
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out", "big.bin"}), IsEmpty())
        << "temporary file left over";
  }
}

TEST_F(ToolTest, SkipAndCountSelectRecordsOfStreamsAndOfSingleRecords) {
  // The bytes after the fifth record are not a record: --count stops
  // before them.
  const std::string five = IsoFrames(5) + "\xff";
  // Skipping comes before counting: --skip 1 --count 2 gives records 2 and 3, and --skip 3 --count
  // 1 gives the fourth. Without --delimited the whole input is one record, so --skip 1 leaves
  // nothing, though CSV still writes its header row.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {{"decode", "--delimited", "--skip", "1", "--count", "2", "frame"},
       five,
       "isoSpeed: 2\nisoSpeed: 3\n"},
      {{"decode", "--delimited", "--count", "5", "--json", "frame"},
       five,
       "{\"isoSpeed\":1}\n{\"isoSpeed\":2}\n{\"isoSpeed\":3}\n"
       "{\"isoSpeed\":4}\n{\"isoSpeed\":5}\n"},
      {{"decode", "--delimited", "--count", "0", "frame"}, five, ""},
      {{"raw", "--delimited", "--skip", "3", "--count", "1"}, five, "8: 4\n"},
      {{"stats", "--delimited", "--skip", "1", "--count", "3", "frame"},
       five,
       ""},
      {{"decode", "--skip", "1", "frame"}, kFrameBytes, ""},
      {{"decode", "--count", "1", "--one-line", "frame"},
       kFrameBytes,
       kFrameLine},
      {{"decode", "--csv", "--skip", "1", "--fields", "isoSpeed", "frame"},
       kFrameBytes,
       "isoSpeed\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    // The stats report has more lines than are pinned here, so its out field stays empty and two
    // parts are matched instead. Records 2, 3 and 4 are selected, giving min 2, max 4 and mean 3.
    if (c.args[0] == "stats") {
      EXPECT_THAT(r.out, StartsWith("records: 3\n"));
      EXPECT_THAT(r.out, HasSubstr("\nisoSpeed: set 3, min 2, max 4, mean 3, "
                                   "distinct 3\n"));
    } else {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // Past the selection the bad bytes are read and fail as usual.
  EXPECT_EQ(Run({"decode", "--delimited", "--skip", "5", "frame"}, five).status,
            1);
}

}  // namespace
}  // namespace orvex_tool_test
