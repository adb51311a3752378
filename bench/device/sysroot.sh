#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Assembles the sysroot of "the usual way" on an arm64 device: Debian's
# libprotobuf.so.32 with the libstdc++ it is built against. Benchmarks only:
# it is a folder of its own, never mixed into the SDK's sysroot
# (.cache/sysroot-aarch64), which has no libprotobuf, zlib or libstdc++.
#   bench/device/sysroot.sh DIR
# The packages are downloaded and unpacked, not installed, at their current
# versions (DIR/sysroot-packages.txt says which). Quiet when DIR already
# holds the same packages.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
[[ "$#" -eq 1 ]] || die "usage: bench/device/sysroot.sh DIR"
usual_sysroot="$1"

# The usual way's libraries, plus what clang needs to compile and link against
# them: libgcc-12-dev (crtbegin.o, libgcc) and linux-libc-dev (kernel
# headers that libc6-dev's headers include).
packages=(
  libprotobuf32 libprotobuf-dev libstdc++6 libstdc++-12-dev libgcc-s1
  libgcc-12-dev zlib1g libc6 libc6-dev linux-libc-dev
)

dpkg --print-foreign-architectures | grep -qx arm64 ||
  die "dpkg has no arm64 architecture; run 'scripts/deps.sh sysroot' first"
# The SDK's sysroot script, with this list instead of the SDK's: it keeps
# the folder when it already holds these packages.
wanted=()
for pkg in "${packages[@]}"; do wanted+=(--package "${pkg}"); done
drop_legacy_unpack "${usual_sysroot}"
"${repo_root}/cmake/sdk/make-sysroot.sh" "${wanted[@]}" "${usual_sysroot}"
