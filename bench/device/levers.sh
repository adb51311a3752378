#!/usr/bin/env bash
# Builds the device library once per build lever (each on top of the kept
# defaults) and compares every build's instruction counts and shipped size
# with the device SDK's in one run (bench/device/run.sh --variant).
#   bench/device/levers.sh [LEVER...]     (default: all of them)
# Levers are the cache options of cmake/OrvexFlags.cmake.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${repo_root}"
jobs="${JOBS:-$(nproc)}"

declare -A levers=(
  [O3]="-DORVEX_OPT_LEVEL=3"
  [icf]="-DORVEX_ICF=ON"
  [ldO1]="-DORVEX_LINKER_O1=ON"
  [nogc]="-DORVEX_GC_SECTIONS=OFF"
  # Not a candidate (it breaks interposition): what keeping it costs.
  [nosi]="-DORVEX_SEMANTIC_INTERPOSITION=OFF"
)
if [[ "$#" -gt 0 ]]; then
  selected=("$@")
else
  selected=(O3 icf ldO1 nogc)
fi
[[ -f dist/aarch64/lib/liborvex_proto.so ]] ||
  { echo "device levers: run 'make' first (it builds the device SDK)" >&2; exit 1; }

variants=()
for name in "${selected[@]}"; do
  [[ -n "${levers[${name}]+x}" ]] ||
    { echo "device levers: unknown lever '${name}' (known: ${!levers[*]})" >&2; exit 1; }
  dir="build/levers/aarch64-${name}"
  rm -rf "${dir}"
  # shellcheck disable=SC2086  # a lever is one or more -D arguments
  cmake --preset aarch64 -B "${dir}" -DORVEX_BUILD_TESTS=OFF ${levers[${name}]} >/dev/null ||
    { echo "device levers: configuring ${name} failed" >&2; exit 1; }
  cmake --build "${dir}" --target orvex_proto -j "${jobs}" >/dev/null ||
    { echo "device levers: building ${name} failed; 'cmake --build ${dir}' shows why" >&2; exit 1; }
  variants+=(--variant "${name}=${dir}")
done
bench/device/run.sh "${variants[@]}"
