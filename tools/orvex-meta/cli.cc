// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "cli.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output_target.h"
#include "quote.h"
#include "record_input.h"
#include "runtime_hooks.h"
#include "schema_loader.h"
#include "suggest.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;

// Rows with kNone go through the normal per-command checks; the other two end Run before a command
// is required.
enum class Action { kNone, kHelp, kVersion };

// An option row of the table.
struct OptionRow {
  Opt id;
  const char* spellings;  // "-o --output": short and long, space-separated
  const char* argument;   // the argument's name, or nullptr for a switch
  unsigned commands;      // bit i: kCommands[i] takes it
  Action action;          // help and version are done at once
  const char* help;
};

#include "cli_table.inc"

// Splits at spaces; runs of spaces yield no empty words, and an empty text yields an empty vector.
// The terminating null is handled like a space so that the last word is stored before the loop
// ends.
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

// The bit index comes from the command's address, so `command` must be a reference into kCommands
// itself; a copy would give a meaningless index.
bool Takes(const Command& command, const OptionRow& option) {
  const size_t index = &command - kCommands;
  return (option.commands >> index & 1u) != 0;
}

const OptionRow& RowOf(Opt id) { return kOptions[static_cast<size_t>(id)]; }

// The option's first long spelling, which names it in messages.
std::string LongName(const OptionRow& row) {
  for (const std::string& spelling : Words(row.spellings)) {
    if (spelling.size() > 2) return spelling;
  }
  return "";
}

// Appends `text` to `out` wrapped to 79 columns, each line indented by
// `indent` and the first one starting at column `column`.
void Wrap(const std::string& text, size_t indent, size_t column,
          std::string* out) {
  for (const std::string& word : Words(text.c_str())) {
    // A column beyond the indent means that the line already holds a word, so a break or a space
    // is needed first. The 1 is that space: at column 70 a word of 8 letters ends at 79 and stays,
    // one of 9 moves down. A word too long for any line is written whole.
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
    const bool takes_options =
        std::any_of(std::begin(kOptions), std::end(kOptions),
                    [&](const OptionRow& row) { return Takes(command, row); });
    if (takes_options) text += " [OPTION...]";
    if (*command.operands != '\0') text += std::string(" ") + command.operands;
    text += '\n';
    // Seven spaces, as wide as "usage: ", so that the later lines align with the first.
    lead = "       ";
  }
  std::string actions;
  for (const OptionRow& row : kOptions) {
    if (row.action == Action::kNone) continue;
    // The first entry is preceded by a plain space and the later ones by a bar, so the list can be
    // appended directly to the program name.
    actions += (actions.empty() ? " " : " | ") + Words(row.spellings).back();
  }
  if (!actions.empty()) text += std::string(lead) + kProgram + actions + '\n';
  return text;
}

// "-o, --output=OUT": every spelling, the argument after each long one.
std::string Spellings(const OptionRow& row) {
  std::string text;
  for (const std::string& spelling : Words(row.spellings)) {
    if (!text.empty()) text += ", ";
    text += spelling;
    // Only long spellings show the argument; a size of 2 is a dash and one letter.
    if (row.argument != nullptr && spelling.size() > 2) {
      text += std::string("=") + row.argument;
    }
  }
  return text;
}

std::string HelpText() {
  constexpr size_t kColumn = 20;
  std::string text = UsageText() + '\n';
  Wrap(kDescription, 0, 0, &text);
  text += '\n';
  auto row = [&](const std::string& name, const std::string& help) {
    std::string line = "  " + name;
    // A name that would leave less than two spaces before the help column gets a line of its own.
    // With two leading spaces, a name of 16 characters still fits (18 + 1 < 20) and one of 17 does
    // not. The cleared line is then padded to 20 blanks, so the help text starts in the same
    // column either way.
    if (line.size() + 1 >= kColumn) {
      text += line + '\n';
      line.clear();
    }
    line.resize(kColumn, ' ');
    text += line;
    Wrap(help, kColumn, kColumn, &text);
  };
  for (const Command& command : kCommands) row(command.name, command.help);
  for (const OptionRow& option : kOptions) {
    std::string users;
    for (const Command& command : kCommands) {
      if (Takes(command, option)) {
        users += (users.empty() ? "" : ", ") + std::string(command.name);
      }
    }
    row(Spellings(option),
        users.empty() ? option.help : users + ": " + option.help);
  }
  std::string types;
  for (const RecordType& type : RecordTypes()) {
    types += std::string(types.empty() ? "" : ", ") + type.full_name + " (" +
             type.alias + ")";
  }
  text += '\n';
  Wrap("TYPE is a full type name or its alias: " + types +
           "; with --proto or --descriptor-set, any message type of those "
           "files by its full name. " +
           kOperandsNote,
       0, 0, &text);
  text += '\n';
  Wrap(std::string("exit status: ") + kExitStatus, 0, 0, &text);
  return text;
}

