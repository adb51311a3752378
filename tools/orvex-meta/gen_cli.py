#!/usr/bin/python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
"""Turns cli.table into what is built from it.

  gen_cli.py TABLE cxx HEADER INC
      the tool's table: HEADER declares the option ids and the handlers,
      INC (included by cli.cc) holds the rows
  gen_cli.py TABLE man OUT --version V --date YYYY-MM-DD --records LIST
      the man page (roff)
  gen_cli.py TABLE bash OUT --records LIST
      the bash completion
  gen_cli.py TABLE md DOC [--check]
      the option table and the exit statuses of DOC (docs/orvex-meta.md),
      between its marker comments, rewritten in place; with --check, only
      says whether they differ from the table (exit status 1 when they do)

LIST is ORVEX_RECORDS: entries "<schema file>:<full type>:<alias>",
separated by ',' (or ';'). Outputs are written
only when their content changes, so that an unchanged table rebuilds
nothing.
"""

import argparse
import os
import re
import sys

# The kinds of exit status, in the order of the C++ struct ExitStatuses.
EXIT_KINDS = ("success", "different", "failure", "usage")
COMMAND_FIELDS = {"command", "handler", "operands", "help"} | {
    f"exit-{kind}" for kind in EXIT_KINDS}
OPTION_FIELDS = {"option", "argument", "complete", "commands", "action",
                 "help"}
PROGRAM_FIELDS = {"program", "summary", "description", "operands-note",
                  "exit-success", "exit-failure", "exit-usage"}


class TableError(Exception):
    pass


def read_stanzas(path):
    """Yields (line number, {field: value}) for each stanza."""
    stanza, start, field = {}, 0, None
    with open(path, encoding="utf-8") as table:
        lines = list(table) + ["\n"]
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\n")
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield start, stanza
            stanza, field = {}, None
            continue
        if line[0] in " \t":
            if field is None:
                raise TableError(f"{path}:{number}: continuation line "
                                 "outside a field")
            stanza[field] = (stanza[field] + " " + line.strip()).strip()
            continue
        name, colon, value = line.partition(":")
        if not colon:
            raise TableError(f"{path}:{number}: expected 'field: value'")
        field = name.strip()
        if field in stanza:
            raise TableError(f"{path}:{number}: '{field}' given twice")
        if not stanza:
            start = number
        stanza[field] = value.strip()


def exit_statuses(stanza, inherited):
    """{kind: (status, words)}: the stanza's own exit statuses over
    `inherited`, and the kinds that are its own."""
    statuses, own = dict(inherited), set()
    for kind in EXIT_KINDS:
        text = stanza.get(f"exit-{kind}")
        if text is None:
            continue
        number, _, words = text.partition(" ")
        if not number.isdigit() or int(number) > 255 or not words.strip():
            raise TableError(f"{stanza['line']}: exit-{kind} is 'N what it "
                             f"means', N from 0 to 255, not '{text}'")
        statuses[kind] = (int(number), words.strip())
        own.add(kind)
    return statuses, own


def exit_words(statuses, own):
    """"0 equal, 1 different, 2 trouble": each status once, in order, in
    the words of its own kinds where it has any."""
    by_number = {}
    for kind in EXIT_KINDS:
        if kind not in statuses:
            continue
        number, words = statuses[kind]
        by_number.setdefault(number, []).append((kind in own, words))
    parts = []
    for number in sorted(by_number):
        entries = by_number[number]
        owned = [words for is_own, words in entries if is_own]
        chosen = owned or [words for _, words in entries]
        parts.append(f"{number} " + " or ".join(dict.fromkeys(chosen)))
    return ", ".join(parts)


def exit_status_text(program, commands):
    """The help's and the man page's paragraph on exit statuses."""
    text = exit_words(program["exit"], set(EXIT_KINDS))
    for command in commands:
        if command["exit-own"]:
            text += (f"; {command['command']}: "
                     + exit_words(command["exit"], command["exit-own"]))
    return text


def camel(name):
    return "k" + "".join(part.capitalize()
                         for part in re.split(r"[-_]", name) if part)


