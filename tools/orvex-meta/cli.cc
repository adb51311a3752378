// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "cli.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quote.h"
#include "schema_loader.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;

enum class JsonRule { kAny, kNeedsJson, kNotWithJson };
enum class Action { kNone, kHelp, kVersion };

// An option row of the table.
struct OptionRow {
  Opt id;
  const char* spellings;  // "-o --output": short and long, space-separated
  const char* argument;   // the argument's name, or nullptr for a switch
  unsigned commands;      // bit i: kCommands[i] takes it
  JsonRule json_rule;
  const char* misuse;  // why a use against json_rule is wrong
  Action action;       // help and version are done at once
  const char* help;
};

#include "cli_table.inc"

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

bool Takes(const Command& command, const OptionRow& option) {
  const size_t index = &command - kCommands;
  return (option.commands >> index & 1u) != 0;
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
    const bool takes_options =
        std::any_of(std::begin(kOptions), std::end(kOptions),
                    [&](const OptionRow& row) { return Takes(command, row); });
    if (takes_options) text += " [OPTION...]";
    if (*command.operands != '\0') text += std::string(" ") + command.operands;
    text += '\n';
    lead = "       ";
  }
  std::string actions;
  for (const OptionRow& row : kOptions) {
    if (row.action == Action::kNone) continue;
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

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Edits from `a` to `b`, a swap of neighbours counting as one.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1,
                                     std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Each candidate is (what the word is compared with, what to suggest).
using Candidates = std::vector<std::pair<std::string, std::string>>;

// The nearest candidate, compared ignoring case, or "" when none is near
// enough to be what was meant: one edit for short names, two for longer
// ones.
std::string Nearest(const std::string& word, const Candidates& candidates) {
  const std::string lower = Lower(word);
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const auto& [compared, suggested] : candidates) {
    const size_t distance = Distance(lower, Lower(compared));
    const size_t allowed = compared.size() >= 5 ? 2 : 1;
    if (distance <= allowed && distance < best_distance) {
      best = suggested;
      best_distance = distance;
    }
  }
  return best;
}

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
    for (const auto& [name, index] : names_) {
      longs_.push_back({name.c_str(),
                        kOptions[index].argument != nullptr ? required_argument
                                                            : no_argument,
                        nullptr, kLongBase + index});
    }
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
    for (const std::string& spelling : Words(Row(code).spellings)) {
      if (spelling.size() > 2) return spelling;
    }
    return "";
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

