#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The ABI of liborvex_proto.so as libabigail sees it (types, layouts,
# virtual tables, function and variable signatures), against the baseline
# stored in abi/.
#   abi.sh check BASELINE_XZ SUPPRESSIONS LIBRARY CACHE
#       abidiff of LIBRARY against the baseline; fails with abidiff's report
#       on any change it reports. CACHE is where the baseline is kept
#       decompressed, so that only a new baseline is decompressed again.
#   abi.sh dump BASELINE_XZ SUPPRESSIONS LIBRARY
#       writes LIBRARY's ABI as the new baseline, after printing how it
#       differs from the old one (for the commit message); abi/refresh.sh
#       runs it.
# LIBRARY is the shipped, stripped file; its debug information is read from
# the split debug file next to it (its debug link). ABIDW, ABIDIFF and XZ may
# name the tools.
set -euo pipefail

usage="usage: abi.sh check BASELINE_XZ SUPPRESSIONS LIBRARY CACHE | abi.sh dump BASELINE_XZ SUPPRESSIONS LIBRARY"
mode="${1:?${usage}}"
baseline="${2:?${usage}}"
suppressions="${3:?${usage}}"
library="${4:?${usage}}"
abidw="${ABIDW:-abidw}"
abidiff="${ABIDIFF:-abidiff}"
xz="${XZ:-xz}"

die() { printf 'abi: error: %s\n' "$*" >&2; exit 1; }

[[ -f "${library}" ]] || die "${library} not found: build the library first"
[[ -f "${suppressions}" ]] || die "suppression file ${suppressions} not found"
debug_dir="$(dirname "${library}")"
[[ -f "${library}.debug" ]] ||
  die "${library}.debug not found: the ABI is read from the split debug file"

# Only what a client can reach through exported functions and variables is
# read and compared.
scope=(--exported-interfaces-only)

# diff_against <baseline.xml>: abidiff's exit status; its report on stdout.
# The system's default suppressions do not apply, ours do.
diff_against() {
  "${abidiff}" "${scope[@]}" --no-default-suppression --fail-no-debug-info \
    --suppressions "${suppressions}" --d2 "${debug_dir}" "$1" "${library}"
}

case "${mode}" in
  check)
    cache="${5:?${usage}}"
    [[ -f "${baseline}" ]] ||
      die "no baseline ${baseline}: write one with abi/refresh.sh"
    # The cache names the compressed file it came from by its checksum.
    sum="$(sha256sum <"${baseline}")"
    if [[ ! -f "${cache}" || "$(cat "${cache}.sha256" 2>/dev/null)" != "${sum}" ]]; then
      mkdir -p "$(dirname "${cache}")"
      "${xz}" --decompress --stdout "${baseline}" >"${cache}.tmp"
      mv -f "${cache}.tmp" "${cache}"
      printf '%s\n' "${sum}" >"${cache}.sha256"
    fi
    status=0
    report="$(diff_against "${cache}")" || status=$?
    if [[ "${status}" -eq 0 ]]; then
      printf 'abi: %s has the ABI of %s\n' "${library##*/}" "${baseline##*/}"
      exit 0
    fi
    printf '%s\n' "${report}"
    # abidiff's status is a bit field: 1 error, 2 usage, 4 change, 8 an
    # incompatible change. Any of them fails the check.
    what="changed"
    ((status & 8)) && what="changed incompatibly"
    ((status & 3)) && what="could not be compared (abidiff error)"
    printf 'abi: the ABI %s against %s (abidiff exit status %d; report above).\n' \
      "${what}" "${baseline}" "${status}" >&2
    printf 'abi: if the change is intended, follow docs/abi.md: bump VERSION and run abi/refresh.sh\n' >&2
    exit 1
    ;;
  dump)
    work="$(mktemp -d)"
    trap 'rm -rf "${work}"' EXIT
    "${abidw}" "${scope[@]}" --no-corpus-path --debug-info-dir "${debug_dir}" \
      "${library}" >"${work}/new.abi"
    if [[ -f "${baseline}" ]]; then
      "${xz}" --decompress --stdout "${baseline}" >"${work}/old.abi"
      printf '== abidiff of %s against the old baseline %s\n' "${library}" "${baseline##*/}"
      status=0
      diff_against "${work}/old.abi" || status=$?
      printf '== abidiff exit status %d\n' "${status}"
    fi
    "${xz}" --threads=1 --stdout "${work}/new.abi" >"${work}/new.abi.xz"
    mv -f "${work}/new.abi.xz" "${baseline}"
    printf 'abi: wrote %s\n' "${baseline}"
    ;;
  *) die "${usage}" ;;
esac
