#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# The device SDK's toolchain file on the two common sysroot layouts: a copy
# of the Debian sysroot (make-sysroot.sh's) and a Poky-style one made from
# it (flat usr/lib and lib, libc++ in usr/include/c++/v1, gcc's runtime in
# usr/lib/aarch64-poky-linux/12.2.0, absolute links and linker scripts).
# For each: a client that takes the SDK and a sysroot library through
# pkg-config builds, every file of its link and every header it read lies
# in the sysroot, the SDK, the client or its build folder, and it runs
# under qemu. Then the configure's refusals and its relative sysroot paths.
#   check-sysroot-layouts.sh SDK WORK
# SDK is an unpacked aarch64 SDK, WORK an empty scratch folder outside the
# checkout. Environment: SYSROOT (the Debian sysroot, only read), QEMU.
set -euo pipefail

sdk="$(realpath "${1:?usage: check-sysroot-layouts.sh SDK WORK}")"
work="$(realpath "${2:?usage: check-sysroot-layouts.sh SDK WORK}")"
sysroot="$(realpath "${SYSROOT:?set SYSROOT to the aarch64 sysroot}")"
qemu="${QEMU:?set QEMU to qemu-aarch64}"
here="$(cd "$(dirname "$0")" && pwd)"
toolchain="${sdk}/share/orvex_proto/toolchains/aarch64-linux-gnu-clang.cmake"
fail() { printf 'sysroot-layouts: FAIL: %s\n' "$*" >&2; exit 1; }
[[ -f "${toolchain}" ]] || fail "${sdk} has no ${toolchain#"${sdk}/"}"
llvm="$(sed -n 's/^ORVEX_LLVM_VERSION=//p' "${sdk}/share/orvex_proto/platform.env")"
triple=aarch64-linux-gnu

# Copies are hard links of the sysroot's files. Nothing below writes into a
# copied file: every change replaces a folder entry (rm, ln -sfn, a new
# file), so the original sysroot stays as it is.
debian_layout() { # debian_layout DEST
  cp -al "${sysroot}" "$1"
}
poky_layout() { # poky_layout DEST
  local dest="$1" link target
  local runtime="${dest}/usr/lib/aarch64-poky-linux/12.2.0"
  mkdir -p "${dest}/lib" "${dest}/usr/lib" "${runtime}"
  cp -al "${sysroot}/lib/${triple}/." "${dest}/lib/"
  cp -al "${sysroot}/usr/lib/${triple}/." "${sysroot}/usr/lib/llvm-${llvm}/lib/." "${dest}/usr/lib/"
  cp -al "${sysroot}/usr/include" "${dest}/usr/include"
  rm -rf "${dest}/usr/include/${triple}" "${dest}/usr/include/c++"
  cp -al "${sysroot}/usr/include/${triple}/." "${dest}/usr/include/"
  mkdir "${dest}/usr/include/c++"
  cp -al "${sysroot}/usr/lib/llvm-${llvm}/include/c++/v1" "${dest}/usr/include/c++/v1"
  for target in crtbegin.o crtbeginS.o crtend.o crtendS.o libgcc.a libgcc_eh.a; do
    cp -al "${sysroot}/usr/lib/gcc/${triple}/12/${target}" "${runtime}/"
  done
  # An older runtime that must lose to 12.2.0 by version, though it sorts
  # after it as text; linked, its empty files would fail the link.
  mkdir "${dest}/usr/lib/aarch64-poky-linux/9.3.0"
  touch "${dest}/usr/lib/aarch64-poky-linux/9.3.0/"{crtbeginS.o,crtendS.o,libgcc.a}
  # Links into lib/ become absolute, as Debian's own packages have them;
  # links into the llvm folder point at the flat copy.
  for link in "${dest}/usr/lib"/* "${dest}/lib"/*; do
    [[ -L "${link}" ]] || continue
    target="$(readlink "${link}")"
    case "${target}" in
      ../../../lib/"${triple}"/*) ln -sfn "/lib/${target##*/}" "${link}" ;;
      */*) ln -sfn "${target##*/}" "${link}" ;;
    esac
  done
  # libgcc_s.so: an absolute link to a linker script with an absolute path.
  mkdir "${dest}/usr/lib/ldscripts"
  printf 'GROUP ( /lib/libgcc_s.so.1 -lgcc )\n' >"${dest}/usr/lib/ldscripts/libgcc_s.so"
  ln -sfn /usr/lib/ldscripts/libgcc_s.so "${dest}/usr/lib/libgcc_s.so"
  rm "${dest}/usr/lib/libc.so"
  printf '%s\n' '/* GNU ld script */' 'OUTPUT_FORMAT(elf64-littleaarch64)' \
    'GROUP ( /lib/libc.so.6 /usr/lib/libc_nonshared.a  AS_NEEDED ( /lib/ld-linux-aarch64.so.1 ) )' \
    >"${dest}/usr/lib/libc.so"
}
# add_probe SYSROOT PCDIR: a device library's header and .pc (prefix=/usr),
# found only in that sysroot.
add_probe() {
  mkdir -p "$1/$2" "$1/usr/include/orvex_device_probe"
  printf '#define ORVEX_DEVICE_PROBE_NAME "orvex-device-probe"\n' \
    >"$1/usr/include/orvex_device_probe/orvex_device_probe.h"
  cat >"$1/$2/orvex-device-probe.pc" <<'EOF'
prefix=/usr
libdir=${prefix}/lib
includedir=${prefix}/include/orvex_device_probe
Name: orvex-device-probe
Description: a device library
Version: 1.0
Cflags: -I${includedir}
Libs: -L${libdir}
EOF
}

