// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "cli.h"

#include <google/protobuf/descriptor.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "schema_loader.h"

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
     "--ignore-unknown is for JSON (--json) and CSV (--csv)",
     "fields that the type does not have are ignored: skipped on JSON "
     "input, dropped without a warning on JSON output"},
    {"--one-line", nullptr, nullptr, kOneLine, JsonRule::kNotWithJson,
     "--one-line is for the text form; JSON has --compact",
     "the text form on one line (implied by --delimited)"},
    {"-o", "--output", "OUT", kOutput, JsonRule::kAny, nullptr,
     "write OUT instead of standard output ('-'): a file is replaced only "
     "once all went well and keeps its mode; through a symlink the file it "
     "points to is written; a device or FIFO is written in place"},
    {"--csv", nullptr, nullptr, kCsv, JsonRule::kNotWithJson,
     "--csv is a form of its own; not with --json",
     "RFC 4180 CSV: a header row of field paths, then one row per record"},
    {"--fields", nullptr, "LIST", kFields, JsonRule::kAny, nullptr,
     "only these fields, by path, separated by commas (zoomRect.width)"},
    {"--skip", nullptr, "N", kSkip, JsonRule::kAny, nullptr,
     "leave out the first N records"},
    {"--count", nullptr, "N", kCount, JsonRule::kAny, nullptr,
     "at most N records (after --skip)"},
    {"--proto", nullptr, "FILE", kProto, JsonRule::kAny, nullptr,
     "load the record types of a .proto file (repeatable); its imports of "
     "the library's schemas and of the well-known types are the built-in "
     "ones"},
    {"-I", "--proto-path", "DIR", kProtoPath, JsonRule::kAny, nullptr,
     "where --proto files and their imports are found, as protoc's "
     "--proto_path (repeatable; VIRTUAL=DISK maps a folder to a path)"},
    {"--descriptor-set", nullptr, "FILE", kDescriptorSet, JsonRule::kAny,
     nullptr,
     "load the record types of a descriptor set that protoc "
     "--descriptor_set_out wrote (repeatable)"},
    {"--help", "-h", nullptr, 0, JsonRule::kAny, nullptr, "show this help"},
    {"--version", nullptr, nullptr, 0, JsonRule::kAny, nullptr,
     "show the library and protobuf runtime versions"},
};

const Command kCommands[] = {
    {"decode", "TYPE [FILE]",
     kJson | kDelimited | kCompact | kPrintDefaults | kIgnoreUnknown |
         kOneLine | kOutput | kCsv | kFields | kSkip | kCount | kSchemas,
     "read the binary encoding, write the text form (JSON with --json)", Decode,
     kUsage, kBadInput},
    {"encode", "TYPE [FILE]",
     kJson | kDelimited | kIgnoreUnknown | kOutput | kSchemas,
     "read the text form (JSON with --json), write the binary encoding; "
     "refuses to write it to a terminal",
     Encode, kUsage, kBadInput},
    {"raw", "[FILE]", kDelimited | kOneLine | kOutput | kSkip | kCount,
     "decode without a type: field numbers and values, as protoc "
     "--decode_raw prints them",
     Raw, kUsage, kBadInput},
    {"diff", "TYPE A B", kDelimited | kSchemas,
     "compare record A with record B (stream with stream under "
     "--delimited): one line per difference with its field path, \"added\" "
     "and \"deleted\" as seen from A to B",
     Diff, kTrouble, kTrouble},
    {"stats", "TYPE [FILE]",
     kDelimited | kJson | kSkip | kCount | kOutput | kSchemas,
     "summarise records: the count, and per field (nested ones by path) how "
     "many records set it, min, max and mean of numbers, bools and enums, "
     "min and max length of strings and bytes, and distinct values (exact "
     "up to 1000); JSON for scripts with --json",
     Stats, kUsage, kBadInput},
    {"types", "", kSchemas,
     "list the record types, their schema files and fields (loaded ones "
     "too)",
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
    // --name=VALUE and -xVALUE.
    std::string name = arg, value;
    bool inline_value = false;
    if (arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      inline_value = true;
    } else if (arg.size() > 2 && arg[1] != '-') {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      inline_value = true;
    }
    if (name == "--proto_path") name = "--proto-path";  // protoc's spelling
    const OptionSpec* option = FindOption(name);
    if (option == nullptr) return UsageError("unknown option '" + arg + "'");
    if (inline_value && option->argument == nullptr) {
      return UsageError("option " + name + " takes no argument");
    }
    if (option->flag == 0) {
      if (std::strcmp(option->name, "--help") == 0) {
        std::printf("%s", HelpText().c_str());
        return kOk;
      }
      return Version();
    }
    if (option->argument != nullptr) {
      if (!inline_value) {
        if (i + 1 >= argc) {
          return UsageError("option " + name + " needs " + option->argument);
        }
        value = argv[++i];
      }
      if (option->flag == kOutput) {
        invocation.output = value;
        if (invocation.output.empty()) {
          return UsageError("empty output file name");
        }
      } else {
        invocation.values[option->flag].push_back(value);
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
    // CSV drops unknown fields as JSON does, and can be told to as well.
    const bool json = invocation.has(kJson) ||
                      (option->flag == kIgnoreUnknown && invocation.has(kCsv));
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
  for (unsigned flag : {kSkip, kCount}) {
    const auto given_value = invocation.values.find(flag);
    if (given_value == invocation.values.end()) continue;
    const std::string& text = given_value->second.back();
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' ||
        errno != 0) {
      return UsageError(std::string(flag == kSkip ? "--skip" : "--count") +
                            " needs a number of records, not '" + text + "'",
                        usage);
    }
    (flag == kSkip ? invocation.skip : invocation.count) = n;
  }

  // Schemas loaded at run time come before the TYPE is looked up.
  SchemaLoader schemas;
  if (invocation.has(kSchemas)) {
    for (const std::string& path : invocation.values[kProtoPath]) {
      schemas.AddProtoPath(path);
    }
    for (const std::string& path : invocation.values[kProto]) {
      schemas.AddProto(path);
    }
    for (const std::string& path : invocation.values[kDescriptorSet]) {
      schemas.AddDescriptorSet(path);
    }
    std::string messages;
    const bool loaded = schemas.Load(&messages);
    std::fputs(messages.c_str(), stderr);
    if (!loaded) return command->failure_status;
    invocation.schemas = &schemas;
  }

  if (!words.empty() && words[0] == "TYPE") {
    if (const RecordType* type = FindType(operands[0])) {
      invocation.type_name = type->full_name;
      invocation.prototype = &type->prototype();
    } else if (const google::protobuf::Descriptor* loaded =
                   invocation.schemas != nullptr
                       ? schemas.FindMessage(operands[0])
                       : nullptr) {
      invocation.type_name = loaded->full_name();
      invocation.prototype = &schemas.Prototype(loaded);
    } else {
      return UsageError(
          "unknown type '" + operands[0] + "' (see 'orvex-meta types')", usage);
    }
    operands.erase(operands.begin());
    if (invocation.has(kFields)) {
      std::string error;
      std::string list;
      for (const std::string& part : invocation.values[kFields]) {
        list += (list.empty() ? "" : ",") + part;
      }
      if (!invocation.fields.Parse(invocation.prototype->GetDescriptor(), list,
                                   &error)) {
        return UsageError(error, usage);
      }
    }
  }
  invocation.operands = operands;
  return command->run(invocation);
}

}  // namespace orvex_meta
