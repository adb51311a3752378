#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Checks that a sanitizer build really instruments the runtime: every object
# of the runtime archive that holds code must call the sanitizer's module
# initialiser, and so must the shared library. Otherwise reports would quietly
# stop at the boundary of the runtime.
#   check-instrumentation.sh <nm> <runtime archive> <shared library> <init symbol>
set -euo pipefail

if [[ "$#" -ne 4 ]]; then
  echo "usage: $0 <nm> <runtime archive> <shared library> <init symbol>" >&2
  exit 2
fi
nm="$1" archive="$2" library="$3" init="$4"

# "archive:member: ... T symbol" -> member, for members that define code.
mapfile -t with_code < <("${nm}" -A --defined-only "${archive}" 2>/dev/null |
  awk '$(NF-1) ~ /^[Tt]$/ { split($1, p, ":"); print p[2] }' | sort -u)
mapfile -t instrumented < <("${nm}" -A -u "${archive}" 2>/dev/null |
  awk -v s="${init}" '$NF == s { split($1, p, ":"); print p[2] }' | sort -u)

if [[ "${#with_code[@]}" -eq 0 ]]; then
  echo "no code found in ${archive}" >&2
  exit 1
fi
missing="$(comm -23 <(printf '%s\n' "${with_code[@]}") \
  <(printf '%s\n' "${instrumented[@]}"))"
if [[ -n "${missing}" ]]; then
  echo "runtime objects built without the sanitizer (no ${init}):" >&2
  echo "${missing}" >&2
  exit 1
fi
library_undefined="$("${nm}" -u "${library}")"
if ! grep -q " ${init}\$" <<<"${library_undefined}"; then
  echo "${library} does not call ${init}: the library is not instrumented" >&2
  exit 1
fi
echo "${#with_code[@]} runtime objects and the library call ${init}"