int Run(int argc, char** argv) {
  Invocation invocation;
  std::vector<std::string> operands;
  std::vector<std::pair<const OptionRow*, std::string>> given;
  std::string error, hint;
  OptionParser parser;
  if (!parser.Parse(argc, argv, &invocation, &operands, &given, &error,
                    &hint)) {
    return UsageError(error, kUsage, hint);
  }

  for (const auto& [option, spelling] : given) {
    if (option->action == Action::kNone) continue;
    // A command name may come with it (`orvex-meta decode --help`), nothing
    // else.
    const size_t allowed =
        !operands.empty() && FindCommand(operands[0]) != nullptr ? 1 : 0;
    if (operands.size() > allowed) {
      return UsageError("extra operand '" + operands[allowed] + "' after " +
                        spelling);
    }
    if (option->action == Action::kHelp)
      return PrintToStandardOutput(HelpText());
    return Version();
  }

  if (operands.empty()) return UsageError("missing command");
  const Command* command = FindCommand(operands[0]);
  if (command == nullptr) {
    return UsageError("unknown command '" + operands[0] + "'", kUsage,
                      DidYouMean(Nearest(operands[0], CommandCandidates())));
  }
  invocation.command = command;
  const std::string quoted = std::string("'") + command->name + "'";
  const int usage = command->usage_status;
  for (const auto& [option, spelling] : given) {
    if (!Takes(*command, *option)) {
      return UsageError(quoted + " does not take " + spelling, usage);
    }
    // CSV leaves unknown fields out as JSON does, and can be told to.
    const bool json =
        invocation.has(Opt::kJson) ||
        (invocation.has(Opt::kCsv) && option->id == Opt::kIgnoreUnknown);
    if ((option->json_rule == JsonRule::kNeedsJson && !json) ||
        (option->json_rule == JsonRule::kNotWithJson && json)) {
      return UsageError(option->misuse, usage);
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
  for (const Opt option : {Opt::kSkip, Opt::kCount}) {
    if (!invocation.has(option)) continue;
    const std::string& text = invocation.value(option);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' ||
        errno != 0) {
      return UsageError(
          std::string(option == Opt::kSkip ? "--skip" : "--count") +
              " needs a number of records, not '" + text + "'",
          usage);
    }
    (option == Opt::kSkip ? invocation.skip : invocation.count) = n;
  }

  // Types loaded at run time, before TYPE is looked up. Their errors are
  // protoc's lines, one per error, and the run ends with the command's
  // status for failed work.
  SchemaLoader schemas;
  // compat builds both sides in pools of its own, with no built-in
  // underlay, from the same -I folders.
  if (command->run != Compat &&
      (invocation.has(Opt::kProto) || invocation.has(Opt::kDescriptorSet) ||
       invocation.has(Opt::kProtoPath))) {
    for (const std::string& path : invocation.values(Opt::kProtoPath)) {
      schemas.AddProtoPath(path);
    }
    for (const std::string& path : invocation.values(Opt::kProto)) {
      schemas.AddProto(path);
    }
    for (const std::string& path : invocation.values(Opt::kDescriptorSet)) {
      schemas.AddDescriptorSet(path);
    }
    std::string messages;
    const bool loaded = schemas.Load(&messages);
    // One line each, as protoc prints them, but with the input they echo
    // quoted.
    for (size_t start = 0; start < messages.size();) {
      const size_t end = std::min(messages.find('\n', start), messages.size());
      const std::string line =
          Quote(std::string_view(messages).substr(start, end - start));
      std::fprintf(stderr, "%s\n", line.c_str());
      start = end + 1;
    }
    if (!loaded) return command->failure_status;
    invocation.schemas = &schemas;
  }

  if (!words.empty() && words[0] == "TYPE") {
    const pb::Descriptor* loaded = nullptr;
    if (const RecordType* type = FindType(operands[0])) {
      invocation.type_name = type->full_name;
      invocation.prototype = &type->prototype();
    } else if (invocation.schemas != nullptr &&
               (loaded = schemas.FindMessage(operands[0])) != nullptr) {
      invocation.type_name = loaded->full_name();
      invocation.prototype = &schemas.Prototype(loaded);
    } else {
      Candidates candidates = TypeCandidates();
      if (invocation.schemas != nullptr) {
        for (const pb::Descriptor* type : schemas.loaded_types()) {
          candidates.emplace_back(type->full_name(), type->full_name());
          candidates.emplace_back(type->name(), type->full_name());
        }
      }
      return UsageError(
          "unknown type '" + operands[0] + "' (see 'orvex-meta types')", usage,
          DidYouMean(Nearest(operands[0], candidates)));
    }
    operands.erase(operands.begin());
    if (invocation.has(Opt::kFields)) {
      std::string list;
      for (const std::string& part : invocation.values(Opt::kFields)) {
        list += (list.empty() ? "" : ",") + part;
      }
      const FieldNames names = invocation.has(Opt::kJsonNames)
                                   ? FieldNames::kJson
                                   : FieldNames::kSchema;
      if (!invocation.fields.Parse(invocation.prototype->GetDescriptor(), list,
                                   names, &error)) {
        return UsageError(error, usage);
      }
    }
  }
  invocation.operands = operands;
  return command->run(invocation);
}

}  // namespace orvex_meta
