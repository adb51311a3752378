// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// Record types loaded at run time, from .proto files and descriptor sets:
// every way of loading them, protoc's error lines, the bounds on hostile
// schemas, and the library's own files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The repository's example of a component's own record, and protoc's view
// of it: protoc makes the records and descriptor sets the tool must read.
class LoadedSchemaTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    own_ = ORVEX_OWN_SCHEMA_DIR;
    protoc_ = {ORVEX_PROTOC, "-I" + own_, std::string("-I") + ORVEX_SDK_PROTOS};
  }

  Result Protoc(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> argv = protoc_;
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, input);
  }

  std::string own_;
  std::vector<std::string> protoc_;
};

// A component.Event in its text form.
const std::string kEventText = Data("event.txt");

TEST_F(LoadedSchemaTest, ProtocsEventDecodesAndEncodesBackUnderEveryLoading) {
  const Result made =
      Protoc({"--encode=component.Event", "event.proto"}, kEventText);
  ASSERT_EQ(made.status, 0) << made.err;
  const Result decoded =
      Protoc({"--decode=component.Event", "event.proto"}, made.out);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  ASSERT_EQ(decoded.out, kEventText);
  ASSERT_EQ(Protoc({"--descriptor_set_out=event.pb", "event.proto"}).status, 0);
  ASSERT_EQ(Protoc({"--include_imports", "--descriptor_set_out=event-all.pb",
                    "event.proto"})
                .status,
            0);
  std::string changed = made.out;
  ASSERT_EQ(changed.back(), 100);  // isoSpeed, the last byte
  changed.back() = 101;
  WriteFile(Path("event.bin"), made.out);
  WriteFile(Path("changed.bin"), changed);
  const std::string two = Delimited({made.out, changed});

  const std::vector<std::vector<std::string>> loadings = {
      {"--proto", own_ + "/event.proto", "-I", own_},
      {"--proto", "event.proto", "--proto_path=" + own_},
      {"--proto", "event.proto", "-I" + own_},
      {"--proto", "own/event.proto", "--proto-path", "own=" + own_},
      {"--descriptor-set", "event.pb"},
      {"--descriptor-set", "event-all.pb"},
  };
  for (const std::vector<std::string>& loading : loadings) {
    SCOPED_TRACE(::testing::PrintToString(loading));
    auto run = [&](std::vector<std::string> args, const std::string& input) {
      args.insert(args.begin() + 1, loading.begin(), loading.end());
      return Run(args, input);
    };
    const Result text = run({"decode", "component.Event"}, made.out);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, kEventText);
    EXPECT_THAT(text.err, IsEmpty());
    const Result binary = run({"encode", "component.Event"}, kEventText);
    EXPECT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(binary.out, made.out);

    const Result json = run({"decode", "--json", "component.Event"}, made.out);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr("\"isoSpeed\": 100"));
    EXPECT_EQ(run({"encode", "--json", "component.Event"}, json.out).out,
              made.out);

    const Result stream =
        run({"decode", "--delimited", "component.Event"}, two);
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out,
              "sequence: 7 source: \"cam, \\\"left\\\"\" frame { zoomRect { "
              "width: 3840 } isoSpeed: 100 }\n"
              "sequence: 7 source: \"cam, \\\"left\\\"\" frame { zoomRect { "
              "width: 3840 } isoSpeed: 101 }\n");
    EXPECT_EQ(run({"encode", "--delimited", "component.Event"}, stream.out).out,
              two);

    const Result diff =
        run({"diff", "component.Event", "event.bin", "changed.bin"}, "");
    EXPECT_EQ(diff.status, 1) << diff.err;
    EXPECT_EQ(diff.out, "modified: frame.isoSpeed: 100 -> 101\n");

    const Result stats = run({"stats", "--delimited", "component.Event"}, two);
    EXPECT_THAT(stats.out,
                HasSubstr("\nframe.isoSpeed: set 2, min 100, max 101, mean "
                          "100.5, distinct 2\n"));
    EXPECT_THAT(run({"decode", "component.Evnt"}, "").err,
                HasSubstr("\norvex-meta: did you mean 'component.Event'?\n"));
    const Result types = run({"types"}, "");
    EXPECT_THAT(types.out, HasSubstr("\ncomponent.Event (loaded, file "));
    EXPECT_THAT(types.out,
                HasSubstr("   3  frame          camera.MetaFrame\n"));
  }
}