// ---------------------------------------------------------------------------
// "did you mean"

// The hint line for UsageError, or "" without a suggestion.
std::string DidYouMean(const std::string& suggestion) {
  if (suggestion.empty()) return "";
  return "did you mean '" + suggestion + "'?";
}

Candidates CommandCandidates() {
  Candidates candidates;
  for (const Command& command : kCommands) {
    candidates.emplace_back(command.name, command.name);
  }
  return candidates;
}

// Full names, aliases and the names without their package, so that
// `MetaFrame` finds camera.MetaFrame.
Candidates TypeCandidates() {
  Candidates candidates;
  for (const RecordType& type : RecordTypes()) {
    const std::string full = type.full_name;
    candidates.emplace_back(full, full);
    candidates.emplace_back(type.alias, type.alias);
    const size_t dot = full.rfind('.');
    if (dot != std::string::npos) {
      candidates.emplace_back(full.substr(dot + 1), full);
    }
  }
  return candidates;
}

// Matches exactly, case included. The result points into kCommands, as Takes requires, and stays
// valid when the operand it was found by is erased.
const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// getopt_long over the table

// getopt_long returns a short option as its character; long options return
// this plus their row's index.
constexpr int kLongBase = 256;

class OptionParser {
 public:
  OptionParser() {
    // '-': operands come back in order (code 1), so options may follow
    // them whatever POSIXLY_CORRECT says; ':': a missing argument is told
    // apart from an unknown option.
    shorts_ = "-:";
    for (const OptionRow& row : kOptions) {
      const int index = static_cast<int>(&row - kOptions);
      for (const std::string& spelling : Words(row.spellings)) {
        if (spelling.size() == 2) {
          shorts_ += spelling[1];
          if (row.argument != nullptr) shorts_ += ':';
        } else {
          names_.push_back({spelling.substr(2), index});
        }
      }
    }
    // A separate loop, because c_str() may only be taken once names_ is complete: a growing vector
    // moves its strings and would leave dangling pointers. Both lists keep the same order, so
    // getopt_long's index into longs_ is also an index into names_.
    for (const auto& [name, index] : names_) {
      longs_.push_back({name.c_str(),
                        kOptions[index].argument != nullptr ? required_argument
                                                            : no_argument,
                        nullptr, kLongBase + index});
    }
    // getopt_long finds the end of the array by this all-zero entry.
    longs_.push_back({nullptr, 0, nullptr, 0});
  }

  // Fills `invocation` and `operands`; on a wrong option returns false with
  // the reason in `error` and perhaps a suggestion in `hint`.
  bool Parse(int argc, char** argv, Invocation* invocation,
             std::vector<std::string>* operands,
             std::vector<std::pair<const OptionRow*, std::string>>* given,
             std::string* error, std::string* hint) {
    opterr = 0;
    for (;;) {
      int long_index = -1;
      const int code =
          getopt_long(argc, argv, shorts_.c_str(), longs_.data(), &long_index);
      if (code == -1) break;
      if (code == 1) {
        operands->push_back(optarg);
        continue;
      }
      if (code == ':') {
        *error = "option " + Named(optopt) + " needs an argument (" +
                 Row(optopt).argument + ")";
        return false;
      }
      if (code == '?') {
        *error = Unknown(optopt, argv[optind - 1], hint);
        return false;
      }
      const OptionRow& row = Row(code);
      const std::string spelling =
          long_index >= 0 ? "--" + names_[long_index].first : Named(code);
      if (row.argument != nullptr) {
        if (*optarg == '\0') {
          *error = "option " + spelling + " needs a non-empty " + row.argument;
          return false;
        }
        invocation->Add(row.id, optarg);
      } else {
        invocation->Set(row.id);
      }
      given->emplace_back(&row, spelling);
    }
    for (int i = optind; i < argc; ++i) operands->push_back(argv[i]);
    return true;
  }

