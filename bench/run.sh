#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Builds bench/ against the installed host SDK, the way a client builds, and
# runs every benchmark once, printing the host table (also kept in
# build/bench/table.txt); then the device table (bench/device/run.sh) and
# the chart of both (bench/chart/draw.sh, build/bench/ratios.svg). The
# alternatives it measures against are Debian packages that only the
# benchmarks need; this installs them first (scripts/deps.sh bench).
#   bench/run.sh            the full run behind `make bench`
#   bench/run.sh --smoke    one short host round without callgrind, device
#                           figures or chart: checks that everything builds,
#                           runs and writes protoc's bytes
# Extra arguments go to bench/run-bench.py (see its --help); another build of
# the library is compared with --variant NAME=LIBDIR (bench/levers.sh).
# The stream rows come from bench/streams.sh.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "${repo_root}"
sdk="dist/host"
build_dir="build/bench"
[[ -f "${sdk}/lib/liborvex_proto.so" ]] || die "no SDK in ${sdk}; run 'make' first"

args=()
stream_args=()
smoke=0
if [[ "${1:-}" == --smoke ]]; then
  shift
  smoke=1
  args=(--rounds 1 --probes 1 --min-time 0.001 --no-callgrind)
  stream_args=(--smoke)
fi

scripts/deps.sh bench
cmake -S bench -B "${build_dir}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_PREFIX_PATH=${repo_root}/${sdk}" >/dev/null ||
  die "configuring bench/ against ${sdk} failed; 'make' refreshes the SDK"
cmake --build "${build_dir}" -j "${jobs}" >/dev/null ||
  die "building the benchmarks failed; 'cmake --build ${build_dir}' shows why"
python3 bench/run-bench.py --build "${build_dir}" --sdk "${sdk}" \
  --json "${build_dir}/results.json" \
  "${args[@]}" "$@" | tee "${build_dir}/table.txt"
# The record-stream rows: orvex-meta against Python on streams of frames.
bench/streams.sh "${stream_args[@]}" | tee -a "${build_dir}/table.txt"

# The device part and the chart need the device SDK and benchmark-only
# downloads, so the smoke run (part of make check) leaves them out.
if [[ "${smoke}" -eq 0 ]]; then
  echo
  bench/device/run.sh
  bench/chart/draw.sh "${build_dir}/results.json" build/bench-device/results.json \
    "${build_dir}/ratios.svg"
fi
