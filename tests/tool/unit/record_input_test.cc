// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The record source in process: what each command reads, record by record,
// and the words of each fault of a stream's framing.
#include "record_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "meta_frame.pb.h"

namespace {

using orvex_meta::RecordSource;
using Status = RecordSource::Status;

// Frames of camera.MetaFrame: isoSpeed (field 8) 100 and 101, and empty.
const std::string kIso100 = "\x02\x40\x64";
const std::string kIso101 = "\x02\x40\x65";
const std::string kEmpty = std::string(1, '\0');

std::string WriteFile(const std::string& bytes) {
  static int files = 0;
  const std::string path = ::testing::TempDir() + "record_input_test_" +
                           std::to_string(::getpid()) + "_" +
                           std::to_string(files++);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Everything the source yields until it ends or fails, one entry each:
// "record INDEX at OFFSET: isoSpeed", then "end" or the error line.
std::vector<std::string> ReadAll(RecordSource* source) {
  std::vector<std::string> seen;
  camera::MetaFrame frame;
  for (;;) {
    const Status status = source->Next(&frame);
    if (status == Status::kEnd) {
      seen.push_back("end");
      return seen;
    }
    if (status == Status::kError) {
      seen.push_back(source->Line("camera.MetaFrame: "));
      return seen;
    }
    seen.push_back("record " + std::to_string(source->index()) + " at " +
                   std::to_string(source->offset()) + ": " +
                   std::to_string(frame.isospeed()));
  }
}

std::vector<std::string> ReadAll(const std::string& bytes,
                                 const RecordSource::Options& options) {
  RecordSource source;
  std::string error;
  EXPECT_TRUE(source.Open(WriteFile(bytes), options, &error)) << error;
  return ReadAll(&source);
}

RecordSource::Options Stream(uint64_t skip = 0, uint64_t count = UINT64_MAX) {
  RecordSource::Options options;
  options.stream = true;
  options.skip = skip;
  options.count = count;
  return options;
}

TEST(RecordSourceTest, AStreamYieldsEachRecordWithItsIndexAndByteOffset) {
  const std::string stream = kIso100 + kEmpty + kIso101;
  // A frame past --count is never read, and one within --skip is never
  // parsed: neither can fail the run.
  const std::string bad_frame = "\x01\xff";
  const std::string cut_prefix = "\x80";
  const struct {
    const char* what;
    std::string bytes;
    RecordSource::Options options;
    std::vector<std::string> seen;
  } cases[] = {
      {"all",
       stream,
       Stream(),
       {"record 1 at 0: 100", "record 2 at 3: 0", "record 3 at 4: 101", "end"}},
      {"--skip", stream, Stream(2), {"record 3 at 4: 101", "end"}},
      {"--count",
       stream + cut_prefix,
       Stream(0, 2),
       {"record 1 at 0: 100", "record 2 at 3: 0", "end"}},
      {"--skip and --count", stream, Stream(1, 1), {"record 2 at 3: 0", "end"}},
      {"--count 0", cut_prefix, Stream(0, 0), {"end"}},
      {"--skip past the end", stream, Stream(5), {"end"}},
      {"a skipped frame that does not parse",
       bad_frame + kIso101,
       Stream(1),
       {"record 2 at 2: 101", "end"}},
      {"nothing", "", Stream(), {"end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadAll(c.bytes, c.options), c.seen);
  }
}

TEST(RecordSourceTest, AFaultOfAStreamNamesTheRecordAndWhereItStarts) {
  const std::string ten_bytes(10, '\x80');
  const struct {
    const char* what;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"a prefix cut by the end", kIso100 + "\x80",
       "record 2 (byte 3): the input ends inside the length prefix"},
      {"a prefix of more than 10 bytes", kIso100 + ten_bytes + "\x01",
       "record 2 (byte 3): malformed length prefix (more than 10 bytes)"},
      {"a prefix of more than 64 bits", std::string(9, '\xff') + "\x02",
       "record 1 (byte 0): malformed length prefix (more than 64 bits)"},
      {"a length past the end", kIso100 + "\x05\x40",
       "record 2 (byte 3): record length 5 goes past the end of the input "
       "(1 byte left)"},
      {"nothing after the prefix", "\x03",
       "record 1 (byte 0): record length 3 goes past the end of the input "
       "(0 bytes left)"},
      {"a length of 2^31", std::string("\x80\x80\x80\x80\x08", 5),
       "record 1 (byte 0): record length 2147483648 is beyond the limit of "
       "2147483647 bytes"},
      {"a record that does not parse", kEmpty + "\x01\xff",
       "record 2 (byte 1): invalid binary encoding of the record (2 bytes "
       "with its length prefix)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> seen = ReadAll(c.bytes, Stream());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "camera.MetaFrame: " + c.line);
  }
}

// From a pipe the size is not known: a length past the bound for such
// input fails before anything is read for it, and a short one costs only
// what arrived.
TEST(RecordSourceTest, FromAPipeALengthIsHeldToTheBoundOfUnsizedInput) {
  const struct {
    const char* what;
    std::string bytes;
    std::string line;
  } cases[] = {
      // 64 MiB and one byte.
      {"past 64 MiB", std::string("\x81\x80\x80\x20", 4),
       "record 1 (byte 0): record length 67108865 is beyond the limit of "
       "67108864 bytes"},
      {"longer than what arrived", kIso100 + "\x7f\x40",
       "record 2 (byte 3): record length 127 goes past the end of the input "
       "(1 byte left)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()),
              static_cast<ssize_t>(c.bytes.size()));
    ::close(fds[1]);
    RecordSource source;
    std::string error;
    ASSERT_TRUE(source.Open("/proc/self/fd/" + std::to_string(fds[0]), Stream(),
                            &error))
        << error;
    ::close(fds[0]);
    const std::vector<std::string> seen = ReadAll(&source);
    EXPECT_EQ(seen.back(), "camera.MetaFrame: " + c.line);
  }
}

TEST(RecordSourceTest, ASingleRecordIsTheWholeInputAndAStreamOfOne) {
  RecordSource::Options skip_one;
  skip_one.skip = 1;
  RecordSource::Options count_none;
  count_none.count = 0;
  const struct {
    const char* what;
    std::string bytes;
    RecordSource::Options options;
    std::vector<std::string> seen;
  } cases[] = {
      {"a record", "\x40\x64", {}, {"record 1 at 0: 100", "end"}},
      {"an empty record", "", {}, {"record 1 at 0: 0", "end"}},
      {"--skip 1", "\x40\x64", skip_one, {"end"}},
      {"--count 0", "\x40\x64", count_none, {"end"}},
      // A single record has no position to name.
      {"a record that does not parse",
       "\xff",
       {},
       {"camera.MetaFrame: invalid binary encoding (1 bytes): truncated or "
        "malformed wire data"}},
      // Skipped or not, it is parsed all the same.
      {"--skip 1 of one that does not parse",
       "\xff",
       skip_one,
       {"camera.MetaFrame: invalid binary encoding (1 bytes): truncated or "
        "malformed wire data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadAll(c.bytes, c.options), c.seen);
  }
}

TEST(RecordSourceTest, AnInputThatCannotBeReadNamesItselfWithoutTheLabel) {
  RecordSource source;
  std::string error;
  EXPECT_FALSE(source.Open("/nonexistent/in", {}, &error));
  EXPECT_EQ(error, "cannot open /nonexistent/in: No such file or directory");

  // A folder opens, but reading it fails: the words name it, and no
  // label goes before them.
  ASSERT_TRUE(source.Open("/", {}, &error)) << error;
  camera::MetaFrame frame;
  EXPECT_EQ(source.Next(&frame), Status::kError);
  EXPECT_EQ(source.Line("camera.MetaFrame: "), "cannot read /: Is a directory");
}

// compat reads each record with two schemas: the bytes stay for a second
// parse, and the position for its line.
TEST(RecordSourceTest, ARecordReadOnceParsesIntoMoreThanOneMessage) {
  RecordSource source;
  std::string error;
  ASSERT_TRUE(source.Open(WriteFile(kEmpty + kIso101), Stream(), &error));
  camera::MetaFrame first, second;
  ASSERT_EQ(source.Read(), Status::kRecord);
  ASSERT_EQ(source.Read(), Status::kRecord);
  EXPECT_EQ(source.data(), kIso101);
  EXPECT_TRUE(source.Parse(&first));
  EXPECT_TRUE(source.Parse(&second));
  EXPECT_EQ(first.isospeed(), 101);
  EXPECT_EQ(second.isospeed(), 101);
  EXPECT_EQ(source.Where(), "record 2 (byte 1)");
  EXPECT_EQ(source.At("why"), "record 2 (byte 1): why");
  EXPECT_EQ(source.Read(), Status::kEnd);
  // The end stays the end.
  EXPECT_EQ(source.Read(), Status::kEnd);
}

// encode's streams: one record a line, parsed by the text form, each
// named by its line.
class LineParser : public orvex_meta::TextParser {
 public:
  bool Parse(const std::string& text, bool whole_input,
             google::protobuf::Message* message, std::string* error) override {
    wholes_ += whole_input ? "w" : "l";
    auto* frame = static_cast<camera::MetaFrame*>(message);
    if (text.compare(0, 4, "iso ") != 0) {
      *error = "not 'iso N': '" + text + "'";
      return false;
    }
    frame->set_isospeed(std::stoi(text.substr(4)));
    return true;
  }
  std::string wholes_;
};

TEST(RecordSourceTest, TextRecordsAreLinesNamedByTheirNumber) {
  LineParser parser;
  RecordSource::Options lines = Stream();
  lines.text = &parser;
  EXPECT_EQ(ReadAll("iso 100\niso 101", lines),
            (std::vector<std::string>{"record 1 at 0: 100",
                                      "record 2 at 8: 101", "end"}));
  EXPECT_EQ(ReadAll("iso 100\n\nx\n", lines),
            (std::vector<std::string>{
                "record 1 at 0: 100",
                "camera.MetaFrame: record 2 (line 2): not 'iso N': ''"}));
  EXPECT_EQ(parser.wholes_, "llll");

  // The whole input is one record, its errors without a line of their own.
  RecordSource::Options whole;
  whole.text = &parser;
  EXPECT_EQ(ReadAll("iso 7\n", whole),
            (std::vector<std::string>{"record 1 at 0: 7", "end"}));
  EXPECT_EQ(ReadAll("x\n", whole),
            (std::vector<std::string>{"camera.MetaFrame: not 'iso N': 'x\n'"}));
  EXPECT_EQ(parser.wholes_, "llllww");
}

}  // namespace
