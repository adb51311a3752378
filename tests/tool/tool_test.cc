// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// orvex-meta driven from the outside: the installed binary, run as a
// subprocess with its standard streams in files, checked against the
// library's own encoding of the same records.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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
#include "orvex_records.h"
#include "zoom_rect.pb.h"

namespace {

namespace pb = google::protobuf;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

struct Result {
  int status = -1;
  int signal = 0;  // the signal that ended the process, if one did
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

void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// How the tool is run, beyond its arguments and standard input.
struct RunOptions {
  bool stdin_pipe = false;  // standard input is a pipe, not a file
  int stdout_fd = -1;       // standard output goes here, not into Result::out
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  bool ignore_sigpipe = false;
  bool ignore_sigxfsz = false;
  uid_t user = 0;  // run as this user (from root) when not 0
};

// A scratch folder per test, removed afterwards; the tool runs in it.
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

  void TearDown() override { RemoveTree(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static bool emulated() { return std::string(ORVEX_TOOL_EMULATOR).size() > 0; }

  // Runs `argv` (a full command) in the scratch folder with `input` on
  // standard input.
  Result Exec(std::vector<std::string> argv, const std::string& input,
              const RunOptions& options = {}) {
    const std::string in = Path(".stdin"), out = Path(".stdout"),
                      err = Path(".stderr");
    WriteFile(in, input);
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    pid_t feeder = -1;
    if (options.stdin_pipe) {
      if (::pipe(pipe_fds) != 0) return Result{};
      feeder = ::fork();
      if (feeder == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ::close(pipe_fds[0]);
        const char* p = input.data();
        size_t left = input.size();
        while (left > 0) {
          const ssize_t n = ::write(pipe_fds[1], p, left);
          if (n <= 0) break;
          p += n;
          left -= static_cast<size_t>(n);
        }
        ::_exit(0);
      }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in_fd =
          options.stdin_pipe ? pipe_fds[0] : ::open(in.c_str(), O_RDONLY);
      const int out_fd =
          options.stdout_fd >= 0
              ? options.stdout_fd
              : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd =
          ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      if (options.stdin_pipe) ::close(pipe_fds[1]);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const struct rlimit fsize = {options.file_size_limit,
                                   options.file_size_limit};
      const struct rlimit as = {options.address_space_limit,
                                options.address_space_limit};
      ::setrlimit(RLIMIT_FSIZE, &fsize);
      ::setrlimit(RLIMIT_AS, &as);
      ::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
      ::signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
      if (options.user != 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(options.user) != 0 ||
           ::setuid(options.user) != 0)) {
        ::_exit(126);
      }
      ::execv(cargv[0], cargv.data());
      std::perror("execv");
      ::_exit(127);
    }
    if (options.stdin_pipe) {
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    }
    Result r;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (feeder > 0) ::waitpid(feeder, nullptr, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    r.out = options.stdout_fd >= 0 ? std::string() : ReadFile(out);
    r.err = ReadFile(err);
    for (const std::string& f : {in, out, err}) ::unlink(f.c_str());
    return r;
  }

  // Runs the installed tool, under the emulator of a cross build.
  Result Run(const std::vector<std::string>& args, const std::string& input,
             const RunOptions& options = {}) {
    std::vector<std::string> argv = emulator_;
    argv.push_back(tool_);
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, input, options);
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

TEST_F(ToolTest, EncodeRefusesToWriteBinaryToATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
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

// A wrong command line is a usage error: status 2 (diff's "trouble" too),
// the reason, the usage.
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
      {{"raw", "a", "b"}, "'raw' takes one FILE at most"},
      {{"decode", "--xml", "frame"}, "unknown option '--xml'"},
      {{"encode", "frame", "-o"}, "option -o needs a file"},
      {{"types", "frame"}, "'types' takes no operands"},
      {{"diff", "frame", "a"}, "'diff' needs TYPE A B"},
      {{"diff", "frame", "a", "b", "c"}, "'diff' takes just TYPE A B"},
      {{"diff", "frame", "-", "-"},
       "only one of A and B can be standard input"},
      {{"diff", "-o", "x", "frame", "a", "b"}, "'diff' does not take -o"},
      {{"raw", "--json"}, "'raw' does not take --json"},
      {{"decode", "--ignore-unknown", "--json", "frame"},
       "'decode' does not take --ignore-unknown"},
      {{"encode", "--print-defaults", "--json", "frame"},
       "'encode' does not take --print-defaults"},
      {{"decode", "--print-defaults", "frame"},
       "--print-defaults needs --json: the text printer has no such setting"},
      {{"decode", "--compact", "frame"},
       "--compact is for JSON (--json); the text form has --one-line"},
      {{"decode", "--json", "--one-line", "frame"},
       "--one-line is for the text form; JSON has --compact"},
      {{"encode", "--ignore-unknown", "frame"},
       "--ignore-unknown is for JSON input (--json)"},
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
  // Every command and option has its row; every type is named.
  for (const char* row :
       {"\n  decode ", "\n  encode ", "\n  raw ", "\n  diff ", "\n  types ",
        "\n  --json ", "\n  --delimited ", "\n  --compact ",
        "\n  --print-defaults ", "\n  --ignore-unknown ", "\n  --one-line ",
        "\n  -o OUT ", "\n  --help ", "\n  --version "}) {
    EXPECT_THAT(help.out, HasSubstr(row));
  }
#define EXPECT_TYPE_IN_HELP(Class, full_name, schema, alias) \
  EXPECT_THAT(help.out, HasSubstr(full_name " (" alias ")"));
  ORVEX_FOR_EACH_RECORD(EXPECT_TYPE_IN_HELP)
#undef EXPECT_TYPE_IN_HELP
  const Result version = Run({"decode", "--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            std::string("orvex-meta (liborvex_proto) ") + ORVEX_VERSION +
                "\nprotobuf runtime " +
                pb::internal::VersionString(GOOGLE_PROTOBUF_VERSION) + "\n");
  EXPECT_THAT(help.err + version.err, IsEmpty());
}

// ---------------------------------------------------------------------------
// Streams (--delimited)

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Written with the runtime's own delimited writer, the peer the tool must
// agree with.
std::string Stream(const std::vector<const pb::Message*>& records) {
  std::ostringstream out;
  for (const pb::Message* record : records) {
    EXPECT_TRUE(pb::util::SerializeDelimitedToOstream(*record, &out));
  }
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The example frame as the first record of a stream, and its one-line forms.
const std::string kFrameRecord = "\x0c" + kFrameBytes;
const char kFrameLine[] =
    "zoomRect { left: 1 top: 2 width: 3 height: 4 } isoSpeed: 100\n";
const char kFrameJsonLine[] =
    "{\"zoomRect\":{\"left\":1,\"top\":2,\"width\":3,\"height\":4},"
    "\"isoSpeed\":100}\n";

TEST_F(ToolTest, StreamsOfEveryTypeRoundTripInTheThreeForms) {
  bool pipe = false;
  for (const RoundTripCase& c : kRoundTrips) {
    // Every other case reads from a pipe, where the size is unknown.
    pipe = !pipe;
    SCOPED_TRACE(std::string(c.type) +
                 (pipe ? " from a pipe" : " from a file"));
    RunOptions options;
    options.stdin_pipe = pipe;
    const std::unique_ptr<pb::Message> full = c.make();
    const std::unique_ptr<pb::Message> empty(full->New());
    const std::vector<const pb::Message*> records = {full.get(), empty.get(),
                                                     full.get()};
    const std::string stream = Stream(records);

    const Result text = Run({"decode", "--delimited", c.type}, stream, options);
    ASSERT_EQ(text.status, 0) << text.err;
    std::string expected_text;
    for (const pb::Message* record : records) {
      expected_text += record->ShortDebugString() + "\n";
    }
    EXPECT_EQ(text.out, expected_text);

    const Result json =
        Run({"decode", "--delimited", "--json", c.type}, stream, options);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), records.size()) << json.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], Not(HasSubstr(" "))) << "not compact";
      std::unique_ptr<pb::Message> parsed(full->New());
      ASSERT_TRUE(pb::util::JsonStringToMessage(lines[i], parsed.get()).ok())
          << lines[i];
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
  EXPECT_EQ(r.out, Bytes({0x02, 0x40, 0x01, 0x00, 0x02, 0x40, 0x02}));
}

// A bad record stops the stream: status 1 and one line with the record's
// index and start. The records before it stay on standard output, and the
// line says how many; a file being replaced is left as it was.
struct StreamErrorCase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  std::string out;      // what the records before the bad one gave
  std::string message;  // the line, without the count of records written
  int written;
};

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

std::string Written(int count) {
  return "; " + std::to_string(count) + (count == 1 ? " record" : " records") +
         " written";
}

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
    WriteFile(Path("out"), "previous");
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-o", "out"});
    const Result r = Run(args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out"}), IsEmpty()) << "temporary file left over";
  }
}

// The claimed length is read as it arrives: a native tool is held to an
// address space far below the claimed 2 GiB (sanitizers and the emulator
// reserve more than that for themselves).
TEST_F(ToolTest, ALengthBeyondThePipedInputFailsWithoutAllocatingIt) {
  RunOptions options;
  options.stdin_pipe = true;
  if (!kSanitized && !emulated()) options.address_space_limit = 512u << 20;
  const Result r = Run(
      {"decode", "--delimited", "frame"},
      kFrameRecord + "\xff\xff\xff\xff\x07" + std::string(10, '\x08'), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kFrameLine);
  EXPECT_EQ(r.err,
            "orvex-meta: camera.MetaFrame: record 2 (byte 13): record length "
            "2147483647 goes past the end of the input (10 bytes left); 1 "
            "record written\n");
}

// ---------------------------------------------------------------------------
// raw, against protoc --decode_raw on the same bytes

struct RawCase {
  const char* what;
  std::string bytes;
};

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

const RawCase kBadRawCases[] = {
    {"a cut varint", Bytes({0x08, 0x80})},
    {"a stray end-group tag", Bytes({0x0c})},
    {"a length past the end", Bytes({0x0a, 0x05, 0x08})},
};

TEST_F(ToolTest, RawPrintsWhatProtocDecodeRawPrints) {
  for (const RawCase& c : kRawCases) {
    SCOPED_TRACE(c.what);
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    ASSERT_EQ(protoc.status, 0) << protoc.err;
    const Result raw = Run({"raw"}, c.bytes);
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, protoc.out);
  }
  for (const RawCase& c : kBadRawCases) {
    SCOPED_TRACE(c.what);
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    EXPECT_EQ(protoc.status, 1);
    const Result raw = Run({"raw"}, c.bytes);
    EXPECT_EQ(raw.status, 1);
    EXPECT_THAT(raw.out, IsEmpty());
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
    stream += static_cast<char>(c.bytes.size()) + c.bytes;
    const Result protoc = Exec({ORVEX_PROTOC, "--decode_raw"}, c.bytes);
    ASSERT_EQ(protoc.status, 0) << protoc.err;
    std::string joined;
    for (const std::string& line : Lines(protoc.out)) {
      const size_t text = line.find_first_not_of(' ');
      if (text == std::string::npos) continue;
      joined += (joined.empty() ? "" : " ") + line.substr(text);
    }
    expected += joined + "\n";
  }
  const Result r = Run({"raw", "--delimited"}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// ---------------------------------------------------------------------------
// diff: 0 equal, 1 different, 2 trouble

std::string FrameWith(const std::function<void(camera::MetaFrame*)>& change) {
  camera::MetaFrame frame;
  EXPECT_TRUE(frame.ParseFromString(kFrameBytes));
  change(&frame);
  return frame.SerializeAsString();
}

std::string Delimited(const std::vector<std::string>& records) {
  std::string stream;
  for (const std::string& r : records) {
    stream += static_cast<char>(r.size()) + r;
  }
  return stream;
}

TEST_F(ToolTest, DiffExitsZeroOneOrTwoAsDiffDoes) {
  const std::string iso200 =
      FrameWith([](camera::MetaFrame* f) { f->set_isospeed(200); });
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
       "record 2: only in b\nrecord 3: only in b\n", ""},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("a"), c.a);
    WriteFile(Path("b"), c.b);
    std::vector<std::string> args = {"diff", "frame", "a", "b"};
    if (c.delimited) args.insert(args.begin() + 1, "--delimited");
    const Result r = Run(args, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Standard input stands for one side; a missing file is trouble too.
  WriteFile(Path("a"), kFrameBytes);
  const Result from_stdin = Run({"diff", "frame", "a", "-"}, iso200);
  EXPECT_EQ(from_stdin.status, 1);
  EXPECT_EQ(from_stdin.out, "modified: isoSpeed: 100 -> 200\n");
  const Result missing = Run({"diff", "frame", "a", "missing"}, "");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "orvex-meta: cannot open missing: No such file or directory\n");
}