 private:
  static const OptionRow& Row(int code) {
    if (code >= kLongBase) return kOptions[code - kLongBase];
    for (const OptionRow& row : kOptions) {
      for (const std::string& spelling : Words(row.spellings)) {
        if (spelling.size() == 2 && spelling[1] == code) return row;
      }
    }
    return kOptions[0];  // not reached: getopt only returns known codes
  }

  // The option's spelling for messages: its short one, or its first long
  // one when it was given long.
  static std::string Named(int code) {
    if (code < kLongBase) return std::string("-") + static_cast<char>(code);
    return LongName(Row(code));
  }

  // Why getopt_long refused `arg`: an unknown short option (`code`), a
  // switch given an argument, or a long name that is unknown or the
  // abbreviation of several.
  std::string Unknown(int code, const std::string& arg,
                      std::string* hint) const {
    if (code >= kLongBase) {
      return "option " + Named(code) + " takes no argument";
    }
    if (code != 0) {
      return std::string("unknown option '-") + static_cast<char>(code) + "'";
    }
    const std::string name = arg.substr(2, arg.find('=') - 2);
    std::vector<int> rows;
    std::string matches;
    Candidates candidates;
    for (const auto& [spelling, index] : names_) {
      candidates.emplace_back("--" + spelling, "--" + spelling);
      if (spelling.compare(0, name.size(), name) != 0) continue;
      matches += (matches.empty() ? "" : ", ") + ("--" + spelling);
      if (std::find(rows.begin(), rows.end(), index) == rows.end()) {
        rows.push_back(index);
      }
    }
    if (rows.size() > 1) {
      return "option '--" + name + "' is ambiguous: it abbreviates " + matches;
    }
    *hint = DidYouMean(Nearest("--" + name, candidates));
    return "unknown option '" + arg.substr(0, arg.find('=')) + "'";
  }

  std::string shorts_;
  std::vector<std::pair<std::string, int>> names_;  // long name, row index
  std::vector<option> longs_;
};

// ---------------------------------------------------------------------------
// What the options' arguments must be and how options combine: the table
// names the options, the checks live here, for every command that takes
// them (a command's own rules are its handler's).

// Options that go only with one of `with` (needs), or with none of them.
struct Combination {
  Opt option;
  bool needs;
  std::vector<Opt> with;
  const char* misuse;
};

const Combination kCombinations[] = {
    {Opt::kCompact,
     true,
     {Opt::kJson},
     "--compact is for JSON (--json); the text form has --one-line"},
    {Opt::kPrintDefaults,
     true,
     {Opt::kJson},
     "--print-defaults needs --json: the text printer has no such setting"},
    // CSV leaves unknown fields out as JSON does, and can be told to.
    {Opt::kIgnoreUnknown,
     true,
     {Opt::kJson, Opt::kCsv},
     "--ignore-unknown is for JSON (--json) and CSV (--csv)"},
    {Opt::kOneLine,
     false,
     {Opt::kJson},
     "--one-line is for the text form; JSON has --compact"},
    {Opt::kCsv,
     false,
     {Opt::kJson},
     "--csv is a form of its own; not with --json"},
};

// Options whose argument is a number of records, and where it goes.
struct RecordNumber {
  Opt option;
  uint64_t Invocation::*field;
};

const RecordNumber kRecordNumbers[] = {
    {Opt::kSkip, &Invocation::skip},
    {Opt::kCount, &Invocation::count},
};

// The command line as given: operands and options in their order, each
// option with the spelling that was used.
struct CommandLine {
  std::vector<std::string> operands;
  std::vector<std::pair<const OptionRow*, std::string>> given;
};

// Takes the options and runs an action (--help, --version) at once; the
// status to end with, or nothing to go on.
std::optional<int> Parse(int argc, char** argv, Invocation* invocation,
                         CommandLine* line) {
  std::string error, hint;
  OptionParser parser;
  if (!parser.Parse(argc, argv, invocation, &line->operands, &line->given,
                    &error, &hint)) {
    return UsageError(error, kExit.usage, hint);
  }
  for (const auto& [option, spelling] : line->given) {
    if (option->action == Action::kNone) continue;
    // A command name may come with it (`orvex-meta decode --help`), nothing
    // else.
    const std::vector<std::string>& operands = line->operands;
    const size_t allowed =
        !operands.empty() && FindCommand(operands[0]) != nullptr ? 1 : 0;
    if (operands.size() > allowed) {
      return UsageError(
          "extra operand '" + operands[allowed] + "' after " + spelling,
          kExit.usage);
    }
    if (option->action == Action::kHelp) {
      return PrintToStandardOutput(HelpText(), kExit.failure);
    }
    return Version();
  }
  return std::nullopt;
}

