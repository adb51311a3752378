#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# The release as a team receives it: the SDK tarballs, packed by
# scripts/make-dist.sh from scratch installs of the build trees, unpacked
# outside the checkout (the host client test's copy: in WORK) and used with
# nothing but what they hold.
#   release.sh pack      install the host and aarch64 trees, pack both;
#                        unpack the host tarball into WORK/unpacked, where a
#                        client test builds on it
#   release.sh host      host tarball: the files it must carry, its orvex-meta
#   release.sh aarch64   aarch64 tarball: a client through its own toolchain
#                        file and a relative CMAKE_PREFIX_PATH, run under
#                        qemu; the toolchain's message without a sysroot;
#                        the sysroot script's refusal of a folder not its own,
#                        and its --packages-from of the tarball's BUILD-INFO
#   release.sh docs      both tarballs: SHA256SUMS checks as the docs say,
#                        BUILD-INFO names the build, and every link of the
#                        installed docs resolves inside the SDK
#   release.sh layouts   aarch64 tarball: its toolchain file on a Debian and
#                        a Poky-style sysroot (check-sysroot-layouts.sh)
#   release.sh sysroot   aarch64 tarball: its make-sysroot.sh into a scratch
#                        folder, then a client against that sysroot
#                        and another from the list it wrote (downloads; only
#                        with ORVEX_TEST_NETWORK set)
# Environment: REPO (the checkout), HOST_BUILD and AARCH64_BUILD (build
# trees), WORK (a folder for the installs, the tarballs and the unpacked
# host tarball), SYSROOT (the checkout's aarch64 sysroot), CLIENT (a client
# project's folder), QEMU, PYTHON (a python3 for the link walker).
# Exit status 77: skipped, with the reason on standard output.
set -euo pipefail

: "${REPO:?}" "${HOST_BUILD:?}" "${AARCH64_BUILD:?}" "${WORK:?}" "${CLIENT:?}"
step="${1:?usage: release.sh pack|host|aarch64|docs|layouts|sysroot}"
version="$(head -n1 "${REPO}/VERSION")"
fail() { printf 'release: FAIL: %s\n' "$*" >&2; exit 1; }
skip() { printf 'skipped: %s\n' "$*"; exit 77; }
tarball() { printf '%s/dist/liborvex_proto-%s-%s-linux.tar.gz' "${WORK}" "${version}" "$1"; }

aarch64_built() { [[ -f "${AARCH64_BUILD}/ship/liborvex_proto.so" ]]; }
no_aarch64_reason="the aarch64 tree ${AARCH64_BUILD} is not built (make check-host alone); 'make aarch64' builds it"

