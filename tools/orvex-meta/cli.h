// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The command line: what a run was asked to do and how it ends. The
// commands and options are rows of cli.table; cli_table.h, generated from
// it, declares the option ids (Opt) and the handlers.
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

enum ExitCode { kOk = 0, kBadInput = 1, kUsage = 2 };
// diff(1)'s statuses.
enum DiffExit { kSame = 0, kDifferent = 1, kTrouble = 2 };

// A command row of the table.
struct Command {
  const char* name;
  // Operand words: a leading TYPE is looked up, [X] is optional.
  const char* operands;
  int (*run)(const Invocation&);
  int usage_status;    // for a wrong command line
  int failure_status;  // for failed work
  const char* help;
};

class SchemaLoader;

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

// Writes `text` to standard output and ends as the commands do: 0, or 1
// with one line for a write error and none for a closed pipe.
int PrintToStandardOutput(const std::string& text);

// A wrong command line: the reason, a `hint` line if there is one ("did you
// mean"), and the usage on stderr.
int UsageError(const std::string& what, int status = kUsage,
               const std::string& hint = std::string());
// One line on stderr for a failure of the work itself. Both quote control
// characters in their text (quote.h), so that no input they echo reaches
// the terminal raw.
int Fail(const std::string& what, int status = kBadInput);

// Parses the command line and runs the command.
int Run(int argc, char** argv);

}  // namespace orvex_meta

#endif  // ORVEX_META_CLI_H_
