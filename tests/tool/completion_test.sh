#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# The installed bash completion of orvex-meta, sourced as a user's shell
# sources it, after Debian's bash-completion:
#   completion_test.sh COMPLETION_FILE RECORDS
# RECORDS is ORVEX_RECORDS joined by ',' (schema:full type:alias).
set -euo pipefail

completion="$(realpath "$1")"
records="$2"
framework=/usr/share/bash-completion/bash_completion
[[ -f "${framework}" ]] ||
  { echo "no ${framework}: run 'scripts/deps.sh host' (bash-completion)" >&2; exit 1; }
[[ -f "${completion}" ]] || { echo "no completion file ${completion}" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
touch "${scratch}/a.bin" "${scratch}/b.txt"

# complete WORD... : the completions bash offers for the command line
# "orvex-meta WORD...", the last word being the one under the cursor,
# sorted, one a line.
complete_line() {
  (
    cd "${scratch}"
    bash --norc --noprofile -c '
      source "$1"
      source "$2"
      shift 2
      registration="$(complete -p orvex-meta)" || exit 1
      function="${registration#*-F }"
      function="${function%% *}"
      COMP_WORDS=(orvex-meta "$@")
      COMP_CWORD=$#
      COMP_LINE="${COMP_WORDS[*]}"
      COMP_POINT=${#COMP_LINE}
      "${function}" orvex-meta "${COMP_WORDS[COMP_CWORD]}" \
        "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}"' _ "${framework}" "${completion}" "$@"
  ) | sed '/^$/d' | LC_ALL=C sort
}

failures=0
expect() {
  local expected="$1" actual
  shift
  actual="$(complete_line "$@")"
  if [[ "${actual}" != "${expected}" ]]; then
    printf 'FAIL: orvex-meta %s<TAB>\n  expected: %s\n  got:      %s\n' \
      "$*" "${expected//$'\n'/ }" "${actual//$'\n'/ }" >&2
    failures=$((failures + 1))
  fi
}

types=""
IFS=',' read -r -a entries <<<"${records}"
for entry in "${entries[@]}"; do
  IFS=':' read -r _ full alias <<<"${entry}"
  types+="${full}"$'\n'"${alias}"$'\n'
done
types="$(printf '%s' "${types}" | LC_ALL=C sort)"

expect decode de
expect $'decode\ndiff' d
expect "${types}" decode ''
expect "${types}" diff --delimited ''
expect frame encode --json fr
expect $'--one-line\n--output' decode --o
expect $'a.bin\nb.txt' decode frame ''
expect $'a.bin\nb.txt' decode -o ''
expect a.bin diff frame b.txt a
expect $'--help\n--version' --
expect '' types ''

if ((failures > 0)); then
  echo "${failures} completion(s) wrong" >&2
  exit 1
fi
echo "completion: all cases as expected"