# A scratch folder outside the checkout, removed on exit.
scratch() {
  scratch_dir="$(mktemp -d "${TMPDIR:-/tmp}/orvex-release.XXXXXX")"
  trap 'rm -rf "${scratch_dir}"' EXIT
  case "${scratch_dir}/" in
    "${REPO}"/*) fail "the scratch folder ${scratch_dir} is inside the checkout; set TMPDIR elsewhere" ;;
  esac
}
unpack() { # unpack ARCH: into the scratch folder, prints the SDK's folder
  local archive
  archive="$(tarball "$1")"
  [[ -f "${archive}" ]] || fail "no ${archive}; the release_pack test makes it"
  tar -xzf "${archive}" -C "${scratch_dir}"
  printf '%s/liborvex_proto-%s-%s-linux\n' "${scratch_dir}" "${version}" "$1"
}
expect_files() { # expect_files SDK FILE...: the tarball carries each
  local sdk="$1" file
  shift
  for file in "$@"; do
    [[ -f "${sdk}/${file}" ]] || fail "$(basename "${sdk}") lacks ${file}"
  done
}
sdk_docs=(share/doc/orvex_proto/README.md share/doc/orvex_proto/manual.md
  share/doc/orvex_proto/orvex-meta.md share/doc/orvex_proto/CHANGELOG.md
  share/doc/orvex_proto/BUILD-INFO)
build_info=share/doc/orvex_proto/BUILD-INFO
toolchain_in_sdk=share/orvex_proto/toolchains/aarch64-linux-gnu-clang.cmake
# The client's first line holds the frame's encoding; both SDKs print it.
check_output() { # check_output FILE
  grep -qE '^bytes \([0-9]+\): [0-9a-f ]+$' "$1" || {
    cat "$1" >&2
    fail "the client printed no frame encoding"
  }
}

# configure_aarch64 SDK BUILD OPTION...: from the scratch folder, so that the
# relative prefix is taken from there.
configure_aarch64() {
  local sdk="$1" build="$2"
  shift 2
  (cd "${scratch_dir}" &&
    env -u ORVEX_SYSROOT_DIR -u CMAKE_PREFIX_PATH cmake -S client -B "${build}" -G Ninja \
      "-DCMAKE_TOOLCHAIN_FILE=${sdk}/${toolchain_in_sdk}" "$@")
}
run_aarch64() { # run_aarch64 SDK SYSROOT PROGRAM
  "${QEMU:?set QEMU to qemu-aarch64}" -L "$2" \
    -E "LD_LIBRARY_PATH=$1/lib:$2/usr/lib/llvm-$(sed -n 's/^ORVEX_LLVM_VERSION=//p' \
      "$1/share/orvex_proto/platform.env")/lib" "$3"
}

case "${step}" in
  pack)
    rm -rf "${WORK}/install" "${WORK}/dist" "${WORK}/unpacked"
    # Installs of their own, not the tests' scratch SDK: a tarball holds
    # exactly what a tree installs, whatever other tests left beside it.
    trees=("${HOST_BUILD}|host")
    if aarch64_built; then trees+=("${AARCH64_BUILD}|aarch64"); else echo "note: ${no_aarch64_reason}"; fi
    sdks=()
    for pair in "${trees[@]}"; do
      cmake --install "${pair%%|*}" --prefix "${WORK}/install/${pair#*|}" >/dev/null
      sdks+=("${WORK}/install/${pair#*|}")
    done
    # BUILD-INFO lists the sysroot the aarch64 tree was built against.
    ORVEX_SYSROOT_DIR="${SYSROOT:-}" "${REPO}/scripts/make-dist.sh" "${WORK}/dist" "${sdks[@]}"
    mkdir "${WORK}/unpacked"
    tar -xzf "$(tarball x86_64)" -C "${WORK}/unpacked"
    ;;

  host)
    scratch
    sdk="$(unpack x86_64)"
    expect_files "${sdk}" "${sdk_docs[@]}" lib/cmake/orvex_proto/orvex_protoConfig.cmake
    "${sdk}/bin/orvex-meta" --version | grep -qF "${version}" ||
      fail "the unpacked orvex-meta does not report ${version}"
    echo "release: host tarball: carries its docs and CMake package; orvex-meta runs"
    ;;

  aarch64)
    aarch64_built || skip "${no_aarch64_reason}"
    : "${SYSROOT:?}"
    scratch
    sdk="$(unpack aarch64)"
    expect_files "${sdk}" "${sdk_docs[@]}" "${toolchain_in_sdk}" share/orvex_proto/make-sysroot.sh
    if grep -rlF -- "${REPO}" "${sdk}/share" "${sdk}/lib/cmake" "${sdk}/lib/pkgconfig"; then
      fail "the files above hold the checkout's folder ${REPO}"
    fi
    cp -r "${CLIENT}" "${scratch_dir}/client"

    # The sysroot script replaces only its own sysroots: a folder holding
    # anything else is refused before any download, and left as it was.
    mkdir "${scratch_dir}/taken"
    echo mine >"${scratch_dir}/taken/notes.txt"
    if "${sdk}/share/orvex_proto/make-sysroot.sh" "${scratch_dir}/taken" 2>"${scratch_dir}/taken.log"; then
      fail "make-sysroot.sh took a folder that holds someone's file"
    fi
    grep -qF 'name a new or empty folder' "${scratch_dir}/taken.log" ||
      fail "make-sysroot.sh refused the folder without saying why: $(cat "${scratch_dir}/taken.log")"
    [[ "$(ls -A "${scratch_dir}/taken")" == notes.txt && "$(cat "${scratch_dir}/taken/notes.txt")" == mine ]] ||
      fail "make-sysroot.sh changed a folder it refused"

    # The tarball's BUILD-INFO names the sysroot it was built against, and
    # the sysroot script takes it: --check holds that sysroot to exactly
    # those versions, and a version the archive no longer has is named
    # before anything is downloaded (apt's lists alone; no network).
    if ! diff <(grep -E '^[^ #]+:arm64 ' "${sdk}/${build_info}") \
              <(grep -v '^#' "${SYSROOT}/sysroot-packages.txt") >"${scratch_dir}/pins.diff"; then
      cat "${scratch_dir}/pins.diff" >&2
      fail "BUILD-INFO does not list the sysroot's packages as ${SYSROOT}/sysroot-packages.txt has them"
    fi
    make_sysroot="${sdk}/share/orvex_proto/make-sysroot.sh"
    "${make_sysroot}" --packages-from "${sdk}/${build_info}" --check "${SYSROOT}" ||
      fail "make-sysroot.sh --packages-from BUILD-INFO --check does not accept the sysroot the SDK was built against"
    pinned_pkg="$(grep -m1 -E '^[^ #]+:arm64 ' "${sdk}/${build_info}" | cut -d' ' -f1)"
    sed "s/^${pinned_pkg} .*/${pinned_pkg} 0.0~orvex.gone/" "${sdk}/${build_info}" >"${scratch_dir}/gone-info"
    if "${make_sysroot}" --packages-from "${scratch_dir}/gone-info" --check "${SYSROOT}"; then
      fail "make-sysroot.sh --check accepted a sysroot whose ${pinned_pkg} has another version"
    fi
    if "${make_sysroot}" --packages-from "${scratch_dir}/gone-info" "${scratch_dir}/gone" \
         2>"${scratch_dir}/gone.log"; then
      fail "make-sysroot.sh assembled a sysroot with a version no archive has"
    fi
    if ! { grep -qF "  ${pinned_pkg} 0.0~orvex.gone " "${scratch_dir}/gone.log" &&
           grep -qF 'no longer in the archive' "${scratch_dir}/gone.log"; }; then
      cat "${scratch_dir}/gone.log" >&2
      fail "make-sysroot.sh did not name the version that has left the archive"
    fi
    [[ ! -e "${scratch_dir}/gone" ]] ||
      fail "make-sysroot.sh left ${scratch_dir}/gone behind after refusing the list"

    # Without a sysroot: the one message, naming the ways to get one.
    if configure_aarch64 "${sdk}" nosysroot >"${scratch_dir}/nosysroot.log" 2>&1; then
      fail "configuring without a sysroot succeeded"
    fi
    for want in "No aarch64 sysroot in '${sdk}/sysroot'" make-sysroot.sh ORVEX_SYSROOT_DIR CMAKE_SYSROOT; do
      tr -s ' \n' ' ' <"${scratch_dir}/nosysroot.log" | grep -qF -- "${want}" || {
        cat "${scratch_dir}/nosysroot.log" >&2
        fail "the no-sysroot message does not say '${want}'"
      }
    done
    [[ "$(grep -c 'No aarch64 sysroot' "${scratch_dir}/nosysroot.log")" -eq 1 ]] ||
      fail "the no-sysroot message appears more than once"

    # The sysroot by ORVEX_SYSROOT_DIR, the SDK by a relative prefix.
    rel="$(basename "${sdk}")"
    if ! { configure_aarch64 "${sdk}" build "-DCMAKE_PREFIX_PATH=${rel}" \
             "-DORVEX_SYSROOT_DIR=${SYSROOT}" >"${scratch_dir}/configure.log" 2>&1 &&
           cmake --build "${scratch_dir}/build" >"${scratch_dir}/build.log" 2>&1; }; then
      cat "${scratch_dir}"/*.log >&2
      fail "the aarch64 client did not build with the tarball's toolchain file"
    fi
    grep -qxF "CMAKE_PREFIX_PATH:PATH=${sdk}" "${scratch_dir}/build/CMakeCache.txt" ||
      fail "the relative CMAKE_PREFIX_PATH was not taken from the folder cmake started in"
    grep -qxF "orvex_proto_DIR:PATH=${sdk}/lib/cmake/orvex_proto" "${scratch_dir}/build/CMakeCache.txt" ||
      fail "the client found another orvex_proto package than the unpacked SDK's"
    run_aarch64 "${sdk}" "${SYSROOT}" "${scratch_dir}/build/$(basename "${CLIENT}")" \
      >"${scratch_dir}/out.txt" || fail "the aarch64 client failed under qemu"
    check_output "${scratch_dir}/out.txt"

    # Another layout, as a Yocto sysroot has it (libc++ in usr/include/c++/v1
    # and usr/lib, no llvm-N folder), named by CMAKE_SYSROOT relative to the
    # starting folder: hard links of the same files, so the client's output
    # must not change.
    other="${scratch_dir}/other-sysroot"
    cp -al "${SYSROOT}" "${other}"
    llvm_dir="$(cd "${other}/usr/lib" && echo llvm-*)"
    rm -rf "${other}/usr/include/c++"
    mkdir -p "${other}/usr/include/c++"
    mv "${other}/usr/lib/${llvm_dir}/include/c++/v1" "${other}/usr/include/c++/v1"
    cp -al "${other}/usr/lib/${llvm_dir}/lib/." "${other}/usr/lib/"
    rm -rf "${other:?}/usr/lib/${llvm_dir}"
    if ! { configure_aarch64 "${sdk}" build-other -DCMAKE_SYSROOT=other-sysroot \
             -DORVEX_LIBCXX_INCLUDE_DIR=usr/include/c++/v1 -DORVEX_LIBCXX_LIBRARY_DIR=usr/lib \
             >"${scratch_dir}/configure-other.log" 2>&1 &&
           cmake --build "${scratch_dir}/build-other" >"${scratch_dir}/build-other.log" 2>&1; }; then
      cat "${scratch_dir}"/*-other.log >&2
      fail "the client did not build against a sysroot of another layout"
    fi
    "${QEMU}" -L "${other}" -E "LD_LIBRARY_PATH=${sdk}/lib:${other}/usr/lib" \
      "${scratch_dir}/build-other/$(basename "${CLIENT}")" >"${scratch_dir}/out-other.txt" ||
      fail "the client built against another layout failed under qemu"
    cmp -s "${scratch_dir}/out.txt" "${scratch_dir}/out-other.txt" ||
      fail "the client printed something else when built against another layout"
    echo "release: aarch64 tarball: client built with its toolchain file and ran under qemu, also against another sysroot layout; no-sysroot message checked; make-sysroot.sh --packages-from BUILD-INFO checked offline"
    ;;

  docs)
    # What a recipient does first, as the SDK's README says it.
    (cd "${WORK}/dist" && sha256sum -c SHA256SUMS) >"${WORK}/sha256sum.log" 2>&1 || {
      cat "${WORK}/sha256sum.log" >&2
      fail "sha256sum -c SHA256SUMS fails in ${WORK}/dist"
    }
    for archive in "${WORK}"/dist/*.tar.gz; do
      grep -qE "^[0-9a-f]{64}  $(basename "${archive}")\$" "${WORK}/dist/SHA256SUMS" ||
        fail "SHA256SUMS has no line for $(basename "${archive}")"
    done
    arches=(x86_64)
    if aarch64_built; then arches+=(aarch64); else echo "note: ${no_aarch64_reason}"; fi
    scratch
    commit="$(git -C "${REPO}" rev-parse HEAD 2>/dev/null || echo "unknown (no git history)")"
    for arch in "${arches[@]}"; do
      sdk="$(unpack "${arch}")"
      for want in "version: ${version}" "commit: ${commit}" "architecture: ${arch}"; do
        grep -qxF -- "${want}" "${sdk}/${build_info}" || {
          cat "${sdk}/${build_info}" >&2
          fail "${arch}: BUILD-INFO does not say '${want}'"
        }
      done
      grep -qE '^lib/liborvex_proto\.so built by: .*(GCC|clang)' "${sdk}/${build_info}" ||
        fail "${arch}: BUILD-INFO names no compiler of the library"
      # Only the tarball carries it: the install it was packed from does not.
      [[ ! -e "${WORK}/install/${arch/x86_64/host}/${build_info}" ]] ||
        fail "make-dist.sh wrote BUILD-INFO into the installed SDK"
      "${PYTHON:-python3}" "${REPO}/tests/release/doc_links.py" "${sdk}" "${sdk}/share/doc" ||
        fail "${arch}: the SDK's docs link what the SDK does not hold (above)"
      # The manual, the tool's reference and the notes they link speak to an
      # SDK user; how the library is tested is the checkout's tests/README.md.
      if grep -nE '(^|[^[:alnum:]_])(make (check|dist)|dist/(host|aarch64)|scripts/|ctest|tests/)' \
           "${sdk}"/share/doc/orvex_proto/{manual,compatibility,wire-format,orvex-meta}.md; then
        fail "${arch}: the SDK's docs above send an SDK user to the checkout"
      fi
    done
    echo "release: SHA256SUMS checks; BUILD-INFO names version ${version} and commit; no dead link in ${arches[*]} docs"
    ;;

  layouts)
    aarch64_built || skip "${no_aarch64_reason}"
    : "${SYSROOT:?}"
    scratch
    sdk="$(unpack aarch64)"
    mkdir "${scratch_dir}/layouts"
    SYSROOT="${SYSROOT}" QEMU="${QEMU:?set QEMU to qemu-aarch64}" \
      "${REPO}/tests/release/check-sysroot-layouts.sh" "${sdk}" "${scratch_dir}/layouts"
    ;;

  sysroot)
    [[ -n "${ORVEX_TEST_NETWORK:-}" ]] ||
      skip "downloads Debian's arm64 packages; set ORVEX_TEST_NETWORK=1 to run it"
    aarch64_built || skip "${no_aarch64_reason}"
    scratch
    sdk="$(unpack aarch64)"
    # Into the default folder, <SDK>/sysroot, where the toolchain file looks.
    "${sdk}/share/orvex_proto/make-sysroot.sh" || fail "make-sysroot.sh failed"
    record="${sdk}/sysroot/sysroot-packages.txt"
    [[ -f "${record}" ]] || fail "make-sysroot.sh wrote no ${record}"
    unpacked="$(grep -vc '^#' "${record}")"
    if [[ "${unpacked}" -lt 1 ]] ||
       grep -v '^#' "${record}" | grep -qvE '^[a-z0-9.+-]+:arm64 [0-9][^ ]*$'; then
      fail "${record} does not give one package:arm64 and version per line"
    fi
    cp -r "${CLIENT}" "${scratch_dir}/client"
    if ! { configure_aarch64 "${sdk}" build >"${scratch_dir}/configure.log" 2>&1 &&
           cmake --build "${scratch_dir}/build" >"${scratch_dir}/build.log" 2>&1; }; then
      cat "${scratch_dir}"/*.log >&2
      fail "the client did not build against the new sysroot"
    fi
    run_aarch64 "${sdk}" "${sdk}/sysroot" "${scratch_dir}/build/$(basename "${CLIENT}")" \
      >"${scratch_dir}/out.txt" || fail "the client failed under qemu with the new sysroot"
    check_output "${scratch_dir}/out.txt"
    # The list it wrote rebuilds the same sysroot.
    "${sdk}/share/orvex_proto/make-sysroot.sh" --packages-from "${record}" "${scratch_dir}/again" ||
      fail "make-sysroot.sh --packages-from failed on the list it just wrote"
    cmp -s <(grep -v '^#' "${record}") <(grep -v '^#' "${scratch_dir}/again/sysroot-packages.txt") ||
      fail "make-sysroot.sh --packages-from unpacked other versions than the list names"
    echo "release: make-sysroot.sh unpacked ${unpacked} packages; a client built and ran against them; --packages-from rebuilt them"
    ;;

  *) fail "unknown step '${step}' (pack, host, aarch64, docs, layouts or sysroot)" ;;
esac
