// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "cli.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orvex_meta {

struct Command {
  const char* name;
  // Operand words: a leading TYPE is looked up, [X] is optional.
  const char* operands;
  unsigned options;
  const char* help;
  int (*run)(const Invocation&);
  // The status for a wrong command line or bad input, when it differs.
  int usage_status;
  int failure_status;
};

namespace {

// Every command and option is a row of these two tables, which both drive
// the parsing and make up the help.

enum class JsonRule { kAny, kNeedsJson, kNotWithJson };

struct OptionSpec {
  const char* name;
  const char* long_name;  // a second spelling, or nullptr
  const char* argument;   // the argument's name, or nullptr for none
  unsigned flag;          // 0: --help and --version, handled at once
  JsonRule json_rule;
  const char* misuse;  // why a use against json_rule is wrong
  const char* help;
};

const OptionSpec kOptions[] = {
    {"--json", nullptr, nullptr, kJson, JsonRule::kAny, nullptr,
     "the JSON form instead of the text form"},
    {"--delimited", nullptr, nullptr, kDelimited, JsonRule::kAny, nullptr,
     "a stream of records: in binary each record follows its length as a "
     "varint; text and JSON have one record per line (the one-line text "
     "form, JSON Lines)"},
    {"--compact", nullptr, nullptr, kCompact, JsonRule::kNeedsJson,
     "--compact is for JSON (--json); the text form has --one-line",
     "JSON on one line (implied by --delimited)"},
    {"--print-defaults", nullptr, nullptr, kPrintDefaults, JsonRule::kNeedsJson,
     "--print-defaults needs --json: the text printer has no such setting",
     "print fields that are at their default value too (JSON)"},
    {"--ignore-unknown", nullptr, nullptr, kIgnoreUnknown, JsonRule::kNeedsJson,
     "--ignore-unknown is for JSON input (--json)",
     "skip fields that the type does not have (JSON input)"},
    {"--one-line", nullptr, nullptr, kOneLine, JsonRule::kNotWithJson,
     "--one-line is for the text form; JSON has --compact",
     "the text form on one line (implied by --delimited)"},
    {"-o", "--output", "OUT", kOutput, JsonRule::kAny, nullptr,
     "write OUT instead of standard output ('-'): a file is replaced only "
     "once all went well and keeps its mode; through a symlink the file it "
     "points to is written; a device or FIFO is written in place"},
    {"--help", "-h", nullptr, 0, JsonRule::kAny, nullptr, "show this help"},
    {"--version", nullptr, nullptr, 0, JsonRule::kAny, nullptr,
     "show the library and protobuf runtime versions"},
};

const Command kCommands[] = {
    {"decode", "TYPE [FILE]",
     kJson | kDelimited | kCompact | kPrintDefaults | kOneLine | kOutput,
     "read the binary encoding, write the text form (JSON with --json)", Decode,
     kUsage, kBadInput},
    {"encode", "TYPE [FILE]", kJson | kDelimited | kIgnoreUnknown | kOutput,
     "read the text form (JSON with --json), write the binary encoding; "
     "refuses to write it to a terminal",
     Encode, kUsage, kBadInput},
    {"raw", "[FILE]", kDelimited | kOneLine | kOutput,
     "decode without a type: field numbers and values, as protoc "
     "--decode_raw prints them",
     Raw, kUsage, kBadInput},
    {"diff", "TYPE A B", kDelimited,
     "compare record A with record B (stream with stream under "
     "--delimited): one line per difference with its field path, \"added\" "
     "and \"deleted\" as seen from A to B",
     Diff, kTrouble, kTrouble},
    {"types", "", 0, "list the record types, their schema files and fields",
     Types, kUsage, kBadInput},
};

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

// Appends `text` to `out` wrapped to 79 columns, each line indented by
// `indent` and the first one starting at column `column`.
void Wrap(const std::string& text, size_t indent, size_t column,
          std::string* out) {
  for (const std::string& word : Words(text.c_str())) {
    if (column > indent && column + 1 + word.size() > 79) {
      *out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      *out += ' ';
      ++column;
    }
    *out += word;
    column += word.size();
  }
  *out += '\n';
}
std::string UsageText() {
  std::string text;
  const char* lead = "usage: ";
  for (const Command& command : kCommands) {
    text += std::string(lead) + kProgram + " " + command.name;
    if (command.options != 0) text += " [OPTION...]";
    if (*command.operands != '\0') text += std::string(" ") + command.operands;
    text += '\n';
    lead = "       ";
  }
  text += std::string(lead) + kProgram + " --help | --version\n";
  return text;
}

std::string HelpText() {
  constexpr size_t kColumn = 20;
  std::string text = UsageText();
  text +=
      "\nConverts camera metadata records, single or as streams, between the\n"
      "binary encoding and the text or JSON forms, and compares them.\n\n";
  auto row = [&](const std::string& name, const std::string& help) {
    std::string line = "  " + name;
    if (line.size() + 1 >= kColumn) {
      text += line + '\n';
      line.clear();
    }
    line.resize(kColumn, ' ');
    text += line;
    Wrap(help, kColumn, kColumn, &text);
  };
  for (const Command& command : kCommands) row(command.name, command.help);
  for (const OptionSpec& option : kOptions) {
    std::string name = option.name;
    if (option.argument != nullptr) name += std::string(" ") + option.argument;
    std::string users;
    for (const Command& command : kCommands) {
      if ((command.options & option.flag) != 0) {
        users += (users.empty() ? "" : ", ") + std::string(command.name);
      }
    }
    row(name, option.flag == 0 ? option.help : users + ": " + option.help);
  }
  std::string types;
  for (const RecordType& type : RecordTypes()) {
    types += std::string(types.empty() ? "" : ", ") + type.full_name + " (" +
             type.alias + ")";
  }
  text += '\n';
  Wrap("TYPE is a full type name or its alias: " + types +
           ". FILE, A and B are standard input when absent or '-'.",
       0, 0, &text);
  text += '\n';
  Wrap(
      "exit status: 0 success, 1 unreadable or invalid input or failed "
      "output, 2 wrong command line; diff: 0 equal, 1 different, 2 trouble "
      "(unreadable or invalid input, wrong command line)",
      0, 0, &text);
  return text;
}
const OptionSpec* FindOption(const std::string& arg) {
  for (const OptionSpec& option : kOptions) {
    if (arg == option.name ||
        (option.long_name != nullptr && arg == option.long_name)) {
      return &option;
    }
  }
  return nullptr;
}

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}
}  // namespace