// ---------------------------------------------------------------------------
// Output options

TEST_F(ToolTest, OutputOptionsShapeTheTextAndJsonForms) {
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
// -o: never damages what the path points at

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(ToolTest, DashIsStandardOutput) {
  const Result r = Run({"decode", "-o", "-", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFrameText);
  EXPECT_THAT(Leftovers({}), IsEmpty()) << "a file named '-'";
}

// A link like /dev/stdout (made here: the tests never touch /dev) names
// standard output itself, which is written through, whatever is behind it.
TEST_F(ToolTest, APathToStandardOutputWritesToIt) {
  ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout").c_str()), 0);
  // A file opened for appending keeps what it had.
  WriteFile(Path("log"), "previous\n");
  const int log = ::open(Path("log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(log, 0);
  RunOptions options;
  options.stdout_fd = log;
  Result r = Run({"decode", "--one-line", "-o", "stdout", "frame"}, kFrameBytes,
                 options);
  ::close(log);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("log")), std::string("previous\n") + kFrameLine);
  // A pipe has no path that could be replaced.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  options.stdout_fd = fds[1];
  r = Run({"decode", "--one-line", "-o", "stdout", "frame"}, kFrameBytes,
          options);
  ::close(fds[1]);
  EXPECT_EQ(r.status, 0) << r.err;
  char buffer[256];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
            kFrameLine);
  EXPECT_TRUE(S_ISLNK(ModeOf(Path("stdout"))));
  EXPECT_THAT(Leftovers({"stdout", "log"}), IsEmpty());
}

TEST_F(ToolTest, AReplacedFileKeepsItsModeAndANewFileGetsTheUmasksMode) {
  const struct {
    int mode;  // of the existing file; -1 for none
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {0600, 022, 0600}, {0444, 022, 0444}, {0640, 077, 0640},
      {0755, 022, 0755}, {-1, 022, 0644},   {-1, 027, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << std::oct << c.mode << " umask " << c.umask);
    ::unlink(Path("out").c_str());
    if (c.mode >= 0) {
      WriteFile(Path("out"), "previous content, longer than the new one");
      ASSERT_EQ(::chmod(Path("out").c_str(), c.mode), 0);
    }
    const mode_t old_mask = ::umask(c.umask);
    const Result r = Run({"decode", "-o", "out", "frame"}, kFrameBytes);
    ::umask(old_mask);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out")), kFrameText);
    EXPECT_EQ(ModeOf(Path("out")) & 07777, c.expected);
    EXPECT_THAT(Leftovers({"out"}), IsEmpty());
  }
}

TEST_F(ToolTest, ASymlinkStaysALinkAndTheFileItPointsToIsReplaced) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string file;  // the file finally written
  } cases[] = {
      {"an absolute link", {{"link", Path("file")}}, "file"},
      {"a relative link", {{"link", "file"}}, "file"},
      {"a link to a link", {{"link", "link2"}, {"link2", "file"}}, "file"},
      {"a dangling link", {{"link", "new"}}, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("file"), "previous");
    ASSERT_EQ(::chmod(Path("file").c_str(), 0600), 0);
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(::symlink(target.c_str(), Path(name).c_str()), 0);
    }
    const Result r = Run({"decode", "-o", "link", "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(S_ISLNK(ModeOf(Path(name)))) << name;
      char buffer[256] = {};
      EXPECT_GT(::readlink(Path(name).c_str(), buffer, sizeof buffer - 1), 0);
      EXPECT_EQ(buffer, target);
    }
    EXPECT_EQ(ReadFile(Path(c.file)), kFrameText);
    if (c.file == "file") {
      EXPECT_EQ(ModeOf(Path("file")) & 07777, 0600u);
    }
    std::vector<std::string> expected = {"file", c.file};
    for (const auto& link : c.links) expected.push_back(link.first);
    EXPECT_THAT(Leftovers(expected), IsEmpty());
    for (const std::string& name : ListDir(dir_)) RemoveTree(Path(name));
  }
}