// The parser and the pool are protoc's own, so each error is protoc's line.
TEST_F(LoadedSchemaTest, ABrokenProtoGetsProtocsErrorLinesAndTheTroubleStatus) {
  const struct {
    const char* what;
    const char* proto;
    const char* other = nullptr;  // b.proto, when the case needs one
  } cases[] = {
      {"a syntax error",
       "syntax = \"proto3\";\npackage t;\nmessage A {\n  int32 x = ;\n}\n"},
      {"an unknown type and a number used twice",
       "syntax = \"proto3\";\npackage t;\nmessage A {\n  Missing m = 1;\n"
       "  int32 n = 1;\n}\n"},
      {"an import that is not there, and what follows from it",
       "syntax = \"proto3\";\npackage t;\nimport \"nowhere.proto\";\n"
       "message A { Missing m = 1; }\n"},
      {"a file that imports itself",
       "syntax = \"proto3\";\npackage t;\nimport \"a.proto\";\n"},
      {"two files that import each other",
       "syntax = \"proto3\";\npackage t;\nimport \"b.proto\";\n",
       "syntax = \"proto3\";\nimport \"a.proto\";\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("a.proto"), c.proto);
    if (c.other != nullptr) WriteFile(Path("b.proto"), c.other);
    const Result protoc = Exec(
        {ORVEX_PROTOC, "-I.", "--descriptor_set_out=/dev/null", "a.proto"}, "");
    ASSERT_EQ(protoc.status, 1);
    ASSERT_THAT(protoc.err, HasSubstr("a.proto:"));
    const Result decode = Run({"decode", "--proto", "a.proto", "t.A"}, "");
    EXPECT_EQ(decode.status, 1);
    EXPECT_EQ(decode.err, protoc.err);
    EXPECT_THAT(decode.out, IsEmpty());
    WriteFile(Path("x"), "");
    const Result diff =
        Run({"diff", "--proto", "a.proto", "t.A", "x", "x"}, "");
    EXPECT_EQ(diff.status, 2);
    EXPECT_EQ(diff.err, protoc.err);
  }
}

TEST_F(LoadedSchemaTest, AFileThatRedefinesALibraryTypeIsRefusedByName) {
  WriteFile(Path("copy.proto"), Data("redefines_frame.proto"));
  const Result r = Run({"decode", "--proto", "copy.proto", "frame"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "copy.proto:8:9: \"camera.MetaFrame\" is already defined by the "
            "library (in meta_frame.proto); a loaded file cannot define it "
            "again\n");
  // Through a descriptor set, where there is no position.
  ASSERT_EQ(
      Exec({ORVEX_PROTOC, "-I.", "--descriptor_set_out=copy.pb", "copy.proto"},
           "")
          .status,
      0);
  const Result set = Run({"types", "--descriptor-set", "copy.pb"}, "");
  EXPECT_EQ(set.status, 1);
  EXPECT_THAT(set.err, StartsWith("copy.proto: \"camera.MetaFrame\" is "
                                  "already defined by the library"));
  WriteFile(Path("junk.pb"), "\xff\xff");
  const Result junk = Run({"types", "--descriptor-set", "junk.pb"}, "");
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.err,
            "orvex-meta: junk.pb: not a descriptor set (a FileDescriptorSet, "
            "as protoc --descriptor_set_out writes it, naming each of its "
            "files)\n");
}

// Schemas made to exhaust the stack: each is refused in one line of the
// tool's own before the runtime's parser or builder recurses into it, in
// bounded memory and time. Up to the bounds the runtime's own line says
// what is wrong, as protoc's does.

// A .proto of `depth` messages, each inside the one before.
std::string NestedMessages(int depth) {
  std::string proto = "syntax = \"proto3\";\npackage t;\n";
  for (int i = 0; i < depth; ++i) proto += "message M {\n";
  for (int i = 0; i < depth; ++i) proto += "}\n";
  return proto;
}

// A .proto whose file option holds a message with `nested` levels of
// messages inside it.
std::string NestedOptionValue(int nested) {
  std::string value = "{ x: 1 }";
  for (int i = 0; i < nested; ++i) value = "{ r " + value + " }";
  return "syntax = \"proto2\";\npackage t;\n"
         "import \"google/protobuf/descriptor.proto\";\n"
         "message R { optional R r = 1; optional int32 x = 2; }\n"
         "extend google.protobuf.FileOptions { optional R deep = 50000; }\n"
         "option (deep) = " +
         value + ";\n";
}

// A descriptor set of `files` files, f0.proto importing f1.proto and so
// on; protoc's order puts each file after what it imports.
std::string ImportChainSet(int files, bool protocs_order) {
  pb::FileDescriptorSet set;
  for (int i = 0; i < files; ++i) {
    const int n = protocs_order ? files - 1 - i : i;
    pb::FileDescriptorProto* file = set.add_file();
    file->set_name("f" + std::to_string(n) + ".proto");
    if (n + 1 < files) {
      file->add_dependency("f" + std::to_string(n + 1) + ".proto");
    }
  }
  return set.SerializeAsString();
}

// A descriptor set of one file whose message types nest `depth` deep.
std::string NestedMessagesSet(int depth) {
  pb::FileDescriptorSet set;
  pb::FileDescriptorProto* file = set.add_file();
  file->set_name("n.proto");
  pb::DescriptorProto* type = file->add_message_type();
  for (int i = 1; i < depth; ++i) {
    type->set_name("M");
    type = type->add_nested_type();
  }
  type->set_name("M");
  return set.SerializeAsString();
}

// Huge schemas run in bounded memory and time.
RunOptions HostileSchemaRun() { return Bounded(rlim_t{2} << 30); }

TEST_F(LoadedSchemaTest, SchemasPastTheDepthBoundsFailInOneLineOfTheToolsOwn) {
  const std::string nest_past = "declarations nest deeper than 1024 levels";
  const struct {
    const char* what;
    std::string file;  // written to deep.proto or deep.pb
    std::string content;
    int status;
    std::string err;  // exactly, or empty when the run must succeed
  } cases[] = {
      {"100,000 nested messages", "deep.proto", NestedMessages(100000), 1,
       "orvex-meta: deep.proto:1027:11: " + nest_past + "\n"},
      {"1,025 nested messages", "deep.proto", NestedMessages(1025), 1,
       "orvex-meta: deep.proto:1027:11: " + nest_past + "\n"},
      {"10,000 messages nested in an option's value", "deep.proto",
       NestedOptionValue(10000), 1,
       "orvex-meta: deep.proto:6:4113: " + nest_past + "\n"},
      {"101 messages nested in an option's value", "deep.proto",
       NestedOptionValue(101), 1,
       "orvex-meta: deep.proto:6:17: an option's value nests messages deeper "
       "than 100 levels, the limit of a record's text form\n"},
      {"100 messages nested in an option's value", "deep.proto",
       NestedOptionValue(100), 0, ""},
      {"100,000 files importing the next, importers first", "deep.pb",
       ImportChainSet(100000, false), 1,
       "orvex-meta: deep.pb: imports chain deeper than 1024 files, from "
       "f0.proto to f1024.proto\n"},
      {"100,000 files importing the next, in protoc's order", "deep.pb",
       ImportChainSet(100000, true), 1,
       "orvex-meta: deep.pb: imports chain deeper than 1024 files, from "
       "f98975.proto to f99999.proto\n"},
      {"1,024 files importing the next", "deep.pb", ImportChainSet(1024, false),
       0, ""},
      // The set, its file and each message type are a level of the binary
      // parse, which stops at 100.
      {"a set of message types nested 1,000 deep", "deep.pb",
       NestedMessagesSet(1000), 1,
       "orvex-meta: deep.pb: not a descriptor set (a FileDescriptorSet, as "
       "protoc --descriptor_set_out writes it, naming each of its files)\n"},
      {"a set of message types nested 99 deep", "deep.pb",
       NestedMessagesSet(99), 1,
       "n.proto: Reached maximum recursion limit for nested messages.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path(c.file), c.content);
    const std::string option =
        c.file == "deep.pb" ? "--descriptor-set" : "--proto";
    const Result r = Run({"types", option, c.file}, "", HostileSchemaRun());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }

  // A chain of .proto files, found one by one through their imports.
  const int files = 1025;
  for (int i = 0; i < files; ++i) {
    WriteFile(Path("f" + std::to_string(i) + ".proto"),
              i + 1 < files
                  ? "import \"f" + std::to_string(i + 1) + ".proto\";\n"
                  : "");
  }
  const Result chain =
      Run({"types", "--proto", "f0.proto"}, "", HostileSchemaRun());
  EXPECT_EQ(chain.status, 1);
  EXPECT_EQ(chain.err,
            "orvex-meta: f0.proto: imports chain deeper than 1024 files, from "
            "f0.proto to f1024.proto\n");
  const Result shorter =
      Run({"types", "--proto", "f1.proto"}, "", HostileSchemaRun());
  EXPECT_EQ(shorter.status, 0) << shorter.err;

  // Within the bound, the runtime refuses messages nested deeper than 32
  // with its own line, the one protoc gives.
  WriteFile(Path("deep.proto"), NestedMessages(1000));
  const Result protoc = Exec(
      {ORVEX_PROTOC, "-I.", "--descriptor_set_out=/dev/null", "deep.proto"},
      "");
  ASSERT_EQ(protoc.status, 1);
  const Result runtime =
      Run({"decode", "--proto", "deep.proto", "t.M"}, "", HostileSchemaRun());
  EXPECT_EQ(runtime.status, 1);
  EXPECT_EQ(runtime.err, protoc.err);
  EXPECT_EQ(runtime.err,
            "deep.proto: Reached maximum recursion limit for nested "
            "messages.\n");
}

TEST_F(LoadedSchemaTest, WhatIsNotADescriptorSetIsRefusedByNameAndBounded) {
  WriteFile(Path("empty.pb"), "");
  WriteFile(Path("frame.pb"), kFrameBytes);  // parses: one file, no name
  const std::string big = Path("big.pb");    // sparse: 2.2 GB and no data
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 2200000000), 0);
  ::close(fd);
  const std::string not_a_set =
      ": not a descriptor set (a FileDescriptorSet, as protoc "
      "--descriptor_set_out writes it, naming each of its files)";
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {"empty.pb", "empty.pb" + not_a_set},
      {"frame.pb", "frame.pb" + not_a_set},
      {"/dev/zero",
       "/dev/zero: a descriptor set longer than 67108864 bytes (64 MiB), the "
       "limit for input of unknown size (a pipe, a device); reading stopped "
       "there (a regular file may hold up to 2147483647 bytes)"},
      {big, big + ": 2200000000 bytes, longer than a descriptor set may be "
                  "(2147483647 bytes)"},
      {"missing.pb", "missing.pb: No such file or directory"},
      {".", ".: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r =
        Run({"types", "--descriptor-set", c.path}, "", HostileSchemaRun());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvex-meta: " + c.err + "\n");
    EXPECT_THAT(r.out, IsEmpty());
  }
}

