#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Prints the ABI manifest of liborvex_proto.so: the exported symbols of the
# message classes and of their per-file registration data (objects with
# their sizes).
# Types, layouts, virtual tables and signatures are checked by libabigail
# (tests/abi, label abi, against abi/). This manifest is kept only for what
# abidiff does not check: the exact set of names of our own classes and
# registration data, readable and independent of abi/'s suppression file.
# The schemas themselves are held to the last release's descriptor set, by
# rule, in abi/orvex_proto_schemas.pb (library_schema_compat).
#   abi-manifest.sh LIBRARY
# RECORD_SYMBOLS is the extended regex of the record types' demangled symbol
# names (the build derives it from the record list). NM names the
# (target-aware) tool; the default is the llvm one.
set -euo pipefail

lib="${1:?usage: abi-manifest.sh LIBRARY}"
nm="${NM:-llvm-nm}"
record_symbols="${RECORD_SYMBOLS:?set RECORD_SYMBOLS to a regex of the record type symbols}"

echo "## exported symbols of the message classes and their registration data"
# posix format: name type value size. Objects keep their size: a change in
# layout is an ABI change too. Code sizes are the compiler's business.
"${nm}" -D --defined-only -C -S --radix=d --format=posix "${lib}" |
  awk -v pattern="${record_symbols}" '
    {
      type = $(NF - 2); size = $NF
      name = $0
      sub(" [A-Za-z] [0-9]+ [0-9]+$", "", name)
      sub(" [A-Za-z] [0-9]+$", "", name)
    }
    name ~ pattern {
      if (type ~ /[TtWw]/) { print "func   " name }
      else { printf "object %s [%d bytes]\n", name, size + 0 }
    }' |
  LC_ALL=C sort -u
