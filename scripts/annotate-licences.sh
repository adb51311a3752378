#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# Gives every tracked file that has no licence information yet the project's
# SPDX header, with Debian's reuse (scripts/deps.sh host installs it), so
# that `reuse lint` passes. Re-run it after a merge that adds files: files
# with a header are skipped, and the paths that .reuse/dep5 covers (files
# that cannot carry a comment, or are compared byte for byte) are never
# touched. Shebangs stay on the first line.
#   scripts/annotate-licences.sh
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "${repo_root}"
command -v reuse >/dev/null 2>&1 ||
  die "reuse is not installed: run 'scripts/deps.sh host'"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  die "not a git checkout: the files to annotate are the tracked ones"

annotate=(reuse annotate --template orvex --exclude-year --skip-existing
  --copyright "The liborvex_proto authors" --license BSD-3-Clause)

# The Files: patterns of .reuse/dep5 (continuation lines included). Its '*'
# crosses '/', as bash's [[ == ]] pattern does.
dep5_patterns=()
in_files=0
while IFS= read -r line; do
  if [[ "${line}" =~ ^Files:(.*)$ ]]; then
    in_files=1
    line="${BASH_REMATCH[1]}"
  elif [[ "${line}" != " "* ]]; then
    in_files=0
  fi
  if [[ "${in_files}" -eq 1 ]]; then
    read -r -a words <<<"${line}"
    dep5_patterns+=("${words[@]}")
  fi
done <.reuse/dep5

covered_by_dep5() {
  local pattern
  for pattern in "${dep5_patterns[@]}"; do
    # shellcheck disable=SC2053  # the pattern is meant to match as a glob
    [[ "$1" == ${pattern} ]] && return 0
  done
  return 1
}

# reuse knows most kinds by their extension; these it does not.
hash_style=() c_style=() by_extension=()
while IFS= read -r -d '' file; do
  [[ -f "${file}" && ! -L "${file}" ]] || continue
  covered_by_dep5 "${file}" && continue
  # The licence texts and REUSE's own files are outside what it checks.
  case "${file}" in LICENSE | LICENSES/* | .reuse/*) continue ;; esac
  case "${file##*/}" in
    *.h.in) c_style+=("${file}") ;;
    .clang-format | *.dict | *.abignore | *.env | *.pc.in | *.cmake.in | *.table | *.tsv)
      hash_style+=("${file}") ;;
    *.*) by_extension+=("${file}") ;;
    *)
      # No extension: a script with a shebang takes '#' comments.
      if [[ "$(head -c 2 "${file}")" == "#!" ]]; then
        hash_style+=("${file}")
      else
        by_extension+=("${file}")
      fi
      ;;
  esac
done < <(git ls-files -z)

# reuse stops with the list of files whose kind it does not know: give them
# a case above, or add them to .reuse/dep5 if they cannot carry a comment.
if [[ "${#hash_style[@]}" -gt 0 ]]; then
  "${annotate[@]}" --style python "${hash_style[@]}" >/dev/null
fi
if [[ "${#c_style[@]}" -gt 0 ]]; then
  "${annotate[@]}" --style c "${c_style[@]}" >/dev/null
fi
if [[ "${#by_extension[@]}" -gt 0 ]]; then
  "${annotate[@]}" "${by_extension[@]}" >/dev/null
fi
log "annotated; checking with reuse lint"
reuse lint --quiet || die "reuse lint fails after annotating (run 'reuse lint' for the list)"
