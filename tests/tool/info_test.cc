// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// What the tool says about itself: types, --help and --version, from the
// record list and the loaded library.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/common.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "orvex_records.h"
#include "tool_fixtures.h"
#include "tool_harness.h"

namespace orvex_tool_test {
namespace {

namespace pb = google::protobuf;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Every type of the record list, in its order, and each of its fields as
// the type's descriptor has it.
TEST_F(ToolTest, TypesListsEveryFieldOfEveryListedTypeFromTheDescriptors) {
  const Result r = Run({"types"}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::pair<const pb::Descriptor*, const char*> types[] = {
#define ORVEX_TOOL_TEST_TYPE(Class, full_name, schema, alias) \
  {Class::descriptor(), alias},
      ORVEX_FOR_EACH_RECORD(ORVEX_TOOL_TEST_TYPE)
#undef ORVEX_TOOL_TEST_TYPE
  };
  std::string expected;
  for (const auto& [d, alias] : types) {
    expected += d->full_name() + " (alias " + alias + ", file " +
                d->file()->name() + ")\n";
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      const std::string type = f->message_type() != nullptr
                                   ? f->message_type()->full_name()
                                   : f->type_name();
      char line[160];
      std::snprintf(line, sizeof line, "  %2d  %-14s %s%s\n", f->number(),
                    f->name().c_str(), f->is_repeated() ? "repeated " : "",
                    type.c_str());
      expected += line;
    }
  }
  EXPECT_EQ(r.out, expected);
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
        "\n  -o, --output=OUT ", "\n  -h, --help ", "\n  --version "}) {
    EXPECT_THAT(help.out, HasSubstr(row));
  }
  // The prose wraps at spaces, so a type and its alias may fall on two
  // lines: they are looked for with the wrapping undone.
  std::string prose;
  std::istringstream words(help.out);
  for (std::string w; words >> w;) prose += (prose.empty() ? "" : " ") + w;
#define EXPECT_TYPE_IN_HELP(Class, full_name, schema, alias) \
  EXPECT_THAT(prose, HasSubstr(full_name " (" alias ")"));
  ORVEX_FOR_EACH_RECORD(EXPECT_TYPE_IN_HELP)
#undef EXPECT_TYPE_IN_HELP
  const Result version = Run({"decode", "--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            std::string("orvex-meta ") + ORVEX_VERSION + "\nliborvex_proto " +
                ORVEX_VERSION + " (loaded)\nprotobuf runtime " +
                pb::internal::VersionString(GOOGLE_PROTOBUF_VERSION) + "\n");
  EXPECT_THAT(help.err + version.err, IsEmpty());
}

// --help and --version end as the commands do when standard output fails:
// a full device gives status 1 and one line, a closed pipe status 1 and
// none (SIGPIPE ignored; by default the signal ends the tool).
TEST_F(ToolTest, HelpAndVersionReportAFailedStandardOutputAsTheCommandsDo) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full: " << strerror(errno);
  const std::string no_space =
      "orvex-meta: cannot write standard output: No space left on device\n";
  for (const char* arg : {"--help", "--version", "types"}) {
    SCOPED_TRACE(arg);
    RunOptions options;
    options.stdout_fd = full;
    Result r = Run({arg}, "", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, no_space);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    options.stdout_fd = fds[1];
    options.ignore_sigpipe = true;
    r = Run({arg}, "", options);
    ::close(fds[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
  ::close(full);
}

// --version reports the library the loader found, not the headers the tool
// was compiled with: another release's orvex_proto_version(), preloaded,
// is what it prints, and it says that the two differ.
TEST_F(ToolTest, VersionNamesTheLoadedLibraryAndSaysWhenItDiffers) {
  const std::string preload =
      std::string("LD_PRELOAD=") + ORVEX_OTHER_VERSION_LIBRARY;
  std::vector<std::string> argv;
  if (emulated()) {
    // The guest's environment, not qemu's own.
    argv = emulator_;
    argv.insert(argv.end(), {"-E", preload});
  } else {
    argv = {"/usr/bin/env", preload};
  }
  argv.insert(argv.end(), {tool_, "--version"});
  const Result r = Exec(argv, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith(std::string("orvex-meta ") + ORVEX_VERSION +
                                "\nliborvex_proto 0.9.0 (loaded; the tool "
                                "was built with " +
                                ORVEX_VERSION + ")\n"));
}

}  // namespace
}  // namespace orvex_tool_test
