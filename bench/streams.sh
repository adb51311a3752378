#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The record-stream rows of `make bench`: orvex-meta --delimited against
# /usr/bin/python3 with python3-protobuf over the SDK's Python modules, on
# streams of frames written by examples/record_stream (bench/stream-bench.py).
#   bench/streams.sh            10^5 frames (3 rounds) and 10^6 frames (one)
#   bench/streams.sh --smoke    1000 frames, one round
# Extra arguments go to bench/stream-bench.py (see its --help).
set -euo pipefail

# shellcheck source=SCRIPTDIR/../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "${repo_root}"
sdk="${repo_root}/dist/host"
build_dir="${repo_root}/build/bench/streams"
[[ -f "${sdk}/lib/liborvex_proto.so" ]] || die "no SDK in ${sdk}; run 'make' first"

args=()
if [[ "${1:-}" == --smoke ]]; then
  shift
  args=(--counts 1000)
fi

scripts/deps.sh bench
cmake -S examples/record_stream -B "${build_dir}/record_stream" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${sdk}" >/dev/null
cmake --build "${build_dir}/record_stream" >/dev/null
python3 bench/stream-bench.py --tool "${sdk}/bin/orvex-meta" \
  --writer "${build_dir}/record_stream/record_stream" \
  --python-dir "${sdk}/share/orvex_proto/python" \
  --work "${build_dir}/work" --json "${build_dir}/results.json" \
  "${args[@]}" "$@"
