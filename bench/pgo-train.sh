#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Trains a profile-guided build: builds the instrumented library and its
# training run (preset pgo-train) and runs it, unless the profile in
# build/pgo-train/pgo is newer than the instrumented library already. A build
# configured with -DORVEX_PGO=use-cold-small (or use) and
# -DORVEX_PGO_DIR=<repo>/build/pgo-train/pgo reads it (bench/levers.sh pgo).
set -euo pipefail

# shellcheck source=SCRIPTDIR/../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "${repo_root}"
build_dir="build/pgo-train"
profile_dir="${build_dir}/pgo"

build_failed() {
  echo "train: building the instrumented library failed;" \
    "'cmake --build --preset pgo-train' shows why" >&2
  exit 1
}
cmake --preset pgo-train >/dev/null || build_failed
cmake --build --preset pgo-train -j "${jobs}" --target orvex_pgo_train >/dev/null ||
  build_failed
train/run-training.sh "${build_dir}"
echo "train: profile in ${profile_dir}"
