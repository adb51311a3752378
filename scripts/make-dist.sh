#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Packs the installed SDKs (dist/host, dist/aarch64) into release tarballs:
#   build/release/liborvex_proto-<VERSION>-<arch>-linux.tar.gz
# with one top folder of the same name, and a SHA256SUMS file. The archives
# are reproducible: sorted names, one fixed time (SOURCE_DATE_EPOCH, else
# the time of the last commit), no owner names, normalised modes, and gzip
# without a name or time stamp.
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

mkdir -p "${out_dir}"
rm -f "${out_dir}"/liborvex_proto-*.tar.gz "${out_dir}/SHA256SUMS"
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
  name="liborvex_proto-${version}-$(elf_arch "${lib}")-linux"
  tar --create --directory "${sdk_dir}" \
    --transform "s,^\\.,${name}," \
    --sort=name --mtime="@${epoch}" \
    --owner=0 --group=0 --numeric-owner \
    --mode='u+rwX,go+rX,go-w' \
    --format=gnu . |
    gzip -n -9 >"${out_dir}/${name}.tar.gz"
  made+=("${name}.tar.gz")
done
[[ "${#made[@]}" -gt 0 ]] ||
  die "no SDK to pack; run 'make' first"
(cd "${out_dir}" && sha256sum "${made[@]}" >SHA256SUMS)
for file in "${made[@]}"; do echo "${out_dir#"${repo_root}/"}/${file}"; done
