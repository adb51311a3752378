#!/usr/bin/env bash
# Builds every client example against an installed SDK (dist/<sdk>) the way a
# user builds it, and runs it (under qemu for the device SDK):
#   examples/print_frame            CMake, find_package(orvex_proto)
#   examples/records_tour           CMake, the manual's walk through the records
#   examples/text_errors            CMake, a client class derived from a
#                                   runtime interface, built with -fno-rtti
#   examples/own_schema             CMake, a schema of the client's own that
#                                   imports meta_frame.proto, orvex_proto_generate()
#   examples/encode_frame_pkgconfig plain Makefile with pkg-config (host only)
# and runs the installed orvex-meta on the SDK's wire example.
#   scripts/check-examples.sh host|aarch64
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
sdk="${1:?usage: check-examples.sh host|aarch64}"
prefix="${repo_root}/dist/${sdk}"
build_root="${repo_root}/build/examples"
toolchain="${repo_root}/cmake/toolchains/aarch64-linux-gnu-clang.cmake"

# The frame of the manual's wire example: rectangle 1,2,3,4 and ISO 100.
frame_hex=0a0808011002180320044064

case "${sdk}" in
  host | aarch64) ;;
  *) die "unknown SDK '${sdk}': use host or aarch64" ;;
esac
[[ -f "${prefix}/lib/liborvex_proto.so" ]] ||
  die "no SDK in ${prefix}; run 'make' first"

runner=()
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_PREFIX_PATH=${prefix}")
if [[ "${sdk}" == aarch64 ]]; then
  runner=(qemu-aarch64 -L "${sysroot_dir}"
          -E "LD_LIBRARY_PATH=${prefix}/lib:${sysroot_llvm_dir}/lib")
  cmake_args+=("-DCMAKE_TOOLCHAIN_FILE=${toolchain}")
fi

# A CMake example, configured, built and run by ctest as a fresh project.
build_and_test() {
  local name="$1" dir="${build_root}/check-$1-${sdk}"
  rm -rf "${dir}"
  echo "--- ${name} (${sdk}, CMake)"
  ctest --build-and-test "${repo_root}/examples/${name}" "${dir}" \
    --build-generator Ninja \
    --build-options "${cmake_args[@]}" \
    --test-command "${runner[@]}" "${dir}/${name}"
}

build_and_test print_frame
build_and_test text_errors
build_and_test records_tour
build_and_test own_schema

if [[ "${sdk}" == host ]]; then
  echo "--- encode_frame_pkgconfig (host, pkg-config)"
  out_dir="${build_root}/check-encode_frame_pkgconfig-host"
  rm -rf "${out_dir}"
  mkdir -p "${out_dir}"
  pc_path="${prefix}/lib/pkgconfig"
  version="$(PKG_CONFIG_PATH="${pc_path}" pkg-config --modversion orvex_proto)"
  [[ "${version}" == "$(cat "${repo_root}/VERSION")" ]] ||
    die "pkg-config reports version '${version}', VERSION says $(cat "${repo_root}/VERSION")"
  make -s -C "${repo_root}/examples/encode_frame_pkgconfig" \
    "OUT=${out_dir}" "PKG_CONFIG_PATH=${pc_path}"
  got="$("${out_dir}/encode_frame")"
  [[ "${got}" == "${frame_hex}" ]] ||
    die "encode_frame printed '${got}', expected '${frame_hex}'"
  echo "encode_frame: ${got}"
fi

echo "--- orvex-meta (${sdk}, installed)"
tool=("${runner[@]}" "${prefix}/bin/orvex-meta")
text="$(xxd -r -p <<<"${frame_hex}" | "${tool[@]}" decode camera.MetaFrame)"
printf '%s\n' "${text}"
again="$(printf '%s\n' "${text}" | "${tool[@]}" encode camera.MetaFrame | xxd -p)"
[[ "${again}" == "${frame_hex}" ]] ||
  die "orvex-meta encode gave '${again}', expected '${frame_hex}'"
echo "orvex-meta: decode/encode round trip gives ${again}"