def load(path):
    program, commands, options = None, [], []
    for line, stanza in read_stanzas(path):
        where = f"{path}:{line}"
        if "command" in stanza:
            kind, fields = commands, COMMAND_FIELDS
        elif "option" in stanza:
            kind, fields = options, OPTION_FIELDS
        elif "program" in stanza:
            kind, fields = None, PROGRAM_FIELDS
        else:
            raise TableError(f"{where}: a stanza needs 'program', 'command' "
                             "or 'option' first")
        unknown = set(stanza) - fields
        if unknown:
            raise TableError(f"{where}: unknown field(s) "
                             f"{', '.join(sorted(unknown))}")
        if "help" not in stanza and kind is not None:
            raise TableError(f"{where}: no help")
        stanza["line"] = where
        if kind is None:
            if program is not None:
                raise TableError(f"{where}: a second program stanza")
            program = stanza
        else:
            kind.append(stanza)
    if program is None:
        raise TableError(f"{path}: no program stanza")
    for kind in ("success", "failure", "usage"):
        if f"exit-{kind}" not in program:
            raise TableError(f"{program['line']}: no exit-{kind}")
    program["exit"], _ = exit_statuses(program, {})
    program["exit-status"] = None

    names = [c["command"] for c in commands]
    for command in commands:
        if "handler" not in command:
            raise TableError(f"{command['line']}: no handler")
        command["exit"], command["exit-own"] = exit_statuses(
            command, program["exit"])
        command["words"] = command.get("operands", "").split()
        words = command["words"]
        if "TYPE" in words[1:]:
            raise TableError(f"{command['line']}: TYPE must come first")
        if any(w.endswith("...") for w in words[:-1]):
            raise TableError(f"{command['line']}: only the last operand "
                             "repeats (NAME...)")
        seen_optional = False
        for word in words:
            optional = word.startswith("[")
            if seen_optional and not optional:
                raise TableError(f"{command['line']}: a required operand "
                                 "after an optional one")
            seen_optional |= optional
    spellings = set()
    for option in options:
        words = option["option"].split()
        longs = [w[2:] for w in words if w.startswith("--") and len(w) > 2]
        shorts = [w[1:] for w in words if re.fullmatch(r"-[A-Za-z0-9]", w)]
        if len(longs) + len(shorts) != len(words) or not longs:
            raise TableError(f"{option['line']}: spellings are -x or --name, "
                             "with at least one --name")
        for word in words:
            if word in spellings:
                raise TableError(f"{option['line']}: {word} is taken")
            spellings.add(word)
        option["longs"], option["shorts"] = longs, shorts
        option["id"] = camel(longs[0])
        action = option.get("action")
        if action not in (None, "help", "version"):
            raise TableError(f"{option['line']}: action is help or version")
        used = option.get("commands", "").split()
        if used == ["all"]:
            used = names
        for name in used:
            if name not in names:
                raise TableError(f"{option['line']}: no command '{name}'")
        if action is None and not used:
            raise TableError(f"{option['line']}: no commands and no action")
        option["users"] = used
        if option.get("complete", "file") not in ("file", "dir", "none"):
            raise TableError(f"{option['line']}: complete is file, dir or "
                             "none")
        if "complete" in option and "argument" not in option:
            raise TableError(f"{option['line']}: complete needs an argument")
    program["exit-status"] = exit_status_text(program, commands)
    return program, commands, options


def records(text):
    entries = []
    for entry in filter(None, re.split("[,;]", text)):
        schema, full_name, alias = entry.split(":")
        entries.append((schema, full_name, alias))
    return entries


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, path)


# --------------------------------------------------------------------------
# C++

def c_string(text):
    if text is None:
        return "nullptr"
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return f'"{escaped}"'


def exit_row(statuses):
    return ", ".join(str(statuses[kind][0]) if kind in statuses else "-1"
                     for kind in EXIT_KINDS)


