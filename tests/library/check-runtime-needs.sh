#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# Checks device binaries against what the SDK's README promises a device
# must have: its table "What the device needs" gives, per row, the lowest
# glibc, the LLVM release of the C++ library and every shared object. A
# build that needs a newer glibc symbol version, another shared object, or a
# C++ library symbol that the documented LLVM release does not define fails.
#   check-runtime-needs.sh README SYSROOT LIBDIR ROW=FILE...
# ROW is the table row's first cell without its backticks; LIBDIR holds the
# SDK's liborvex_proto.so, whose symbols a program may use. Environment:
# READELF (target-aware, default llvm-readelf).
set -euo pipefail

usage="usage: check-runtime-needs.sh README SYSROOT LIBDIR ROW=FILE..."
[[ "$#" -ge 4 ]] || { echo "${usage}" >&2; exit 2; }
readme="$1" sysroot="$2" libdir="$3"
shift 3
readelf="${READELF:-llvm-readelf}"
for path in "${readme}" "${sysroot}" "${libdir}"; do
  [[ -e "${path}" ]] || { echo "check-runtime-needs: ${path} does not exist" >&2; exit 2; }
done

# The table's rows: | `file` or name | glibc | LLVM | `a.so` `b.so` ... |
declare -A doc_glibc doc_llvm doc_needed
while IFS='|' read -r _ cell glibc llvm needed _; do
  cell="$(tr -d '`' <<<"${cell}" | sed 's/^ *//; s/ *$//')"
  glibc="$(tr -d ' ' <<<"${glibc}")"
  llvm="$(tr -d ' ' <<<"${llvm}")"
  [[ "${glibc}" =~ ^[0-9]+\.[0-9]+$ && "${llvm}" =~ ^[0-9]+$ ]] || continue
  doc_glibc["${cell}"]="${glibc}"
  doc_llvm["${cell}"]="${llvm}"
  # shellcheck disable=SC2016  # the backticks are the table's, not a command
  doc_needed["${cell}"]="$(grep -oE '`[^`]+`' <<<"${needed}" | tr -d '`' | tr '\n' ' ')"
done < <(sed -n '/^## What the device needs/,/^## /p' "${readme}" | grep '^|')
[[ "${#doc_glibc[@]}" -gt 0 ]] ||
  { echo "check-runtime-needs: no table under '## What the device needs' in ${readme}" >&2; exit 2; }

failures=0
pass() { printf 'ok    %s\n' "$1"; }
fail() { printf 'FAIL  %s\n' "$1"; failures=$((failures + 1)); }
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

# Defined dynamic symbols of a shared object, without version suffixes.
defined_symbols() {
  "${readelf}" --dyn-syms --wide "$1" |
    awk '$7 != "UND" && $7 != "Ndx" && NF >= 8 { sub(/@.*/, "", $8); print $8 }'
}

for pair in "$@"; do
  row="${pair%%=*}"
  file="${pair#*=}"
  if [[ -z "${doc_glibc[${row}]+set}" ]]; then
    fail "${row}: no such row in the README's table"
    continue
  fi
  [[ -f "${file}" ]] || { fail "${row}: ${file} does not exist"; continue; }
  want_glibc="${doc_glibc[${row}]}" want_llvm="${doc_llvm[${row}]}"
  read -r -a want_needed <<<"${doc_needed[${row}]}"

  floor="$("${readelf}" --version-info "${file}" | grep -oE 'Name: GLIBC_[0-9]+\.[0-9]+' |
    sed 's/.*GLIBC_//' | sort -uV | tail -n1)"
  if [[ -z "${floor}" ]] ||
     [[ "$(printf '%s\n%s\n' "${floor}" "${want_glibc}" | sort -V | tail -n1)" == "${want_glibc}" ]]; then
    pass "${row}: glibc ${floor:-(none)} at most the documented ${want_glibc}"
  else
    fail "${row}: needs glibc ${floor}, the README says ${want_glibc}"
  fi

  needed="$("${readelf}" --dynamic "${file}" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  extra=()
  while read -r entry; do
    [[ -z "${entry}" ]] && continue
    printf '%s\n' "${want_needed[@]}" | grep -qxF -- "${entry}" || extra+=("${entry}")
  done <<<"${needed}"
  if [[ "${#extra[@]}" -eq 0 ]]; then
    pass "${row}: needs only documented shared objects ($(tr '\n' ' ' <<<"${needed}"| sed 's/ $//'))"
  else
    fail "${row}: needs ${extra[*]}, which the README does not list"
  fi

  # Unversioned symbols come from the C++ runtime (or the library): each
  # must be defined by the documented LLVM release's objects in the sysroot.
  llvm_lib="${sysroot}/usr/lib/llvm-${want_llvm}/lib"
  if [[ ! -d "${llvm_lib}" ]]; then
    fail "${row}: the sysroot has no LLVM ${want_llvm} C++ library (${llvm_lib}); the build uses another release than the README's"
    continue
  fi
  : >"${work}/defined"
  while read -r entry; do
    for dir in "${libdir}" "${llvm_lib}"; do
      if [[ -f "${dir}/${entry}" ]]; then
        defined_symbols "${dir}/${entry}" >>"${work}/defined"
      fi
    done
  done <<<"${needed}"
  sort -u -o "${work}/defined" "${work}/defined"
  "${readelf}" --dyn-syms --wide "${file}" |
    awk '$7 == "UND" && $5 == "GLOBAL" && NF >= 8 && $8 !~ /@/ { print $8 }' |
    sort -u >"${work}/wanted"
  comm -23 "${work}/wanted" "${work}/defined" >"${work}/missing"
  if [[ ! -s "${work}/missing" ]]; then
    pass "${row}: every C++ runtime symbol it uses is in LLVM ${want_llvm}'s libc++, libc++abi and libunwind"
  else
    fail "${row}: uses $(wc -l <"${work}/missing") symbol(s) that LLVM ${want_llvm}'s C++ runtime does not define, e.g. $(head -n1 "${work}/missing")"
  fi
done

if [[ "${failures}" -ne 0 ]]; then
  echo "check-runtime-needs: ${failures} check(s) failed; raise the README's table only if the device really may need more"
  exit 1
fi
echo "check-runtime-needs: all checks passed"
