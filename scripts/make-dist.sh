#!/usr/bin/env bash

# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Packs the installed SDKs (dist/host, dist/aarch64) into release tarballs:
#   build/release/liborvex_proto-<VERSION>-<arch>-linux.tar.gz
# with one top folder of the same name, and a SHA256SUMS file. The archives
# are reproducible: sorted names, one fixed time (SOURCE_DATE_EPOCH, else
# the time of the last commit), no owner names, normalised modes, and gzip
# without a name or time stamp.
#   scripts/make-dist.sh
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "${repo_root}"
out_dir="build/release"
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
for sdk in host aarch64; do
  lib="dist/${sdk}/lib/liborvex_proto.so"
  if [[ ! -f "${lib}" ]]; then
    log "skipping ${sdk}: no SDK in dist/${sdk} (build it first)"
    continue
  fi
  # What a product must pass on travels in every tarball.
  for doc in LICENSE LICENSE.protobuf THIRD-PARTY-NOTICES.md; do
    [[ -f "dist/${sdk}/share/doc/orvex_proto/${doc}" ]] ||
      die "dist/${sdk} has no share/doc/orvex_proto/${doc}: reinstall it with 'make ${sdk}'"
  done
  name="liborvex_proto-${version}-$(elf_arch "${lib}")-linux"
  tar --create --directory "dist/${sdk}" \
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
for file in "${made[@]}"; do echo "${out_dir}/${file}"; done