// The command, the options it takes and how they combine, its operands and
// the arguments of the options that take numbers.
std::optional<int> Validate(CommandLine* line, Invocation* invocation) {
  std::vector<std::string>& operands = line->operands;
  if (operands.empty()) return UsageError("missing command", kExit.usage);
  const Command* command = FindCommand(operands[0]);
  if (command == nullptr) {
    return UsageError("unknown command '" + operands[0] + "'", kExit.usage,
                      DidYouMean(Nearest(operands[0], CommandCandidates())));
  }
  invocation->command = command;
  const std::string quoted = std::string("'") + command->name + "'";
  const int usage = command->exit.usage;
  for (const auto& [option, spelling] : line->given) {
    if (!Takes(*command, *option)) {
      return UsageError(quoted + " does not take " + spelling, usage);
    }
    for (const Combination& rule : kCombinations) {
      if (rule.option != option->id) continue;
      const bool with =
          std::any_of(rule.with.begin(), rule.with.end(),
                      [&](Opt other) { return invocation->has(other); });
      if (with != rule.needs) return UsageError(rule.misuse, usage);
    }
  }

  const std::vector<std::string> words = Words(command->operands);
  size_t required = 0;
  for (const std::string& word : words) required += word[0] != '[';
  operands.erase(operands.begin());
  // A last word NAME... takes any number of operands, one at least.
  const bool repeats =
      !words.empty() && words.back().size() > 3 &&
      words.back().compare(words.back().size() - 3, 3, "...") == 0;
  if (!repeats && operands.size() > words.size()) {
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
  for (const RecordNumber& number : kRecordNumbers) {
    if (!invocation->has(number.option)) continue;
    const std::string& text = invocation->value(number.option);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' ||
        errno != 0) {
      return UsageError(LongName(RowOf(number.option)) +
                            " needs a number of records, not '" + text + "'",
                        usage);
    }
    invocation->*number.field = n;
  }
  invocation->operands = operands;
  return std::nullopt;
}

// Types loaded at run time, before TYPE is looked up. Their errors are
// protoc's lines, one per error, and the run ends with the command's
// status for failed work.
std::optional<int> LoadSchemas(SchemaLoader* schemas, Invocation* invocation) {
  // compat builds both sides in pools of its own, with no built-in
  // underlay, from the same -I folders.
  if (invocation->command->run == Compat ||
      !(invocation->has(Opt::kProto) || invocation->has(Opt::kDescriptorSet) ||
        invocation->has(Opt::kProtoPath))) {
    return std::nullopt;
  }
  for (const std::string& path : invocation->values(Opt::kProtoPath)) {
    schemas->AddProtoPath(path);
  }
  for (const std::string& path : invocation->values(Opt::kProto)) {
    schemas->AddProto(path);
  }
  for (const std::string& path : invocation->values(Opt::kDescriptorSet)) {
    schemas->AddDescriptorSet(path);
  }
  std::string messages;
  const bool loaded = schemas->Load(&messages);
  // One line each, as protoc prints them, but with the input they echo
  // quoted.
  for (size_t start = 0; start < messages.size();) {
    const size_t end = std::min(messages.find('\n', start), messages.size());
    const std::string line =
        Quote(std::string_view(messages).substr(start, end - start));
    std::fprintf(stderr, "%s\n", line.c_str());
    start = end + 1;
  }
  if (!loaded) return invocation->exit().failure;
  invocation->schemas = schemas;
  return std::nullopt;
}