def cxx(program, commands, options):
    banner = "// Generated by gen_cli.py from cli.table; edit the table.\n"
    ids = "".join(f"  {o['id']},  // {' '.join(o['option'].split())}\n"
                  for o in options)
    handlers = "".join(f"int {h}(const Invocation& invocation);\n"
                       for h in dict.fromkeys(c["handler"] for c in commands))
    header = f"""{banner}#ifndef ORVEX_META_CLI_TABLE_H_
#define ORVEX_META_CLI_TABLE_H_

namespace orvex_meta {{

// One id per option stanza.
enum class Opt : int {{
{ids}}};
constexpr int kOptionCount = {len(options)};

// A command's exit status of each kind; -1 for none (only the commands
// that compare have `different`).
struct ExitStatuses {{
  int success;
  int different;
  int failure;
  int usage;
}};

// The program's own: every command's unless its row says otherwise, and
// the statuses of a run that has no command yet.
constexpr ExitStatuses kExit = {{{exit_row(program["exit"])}}};

struct Invocation;

// The commands' handlers.
{handlers}
}}  // namespace orvex_meta

#endif  // ORVEX_META_CLI_TABLE_H_
"""
    rows = []
    for c in commands:
        rows.append(
            f"    {{{c_string(c['command'])}, {c_string(c.get('operands', ''))},"
            f" {c['handler']}, {{{exit_row(c['exit'])}}},\n"
            f"     {c_string(c['help'])}}},\n")
    names = [c["command"] for c in commands]
    option_rows = []
    for o in options:
        mask = " | ".join(f"1u << {names.index(n)}" for n in o["users"]) or "0"
        action = {None: "kNone", "help": "kHelp", "version": "kVersion"}
        option_rows.append(
            f"    {{Opt::{o['id']}, {c_string(' '.join(o['option'].split()))},"
            f" {c_string(o.get('argument'))}, {mask},\n"
            f"     Action::{action[o.get('action')]},"
            f" {c_string(o['help'])}}},\n")
    inc = f"""{banner}// The rows, in the table's order; included by cli.cc.

const Command kCommands[] = {{
{''.join(rows)}}};

const OptionRow kOptions[] = {{
{''.join(option_rows)}}};

constexpr char kDescription[] = {c_string(program['description'])};
constexpr char kOperandsNote[] = {c_string(program['operands-note'])};
constexpr char kExitStatus[] = {c_string(program['exit-status'])};
"""
    return header, inc


# --------------------------------------------------------------------------
# man page

def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    # Straight quotes stay as typed; a line may not start with a control
    # character.
    return re.sub(r"(^|\n)([.'])", r"\1\\&\2", text)


def operand_words(words):
    out = []
    for word in words:
        if word.startswith("["):
            out.append(f"[\\fI{roff(word[1:-1])}\\fR]")
        else:
            out.append(f"\\fI{roff(word)}\\fR")
    return " ".join(out)


def option_synopsis(option):
    parts = []
    for word in option["option"].split():
        text = f"\\fB{roff(word)}\\fR"
        if "argument" in option:
            joiner = "=" if word.startswith("--") else " "
            text += f"{joiner}\\fI{roff(option['argument'])}\\fR"
        parts.append(text)
    return ", ".join(parts)


