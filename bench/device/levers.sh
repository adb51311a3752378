#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Builds the device library once per build lever (each on top of the kept
# defaults) and compares every build's instruction counts and shipped size
# with the device SDK's in one run (bench/device/run.sh --variant).
#   bench/device/levers.sh [LEVER...]     (default: all of them)
# Levers are the cache options of cmake/OrvexLevers.cmake, which only these
# builds take (-DORVEX_LEVERS=ON).
set -euo pipefail

# shellcheck source=SCRIPTDIR/../../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
cd "${repo_root}"

declare -A levers=(
  # The device default with gcc is -O3 and the hot and cold text sections:
  # each of them off.
  [O2]="-DORVEX_OPT_LEVEL=2"
  [nohottext]="-DORVEX_HOT_TEXT=OFF"
  [O3]="-DORVEX_OPT_LEVEL=3"
  # gcc: interprocedural points-to analysis, and the -O3 passes that clone
  # and specialise functions, on top of -O2.
  [ipapta]="-DORVEX_LEVER_FLAGS=-fipa-pta"
  [ipaclone]="-DORVEX_LEVER_FLAGS=-fipa-pta,-fipa-cp-clone,-fsplit-paths"
  # Link-time optimisation inside the library (exports stay interposable).
  [lto]="-DORVEX_LTO=ON"
  # Calls to the library's own exports through PLT stubs again.
  [plt]="-DORVEX_NO_PLT=OFF"
  [icf]="-DORVEX_ICF=ON"
  [ldO1]="-DORVEX_LINKER_O1=ON"
  [nogc]="-DORVEX_GC_SECTIONS=OFF"
  [hottext]="-DORVEX_HOT_TEXT=ON"
  [sysvhash]="-DORVEX_GNU_HASH_ONLY=OFF"
  # The device library as clang 14 builds it (the clients' toolchain file),
  # trained with clang's instrumentation: the build before gcc.
  [clang14]="-DCMAKE_TOOLCHAIN_FILE=${repo_root}/cmake/sdk/toolchains/aarch64-linux-gnu-clang.cmake"
  # Debian's clang 19 over the same libc++ 14, trained with its own
  # profile runtime for arm64 (prepare_clang19).
  [clang19]="-DCMAKE_TOOLCHAIN_FILE=${repo_root}/bench/device/clang19-toolchain.cmake -DORVEX_PROFILE_RUNTIME_ROOT=${repo_root}/.cache/clang-rt-19-aarch64"
  # The build without its profile-guided training.
  [plain]="-DORVEX_PGO="
  # Not a candidate (it breaks interposition): what keeping it costs.
  [nosi]="-DORVEX_SEMANTIC_INTERPOSITION=OFF"
)
if [[ "$#" -gt 0 ]]; then
  selected=("$@")
else
  selected=(O2 nohottext ipapta ipaclone lto plt clang14 plain)
fi
[[ -f dist/aarch64/lib/liborvex_proto.so ]] ||
  die "run 'make' first (it builds the device SDK)"

# clang 19's arm64 profile runtime, of exactly the installed
# libclang-rt-19-dev's version, unpacked outside the sysroot as deps.sh
# does for clang 14's.
prepare_clang19() {
  local dest="${repo_root}/.cache/clang-rt-19-aarch64" version
  { command -v clang++-19 && command -v llvm-profdata-19; } >/dev/null ||
    die "clang 19 is not installed; run 'scripts/deps.sh bench'"
  version="$(dpkg-query -W -f='${Version}' libclang-rt-19-dev 2>/dev/null)" ||
    die "libclang-rt-19-dev is not installed; run 'scripts/deps.sh bench'"
  drop_legacy_unpack "${dest}"
  "${repo_root}/cmake/sdk/make-sysroot.sh" --package "libclang-rt-19-dev=${version}" "${dest}"
}

variants=()
for name in "${selected[@]}"; do
  [[ -n "${levers[${name}]+x}" ]] ||
    die "unknown lever '${name}' (known: ${!levers[*]})"
  [[ "${name}" != clang19 ]] || prepare_clang19
  dir="build/levers/aarch64-${name}"
  rm -rf "${dir}"
  # shellcheck disable=SC2086  # a lever is one or more -D arguments
  cmake --preset aarch64 -B "${dir}" --no-warn-unused-cli -DORVEX_BUILD_TESTS=OFF -DORVEX_LEVERS=ON ${levers[${name}]} >/dev/null ||
    die "configuring ${name} failed"
  cmake --build "${dir}" --target orvex_proto -j "${jobs}" >/dev/null ||
    die "building ${name} failed; 'cmake --build ${dir}' shows why"
  variants+=(--variant "${name}=${dir}")
done
bench/device/run.sh "${variants[@]}"
