// orvex-meta driven from the outside: the installed binary, run as a
// subprocess with its standard streams in files, checked against the
// library's own encoding of the same records.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/common.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "zoom_rect.pb.h"

namespace {

namespace pb = google::protobuf;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// A scratch folder per test, removed afterwards.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = ORVEX_META;
    ASSERT_TRUE(Exists(tool_)) << tool_ << " is missing";
    std::istringstream words(ORVEX_TOOL_EMULATOR);
    for (std::string w; words >> w;) emulator_.push_back(w);
    char tmpl[] = "/tmp/orvex-meta-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override {
    for (const std::string& name : ListDir(dir_)) {
      ::unlink((dir_ + "/" + name).c_str());
    }
    ::rmdir(dir_.c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the tool with `input` on standard input. With `stdout_fd` >= 0 the
  // tool's standard output goes there instead of into Result::out.
  Result Run(const std::vector<std::string>& args, const std::string& input,
             int stdout_fd = -1) {
    const std::string in = Path(".stdin"), out = Path(".stdout"),
                      err = Path(".stderr");
    WriteFile(in, input);
    std::vector<std::string> argv = emulator_;
    argv.push_back(tool_);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in_fd = ::open(in.c_str(), O_RDONLY);
      const int out_fd =
          stdout_fd >= 0
              ? stdout_fd
              : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd =
          ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::execv(cargv[0], cargv.data());
      std::perror("execv");
      ::_exit(127);
    }
    Result r;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = stdout_fd >= 0 ? std::string() : ReadFile(out);
    r.err = ReadFile(err);
    for (const std::string& f : {in, out, err}) ::unlink(f.c_str());
    return r;
  }

  // Everything in the scratch folder except the given names.
  std::vector<std::string> Leftovers(const std::vector<std::string>& expected) {
    std::vector<std::string> extra;
    for (const std::string& name : ListDir(dir_)) {
      bool known = false;
      for (const std::string& e : expected) known = known || e == name;
      if (!known) extra.push_back(name);
    }
    return extra;
  }

  std::string tool_;
  std::vector<std::string> emulator_;
  std::string dir_;
};

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The frame of the SDK's wire examples: rectangle 1,2,3,4 and ISO 100.
const std::string kFrameBytes = Bytes(
    {0x0a, 0x08, 0x08, 0x01, 0x10, 0x02, 0x18, 0x03, 0x20, 0x04, 0x40, 0x64});
const char kFrameText[] =
    "zoomRect {\n  left: 1\n  top: 2\n  width: 3\n  height: 4\n}\n"
    "isoSpeed: 100\n";

TEST_F(ToolTest, DecodesTheExampleFrameToItsTextForm) {
  const Result r = Run({"decode", "camera.MetaFrame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameText);
  EXPECT_THAT(r.err, IsEmpty());
}

TEST_F(ToolTest, EncodesTheExampleFrameTextBackToTheSameTwelveBytes) {
  const Result r = Run({"encode", "camera.MetaFrame"}, kFrameText);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameBytes);
}

TEST_F(ToolTest, DecodesTheExampleFrameToJsonWithTheSchemaFieldNames) {
  const Result r = Run({"decode", "--json", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n \"zoomRect\": {\n  \"left\": 1,\n  \"top\": 2,\n"
            "  \"width\": 3,\n  \"height\": 4\n },\n \"isoSpeed\": 100\n}\n");
}

TEST_F(ToolTest, ReadsAFileOperandAndWritesTheOutputFile) {
  WriteFile(Path("frame.txt"), kFrameText);
  const Result r =
      Run({"encode", "-o", Path("frame.bin"), "frame", Path("frame.txt")}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_EQ(ReadFile(Path("frame.bin")), kFrameBytes);
  EXPECT_THAT(Leftovers({"frame.txt", "frame.bin"}), IsEmpty());
}

// Every type, in both forms: the library encodes a record with values that
// stress the encoding (negative int32, largest uint32), the tool decodes it,
// and encoding the tool's output gives the library's bytes back.
struct RoundTripCase {
  const char* type;  // as given on the command line
  std::function<std::unique_ptr<pb::Message>()> make;
};

std::unique_ptr<pb::Message> Frame() {
  auto f = std::make_unique<camera::MetaFrame>();
  f->mutable_zoomrect()->set_left(-128);
  f->mutable_zoomrect()->set_height(2160);
  f->set_mountposition(-1);
  f->set_imageformat(35);
  f->set_rawwidth(4294967295u);
  f->set_rawheight(3000);
  f->set_rawstride(5000);
  f->set_metasize(512);
  f->set_isospeed(100);
  f->set_expotime(33333);
  return f;
}

std::unique_ptr<pb::Message> Session() {
  auto s = std::make_unique<orvex::MetaSession>();
  s->set_cameraid(-2);
  s->set_yuvwidth(1920);
  s->set_yuvheight(1080);
  s->set_yuvstride(4294967295u);
  return s;
}

std::unique_ptr<pb::Message> Rect() {
  auto z = std::make_unique<camera::ZoomRectT>();
  z->set_left(-1);
  z->set_top(2);
  z->set_width(300);
  z->set_height(2147483647);
  return z;
}

const RoundTripCase kRoundTrips[] = {
    {"camera.MetaFrame", Frame},    {"frame", Frame},
    {"orvex.MetaSession", Session}, {"session", Session},
    {"camera.ZoomRectT", Rect},     {"zoomrect", Rect},
};

TEST_F(ToolTest, EveryTypeRoundTripsThroughTextAndJson) {
  for (const RoundTripCase& c : kRoundTrips) {
    const std::string wire = c.make()->SerializeAsString();
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.type) + (json ? " json" : " text"));
      std::vector<std::string> decode = {"decode", c.type};
      std::vector<std::string> encode = {"encode", c.type};
      if (json) {
        decode.insert(decode.begin() + 1, "--json");
        encode.insert(encode.begin() + 1, "--json");
      }
      const Result text = Run(decode, wire);
      ASSERT_EQ(text.status, 0) << text.err;
      // The printed form is the runtime's, for the same record.
      if (!json) {
        EXPECT_EQ(text.out, c.make()->DebugString());
      }
      const Result back = Run(encode, text.out);
      ASSERT_EQ(back.status, 0) << back.err;
      EXPECT_EQ(back.out, wire);
    }
  }
}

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
  std::string message;  // the whole stderr line, without its newline
};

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

