#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# Checks the built files against what the SDK's README says a machine must
# have to run them: its table "What the device needs" gives, per file and
# SDK, the glibc floor, the C++ library and every shared object. The table
# must say exactly what the files need, no less and no more:
# - the glibc floor is the highest GLIBC_ symbol version a file asks for;
# - the shared objects are exactly the file's NEEDED entries;
# - a libstdc++ floor (GLIBCXX_3.4.N) is the highest GLIBCXX_ version it
#   asks for; an LLVM release must define every C++ runtime symbol the file
#   uses (libc++ versions no symbol);
# - every row of the SDK's arch is checked, so a row for a file that is
#   gone, or that nothing checks, fails too.
#   check-runtime-needs.sh README ARCH SYSROOT LIBDIR ROW=FILE...
# ARCH is the table's SDK cell (aarch64, x86_64); ROW is the row's first
# cell without its backticks; SYSROOT holds the LLVM C++ library of LLVM
# rows ("/" for the host); LIBDIR holds the SDK's liborvex_proto.so, whose
# symbols a program may use. Environment: READELF (target-aware, default
# llvm-readelf).
set -euo pipefail

usage="usage: check-runtime-needs.sh README ARCH SYSROOT LIBDIR ROW=FILE..."
[[ "$#" -ge 5 ]] || { echo "${usage}" >&2; exit 2; }
readme="$1" arch="$2" sysroot="$3" libdir="$4"
shift 4
readelf="${READELF:-llvm-readelf}"
for path in "${readme}" "${sysroot}" "${libdir}"; do
  [[ -e "${path}" ]] || { echo "check-runtime-needs: ${path} does not exist" >&2; exit 2; }
done

# The table's rows: | `file` or name | SDK | glibc | C++ library | `a.so` ... |
declare -A doc_glibc doc_cxx doc_needed
while IFS='|' read -r _ cell sdk glibc cxx needed _; do
  cell="$(tr -d '`' <<<"${cell}" | sed 's/^ *//; s/ *$//')"
  sdk="$(tr -d ' ' <<<"${sdk}")"
  glibc="$(tr -d ' ' <<<"${glibc}")"
  cxx="$(sed 's/^ *//; s/ *$//' <<<"${cxx}")"
  [[ "${sdk}" == "${arch}" && "${glibc}" =~ ^[0-9]+\.[0-9]+$ ]] || continue
  doc_glibc["${cell}"]="${glibc}"
  doc_cxx["${cell}"]="${cxx}"
  # shellcheck disable=SC2016  # the backticks are the table's, not a command
  doc_needed["${cell}"]="$(grep -oE '`[^`]+`' <<<"${needed}" | tr -d '`' | sort | tr '\n' ' ')"
done < <(sed -n '/^## What the device needs/,/^## /p' "${readme}" | grep '^|')
[[ "${#doc_glibc[@]}" -gt 0 ]] ||
  { echo "check-runtime-needs: no ${arch} row in the table under '## What the device needs' in ${readme}" >&2; exit 2; }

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
# The highest version of PREFIX (GLIBC_, GLIBCXX_) that FILE asks for.
floor() {
  "${readelf}" --version-info "$2" | grep -oE "Name: $1[0-9.]+" |
    sed "s/.*$1//" | sort -uV | tail -n1
}

declare -A checked
for pair in "$@"; do
  row="${pair%%=*}"
  file="${pair#*=}"
  checked["${row}"]=1
  if [[ -z "${doc_glibc[${row}]+set}" ]]; then
    fail "${row}: no ${arch} row in the README's table"
    continue
  fi
  [[ -f "${file}" ]] || { fail "${row}: ${file} does not exist"; continue; }
  want_glibc="${doc_glibc[${row}]}" want_cxx="${doc_cxx[${row}]}"

  got_glibc="$(floor GLIBC_ "${file}")"
  if [[ "${got_glibc}" == "${want_glibc}" ]]; then
    pass "${row}: glibc ${got_glibc}, as documented"
  else
    fail "${row}: needs glibc ${got_glibc:-(no version)}, the README says ${want_glibc}"
  fi

  needed="$("${readelf}" --dynamic "${file}" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  got_needed="$(sort <<<"${needed}" | sed '/^$/d' | tr '\n' ' ')"
  if [[ "${got_needed}" == "${doc_needed[${row}]}" ]]; then
    pass "${row}: needs exactly the documented shared objects (${got_needed% })"
  else
    extra="$(comm -23 <(tr ' ' '\n' <<<"${got_needed}" | sed '/^$/d') \
      <(tr ' ' '\n' <<<"${doc_needed[${row}]}" | sed '/^$/d') | tr '\n' ' ')"
    unused="$(comm -13 <(tr ' ' '\n' <<<"${got_needed}" | sed '/^$/d') \
      <(tr ' ' '\n' <<<"${doc_needed[${row}]}" | sed '/^$/d') | tr '\n' ' ')"
    extra="${extra% }" unused="${unused% }"
    fail "${row}: needs ${got_needed% }; not listed: ${extra:-none}; listed but not needed: ${unused:-none}"
  fi

  if [[ "${want_cxx}" =~ ^GLIBCXX_([0-9.]+)$ ]]; then
    want_glibcxx="${BASH_REMATCH[1]}"
    got_glibcxx="$(floor GLIBCXX_ "${file}")"
    if [[ "${got_glibcxx}" == "${want_glibcxx}" ]]; then
      pass "${row}: libstdc++ GLIBCXX_${got_glibcxx}, as documented"
    else
      fail "${row}: needs libstdc++ GLIBCXX_${got_glibcxx:-(none)}, the README says ${want_cxx}"
    fi
    continue
  fi
  if [[ ! "${want_cxx}" =~ ^LLVM\ ([0-9]+)$ ]]; then
    fail "${row}: the C++ library '${want_cxx}' is neither 'LLVM <release>' nor 'GLIBCXX_<version>'"
    continue
  fi
  want_llvm="${BASH_REMATCH[1]}"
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

for row in "${!doc_glibc[@]}"; do
  [[ -n "${checked[${row}]+set}" ]] ||
    fail "${row}: the README's ${arch} row is checked against no file"
done

if [[ "${failures}" -ne 0 ]]; then
  echo "check-runtime-needs: ${failures} check(s) failed; make the README's table say what the files need"
  exit 1
fi
echo "check-runtime-needs: all checks passed"
