#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Compares the built library's ABI manifest with the committed one.
#   check-abi-manifest.sh MANIFEST LIBRARY
# With ORVEX_UPDATE_ABI_MANIFEST=1 it rewrites MANIFEST instead: do that only
# for an intended ABI change, and say so in the commit.
set -euo pipefail

expected="${1:?usage: check-abi-manifest.sh MANIFEST LIBRARY}"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
actual="$(mktemp)"
trap 'rm -f "${actual}"' EXIT
"${here}/abi-manifest.sh" "$@" >"${actual}"

if [[ "${ORVEX_UPDATE_ABI_MANIFEST:-0}" == 1 ]]; then
  cp "${actual}" "${expected}"
  echo "abi manifest: rewrote ${expected}"
  exit 0
fi
if diff -u --label "committed ${expected##*/}" --label "built library" \
     "${expected}" "${actual}"; then
  echo "abi manifest: the built library matches ${expected##*/}"
else
  echo "abi manifest: the exported interface changed (diff above)." >&2
  echo "If the change is intended, run: ORVEX_UPDATE_ABI_MANIFEST=1 ctest --preset host -R abi_manifest" >&2
  exit 1
fi
