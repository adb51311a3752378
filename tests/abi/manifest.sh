#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The ABI manifest of liborvex_proto.so: the exported symbols of the message
# classes and of their per-file registration data (objects with their
# sizes), against the committed abi/liborvex_proto.manifest.
# Types, layouts, virtual tables and signatures are checked by libabigail
# (abi.sh, against abi/'s baselines). This manifest is kept only for what
# abidiff does not check: the exact set of names of our own classes and
# registration data, readable and independent of abi/'s suppression file.
#   manifest.sh check MANIFEST LIBRARY
#       fails with a diff when LIBRARY's manifest differs from MANIFEST.
#   manifest.sh dump MANIFEST LIBRARY
#       prints that diff (for the commit message), then rewrites MANIFEST;
#       abi/refresh.sh runs it.
# RECORD_SYMBOLS is the extended regex of the record types' demangled symbol
# names (the build derives it from the record list). NM names the
# (target-aware) tool; the default is the llvm one.
set -euo pipefail

usage="usage: manifest.sh check|dump MANIFEST LIBRARY"
mode="${1:?${usage}}"
expected="${2:?${usage}}"
lib="${3:?${usage}}"
nm="${NM:-llvm-nm}"
record_symbols="${RECORD_SYMBOLS:?set RECORD_SYMBOLS to a regex of the record type symbols}"

die() { printf 'abi manifest: error: %s\n' "$*" >&2; exit 1; }
[[ -f "${lib}" ]] || die "${lib} not found: build the library first"

# manifest: the library's manifest on stdout. posix format: name type value
# size. Objects keep their size: a change in layout is an ABI change too.
# Code sizes are the compiler's business.
manifest() {
  echo "## exported symbols of the message classes and their registration data"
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
}

actual="$(mktemp)"
trap 'rm -f "${actual}"' EXIT
manifest >"${actual}"
# Even an empty manifest has its heading: fewer lines means nm failed
# quietly or the pattern matched nothing.
[[ "$(wc -l <"${actual}")" -gt 1 ]] ||
  die "no symbol of ${lib} matches RECORD_SYMBOLS '${record_symbols}'"

case "${mode}" in
  check)
    [[ -f "${expected}" ]] || die "no manifest ${expected}: write one with abi/refresh.sh"
    if diff -u --label "committed ${expected##*/}" --label "built library" \
         "${expected}" "${actual}"; then
      echo "abi manifest: the built library matches ${expected##*/}"
    else
      echo "abi manifest: the exported interface changed (diff above)." >&2
      echo "abi manifest: if the change is intended, follow docs/abi.md: bump VERSION and run abi/refresh.sh" >&2
      exit 1
    fi
    ;;
  dump)
    if [[ -f "${expected}" ]]; then
      printf '== the manifest of %s against %s\n' "${lib}" "${expected##*/}"
      diff -u --label "old ${expected##*/}" --label "new" "${expected}" "${actual}" || true
    fi
    cp -f "${actual}" "${expected}.tmp"
    mv -f "${expected}.tmp" "${expected}"
    printf 'abi manifest: wrote %s\n' "${expected}"
    ;;
  *) die "${usage}" ;;
esac
