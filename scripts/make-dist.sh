#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Packs the installed SDKs (dist/host, dist/aarch64) into release tarballs:
#   build/release/liborvex_proto-<VERSION>-<arch>-linux.tar.gz
# with one top folder of the same name, and a SHA256SUMS file that a
# recipient checks with `sha256sum -c SHA256SUMS` in the folder of the
# downloads. Each tarball also carries share/doc/orvex_proto/BUILD-INFO, its
# build identity: the version, the commit, the compilers (from the shipped
# files' .comment sections) and, for aarch64, the sysroot's package versions,
# which make-sysroot.sh --packages-from takes. That file is added to the
# tarball only, so the installed SDKs stay as the build installed them. The
# archives are reproducible: sorted names, one fixed time (SOURCE_DATE_EPOCH,
# else the time of the last commit), no owner names, normalised modes, and
# gzip without a name or time stamp.
#   scripts/make-dist.sh [OUT_DIR [SDK_DIR...]]
# OUT_DIR defaults to build/release, the SDKs to dist/host and dist/aarch64
# (the release test packs scratch installs the same way).
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# Folders given are the caller's, before this script moves to the checkout.
absolute() { if [[ "$1" == /* ]]; then printf '%s\n' "$1"; else printf '%s\n' "${PWD}/$1"; fi; }
out_dir="$(absolute "${1:-${repo_root}/build/release}")"
sdks=()
if [[ "$#" -gt 1 ]]; then
  for sdk_dir in "${@:2}"; do sdks+=("$(absolute "${sdk_dir}")"); done
else
  sdks=("${repo_root}/dist/host" "${repo_root}/dist/aarch64")
fi
cd "${repo_root}"
version="$(head -n1 VERSION)"
[[ "${version}" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  die "VERSION holds '${version}', not a version number"
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}"
[[ -n "${epoch}" ]] ||
  die "set SOURCE_DATE_EPOCH (no git history to take a time from)"

# The architecture as the library's ELF header gives it (e_machine).
elf_arch() {
  local machine
  machine="$(od -An -t u2 -j 18 -N 2 "$1" | tr -d ' ')"
  case "${machine}" in
    62) echo x86_64 ;;
    183) echo aarch64 ;;
    *) die "$1 is for unknown ELF machine ${machine}" ;;
  esac
}

# What built a file, as its .comment section records it: one line.
built_by() {
  [[ -f "$1" ]] || { echo "(not in this SDK)"; return; }
  readelf --string-dump=.comment "$1" 2>/dev/null |
    sed -n 's/^ *\[ *[0-9a-f]*\] *//p' | paste -sd ';' - | sed 's/;/; /g'
}
if commit="$(git rev-parse HEAD 2>/dev/null)"; then
  if [[ -n "$(git status --porcelain --untracked-files=no)" ]]; then
    source_state="the commit with uncommitted changes on top"
  else
    source_state="the commit as it is"
  fi
else
  commit="unknown (no git history)"
  source_state="unknown"
fi
build_info() { # build_info SDK ARCH NAME
  local sdk="$1" arch="$2" name="$3" llvm list
  printf '# How %s was built.\n' "${name}"
  if [[ "${arch}" == aarch64 ]]; then
    printf '# share/orvex_proto/make-sysroot.sh --packages-from BUILD-INFO unpacks\n'
    printf '# the sysroot packages below, at these versions.\n'
  fi
  printf 'version: %s\n' "${version}"
  printf 'commit: %s\n' "${commit}"
  printf 'source: %s\n' "${source_state}"
  printf 'architecture: %s\n' "${arch}"
  printf 'lib/liborvex_proto.so built by: %s\n' "$(built_by "${sdk}/lib/liborvex_proto.so")"
  printf 'bin/orvex-meta built by: %s\n' "$(built_by "${sdk}/bin/orvex-meta")"
  if [[ "${arch}" == aarch64 ]]; then
    llvm="$(sed -n 's/^ORVEX_LLVM_VERSION=//p' "${sdk}/share/orvex_proto/platform.env" 2>/dev/null || true)"
    printf 'clients built by: clang %s and LLVM libc++ %s, through share/orvex_proto/toolchains/aarch64-linux-gnu-clang.cmake\n' \
      "${llvm:-?}" "${llvm:-?}"
    list="${sysroot_dir}/sysroot-packages.txt"
    [[ -f "${list}" ]] ||
      die "no ${list}: the aarch64 SDK's sysroot is missing or not make-sysroot.sh's; run 'scripts/deps.sh' (or set ORVEX_SYSROOT_DIR to the sysroot the SDK was built against)"
    printf 'sysroot packages (Debian arm64, as make-sysroot.sh unpacked them):\n'
    grep -v '^#' "${list}"
  elif command -v dpkg-query >/dev/null 2>&1; then
    printf 'build machine packages (the C and C++ libraries the host SDK was built against):\n'
    dpkg-query -W -f '${Package}:${Architecture} ${Version}\n' libc6-dev libstdc++-12-dev 2>/dev/null || true
  fi
}

mkdir -p "${out_dir}"
rm -f "${out_dir}"/liborvex_proto-*.tar.gz "${out_dir}/SHA256SUMS"
info_dir="$(mktemp -d)"
trap 'rm -rf "${info_dir}"' EXIT
made=()
for sdk_dir in "${sdks[@]}"; do
  lib="${sdk_dir}/lib/liborvex_proto.so"
  if [[ ! -f "${lib}" ]]; then
    log "skipping ${sdk_dir#"${repo_root}/"}: no SDK there (build it first)"
    continue
  fi
  # What a product must pass on travels in every tarball.
  for doc in LICENSE LICENSE.protobuf THIRD-PARTY-NOTICES.md; do
    [[ -f "${sdk_dir}/share/doc/orvex_proto/${doc}" ]] ||
      die "${sdk_dir#"${repo_root}/"} has no share/doc/orvex_proto/${doc}: reinstall it (make host, make aarch64)"
  done
  arch="$(elf_arch "${lib}")"
  name="liborvex_proto-${version}-${arch}-linux"
  [[ ! -e "${sdk_dir}/share/doc/orvex_proto/BUILD-INFO" ]] ||
    die "${sdk_dir#"${repo_root}/"} already holds a BUILD-INFO; only make-dist.sh writes one, into the tarball"
  build_info "${sdk_dir}" "${arch}" "${name}" >"${info_dir}/BUILD-INFO"
  tar --create \
    --transform "s,^\\.,${name}," \
    --transform "s,^BUILD-INFO\$,${name}/share/doc/orvex_proto/BUILD-INFO," \
    --sort=name --mtime="@${epoch}" \
    --owner=0 --group=0 --numeric-owner \
    --mode='u+rwX,go+rX,go-w' \
    --format=gnu \
    --directory "${sdk_dir}" . --directory "${info_dir}" BUILD-INFO |
    gzip -n -9 >"${out_dir}/${name}.tar.gz"
  made+=("${name}.tar.gz")
done
[[ "${#made[@]}" -gt 0 ]] ||
  die "no SDK to pack; run 'make' first"
(cd "${out_dir}" && sha256sum "${made[@]}" >SHA256SUMS)
for file in "${made[@]}"; do echo "${out_dir#"${repo_root}/"}/${file}"; done
