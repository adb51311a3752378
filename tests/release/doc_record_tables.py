#!/usr/bin/env python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
"""Holds each doc's table of record types to ORVEX_RECORDS.

    doc_record_tables.py ROOT ENTRY...

ENTRY is one ORVEX_RECORDS entry, "<schema file>:<full type>:<alias>".
Each doc below lists the record types in a shape of its own; every type of
the list must have its row there, and every row a type of the list. Prints
one line per doc and type that differ, naming the row to add or remove, and
exits 1 when there is any.
"""

import os
import re
import sys

# (doc, its table, the lines that hold the table, each row in such a line,
# the row as it should be written). A row's named groups are compared with
# the same fields of the record.
TABLES = [
    ("README.md", "the type table",
     r"^\| `[\w.]+` \| `[\w.]+\.proto` \|",
     r"^\| `(?P<type>[\w.]+)` \| `(?P<schema>[\w.]+\.proto)` \|",
     "| `{type}` | `{schema}` | what it carries |"),
    ("docs/sdk.md", "the type table",
     r"^\| `[\w.]+` \| `[\w.]+\.proto` \| `\w+\.pb\.h` \|",
     r"^\| `(?P<type>[\w.]+)` \| `(?P<schema>[\w.]+\.proto)` \| `(?P<stem>\w+)\.pb\.h` \|",
     "| `{type}` | `{schema}` | `{stem}.pb.h` | `{cxx}` |"),
    ("docs/manual.md", "the records' field tables",
     r"^### `[\w.]+` — `[\w.]+\.proto`",
     r"^### `(?P<type>[\w.]+)` — `(?P<schema>[\w.]+\.proto)`",
     "### `{type}` — `{schema}`, `{cxx}` and its field table"),
    ("docs/wire-format.md", "the field tables",
     r"^`[\w.]+` \(`[\w.]+\.proto`",
     r"^`(?P<type>[\w.]+)` \(`(?P<schema>[\w.]+\.proto)`",
     "`{type}` (`{schema}`): and its field table"),
    ("docs/orvex-meta.md", "the list of TYPE names and aliases",
     r"^(- \*\*TYPE\*\*|  `\w+(\.\w+)+` / )",
     r"`(?P<type>\w+(?:\.\w+)+)` / `(?P<alias>\w+)`",
     "`{type}` / `{alias}`"),
    ("docs/robustness.md", "the fuzz targets' table",
     r"^\| `fuzz_\w+_binary`(, `fuzz_\w+_binary`)* \| binary",
     r"`fuzz_(?P<stem>\w+)_binary`",
     "`fuzz_{stem}_binary`"),
]


def records(entries):
    """The fields of each ORVEX_RECORDS entry that the tables name."""
    out = []
    for entry in entries:
        parts = entry.split(":")
        if len(parts) != 3:
            raise ValueError("ORVEX_RECORDS entry '%s' is not <schema file>:<full type>:<alias>" % entry)
        schema, full_type, alias = parts
        out.append({"schema": schema, "type": full_type, "alias": alias,
                    "stem": schema[:-len(".proto")] if schema.endswith(".proto") else schema,
                    "cxx": "::".join(full_type.split("."))})
    return out


def rows(text, line_pattern, row_pattern):
    """The named groups of every row in the lines that hold the table."""
    found = []
    for line in text.split("\n"):
        if re.match(line_pattern, line):
            found += [m.groupdict() for m in re.finditer(row_pattern, line, re.M)]
    return found


def problems(root, entries):
    """(doc, message) for every row a doc lacks or has too many."""
    wanted = records(entries)
    out = []
    for doc, table, line_pattern, row_pattern, shape in TABLES:
        path = os.path.join(root, doc)
        if not os.path.exists(path):
            out.append((doc, "no such doc; where does %s now live?" % table))
            continue
        with open(path, encoding="utf-8") as f:
            found = rows(f.read(), line_pattern, row_pattern)
        keys = list(re.compile(row_pattern).groupindex)
        have = {tuple(r[k] for k in keys) for r in found}
        want = {tuple(r[k] for k in keys): r for r in wanted}
        for key, record in want.items():
            if key not in have:
                out.append((doc, "%s is missing from %s; add %s"
                            % (record["type"], table, shape.format(**record))))
        for key in sorted(have - set(want)):
            named = " ".join("%s %s" % (k, v) for k, v in zip(keys, key))
            out.append((doc, "%s has a row (%s) that is not in ORVEX_RECORDS" % (table, named)))
    return out


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: doc_record_tables.py ROOT ENTRY...\n")
        return 2
    found = problems(argv[1], argv[2:])
    for doc, message in found:
        print("%s: %s" % (doc, message))
    print("doc_record_tables: %d record types in %d docs' tables, %d differences"
          % (len(argv) - 2, len(TABLES), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