int UsageError(const std::string& what, int status) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, what.c_str(),
               UsageText().c_str());
  return status;
}

int Fail(const std::string& what, int status) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  return status;
}

int Run(int argc, char** argv) {
  Invocation invocation;
  std::vector<std::string> operands;
  std::vector<const OptionSpec*> given;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const OptionSpec* option = FindOption(arg);
    if (option == nullptr) return UsageError("unknown option '" + arg + "'");
    if (option->flag == 0) {
      if (std::strcmp(option->name, "--help") == 0) {
        std::printf("%s", HelpText().c_str());
        return kOk;
      }
      return Version();
    }
    if (option->argument != nullptr) {
      if (i + 1 >= argc) return UsageError("option " + arg + " needs a file");
      invocation.output = argv[++i];
      if (invocation.output.empty()) {
        return UsageError("empty output file name");
      }
    }
    invocation.flags |= option->flag;
    given.push_back(option);
  }
  if (operands.empty()) return UsageError("missing command");
  const Command* command = FindCommand(operands[0]);
  if (command == nullptr) {
    return UsageError("unknown command '" + operands[0] + "'");
  }
  invocation.command = command;
  const std::string quoted = std::string("'") + command->name + "'";
  const int usage = command->usage_status;
  for (const OptionSpec* option : given) {
    if ((command->options & option->flag) == 0) {
      return UsageError(quoted + " does not take " + option->name, usage);
    }
    const bool json = invocation.has(kJson);
    if ((option->json_rule == JsonRule::kNeedsJson && !json) ||
        (option->json_rule == JsonRule::kNotWithJson && json)) {
      return UsageError(option->misuse, usage);
    }
  }

  const std::vector<std::string> words = Words(command->operands);
  size_t required = 0;
  for (const std::string& word : words) required += word[0] != '[';
  operands.erase(operands.begin());
  if (operands.size() > words.size()) {
    if (words.empty()) return UsageError(quoted + " takes no operands", usage);
    const std::string& last = words.back();
    if (last[0] == '[') {
      return UsageError(
          quoted + " takes one " + last.substr(1, last.size() - 2) + " at most",
          usage);
    }
    return UsageError(quoted + " takes just " + command->operands, usage);
  }
  if (operands.size() < required) {
    if (operands.empty() && words[0] == "TYPE") {
      return UsageError(quoted + " needs a TYPE", usage);
    }
    return UsageError(quoted + " needs " + command->operands, usage);
  }
  if (!words.empty() && words[0] == "TYPE") {
    invocation.type = FindType(operands[0]);
    if (invocation.type == nullptr) {
      return UsageError(
          "unknown type '" + operands[0] + "' (see 'orvex-meta types')", usage);
    }
    operands.erase(operands.begin());
  }
  invocation.operands = operands;
  return command->run(invocation);
}

}  // namespace orvex_meta
