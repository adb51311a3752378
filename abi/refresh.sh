#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Rewrites what abi/ holds from freshly built libraries, on purpose: at a
# release, or in the change that alters the ABI on purpose (docs/abi.md has
# the versioning rule that goes with it).
#   abi/refresh.sh [--target host|aarch64|all] [--schemas]
# For each target (default: all, that is host and aarch64) it builds the
# release preset of that name, prints abidiff's report of the new library
# against the old baseline and the manifest's diff (put both in the commit
# message), then rewrites abi/liborvex_proto.<architecture>.abi.xz and
# abi/liborvex_proto.manifest (shared by the architectures: each target's
# check holds the other to it).
# --schemas also rewrites the schema baseline, abi/orvex_proto_schemas.pb
# with the release in VERSION in abi/orvex_proto_schemas.release, from the
# first target's build, after orvex-meta compat's report against the old
# one. Only a release does that: bump VERSION first.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "${repo_root}"

usage="usage: abi/refresh.sh [--target host|aarch64|all] [--schemas]"
targets=(host aarch64)
schemas=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --target)
      [[ $# -ge 2 ]] || die "--target needs host, aarch64 or all; ${usage}"
      case "$2" in
        host | aarch64) targets=("$2") ;;
        all) targets=(host aarch64) ;;
        *) die "unknown target '$2': the baselines are of the release builds host and aarch64; ${usage}" ;;
      esac
      shift 2
      ;;
    --schemas) schemas=1; shift ;;
    -h | --help) printf '%s\n' "${usage}"; exit 0 ;;
    *) die "unknown argument '$1'; ${usage}" ;;
  esac
done

scripts/deps.sh all
for target in "${targets[@]}"; do
  log "${target}"
  cmake --preset "${target}" >/dev/null
  cmake --build --preset "${target}" -j "${jobs}" --target abi-refresh
done
if [[ "${schemas}" -eq 1 ]]; then
  log "schemas, from ${targets[0]}"
  # The schema refresh runs the installed tool, so the whole SDK is built.
  cmake --build --preset "${targets[0]}" -j "${jobs}"
  cmake --build --preset "${targets[0]}" -j "${jobs}" --target abi-refresh-schemas
fi
git status --short -- abi/
