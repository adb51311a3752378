#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Builds liborvex_proto.so once per build-level lever (each on its own, on
# top of the kept defaults) and compares every build with the SDK's library
# in one run-bench.py run, so that the before/after of each lever is a
# same-run ratio.
#   bench/levers.sh [LEVER...]     (default: all of them)
# Levers are the cache options of cmake/OrvexLevers.cmake, which only these
# builds take (-DORVEX_LEVERS=ON).
set -euo pipefail

# shellcheck source=SCRIPTDIR/../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
cd "${repo_root}"

# Each lever changes one thing against the kept defaults; the kept ones are
# measured by turning them off. Every build trains itself (the default
# ORVEX_PGO=train) unless the lever says otherwise; pgo_partial reads the
# profile that bench/pgo-train.sh writes into build/pgo-train/pgo.
pgo_dir="${repo_root}/build/pgo-train/pgo"
declare -A levers=(
  [O3]="-DORVEX_OPT_LEVEL=3"
  [Os]="-DORVEX_OPT_LEVEL=s"
  [lto]="-DORVEX_LTO=ON"
  [plt]="-DORVEX_NO_PLT=OFF"
  [nogc]="-DORVEX_GC_SECTIONS=OFF"
  [relr]="-DORVEX_PACK_RELOCS=ON"
  [nopgo]="-DORVEX_PGO="
  [ldO1]="-DORVEX_LINKER_O1=ON"
  [pgo_partial]="-DORVEX_PGO=use -DORVEX_PGO_DIR=${pgo_dir}"
)
if [[ "$#" -gt 0 ]]; then
  selected=("$@")
else
  selected=(O3 Os lto plt nogc relr nopgo ldO1 pgo_partial)
fi

[[ -f dist/host/lib/liborvex_proto.so && -x build/bench/bench_orvex ]] ||
  die "run 'make bench' first (it builds the SDK and bench/)"

for name in "${selected[@]}"; do
  if [[ "${name}" == pgo* ]]; then
    bench/pgo-train.sh
    break
  fi
done

variants=()
for name in "${selected[@]}"; do
  [[ -n "${levers[${name}]+x}" ]] ||
    die "unknown lever '${name}' (known: ${!levers[*]})"
  dir="build/levers/${name}"
  # From scratch: a cached option of an earlier run would outlive its lever.
  rm -rf "${dir}"
  # shellcheck disable=SC2086  # a lever is one or more -D arguments
  cmake --preset host -B "${dir}" -DORVEX_BUILD_TESTS=OFF -DORVEX_LEVERS=ON ${levers[${name}]} >/dev/null ||
    die "configuring ${name} failed"
  cmake --build "${dir}" --target orvex_proto -j "${jobs}" >/dev/null ||
    die "building ${name} failed; 'cmake --build ${dir}' shows why"
  variants+=(--variant "${name}=${dir}")
done

# shellcheck disable=SC2086  # BENCH_ARGS: extra run-bench.py arguments
python3 bench/run-bench.py --build build/bench --sdk dist/host \
  --built-lib build/host/liborvex_proto.so "${variants[@]}" ${BENCH_ARGS:-}
