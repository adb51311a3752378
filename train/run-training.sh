#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Builds the training run of an instrumented build tree (ORVEX_PGO=generate)
# and runs it, unless its profile is newer than the instrumented library and
# the training run already.
#   train/run-training.sh BUILD_DIR [--merge LLVM_PROFDATA] [-- EMULATOR...]
# The profile goes to BUILD_DIR/pgo, with BUILD_DIR/pgo/trained.stamp.
# --merge: clang's raw profiles are merged into BUILD_DIR/pgo/default.profdata
# with that llvm-profdata. EMULATOR runs the training of a cross build (the
# build's CMAKE_CROSSCOMPILING_EMULATOR).
# Called by the self-training build (cmake/OrvexPgoTraining.cmake) and by
# bench/pgo-train.sh.
set -euo pipefail

die() { printf 'pgo training: error: %s\n' "$*" >&2; exit 1; }
usage="usage: train/run-training.sh BUILD_DIR [--merge LLVM_PROFDATA] [-- EMULATOR...]"
[[ "$#" -ge 1 ]] || die "${usage}"
build_dir="$(cd "$1" && pwd)" || die "no build folder $1"
shift
profdata=""
emulator=()
while [[ "$#" -gt 0 ]]; do
  case "$1" in
    --merge)
      [[ "$#" -ge 2 ]] || die "${usage}"
      profdata="$2"
      shift 2
      ;;
    --)
      shift
      emulator=("$@")
      break
      ;;
    *) die "${usage}" ;;
  esac
done
stamp="${build_dir}/pgo/trained.stamp"
trainer="train/orvex_pgo_train"

cmake --build "${build_dir}" --target orvex_pgo_train >/dev/null ||
  die "building the instrumented library failed; 'cmake --build ${build_dir}' shows why"
cd "${build_dir}"
if [[ -f "${stamp}" && "${stamp}" -nt liborvex_proto.so && "${stamp}" -nt "${trainer}" ]]; then
  exit 0
fi
rm -rf pgo
# The profile lands in ./pgo (the instrumented code names it relative to
# the working folder). No address randomisation and no environment, so the
# run, and the profile, repeat exactly in every folder.
env -i setarch "$(uname -m)" -R "${emulator[@]}" "./${trainer}" ||
  die "the training run failed; see above"
mkdir -p pgo
if [[ -n "${profdata}" ]]; then
  shopt -s nullglob
  raw=(pgo/*.profraw)
  [[ "${#raw[@]}" -gt 0 ]] || die "the training run wrote no profile to ${build_dir}/pgo"
  "${profdata}" merge -o pgo/default.profdata "${raw[@]}" ||
    die "merging the training profiles failed; see above"
fi
touch "${stamp}"