# The client's link runs through this, which keeps lld's --trace.
launcher="${work}/trace-link.sh"
printf '%s\n' '#!/bin/sh' 'exec "$@" -Wl,--trace >link-trace.txt' >"${launcher}"
chmod +x "${launcher}"

# configure BUILD [NAME=VALUE...] OPTION...: from WORK, into WORK/BUILD,
# with only the environment variables given.
configure() {
  local build="$1" assign=()
  shift
  while [[ "${1:-}" =~ ^[A-Z_]+= ]]; do assign+=("$1"); shift; done
  (cd "${work}" && env -u ORVEX_SYSROOT_DIR -u CMAKE_PREFIX_PATH -u PKG_CONFIG_PATH "${assign[@]}" \
    cmake -S "${here}/sysroot_client" -B "${build}" -G Ninja "-DCMAKE_TOOLCHAIN_FILE=${toolchain}" "$@")
}

# pkg_config_dirs NAME BUILD SYSROOT: the probe's folders are the
# sysroot's, orvex_proto's the SDK's.
pkg_config_dirs() {
  local module dir real
  while read -r module dir; do
    real="$(realpath -m "${dir}")"
    case "${module}" in
      DEVICE_PROBE) [[ "${real}" == "$3/usr/"* ]] ||
        fail "$1: pkg-config gave orvex-device-probe the folder ${dir}, outside $3" ;;
      ORVEX_PROTO) [[ "${real}" == "${sdk}/"* && -d "${real}" ]] ||
        fail "$1: pkg-config gave orvex_proto the folder ${dir}, not the SDK's" ;;
    esac
  done <"$2/pkg-config-dirs.txt"
  for module in DEVICE_PROBE ORVEX_PROTO; do
    grep -q "^${module} " "$2/pkg-config-dirs.txt" ||
      fail "$1: pkg-config gave no folders for ${module}"
  done
}

