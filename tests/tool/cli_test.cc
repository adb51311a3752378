// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The command line: GNU option spellings, wrong command lines and their
// usage, and what error lines quote of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_fixtures.h"
#include "tool_harness.h"

namespace orvex_tool_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// getopt_long's spellings: joined arguments, unambiguous abbreviations,
// options after operands (even with POSIXLY_CORRECT set), and `--` before an
// operand that starts with a dash.
TEST_F(ToolTest, OptionsTakeTheUsualGnuSpellings) {
  // Both files hold the same record, so every spelling below has to produce the same text
  // whichever of them it names.
  WriteFile(Path("in.bin"), kFrameBytes);
  WriteFile(Path("-in.bin"), kFrameBytes);
  // The names are relative while the test opens the files through Path(), so Run has to start the
  // tool in the test's directory. `--outp` is long enough to be unique; `--o` would also match
  // --one-line, which the next test relies on.
  const std::vector<std::vector<std::string>> cases = {
      {"decode", "--output=out", "frame", "in.bin"},
      {"decode", "-oout", "frame", "in.bin"},
      {"decode", "--outp", "out", "frame", "in.bin"},
      {"decode", "frame", "in.bin", "-o", "out"},
      {"decode", "-o", "out", "frame", "--", "-in.bin"},
  };
  for (const bool posixly_correct : {false, true}) {
    // The variable is set in the test's own process and removed at the end of the round, or later
    // tests would inherit it. The checks in between are EXPECTs, which do not return, so a failing
    // spelling still reaches the removal. With it set, getopt_long by default stops at the first
    // operand, and `frame in.bin -o out` is the spelling that would then break.
    if (posixly_correct) ::setenv("POSIXLY_CORRECT", "1", 1);
    for (const auto& args : cases) {
      SCOPED_TRACE(::testing::PrintToString(args) +
                   (posixly_correct ? " with POSIXLY_CORRECT" : ""));
      ::unlink(Path("out").c_str());
      // `out` has just been unlinked: a run that wrote nothing would otherwise pass on the text
      // left by the spelling before it.
      const Result r = Run(args, "");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(Path("out")), kFrameText);
    }
    ::unsetenv("POSIXLY_CORRECT");
  }
}

