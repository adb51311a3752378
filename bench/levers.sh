#!/usr/bin/env bash
# Builds liborvex_proto.so once per build-level lever (each on its own, on
# top of the kept defaults) and compares every build with the SDK's library
# in one run_bench.py run, so that the before/after of each lever is a
# same-run ratio.
#   bench/levers.sh [LEVER...]     (default: all of them)
# Levers are the cache options of cmake/OrvexFlags.cmake.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"
jobs="${JOBS:-$(nproc)}"

declare -A levers=(
  [O3]="-DORVEX_OPT_LEVEL=3"
  [Os]="-DORVEX_OPT_LEVEL=s"
  [lto]="-DORVEX_LTO=ON"
  [noplt]="-DORVEX_NO_PLT=ON"
  [gc]="-DORVEX_GC_SECTIONS=ON"
  [relr]="-DORVEX_PACK_RELOCS=ON"
  [noplt_gc]="-DORVEX_NO_PLT=ON -DORVEX_GC_SECTIONS=ON"
  [noplt_O3]="-DORVEX_NO_PLT=ON -DORVEX_OPT_LEVEL=3"
  # Profile-guided: an instrumented build is trained by the benchmarks first.
  [pgo]="-DORVEX_PGO=use"
  [pgo_cold_small]="-DORVEX_PGO=use-cold-small"
)
if [[ "$#" -gt 0 ]]; then
  selected=("$@")
else
  selected=(O3 Os lto noplt gc relr noplt_gc noplt_O3 pgo pgo_cold_small)
fi

[[ -f dist/host/lib/liborvex_proto.so && -x build/bench/bench_orvex ]] ||
  { echo "levers: run 'make bench' first (it builds the SDK and bench/)" >&2; exit 1; }

# An instrumented build in DIR, run through the codec benchmarks and the
# start-up probes; its profiles land in DIR/pgo for the build that uses them.
train() {
  local dir="$1"
  rm -rf "${dir}/pgo"
  cmake --preset host -B "${dir}" -DORVEX_BUILD_TESTS=OFF -DORVEX_PGO=generate >/dev/null
  cmake --build "${dir}" --target orvex_proto -j "${jobs}" >/dev/null
  LD_LIBRARY_PATH="${dir}" build/bench/bench_orvex --benchmark_min_time=0.05 >/dev/null
  local mode
  for mode in load print; do
    LD_LIBRARY_PATH="${dir}" build/bench/probe "${mode}" "${PWD}/build/bench/libprobe_orvex.so" >/dev/null
  done
}

variants=()
for name in "${selected[@]}"; do
  [[ -n "${levers[${name}]+x}" ]] ||
    { echo "levers: unknown lever '${name}' (known: ${!levers[*]})" >&2; exit 1; }
  dir="build/levers/${name}"
  if [[ "${name}" == pgo* ]]; then
    train "${dir}"
  fi
  # shellcheck disable=SC2086  # a lever is one or more -D arguments
  cmake --preset host -B "${dir}" -DORVEX_BUILD_TESTS=OFF ${levers[${name}]} >/dev/null
  cmake --build "${dir}" --target orvex_proto -j "${jobs}" >/dev/null
  variants+=(--variant "${name}=${dir}")
done

# shellcheck disable=SC2086  # BENCH_ARGS: extra run_bench.py arguments
python3 bench/run_bench.py --build build/bench --sdk dist/host \
  --built-lib build/host/liborvex_proto.so "${variants[@]}" ${BENCH_ARGS:-}