// A descriptor set's names may hold any byte; each line stays one line,
// with nothing raw for a terminal.
TEST_F(LoadedSchemaTest, NamesFromADescriptorSetAreEscapedInItsLines) {
  pb::FileDescriptorSet set;
  pb::FileDescriptorProto* file = set.add_file();
  file->set_name("a\x1b[2J.proto");
  file->add_dependency("x\ny\t\x7f.proto");
  WriteFile(Path("names.pb"), set.SerializeAsString());
  const Result r = Run({"types", "--descriptor-set", "names.pb"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "x\\ny\\t\\177.proto: File not found.\n"
            "a\\033[2J.proto: Import \"x\\ny\\t\\177.proto\" was not found or "
            "had errors.\n");
}

// A record of a library type is always the library's: a file of one of its
// names is taken only as a copy of it, wherever it was found.
TEST_F(LoadedSchemaTest, AFileNamedLikeALibraryFileIsTakenOnlyAsItsCopy) {
  const Result copies = Run(
      {"decode", "-I", ORVEX_SDK_PROTOS, "--proto", "zoom_rect.proto",
       "--proto", "meta_frame.proto", "--proto", "meta_session.proto", "frame"},
      kFrameBytes);
  EXPECT_EQ(copies.status, 0) << copies.err;
  EXPECT_THAT(copies.err, IsEmpty());
  EXPECT_EQ(copies.out, kFrameText);

  const std::string library =
      ReadFile(std::string(ORVEX_SDK_PROTOS) + "/zoom_rect.proto");
  ASSERT_THAT(library, HasSubstr("  int32 left = 1;\n"));
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = library;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string refused =
      "; a file of that name is always the library's own, so this one cannot "
      "be loaded\n";
  const struct {
    const char* what;
    std::string content;
    std::string difference;  // empty: the same file
  } cases[] = {
      {"a field of another type", changed("int32 left", "string left"),
       "\"camera.ZoomRectT.left\""},
      {"one more field", changed("}", "  int32 depth = 5;\n}"),
       "\"camera.ZoomRectT.depth\", which the library's does not have"},
      {"one field less", changed("  int32 height = 4;\n", ""),
       "\"camera.ZoomRectT.height\", which the copy does not have"},
      {"another message", changed("ZoomRectT", "ZoomRect"),
       "\"camera.ZoomRect\", which the library's does not have"},
      {"another file option", changed("SPEED", "CODE_SIZE"),
       "its package, syntax, imports or file options"},
      {"a json_name of its own",
       changed("left = 1",
               "left = 1 [json_name = "
               "\"l\"]"),
       "\"camera.ZoomRectT.left\""},
      {"the default json_name, and comments",
       changed("left = 1;", "left = 1 [json_name = \"left\"];  // x"), ""},
  };
  ::mkdir(Path("shadow").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("shadow/zoom_rect.proto"), c.content);
    for (const std::vector<std::string>& loading :
         {std::vector<std::string>{"-I", "shadow", "--proto",
                                   "zoom_rect.proto"},
          std::vector<std::string>{"-I", "shadow", "--proto",
                                   "shadow/zoom_rect.proto"}}) {
      SCOPED_TRACE(::testing::PrintToString(loading));
      std::vector<std::string> args = {"decode"};
      args.insert(args.end(), loading.begin(), loading.end());
      args.push_back("zoomrect");
      const Result r = Run(args, "");
      if (c.difference.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, IsEmpty());
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "orvex-meta: shadow/zoom_rect.proto: differs from the "
                  "library's zoom_rect.proto at " +
                      c.difference + refused);
      }
    }
    // In a descriptor set, the library's is used, and a copy that differs
    // is named.
    ASSERT_EQ(Exec({ORVEX_PROTOC, "-Ishadow", "--descriptor_set_out=copy.pb",
                    "zoom_rect.proto"},
                   "")
                  .status,
              0);
    const Result set =
        Run({"decode", "--descriptor-set", "copy.pb", "zoomrect"},
            Bytes({0x08, 0x01, 0x10, 0x02, 0x18, 0x03, 0x20, 0x04}));
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "left: 1\ntop: 2\nwidth: 3\nheight: 4\n");
    EXPECT_EQ(set.err, c.difference.empty()
                           ? ""
                           : "orvex-meta: copy.pb: warning: zoom_rect.proto "
                             "differs from the library's at " +
                                 c.difference + "; the library's is used\n");
  }

  // A copy that does not parse gets protoc's line, found through -I too.
  WriteFile(Path("shadow/meta_frame.proto"), "garbage {{{\n");
  const Result protoc =
      Exec({ORVEX_PROTOC, "-Ishadow", "--descriptor_set_out=/dev/null",
            "meta_frame.proto"},
           "");
  ASSERT_EQ(protoc.status, 1);
  const Result garbage =
      Run({"decode", "-I", "shadow", "--proto", "meta_frame.proto", "frame"},
          kFrameBytes);
  EXPECT_EQ(garbage.status, 1);
  // protoc's warning for a file without syntax comes from the runtime's
  // log, which the tool keeps back.
  EXPECT_EQ(garbage.err,
            "meta_frame.proto:1:1: Expected top-level statement (e.g. "
            "\"message\").\n");
  EXPECT_THAT(protoc.err, EndsWith(garbage.err));
  EXPECT_THAT(garbage.out, IsEmpty());
}

}  // namespace
}  // namespace orvex_tool_test
