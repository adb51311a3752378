#!/usr/bin/env bash
# Prints the ABI manifest of liborvex_proto.so: the exported symbols of the
# three message classes and of their per-file registration data (objects with
# their sizes), then the schemas as the library registers them.
#   abi_manifest.sh LIBRARY SCHEMA_PRINTER [EMULATOR...]
# NM and CXXFILT name the (target-aware) tools; defaults are the llvm ones.
set -euo pipefail

lib="${1:?usage: abi_manifest.sh LIBRARY SCHEMA_PRINTER [EMULATOR...]}"
printer="${2:?usage: abi_manifest.sh LIBRARY SCHEMA_PRINTER [EMULATOR...]}"
shift 2
nm="${NM:-llvm-nm}"

echo "## exported symbols of the message classes and their registration data"
# posix format: name type value size. Objects keep their size: a change in
# layout is an ABI change too. Code sizes are the compiler's business.
"${nm}" -D --defined-only -C -S --radix=d --format=posix "${lib}" |
  awk '
    {
      type = $(NF - 2); size = $NF
      name = $0
      sub(" [A-Za-z] [0-9]+ [0-9]+$", "", name)
      sub(" [A-Za-z] [0-9]+$", "", name)
    }
    name ~ /(camera|orvex)::|_5f(frame|rect|session)_2eproto/ {
      if (type ~ /[TtWw]/) { print "func   " name }
      else { printf "object %s [%d bytes]\n", name, size + 0 }
    }' |
  LC_ALL=C sort -u

echo
echo "## registered schemas"
"$@" "${printer}"
