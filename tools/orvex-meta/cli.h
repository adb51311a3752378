// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The command line: what a run was asked to do and how it ends. The
// commands, options and exit statuses are rows of cli.table; cli_table.h,
// generated from it, declares the option ids (Opt), the exit statuses
// (ExitStatuses, kExit) and the handlers.
#ifndef ORVEX_META_CLI_H_
#define ORVEX_META_CLI_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_table.h"
#include "fields.h"
#include "record_types.h"

namespace orvex_meta {

constexpr char kProgram[] = "orvex-meta";

// A command row of the table.
struct Command {
  const char* name;
  // Operand words: a leading TYPE is looked up, [X] is optional.
  const char* operands;
  int (*run)(const Invocation&);
  ExitStatuses exit;
  const char* help;
};

class OutputTarget;
class RecordSource;
class RecordWriter;
class SchemaLoader;
class TextParser;

struct Invocation {
  const Command* command = nullptr;
  // The TYPE operand: its full name and the prototype of its records, a
  // built-in type or one loaded at run time.
  std::string type_name;
  const google::protobuf::Message* prototype = nullptr;
  std::vector<std::string> operands;  // after the command (and TYPE)
  uint64_t skip = 0;                  // --skip
  uint64_t count = UINT64_MAX;        // --count
  FieldSelection fields;              // --fields; empty: all
  // The types loaded by --proto and --descriptor-set, or nullptr.
  SchemaLoader* schemas = nullptr;

  // The command's exit statuses.
  const ExitStatuses& exit() const { return command->exit; }

  bool has(Opt option) const { return given_[Index(option)]; }
  // The option's argument, the last one when it was given more than once;
  // empty when it was not given.
  const std::string& value(Opt option) const {
    static const std::string kNone;
    const std::vector<std::string>& all = values_[Index(option)];
    return all.empty() ? kNone : all.back();
  }
  // Every argument of the option, in command-line order.
  const std::vector<std::string>& values(Opt option) const {
    return values_[Index(option)];
  }
  // The input operand, empty for standard input.
  std::string file(size_t i) const {
    return i < operands.size() ? operands[i] : std::string();
  }

  void Set(Opt option) { given_[Index(option)] = true; }
  void Add(Opt option, const std::string& value) {
    Set(option);
    values_[Index(option)].push_back(value);
  }

 private:
  static size_t Index(Opt option) { return static_cast<size_t>(option); }

  bool given_[kOptionCount] = {};
  std::vector<std::string> values_[kOptionCount];
};

// Prints the versions (--version).
int Version();

// A wrong command line: the reason, a `hint` line if there is one ("did you
// mean"), and the usage on stderr; returns `status`.
int UsageError(const std::string& what, int status,
               const std::string& hint = std::string());
// One line on stderr for a failure of the work itself; returns `status`.
// Both quote control characters in their text (quote.h), so that no input
// they echo reaches the terminal raw.
int Fail(const std::string& what, int status);

// How every run's output ends. FinishOutput() writes out what `writer`
// holds and commits its target: 0 when all got out. Otherwise, as when
// OutputFailed() is called on a write that failed before the end, the
// temporary file of a replacement is dropped and the run ends with
// `status` and one line, which says how many records reached standard
// output or a device when `count_records`; a reader that went away
// (`| head`) is no error worth a line.
int FinishOutput(RecordWriter* writer, int status, bool count_records = false);
int OutputFailed(RecordWriter* writer, int status, bool count_records = false);
// Ends a stream at a bad record, `what` saying why: what came before it
// stays on standard output or a device, and the line counts it; a file
// being replaced is left as it was.
int StreamFailed(RecordWriter* writer, const std::string& what, int status);
// Opens a command's input as a record source (--delimited, --skip,
// --count; records in `text` form when it is given) and -o (refused where
// it would write the input in place): 0, or the failure status with its
// line on stderr.
int OpenRecordsAndOutput(const Invocation& invocation, TextParser* text,
                         RecordSource* source, OutputTarget* output);
// Writes `text` to standard output and ends as the commands do.
int PrintToStandardOutput(const std::string& text, int status);

// Parses the command line and runs the command.
int Run(int argc, char** argv);

}  // namespace orvex_meta

#endif  // ORVEX_META_CLI_H_
