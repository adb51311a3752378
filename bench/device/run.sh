#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Device figures behind `make bench`: instruction counts of the device SDK
# (dist/aarch64) against the usual way on an arm64 device, under qemu-aarch64
# with an instruction-counting plugin, and the shipped file sizes. Prints
# one table (also kept in build/bench-device/table.txt), with the floor and
# protozero beside the codec rows.
#   bench/device/run.sh [run-device.py arguments, e.g. --variant NAME=LIBDIR]
#   bench/device/run.sh --top 12     also where each row's instructions go,
#                                    per function (run-device.py --help)
# Prepares what only the benchmark needs, all in ignored folders: qemu's
# source (for the plugin's header) in .cache/qemu, the usual way's sysroot
# in build/bench-device/sysroot-usual, Debian's arm64 protozero headers in
# build/bench-device/protozero, and the C library's debug symbols in
# build/bench-device/debug-symbols.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
cd "${repo_root}"

sdk="${repo_root}/dist/aarch64"
sdk_sysroot="${sysroot_dir}"
work="${repo_root}/build/bench-device"
usual_sysroot="${work}/sysroot-usual"
qemu_src="${repo_root}/.cache/qemu"
[[ -f "${sdk}/lib/liborvex_proto.so" ]] ||
  die "no device SDK in dist/aarch64; run 'make' first"
command -v qemu-aarch64 >/dev/null || die "qemu-aarch64 not found; run 'scripts/deps.sh host'"

# The plugin is built against the header of exactly the installed qemu.
qemu_version="$(dpkg-query -W -f='${source:Version}' qemu-user 2>/dev/null)" ||
  die "qemu-user is not installed; run 'scripts/deps.sh host'"
if [[ ! -f "${qemu_src}/.orvex-version" ||
      "$(cat "${qemu_src}/.orvex-version")" != "${qemu_version}" ]]; then
  log "fetching Debian source qemu=${qemu_version} (for qemu-plugin.h)"
  tmp="${qemu_src}.tmp"
  rm -rf "${tmp}"
  mkdir -p "${tmp}"
  (cd "${tmp}" && apt-get source -qq "qemu=${qemu_version}" >source.log 2>&1) ||
    die "apt-get source qemu=${qemu_version} failed (${tmp}/source.log); 'scripts/deps.sh source' adds the deb-src entries"
  unpacked="$(find "${tmp}" -mindepth 1 -maxdepth 1 -type d -name 'qemu-*' | head -n1)"
  [[ -f "${unpacked}/include/qemu/qemu-plugin.h" ]] ||
    die "apt-get source qemu gave no include/qemu/qemu-plugin.h"
  rm -rf "${qemu_src}"
  mv "${unpacked}" "${qemu_src}"
  printf '%s\n' "${qemu_version}" >"${qemu_src}/.orvex-version"
  rm -rf "${tmp}"
fi
mkdir -p "${work}"
plugin="${work}/libinsn_count.so"
gcc -shared -fPIC -O2 -Wall -Wextra -Werror -I "${qemu_src}/include/qemu" \
  -I bench/device bench/device/insn_count.c -o "${plugin}"

bench/device/sysroot.sh "${usual_sysroot}"

# Benchmark-only arm64 packages, each unpacked into a folder of its own
# (never into a sysroot): protozero's headers, for the orvex tree without the
# host's /usr/include; and the C library's debug symbols, which name the
# loader's and the C library's functions in the per-function attribution.
unpack_bench_package() {
  local pkg="$1" dir="$2"
  drop_legacy_unpack "${dir}"
  "${repo_root}/cmake/sdk/make-sysroot.sh" --package "${pkg}" "${dir}"
}
protozero_dir="${work}/protozero"
unpack_bench_package libprotozero-dev "${protozero_dir}"
debug_dir="${work}/debug-symbols"
unpack_bench_package libc6-dbg "${debug_dir}"

build() {
  local name="$1"
  shift
  cmake -S bench/device -B "${work}/${name}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DORVEX_DEVICE_RUNTIME=${name}" "$@" >/dev/null ||
    die "configuring the ${name} device benchmarks failed"
  cmake --build "${work}/${name}" >/dev/null ||
    die "building the ${name} device benchmarks failed; 'cmake --build ${work}/${name}' shows why"
}
build orvex "-DCMAKE_TOOLCHAIN_FILE=${repo_root}/cmake/sdk/toolchains/aarch64-linux-gnu-clang.cmake" \
  "-DCMAKE_PREFIX_PATH=${sdk}" "-DORVEX_BENCH_PROTOZERO_DIR=${protozero_dir}/usr/include"
build debian "-DCMAKE_TOOLCHAIN_FILE=${repo_root}/bench/device/usual-toolchain.cmake" \
  "-DORVEX_BENCH_USUAL_SYSROOT=${usual_sysroot}" \
  "-Dorvex_proto_DIR=${sdk}/lib/cmake/orvex_proto"

python3 bench/device/run-device.py --plugin "${plugin}" \
  --runtime "orvex=${work}/orvex,${sdk_sysroot},${sysroot_llvm_dir}/lib" \
  --runtime "debian=${work}/debian,${usual_sysroot}," \
  --orvex-lib "${sdk}/lib/liborvex_proto.so" \
  --debian-lib "${usual_sysroot}/usr/lib/aarch64-linux-gnu/libprotobuf.so.32" \
  --debug-dir "${debug_dir}/usr/lib/debug" \
  --json "${work}/results.json" "$@" | tee "${work}/table.txt"
