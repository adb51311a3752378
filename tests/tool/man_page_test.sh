#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# The installed man page of orvex-meta: man-db renders it without a
# warning, and it names every command and every option spelling that the
# tool's own help lists.
#   man_page_test.sh PAGE TOOL...
# TOOL... runs the installed tool of the same build (under the emulator of
# a cross build).
set -euo pipefail

page="$1"
shift
command -v man >/dev/null ||
  { echo "no man: run 'scripts/deps.sh host' (man-db)" >&2; exit 1; }
[[ -f "${page}" ]] || { echo "no man page ${page}" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
help_file="${scratch}/help.txt"
"$@" --help >"${help_file}"

# A fixed width, so that long spellings are not hyphenated across lines.
if ! MANWIDTH=200 man --warnings -l "${page}" >"${scratch}/page.txt" \
  2>"${scratch}/warnings.txt"; then
  echo "man -l failed:" >&2
  cat "${scratch}/warnings.txt" >&2
  exit 1
fi
if [[ -s "${scratch}/warnings.txt" ]]; then
  echo "man --warnings reports:" >&2
  cat "${scratch}/warnings.txt" >&2
  exit 1
fi

# Every '-' of an option must come out as the ASCII hyphen a user types
# (roff turns a bare '-' into a typographic one): grep -F looks for that.
rendered="$(cat "${scratch}/page.txt")"
failures=0 words=0
# The help's rows: a command or the option spellings, from column 3 up to
# two spaces.
while IFS= read -r word; do
  words=$((words + 1))
  if ! grep -qF -- "${word}" <<<"${rendered}"; then
    echo "FAIL: the man page lacks '${word}'" >&2
    failures=$((failures + 1))
  fi
done < <(grep '^  [-a-z]' "${help_file}" | sed 's/^  //; s/  .*//' |
  tr ',' '\n' | sed 's/^ *//; /^$/d')
if ((words == 0)); then
  echo "no command or option rows in ${help_file}" >&2
  exit 1
fi
if ((failures > 0)); then exit 1; fi
echo "man page: no warnings, all ${words} commands and spellings of the help"
