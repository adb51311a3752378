#!/usr/bin/env bash
# Assembles the sysroot of "the usual way" on an arm64 device: Debian's
# libprotobuf.so.32 with the libstdc++ it is built against. Benchmarks only:
# it is a folder of its own, never mixed into the SDK's sysroot
# (build/sysroot-aarch64), which has no libprotobuf, zlib or libstdc++.
#   bench/device/sysroot.sh DIR
# The packages are downloaded and unpacked, not installed. Quiet when DIR
# already holds the same package versions.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
die() { printf 'bench sysroot: error: %s\n' "$*" >&2; exit 1; }
[[ "$#" -eq 1 ]] || die "usage: bench/device/sysroot.sh DIR"
sysroot_dir="$1"
debs="${repo_root}/.cache/bench-arm64-debs"

# What the issue names, plus what clang needs to compile and link against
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
stamp="${sysroot_dir}/.orvex-bench-packages"
if [[ -f "${stamp}" && "$(cat "${stamp}")" == "$(printf '%s\n' "${wanted[@]}")" ]]; then
  exit 0
fi

echo "bench sysroot: downloading ${#wanted[@]} arm64 packages into ${debs#"${repo_root}/"}" >&2
rm -rf "${debs}"
mkdir -p "${debs}"
if ! (cd "${debs}" && apt-get download -qq "${wanted[@]}" >"${debs}/download.log" 2>&1); then
  cat "${debs}/download.log" >&2
  die "apt-get download of the arm64 packages failed (see above)"
fi
rm -rf "${sysroot_dir}"
mkdir -p "${sysroot_dir}"
for deb in "${debs}"/*.deb; do
  dpkg-deb -x "${deb}" "${sysroot_dir}"
done
# libc6-dev's links are absolute; point them into this sysroot, so that the
# cross linker never picks up the build machine's files.
while IFS= read -r -d '' link; do
  target="$(readlink "${link}")"
  if [[ "${target}" == /* ]]; then
    ln -sfnr "${sysroot_dir}${target}" "${link}"
  fi
done < <(find "${sysroot_dir}" -type l -print0)
printf '%s\n' "${wanted[@]}" >"${stamp}"