def man(program, commands, options, version, date, types):
    name = program["program"]
    title = roff(name.upper())
    lines = [
        '.\\" Generated by gen_cli.py from cli.table; edit the table.',
        f'.TH {title} 1 "{date}" '
        f'"liborvex_proto {version}" "User Commands"',
        ".SH NAME",
        f"{roff(name)} \\- {roff(program['summary'])}",
        ".SH SYNOPSIS",
    ]
    for command in commands:
        takes = any(command["command"] in o["users"] for o in options)
        line = f".B {roff(name)} {roff(command['command'])}"
        lines.append(".br")
        lines.append(line)
        rest = []
        if takes:
            rest.append("[\\fIOPTION\\fR...]")
        if command["words"]:
            rest.append(operand_words(command["words"]))
        if rest:
            lines.append(" ".join(rest))
    actions = [o for o in options if o.get("action")]
    if actions:
        lines.append(".br")
        lines.append(f".B {roff(name)}")
        lines.append(" | ".join(f"\\fB{roff(o['option'].split()[-1])}\\fR"
                                for o in actions))
    lines += [".SH DESCRIPTION", roff(program["description"]),
              ".SH COMMANDS"]
    for command in commands:
        lines += [".TP", f"\\fB{roff(command['command'])}\\fR "
                  + operand_words(command["words"]), roff(command["help"])]
    lines.append(".SH OPTIONS")
    for option in options:
        lines += [".TP", option_synopsis(option)]
        help_text = option["help"]
        if option["users"]:
            help_text = ", ".join(option["users"]) + ": " + help_text
        lines.append(roff(help_text))
    lines += [".SH TYPES",
              "\\fITYPE\\fR is a full type name or its alias:"]
    for schema, full_name, alias in types:
        lines += [".TP", f"\\fB{roff(full_name)}\\fR, \\fB{roff(alias)}\\fR",
                  f"defined in {roff(schema)}"]
    lines += [".PP", roff(program["operands-note"]),
              ".SH \"EXIT STATUS\"", roff(program["exit-status"]),
              ".SH \"SEE ALSO\"",
              "\\fBprotoc\\fR(1)"]
    return "\n".join(lines) + "\n"


# --------------------------------------------------------------------------
# bash completion

def shell_words(words):
    return " ".join(words)


def bash(program, commands, options, types):
    name = program["program"]
    function = "_" + re.sub(r"\W", "_", name)
    type_names = [t[1] for t in types] + [t[2] for t in types]
    with_argument = [w for o in options if "argument" in o
                     for w in o["option"].split()]
    argument_cases = []
    for o in options:
        if "argument" not in o:
            continue
        how = {"file": "_filedir", "dir": "_filedir -d",
               "none": ":"}[o.get("complete", "file")]
        argument_cases.append(
            f"    {'|'.join(o['option'].split())})\n      {how}\n"
            "      return\n      ;;\n")
    actions = [w for o in options if o.get("action")
               for w in o["option"].split()]
    command_cases = []
    for command in commands:
        kinds = ["type" if w == "TYPE" else "file" for w in command["words"]]
        # A last operand NAME... completes as a file wherever it repeats.
        repeat = ("file" if command["words"]
                  and command["words"][-1].endswith("...") else "")
        opts = [w for o in options if command["command"] in o["users"]
                for w in o["option"].split()] + actions
        command_cases.append(
            f"    {command['command']})\n"
            f"      options='{shell_words(opts)}'\n"
            f"      kinds=({shell_words(kinds)})\n"
            f"      repeat='{repeat}'\n"
            "      ;;\n")
    return f"""# Generated by gen_cli.py from cli.table; edit the table.
# bash completion for {name}: commands, options, record types and files.

{function}() {{
  # _init_completion -s sets them all (split: --opt=value was split).
  # shellcheck disable=SC2034
  local cur prev words cword split
  _init_completion -s || return

  case "$prev" in
{''.join(argument_cases)}  esac

  # The command is the first operand; count the operands after it.
  local i command='' operands=0 ended=0
  for ((i = 1; i < cword; i++)); do
    if ((ended == 0)); then
      case "${{words[i]}}" in
        --) ended=1; continue ;;
        {'|'.join(with_argument) or '--'}) i=$((i + 1)); continue ;;
        -?*) continue ;;
      esac
    fi
    if [[ -z "$command" ]]; then
      command="${{words[i]}}"
    else
      operands=$((operands + 1))
    fi
  done

  local options='' kinds=() repeat=''
  case "$command" in
{''.join(command_cases)}    '')
      options='{shell_words(actions)}'
      ;;
    *) return ;;
  esac

  if ((ended == 0)) && [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  if [[ -z "$command" ]]; then
    mapfile -t COMPREPLY < <(compgen -W '{shell_words(c['command'] for c in commands)}' -- "$cur")
    return
  fi
  case "${{kinds[operands]-$repeat}}" in
    type)
      mapfile -t COMPREPLY < <(compgen -W '{shell_words(type_names)}' -- "$cur")
      ;;
    file)
      _filedir
      ;;
  esac
}} &&
  complete -F {function} {name}
"""