// A wrong command line is a usage error: status 2 (diff's "trouble" too),
// the reason, the usage.
TEST_F(ToolTest, WrongCommandLinesFailWithUsage) {
  const struct {
    std::vector<std::string> args;
    // The complete text between the `orvex-meta: ` prefix and the usage. A suggestion is a second
    // line, so such rows carry its prefix themselves.
    const char* reason;
  } cases[] = {
      {{}, "missing command"},
      {{"convert", "frame"}, "unknown command 'convert'"},
      {{"decode"}, "'decode' needs a TYPE"},
      {{"encode", "MetaFrame"},
       "unknown type 'MetaFrame' (see 'orvex-meta types')\n"
       "orvex-meta: did you mean 'camera.MetaFrame'?"},
      // Types are compared ignoring case with aliases and full names too.
      {{"decode", "ZOOMRECT"},
       "unknown type 'ZOOMRECT' (see 'orvex-meta types')\n"
       "orvex-meta: did you mean 'zoomrect'?"},
      {{"decode", "orvex.MetaSesion"},
       "unknown type 'orvex.MetaSesion' (see 'orvex-meta types')\n"
       "orvex-meta: did you mean 'orvex.MetaSession'?"},
      {{"decod", "frame"},
       "unknown command 'decod'\norvex-meta: did you mean 'decode'?"},
      {{"decode", "--jsno", "frame"},
       "unknown option '--jsno'\norvex-meta: did you mean '--json'?"},
      {{"decode", "--o", "frame"},
       "option '--o' is ambiguous: it abbreviates --one-line, --output"},
      {{"decode", "--json=yes", "frame"}, "option --json takes no argument"},
      {{"decode", "-o", "", "frame"}, "option -o needs a non-empty OUT"},
      {{"--help", "extra"}, "extra operand 'extra' after --help"},
      {{"--version", "extra"}, "extra operand 'extra' after --version"},
      {{"decode", "frame", "-h"}, "extra operand 'frame' after -h"},
      {{"diff", "--output=x", "frame", "a", "b"},
       "'diff' does not take --output"},
      {{"decode", "frame", "a", "b"}, "'decode' takes one FILE at most"},
      {{"raw", "a", "b"}, "'raw' takes one FILE at most"},
      {{"decode", "--xml", "frame"}, "unknown option '--xml'"},
      {{"encode", "frame", "-o"}, "option -o needs an argument (OUT)"},
      {{"types", "frame"}, "'types' takes no operands"},
      {{"diff", "frame", "a"}, "'diff' needs TYPE A B"},
      {{"diff", "frame", "a", "b", "c"}, "'diff' takes just TYPE A B"},
      {{"diff", "frame", "-", "-"},
       "only one of A and B can be standard input"},
      {{"diff", "-o", "x", "frame", "a", "b"}, "'diff' does not take -o"},
      {{"raw", "--json"}, "'raw' does not take --json"},
      {{"stats", "--csv", "frame"}, "'stats' does not take --csv"},
      {{"decode", "--csv", "--json", "frame"},
       "--csv is a form of its own; not with --json"},
      {{"decode", "--skip", "-1", "frame"},
       "--skip needs a number of records, not '-1'"},
      {{"raw", "--count", "5x"}, "--count needs a number of records, not '5x'"},
      {{"decode", "--fields", "isoSpeed,nope", "frame"},
       "--fields: camera.MetaFrame has no field 'nope'"},
      {{"decode", "--fields", "zoomRect.depth", "frame"},
       "--fields: camera.ZoomRectT has no field 'depth' (in "
       "'zoomRect.depth')"},
      {{"decode", "--fields", "isoSpeed.x", "frame"},
       "--fields: isoSpeed is not a message, so 'isoSpeed.x' names no field"},
      {{"encode", "--print-defaults", "--json", "frame"},
       "'encode' does not take --print-defaults"},
      {{"decode", "--print-defaults", "frame"},
       "--print-defaults needs --json: the text printer has no such setting"},
      {{"decode", "--compact", "frame"},
       "--compact is for JSON (--json); the text form has --one-line"},
      {{"decode", "--json", "--one-line", "frame"},
       "--one-line is for the text form; JSON has --compact"},
      {{"encode", "--ignore-unknown", "frame"},
       "--ignore-unknown is for JSON (--json) and CSV (--csv)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args, kFrameText);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.out, IsEmpty());
    // Joining the reason to the start of the usage leaves no room for further words between them,
    // so a reason cut short in the table fails. What follows `decode` in the usage may change
    // freely.
    EXPECT_THAT(r.err, StartsWith(std::string("orvex-meta: ") + c.reason +
                                  "\nusage: orvex-meta decode"));
  }
}

// Whatever a message quotes (a path, a name from the command line, the
// input a parser echoes) reaches standard error with its control
// characters escaped, so a hostile name or record cannot drive the
// terminal.
TEST_F(ToolTest, ErrorLinesQuoteTheControlCharactersOfTheirInput) {
  // The expected lines show the escaping: tab, newline and carriage return become \t, \n and \r,
  // other control bytes three octal digits, so 0x1b turns into \033 and 0x7f into \177. The two
  // bytes c2 9b, a control character in UTF-8, become \302\233, while the printable c3 a9 beside
  // them stays as it is.
  const struct {
    std::vector<std::string> args;
    std::string input;
    // The line is compared whole, prefix included, because the --proto row's line starts with the
    // schema's name instead of the tool's.
    std::string line;  // the first line on standard error
  } cases[] = {
      {{"decode", "frame", "no\x1b[31mfile"},
       "",
       "orvex-meta: cannot open no\\033[31mfile: No such file or directory"},
      {{"decode", "-o", "a\tb/\xc2\x9b\xc3\xa9/out", "frame"},
       kFrameBytes,
       "orvex-meta: cannot create a temporary file next to "
       "a\\tb/\\302\\233\xc3\xa9/out: No such file or directory"},
      {{"decode", "fr\x1b]0;title\aame"},
       "",
       "orvex-meta: unknown type 'fr\\033]0;title\\007ame' (see 'orvex-meta "
       "types')"},
      {{"dec\nx"}, "", "orvex-meta: unknown command 'dec\\nx'"},
      {{"decode", "--fo\rx", "frame"},
       "",
       "orvex-meta: unknown option '--fo\\rx'"},
      {{"encode", "frame"},
       "isoSpeed: \"\x1b\"",
       "orvex-meta: camera.MetaFrame: invalid text form: line 1, column 11: "
       "Expected integer, got: \"\\033\""},
      {{"encode", "--json", "frame"},
       "{\"iso\x1b[2J\": 1}",
       "orvex-meta: camera.MetaFrame: invalid JSON: iso\\033[2J: Cannot find "
       "field."},
      {{"decode", "--proto", "p\x7f.proto", "frame"},
       kFrameBytes,
       "p\\177.proto: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // Reading args[0] needs a command in each row; the empty command line of the test above would
    // not do here.
    if (args[0] == "encode") args.insert(args.end(), {"-o", "out.bin"});
    const Result r = Run(args, c.input);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    for (const char byte : r.err) {
      // Bytes from 0x80 up are let through for UTF-8 names. Where char is signed they are
      // negative, 0xc3 being -61, hence the last test; where it is unsigned the first range takes
      // them.
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f) || byte < 0)
          << "a raw control byte " << static_cast<int>(byte);
    }
    // The loop cannot see this one: both of its bytes are above 0x7f, yet together they are
    // U+009B, which terminals can take as the start of a control sequence.
    EXPECT_THAT(r.err, Not(HasSubstr("\xc2\x9b"))) << "a raw C1 control";
  }
}

}  // namespace
}  // namespace orvex_tool_test