TEST_F(ToolTest, AsRootAReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  WriteFile(Path("out"), "previous");
  ASSERT_EQ(::chown(Path("out").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(Path("out").c_str(), 02640), 0);
  const Result r = Run({"decode", "-o", "out", "frame"}, kFrameBytes);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(Path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(ReadFile(Path("out")), kFrameText);
}

// Device nodes made here stand in for /dev/null and /dev/full.
TEST_F(ToolTest, AsRootDevicesAreWrittenInPlaceAndStayDevices) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mknod";
  ASSERT_EQ(::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(::mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  const std::string stream = kFrameRecord + kFrameRecord;
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  } cases[] = {
      {{"decode", "-o", "null", "frame"}, kFrameBytes, 0, ""},
      {{"decode", "--delimited", "-o", "null", "frame"}, stream, 0, ""},
      {{"encode", "-o", "null", "frame"}, kFrameText, 0, ""},
      {{"decode", "-o", "full", "frame"},
       kFrameBytes,
       1,
       "orvex-meta: cannot write full: No space left on device\n"},
      {{"decode", "--delimited", "-o", "full", "frame"},
       stream,
       1,
       "orvex-meta: cannot write full: No space left on device; 0 records "
       "written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    for (const char* name : {"null", "full"}) {
      struct stat st;
      ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
      EXPECT_EQ(st.st_rdev, makedev(1, name[0] == 'n' ? 3 : 7)) << name;
    }
    EXPECT_THAT(Leftovers({"null", "full"}), IsEmpty());
  }
}

TEST_F(ToolTest, AFifoIsWrittenInPlaceAndKeepsWhatCameBeforeABadRecord) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // Open for reading first, so that the tool's open does not wait.
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto drain = [reader] {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0) {
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  };
  Result r = Run({"decode", "--delimited", "-o", "fifo", "frame"},
                 kFrameRecord + kFrameRecord);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(drain(), std::string(kFrameLine) + kFrameLine);
  r = Run({"decode", "--delimited", "-o", "fifo", "frame"},
          kFrameRecord + "\x80");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: camera.MetaFrame: record 2 (byte 13): the input ends "
            "inside the length prefix; 1 record written\n");
  EXPECT_EQ(drain(), kFrameLine);
  ::close(reader);
  EXPECT_TRUE(S_ISFIFO(ModeOf(Path("fifo"))));
  EXPECT_THAT(Leftovers({"fifo"}), IsEmpty());
}