# --------------------------------------------------------------------------
# the user's guide: its tables between marker comments

MD_BEGIN = "<!-- {} table: generated by gen_cli.py from cli.table -->"
MD_END = "<!-- end of the {} table -->"


def md_cell(text):
    return text.replace("|", "\\|")


def md_spellings(option):
    parts = []
    for word in option["option"].split():
        text = word
        if "argument" in option:
            text += ("=" if word.startswith("--") else " ") + option["argument"]
        parts.append(f"`{text}`")
    return ", ".join(parts)


def md_options(commands, options):
    rows = ["| option | commands | effect |", "|---|---|---|"]
    for option in options:
        users = ", ".join(option["users"]) or "—"
        rows.append(f"| {md_spellings(option)} | {users} | "
                    f"{md_cell(option['help'])} |")
    return "\n".join(rows)


def md_exit_statuses(program, commands):
    # Commands that share every status share a column.
    columns = []
    for command in commands:
        key = tuple(sorted(command["exit"].items())), tuple(
            sorted(command["exit-own"]))
        for column in columns:
            if column[0] == key:
                column[1].append(command["command"])
                break
        else:
            columns.append((key, [command["command"]], command))
    numbers = sorted({number for _, _, command in columns
                      for number, _ in command["exit"].values()})
    rows = ["| status | " + " | ".join(", ".join(names)
                                       for _, names, _ in columns) + " |",
            "|---|" + "---|" * len(columns)]
    for number in numbers:
        cells = []
        for _, _, command in columns:
            own = command["exit-own"] or set(EXIT_KINDS)
            words = exit_words({k: v for k, v in command["exit"].items()
                                if v[0] == number}, own)
            cells.append(md_cell(words.partition(" ")[2]) or "—")
        rows.append(f"| {number} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def md(doc_text, program, commands, options, doc_path):
    tables = {"option": md_options(commands, options),
              "exit status": md_exit_statuses(program, commands)}
    for name, table in tables.items():
        begin, end = MD_BEGIN.format(name), MD_END.format(name)
        start = doc_text.find(begin)
        stop = doc_text.find(end)
        if start < 0 or stop < start:
            raise TableError(f"{doc_path}: no '{begin}' ... '{end}' lines "
                             "around the table")
        doc_text = (doc_text[:start] + begin + "\n\n" + table + "\n\n"
                    + doc_text[stop:])
    return doc_text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("kind", choices=["cxx", "man", "bash", "md"])
    parser.add_argument("outputs", nargs="+")
    parser.add_argument("--version")
    parser.add_argument("--date")
    parser.add_argument("--records", default="")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    try:
        program, commands, options = load(args.table)
    except (OSError, TableError) as error:
        sys.exit(f"gen_cli.py: {error}")
    types = records(args.records)
    if args.kind == "cxx":
        if len(args.outputs) != 2:
            parser.error("cxx writes HEADER and INC")
        for path, text in zip(args.outputs, cxx(program, commands, options)):
            write_if_changed(path, text)
    elif args.kind == "man":
        if not args.version or not args.date:
            parser.error("man needs --version and --date")
        write_if_changed(args.outputs[0], man(program, commands, options,
                                              args.version, args.date, types))
    elif args.kind == "bash":
        write_if_changed(args.outputs[0],
                         bash(program, commands, options, types))
    else:
        doc = args.outputs[0]
        try:
            with open(doc, encoding="utf-8") as f:
                old = f.read()
            new = md(old, program, commands, options, doc)
        except (OSError, TableError) as error:
            sys.exit(f"gen_cli.py: {error}")
        if not args.check:
            write_if_changed(doc, new)
        elif new != old:
            sys.exit(f"gen_cli.py: the option or exit status table of {doc} "
                     f"differs from {args.table}; refresh it with\n"
                     f"  /usr/bin/python3 {sys.argv[0]} {args.table} md {doc}")


if __name__ == "__main__":
    main()
