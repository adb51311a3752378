#!/usr/bin/env bash
# Builds the training run of an instrumented build tree (ORVEX_PGO=generate)
# and runs it, unless its profile is newer than the instrumented library and
# the training run already.
#   bench/train/run-training.sh BUILD_DIR
# The profile goes to BUILD_DIR/pgo, with BUILD_DIR/pgo/trained.stamp.
# Called by the self-training build (cmake/OrvexPgoTraining.cmake) and by
# bench/train/train.sh.
set -euo pipefail

die() { printf 'pgo training: error: %s\n' "$*" >&2; exit 1; }
[[ "$#" -eq 1 ]] || die "usage: bench/train/run-training.sh BUILD_DIR"
build_dir="$(cd "$1" && pwd)"
stamp="${build_dir}/pgo/trained.stamp"
trainer="bench/train/orvex_pgo_train"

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
env -i setarch "$(uname -m)" -R "./${trainer}" ||
  die "the training run failed; see above"
mkdir -p pgo
touch "${stamp}"
