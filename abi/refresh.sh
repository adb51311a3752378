#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Refreshes the ABI baselines in abi/ from freshly built libraries, on
# purpose: at a release, or in the change that alters the ABI on purpose
# (see docs/abi.md for the versioning rule that goes with it).
#   scripts/abi-baseline.sh [PRESET...]   (default: host aarch64)
# Builds each preset, prints abidiff's report of the new library against the
# old baseline (put it in the commit message), then rewrites
# abi/liborvex_proto.<architecture>.abi.xz. The schema baseline
# (abi/orvex_proto_schemas.pb, the same on every architecture) is rewritten
# from the first preset's build, after orvex-meta compat's report against the
# old one, and abi/orvex_proto_schemas.release gets VERSION.
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "${repo_root}"

presets=("$@")
[[ "${#presets[@]}" -gt 0 ]] || presets=(host aarch64)
for preset in "${presets[@]}"; do
  case "${preset}" in
    asan | tsan | fuzz | pgo-train)
      die "preset '${preset}' is instrumented; the baseline is of the release build (host, aarch64)" ;;
  esac
done

scripts/deps.sh all
for preset in "${presets[@]}"; do
  log "${preset}"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}" --target abi-baseline
done
# The schema refresh runs the installed tool, so the whole SDK is built.
cmake --build --preset "${presets[0]}" -j "${jobs}"
cmake --build --preset "${presets[0]}" -j "${jobs}" --target schema-baseline
git status --short -- abi/