// The TYPE operand, a built-in type or a loaded one, and the --fields of
// that type.
std::optional<int> ResolveType(Invocation* invocation) {
  const std::vector<std::string> words = Words(invocation->command->operands);
  if (words.empty() || words[0] != "TYPE") return std::nullopt;
  const int usage = invocation->exit().usage;
  std::vector<std::string>& operands = invocation->operands;
  SchemaLoader* schemas = invocation->schemas;
  const pb::Descriptor* loaded = nullptr;
  if (const RecordType* type = FindType(operands[0])) {
    invocation->type_name = type->full_name;
    invocation->prototype = &type->prototype();
  } else if (schemas != nullptr &&
             (loaded = schemas->FindMessage(operands[0])) != nullptr) {
    invocation->type_name = loaded->full_name();
    invocation->prototype = &schemas->Prototype(loaded);
  } else {
    Candidates candidates = TypeCandidates();
    if (schemas != nullptr) {
      for (const pb::Descriptor* type : schemas->loaded_types()) {
        candidates.emplace_back(type->full_name(), type->full_name());
        candidates.emplace_back(type->name(), type->full_name());
      }
    }
    return UsageError(
        "unknown type '" + operands[0] + "' (see 'orvex-meta types')", usage,
        DidYouMean(Nearest(operands[0], candidates)));
  }
  operands.erase(operands.begin());
  if (invocation->has(Opt::kFields)) {
    std::string list, error;
    for (const std::string& part : invocation->values(Opt::kFields)) {
      list += (list.empty() ? "" : ",") + part;
    }
    const FieldNames names = invocation->has(Opt::kJsonNames)
                                 ? FieldNames::kJson
                                 : FieldNames::kSchema;
    if (!invocation->fields.Parse(invocation->prototype->GetDescriptor(), list,
                                  names, &error)) {
      return UsageError(error, usage);
    }
  }
  return std::nullopt;
}

std::string RecordsWritten(uint64_t count) {
  return "; " + std::to_string(count) + (count == 1 ? " record" : " records") +
         " written";
}

}  // namespace

// Messages quote what they were given (a path, a name, a parser's echo of
// the input); quoting the whole line once more here keeps a terminal from
// obeying any control character that a caller left unquoted.
int UsageError(const std::string& what, int status, const std::string& hint) {
  std::string text = std::string(kProgram) + ": " + Quote(what) + "\n";
  if (!hint.empty()) text += std::string(kProgram) + ": " + Quote(hint) + "\n";
  std::fputs((text + UsageText()).c_str(), stderr);
  return status;
}

int Fail(const std::string& what, int status) {
  std::fprintf(stderr, "%s: %s\n", kProgram, Quote(what).c_str());
  return status;
}

int OutputFailed(RecordWriter* writer, int status, bool count_records) {
  OutputTarget* output = writer->target();
  const bool counted = count_records && !output->replaces_file();
  output->Abort();
  if (output->broken_pipe()) return status;
  std::string what = output->error();
  if (counted) what += RecordsWritten(writer->records_written());
  return Fail(what, status);
}

int FinishOutput(RecordWriter* writer, int status, bool count_records) {
  if (writer->Flush() && writer->target()->Commit()) return 0;
  return OutputFailed(writer, status, count_records);
}

int StreamFailed(RecordWriter* writer, const std::string& what, int status) {
  OutputTarget* output = writer->target();
  if (output->replaces_file()) {
    output->Abort();
    return Fail(what, status);
  }
  if (!writer->Flush() && output->broken_pipe()) return status;
  return Fail(what + RecordsWritten(writer->records_written()), status);
}

int OpenRecordsAndOutput(const Invocation& invocation, TextParser* text,
                         RecordSource* source, OutputTarget* output) {
  RecordSource::Options reading;
  reading.stream = invocation.has(Opt::kDelimited);
  reading.skip = invocation.skip;
  reading.count = invocation.count;
  reading.text = text;
  const int failure = invocation.exit().failure;
  std::string error;
  if (!source->Open(invocation.file(0), reading, &error)) {
    return Fail(error, failure);
  }
  if (!output->Open(invocation.value(Opt::kOutput), &error,
                    source->input().fd())) {
    return Fail(error, failure);
  }
  return 0;
}

int PrintToStandardOutput(const std::string& text, int status) {
  OutputTarget output;
  std::string error;
  if (!output.Open("", &error)) return Fail(error, status);
  RecordWriter writer(&output);
  *writer.buffer() = text;
  return FinishOutput(&writer, status, false);
}

int Run(int argc, char** argv) {
  Invocation invocation;
  CommandLine line;
  if (const std::optional<int> ended = Parse(argc, argv, &invocation, &line)) {
    return *ended;
  }
  if (const std::optional<int> ended = Validate(&line, &invocation)) {
    return *ended;
  }
  SetOutOfMemoryStatus(invocation.exit().failure);
  SchemaLoader schemas;
  if (const std::optional<int> ended = LoadSchemas(&schemas, &invocation)) {
    return *ended;
  }
  if (const std::optional<int> ended = ResolveType(&invocation)) {
    return *ended;
  }
  return invocation.command->run(invocation);
}

}  // namespace orvex_meta
