#!/usr/bin/env bash
# Builds the example client against an installed SDK (dist/<sdk>) the way a
# user would, then runs it (under qemu for the device SDK). The client finds
# the SDK through its CMake package (default) or through pkg-config.
#   scripts/run-example.sh host|aarch64 [cmake|pkgconfig]
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
usage="usage: run-example.sh host|aarch64 [cmake|pkgconfig]"
sdk="${1:?${usage}}"
finder="${2:-cmake}"
prefix="${repo_root}/dist/${sdk}"
[[ -f "${prefix}/lib/liborvex_proto.so" ]] ||
  die "no SDK in ${prefix}; run 'make' first"

case "${finder}" in
  cmake)
    source_dir="${repo_root}/examples/print_frame"
    build_dir="${repo_root}/build/examples/print_frame-${sdk}"
    ;;
  pkgconfig)
    source_dir="${repo_root}/tests/device/pkgconfig_client"
    # FindPkgConfig looks below CMAKE_PREFIX_PATH: no PKG_CONFIG_PATH needed.
    build_dir="${repo_root}/build/examples/print_frame-${sdk}-pkgconfig"
    ;;
  *) die "unknown way to find the SDK '${finder}'; ${usage}" ;;
esac
args=(-S "${source_dir}" -B "${build_dir}" -G Ninja
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_PREFIX_PATH=${prefix}")
runner=()
case "${sdk}" in
  host) ;;
  aarch64)
    command -v qemu-aarch64 >/dev/null ||
      die "qemu-aarch64 not found; run 'scripts/deps.sh host'"
    args+=("-DCMAKE_TOOLCHAIN_FILE=${repo_root}/cmake/toolchains/aarch64-linux-gnu-clang.cmake")
    runner=(qemu-aarch64 -L "${sysroot_dir}"
            -E "LD_LIBRARY_PATH=${prefix}/lib:${sysroot_llvm_dir}/lib")
    ;;
  *) die "unknown SDK '${sdk}' (expected host or aarch64)" ;;
esac
cmake "${args[@]}" >/dev/null
cmake --build "${build_dir}" >/dev/null
# The banner goes to stderr so that stdout is the client's output alone,
# comparable between SDKs.
echo "example client (${sdk}, ${finder}):" >&2
"${runner[@]}" "${build_dir}/print_frame"
