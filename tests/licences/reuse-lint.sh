#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# Every file of the checkout records its licence and copyright the REUSE
# way (reuse lint). reuse decides what the project's files are from git, so
# a copy without git history, such as the reproducibility check's, is
# skipped (exit status 77) rather than linted as a bare folder.
#   reuse-lint.sh SOURCE_DIR
set -euo pipefail

root="${1:?usage: reuse-lint.sh SOURCE_DIR}"
# A copy inside another checkout (build/repro-*/src) is not that checkout.
top="$(git -C "${root}" rev-parse --show-toplevel 2>/dev/null || true)"
if [[ -z "${top}" || "$(cd "${root}" && pwd -P)" != "$(cd "${top}" && pwd -P)" ]]; then
  echo "skipped: ${root} is not the top of a git checkout, and reuse lints the files git tracks"
  exit 77
fi
command -v reuse >/dev/null 2>&1 || {
  echo "reuse-lint: reuse is not installed; run 'scripts/deps.sh host'" >&2
  exit 1
}
if ! reuse --root "${root}" lint; then
  echo "reuse-lint: files above lack licence or copyright information;" \
    "run scripts/annotate-licences.sh (or cover them in .reuse/dep5)" >&2
  exit 1
fi
