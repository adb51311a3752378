// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The command line: what a run was asked to do, how it ends, and the
// handlers that the command table dispatches to.
#ifndef ORVEX_META_CLI_H_
#define ORVEX_META_CLI_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fields.h"
#include "record_types.h"

namespace orvex_meta {

constexpr char kProgram[] = "orvex-meta";

enum ExitCode { kOk = 0, kBadInput = 1, kUsage = 2 };
// diff(1)'s statuses.
enum DiffExit { kSame = 0, kDifferent = 1, kTrouble = 2 };

enum Flag : unsigned {
  kJson = 1u << 0,
  kDelimited = 1u << 1,
  kCompact = 1u << 2,
  kPrintDefaults = 1u << 3,
  kIgnoreUnknown = 1u << 4,
  kOneLine = 1u << 5,
  kOutput = 1u << 6,
  kCsv = 1u << 7,
  kFields = 1u << 8,
  kSkip = 1u << 9,
  kCount = 1u << 10,
  kProto = 1u << 11,
  kProtoPath = 1u << 12,
  kDescriptorSet = 1u << 13,
  kSchemas = kProto | kProtoPath | kDescriptorSet,
};

class SchemaLoader;

struct Command;

struct Invocation {
  const Command* command = nullptr;
  unsigned flags = 0;
  std::string output;  // empty: standard output
  // Option arguments other than -o's, by flag, in command-line order.
  std::map<unsigned, std::vector<std::string>> values;
  uint64_t skip = 0;            // --skip
  uint64_t count = UINT64_MAX;  // --count
  FieldSelection fields;        // --fields; empty: all
  // Types loaded at run time, when --proto or --descriptor-set was given.
  SchemaLoader* schemas = nullptr;
  // The TYPE operand: its full name and the prototype of its records.
  std::string type_name;
  const google::protobuf::Message* prototype = nullptr;
  std::vector<std::string> operands;  // after the command (and TYPE)

  bool has(unsigned flag) const { return (flags & flag) != 0; }
  // The input operand, empty for standard input.
  std::string file(size_t i) const {
    return i < operands.size() ? operands[i] : std::string();
  }
};

// The commands (each in the file of its concern).
int Decode(const Invocation& invocation);
int Encode(const Invocation& invocation);
int Raw(const Invocation& invocation);
int Diff(const Invocation& invocation);
int Types(const Invocation& invocation);
int Stats(const Invocation& invocation);
int Version();

// A wrong command line: the reason and the usage on stderr.
int UsageError(const std::string& what, int status = kUsage);
// One line on stderr for a failure of the work itself.
int Fail(const std::string& what, int status = kBadInput);

// Parses the command line and runs the command.
int Run(int argc, char** argv);

}  // namespace orvex_meta

#endif  // ORVEX_META_CLI_H_