TEST_F(ToolTest, BadInputFailsWithOneLineNamingTheTypeAndTheReason) {
  for (const BadInputCase& c : kBadInputs) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_EQ(r.err, c.message + "\n");
  }
}

TEST_F(ToolTest, FailedConversionLeavesTheOutputFileUntouched) {
  for (const BadInputCase& c : kBadInputs) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-o", Path("out")});
    // Absent before: stays absent.
    Result r = Run(args, c.input);
    EXPECT_EQ(r.status, 1);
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

TEST_F(ToolTest, SuccessfulConversionReplacesTheOutputFileWithAPlainMode) {
  WriteFile(Path("out"), "previous content, longer than the new one");
  const mode_t old_mask = ::umask(022);
  const Result r = Run({"decode", "-o", Path("out"), "frame"}, kFrameBytes);
  ::umask(old_mask);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out")), kFrameText);
  struct stat st;
  ASSERT_EQ(::stat(Path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ToolTest, UnwritableOutputFolderFailsWithoutOutput) {
  const Result r =
      Run({"encode", "-o", Path("missing/out"), "frame"}, kFrameText);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, AllOf(StartsWith("orvex-meta: cannot create a temporary "
                                      "file next to " +
                                      Path("missing/out")),
                           EndsWith(": No such file or directory\n")));
}

TEST_F(ToolTest, EncodeRefusesToWriteBinaryToATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const Result r = Run({"encode", "frame"}, kFrameText, slave);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: refusing to write the binary encoding to a "
            "terminal; use -o OUT or redirect standard output\n");
}

// A wrong command line is a usage error: status 2, the reason, the usage.
TEST_F(ToolTest, WrongCommandLinesFailWithUsage) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{}, "missing command"},
      {{"convert", "frame"}, "unknown command 'convert'"},
      {{"decode"}, "'decode' needs a TYPE"},
      {{"encode", "MetaFrame"},
       "unknown type 'MetaFrame' (see 'orvex-meta types')"},
      {{"decode", "frame", "a", "b"}, "'decode' takes one FILE at most"},
      {{"decode", "--xml", "frame"}, "unknown option '--xml'"},
      {{"encode", "frame", "-o"}, "option -o needs a file"},
      {{"types", "frame"}, "'types' takes no operands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, kFrameText);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(r.err, StartsWith(std::string("orvex-meta: ") + c.reason +
                                  "\nusage: orvex-meta decode"));
  }
}

TEST_F(ToolTest, TypesListsEveryFieldOfTheThreeTypesFromTheDescriptors) {
  const Result r = Run({"types"}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  const std::pair<const pb::Descriptor*, const char*> types[] = {
      {camera::MetaFrame::descriptor(), "frame"},
      {orvex::MetaSession::descriptor(), "session"},
      {camera::ZoomRectT::descriptor(), "zoomrect"},
  };
  for (const auto& [d, alias] : types) {
    EXPECT_THAT(r.out, HasSubstr(d->full_name() + " (alias " + alias +
                                 ", file " + d->file()->name() + ")\n"));
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      const std::string type = f->message_type() != nullptr
                                   ? f->message_type()->full_name()
                                   : f->type_name();
      char line[128];
      std::snprintf(line, sizeof line, "\n  %2d  %-14s %s\n", f->number(),
                    f->name().c_str(), type.c_str());
      EXPECT_THAT(r.out, HasSubstr(line));
    }
  }
  // 3 type lines and 9 + 4 + 4 field lines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20);
}

TEST_F(ToolTest, HelpAndVersionGoToStandardOutputAndSucceed) {
  const Result help = Run({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, AllOf(StartsWith("usage: orvex-meta decode"),
                              HasSubstr("exit status:")));
  const Result version = Run({"decode", "--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            std::string("orvex-meta (liborvex_proto) ") + ORVEX_VERSION +
                "\nprotobuf runtime " +
                pb::internal::VersionString(GOOGLE_PROTOBUF_VERSION) + "\n");
  EXPECT_THAT(help.err + version.err, IsEmpty());
}

}  // namespace