# layout NAME MAKER PCDIR LIBCXX_LIB OPTION...
layout() {
  local name="$1" maker="$2" pcdir="$3" libcxx="$4" root="${work}/$1" build="${work}/build-$1"
  shift 4
  "${maker}" "${root}"
  add_probe "${root}" "${pcdir}"
  if ! { configure "${build}" "-DORVEX_SYSROOT_DIR=${root}" \
           "-DCMAKE_CXX_LINKER_LAUNCHER=${launcher}" "$@" >"${work}/${name}.log" 2>&1 &&
         cmake --build "${build}" >>"${work}/${name}.log" 2>&1; }; then
    cat "${work}/${name}.log" >&2
    fail "${name}: the client did not build"
  fi

  # Every link input by realpath, as lld read it; archive members count as
  # their archive.
  { printf 'sysroot_client:'
    sed -e 's/([^()]*)$//' "${build}/link-trace.txt" | sort -u | sed 's/^/ /' | tr -d '\n'
    echo
  } >"${build}/link-inputs.d"
  grep -qF "${root}" "${build}/link-inputs.d" || fail "${name}: no --trace of the link"
  local resource
  resource="$(clang -print-resource-dir)"
  SYSROOT="${root}" LINK_ALLOWED="${root}:${sdk}:${build}" \
    HEADER_ALLOWED="${root}:${sdk}:${build}:${here}/sysroot_client:${resource}/include" \
    HEADER_DEPS="ninja -C ${build} -t deps" \
    "${here}/../library/check-build-inputs.sh" "${build}/link-inputs.d" ||
    fail "${name}: the client took files from outside the sysroot, the SDK and its build"
  # Both gcc runtime objects, from the layout's own runtime folder.
  grep -qE " [^ ]*/(gcc/${triple}/12|aarch64-poky-linux/12\.2\.0)/crtbeginS\.o " "${build}/link-inputs.d" ||
    fail "${name}: crtbeginS.o is not the sysroot's gcc runtime's: $(cat "${build}/link-inputs.d")"

  pkg_config_dirs "${name}" "${build}" "${root}"

  local out
  out="$("${qemu}" -L "${root}" -E "LD_LIBRARY_PATH=${sdk}/lib:${root}/${libcxx}" \
    "${build}/sysroot_client")" || fail "${name}: the client failed under qemu"
  [[ "${out}" == "orvex-device-probe: 3 bytes: 20 a0 1f" ]] ||
    fail "${name}: the client printed '${out}'"
  echo "ok    ${name}: link inputs and headers in the sysroot, the SDK or the build; pkg-config; runs under qemu"
}

layout debian debian_layout "usr/lib/${triple}/pkgconfig" "usr/lib/llvm-${llvm}/lib"
layout poky poky_layout usr/lib/pkgconfig usr/lib \
  -DORVEX_TARGET_TRIPLE=aarch64-poky-linux \
  -DORVEX_LIBCXX_INCLUDE_DIR=usr/include/c++/v1 -DORVEX_LIBCXX_LIBRARY_DIR=usr/lib

# The toolchain file copied away from its SDK, which it then does not know:
# the SDK named in PKG_CONFIG_PATH, as its .pc folder, still gives its own
# folders.
mkdir -p "${work}/copied/share/toolchains"
cp "${toolchain}" "${work}/copied/share/toolchains/"
cp "${sdk}/share/orvex_proto/platform.env" "${work}/copied/share/"
if ! (cd "${work}" && env -u CMAKE_PREFIX_PATH -u ORVEX_SYSROOT_DIR \
        PKG_CONFIG_PATH="${sdk}/lib/pkgconfig" \
        cmake -S "${here}/sysroot_client" -B build-copied -G Ninja \
          "-DCMAKE_TOOLCHAIN_FILE=${work}/copied/share/toolchains/${toolchain##*/}" \
          "-DORVEX_SYSROOT_DIR=${work}/debian") >"${work}/copied.log" 2>&1; then
  cat "${work}/copied.log" >&2
  fail "a copied toolchain file with the SDK in PKG_CONFIG_PATH did not configure"
fi
pkg_config_dirs "the SDK in PKG_CONFIG_PATH" "${work}/build-copied" "${work}/debian"
echo "ok    the SDK in PKG_CONFIG_PATH gives the SDK's folders"

