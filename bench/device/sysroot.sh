#!/usr/bin/env bash

# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Assembles the sysroot of "the usual way" on an arm64 device: Debian's
# libprotobuf.so.32 with the libstdc++ it is built against. Benchmarks only:
# it is a folder of its own, never mixed into the SDK's sysroot
# (build/sysroot-aarch64), which has no libprotobuf, zlib or libstdc++.
#   bench/device/sysroot.sh DIR
# The packages are downloaded and unpacked, not installed. Quiet when DIR
# already holds the same package versions.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
[[ "$#" -eq 1 ]] || die "usage: bench/device/sysroot.sh DIR"
usual_sysroot="$1"
debs="${repo_root}/.cache/bench-arm64-debs"

# The usual way's libraries, plus what clang needs to compile and link against
# them: libgcc-12-dev (crtbegin.o, libgcc) and linux-libc-dev (kernel
# headers that libc6-dev's headers include).
packages=(
  libprotobuf32 libprotobuf-dev libstdc++6 libstdc++-12-dev libgcc-s1
  libgcc-12-dev zlib1g libc6 libc6-dev linux-libc-dev
)

dpkg --print-foreign-architectures | grep -qx arm64 ||
  die "dpkg has no arm64 architecture; run 'scripts/deps.sh sysroot' first"
wanted=()
for pkg in "${packages[@]}"; do
  version="$(apt-cache policy "${pkg}:arm64" | sed -n 's/^ *Candidate: //p')"
  [[ -n "${version}" && "${version}" != "(none)" ]] ||
    die "no arm64 candidate for ${pkg}; run 'apt-get update'"
  wanted+=("${pkg}:arm64=${version}")
done
stamp="${usual_sysroot}/.orvex-bench-packages"
if [[ -f "${stamp}" && "$(cat "${stamp}")" == "$(printf '%s\n' "${wanted[@]}")" ]]; then
  exit 0
fi

log "downloading ${#wanted[@]} arm64 packages into ${debs#"${repo_root}/"}"
unpack_sysroot "${usual_sysroot}" "${debs}" "${wanted[@]}"
printf '%s\n' "${wanted[@]}" >"${stamp}"