TEST_F(ToolTest, SocketsAndFoldersAreRefusedWithTheSystemsReason) {
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string sock_path = Path("sock");
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  const struct {
    const char* target;
    std::string err;
  } cases[] = {
      {"sock",
       "orvex-meta: cannot write sock (a socket): No such device or address\n"},
      {"folder", "orvex-meta: cannot write folder: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Result r = Run({"decode", "-o", c.target, "frame"}, kFrameBytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  ::close(sock);
  EXPECT_TRUE(S_ISSOCK(ModeOf(Path("sock"))));
  EXPECT_THAT(ListDir(Path("folder")), IsEmpty());
  EXPECT_THAT(Leftovers({"sock", "folder"}), IsEmpty());
}

// A stream is not held whole, so writing the file in place could leave it
// half-written; the tool refuses instead. Root may write anywhere, so as
// root the tool runs as nobody here.
TEST_F(ToolTest, AFileInAFolderWithoutRoomForATemporaryFileIsRefused) {
  RunOptions options;
  if (::geteuid() == 0) {
    options.user = 65534;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }
  ASSERT_EQ(::mkdir(Path("ro").c_str(), 0755), 0);
  WriteFile(Path("ro/out"), "previous");
  ASSERT_EQ(::chmod(Path("ro/out").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
  const Result r = Run({"decode", "--delimited", "-o", "ro/out", "frame"},
                       kFrameRecord, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: cannot replace ro/out: no temporary file can be made "
            "in ro (Permission denied), and writing it in place would lose "
            "its content if the conversion failed half-way\n");
  EXPECT_EQ(ReadFile(Path("ro/out")), "previous");
  EXPECT_THAT(ListDir(Path("ro")), ::testing::ElementsAre("out"));
}

TEST_F(ToolTest, UnwritableOutputFolderFailsWithoutOutput) {
  const Result r = Run({"encode", "-o", "missing/out", "frame"}, kFrameText);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvex-meta: cannot create a temporary file next to missing/out: "
            "No such file or directory\n");
}

// `ulimit -f 1`: the write fails half-way with EFBIG, whether or not the
// caller ignores SIGXFSZ.
TEST_F(ToolTest, AWriteThatFailsHalfWayLeavesTheFileAndNoTemporaryFile) {
  std::string stream;
  for (int i = 0; i < 100; ++i) stream += kFrameRecord;
  for (const bool ignore : {true, false}) {
    SCOPED_TRACE(ignore ? "SIGXFSZ ignored" : "SIGXFSZ by default");
    WriteFile(Path("out"), "previous");
    RunOptions options;
    options.file_size_limit = 1024;
    options.ignore_sigxfsz = ignore;
    const Result r =
        Run({"decode", "--delimited", "-o", "out", "frame"}, stream, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvex-meta: cannot write out: File too large\n");
    EXPECT_EQ(ReadFile(Path("out")), "previous");
    EXPECT_THAT(Leftovers({"out"}), IsEmpty());
  }
}

TEST_F(ToolTest, AClosedPipeOnStandardOutputEndsTheToolQuietly) {
  std::string stream;
  for (int i = 0; i < 10000; ++i) stream += kFrameRecord;
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "SIGPIPE ignored" : "SIGPIPE by default");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    RunOptions options;
    options.stdout_fd = fds[1];
    options.ignore_sigpipe = ignore;
    const Result r = Run({"decode", "--delimited", "frame"}, stream, options);
    ::close(fds[1]);
    if (ignore) {
      EXPECT_EQ(r.status, 1);
    } else {
      EXPECT_EQ(r.signal, SIGPIPE);
    }
    EXPECT_THAT(r.err, IsEmpty());
  }
}

}  // namespace