# Refusals: each case is a name, what the one message must name, and the
# configure's options (environment assignments first).
# The configure must fail, its toolchain message must say that it is the
# cause, and appear once.
refusal() { # refusal NAME EXPECT... -- OPTION...
  local name="$1" expects=() flat
  shift
  while [[ "$1" != -- ]]; do expects+=("$1"); shift; done
  shift
  if configure "refused-${name}" "$@" >"${work}/refused-${name}.log" 2>&1; then
    fail "configure succeeded: ${name}"
  fi
  flat="$(tr -s ' \n' ' ' <"${work}/refused-${name}.log")"
  for want in "The orvex_proto toolchain file stops the configure" "${expects[@]}"; do
    [[ "${flat}" == *"${want}"* ]] || {
      cat "${work}/refused-${name}.log" >&2
      fail "${name}: the message does not say '${want}'"
    }
  done
  [[ "$(grep -c 'toolchain file stops' "${work}/refused-${name}.log")" -eq 1 ]] ||
    fail "${name}: the toolchain's message appears more than once"
  echo "ok    refused: ${name}"
}
refusal "a GCC runtime folder that does not exist" \
  "crtbeginS.o: not in ${work}/poky/usr/lib/gcc/missing. Set ORVEX_GCC_RUNTIME_DIR" -- \
  "-DORVEX_SYSROOT_DIR=${work}/poky" -DORVEX_TARGET_TRIPLE=aarch64-poky-linux \
  -DORVEX_LIBCXX_INCLUDE_DIR=usr/include/c++/v1 -DORVEX_LIBCXX_LIBRARY_DIR=usr/lib \
  -DORVEX_GCC_RUNTIME_DIR=usr/lib/gcc/missing
refusal "the Poky layout under Debian's triple" \
  "crtbeginS.o, crtendS.o, libgcc.a: not in ${work}/poky/usr/lib/gcc/${triple}/<version>/ or ${work}/poky/usr/lib/${triple}/<version>/. Set ORVEX_GCC_RUNTIME_DIR" -- \
  "-DORVEX_SYSROOT_DIR=${work}/poky" \
  -DORVEX_LIBCXX_INCLUDE_DIR=usr/include/c++/v1 -DORVEX_LIBCXX_LIBRARY_DIR=usr/lib
refusal "the Poky layout with Debian's libc++ folders" \
  "__config: not in ${work}/poky/usr/lib/llvm-${llvm}/include/c++/v1" ORVEX_LIBCXX_INCLUDE_DIR \
  "libc++.so: not in ${work}/poky/usr/lib/llvm-${llvm}/lib" ORVEX_LIBCXX_LIBRARY_DIR -- \
  "-DORVEX_SYSROOT_DIR=${work}/poky" -DORVEX_TARGET_TRIPLE=aarch64-poky-linux
refusal "a relative sysroot in the environment that is not there" \
  "No aarch64 sysroot in '${work}/no-sysroot'" "from ${work}" -- ORVEX_SYSROOT_DIR=no-sysroot

# A relative sysroot, with -D and in the environment, is taken from the
# folder cmake was started in (WORK), not from the client's source folder
# nor from its build folder.
for form in option environment; do
  build="relative-${form}"
  ok=yes
  if [[ "${form}" == option ]]; then
    configure "${build}" -DORVEX_SYSROOT_DIR=debian >"${work}/${build}.log" 2>&1 || ok=no
  else
    configure "${build}" ORVEX_SYSROOT_DIR=debian >"${work}/${build}.log" 2>&1 || ok=no
  fi
  if [[ "${ok}" == no ]]; then
    cat "${work}/${build}.log" >&2
    fail "a relative ORVEX_SYSROOT_DIR (${form}) was not taken from the folder cmake started in"
  fi
  grep -qxF "ORVEX_SYSROOT_DIR:PATH=${work}/debian" "${work}/${build}/CMakeCache.txt" ||
    fail "a relative ORVEX_SYSROOT_DIR (${form}) is not ${work}/debian in the cache"
  # A re-configure runs in the build folder, as a rebuild's does; the
  # environment's relative value must not be read again from there.
  (cd "${work}/${build}" && ORVEX_SYSROOT_DIR=debian cmake .) >>"${work}/${build}.log" 2>&1 ||
    fail "a relative ORVEX_SYSROOT_DIR (${form}): the re-configure in the build folder failed"
  echo "ok    relative ORVEX_SYSROOT_DIR (${form}) from the starting folder"
done
echo "sysroot-layouts: all checks passed"
