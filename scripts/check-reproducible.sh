#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Checks that an installed SDK is reproducible: a second, clean build of the
# same sources in a different folder (other source folder, other build
# folder) must install a byte-identical SDK to dist/<sdk>, and neither SDK
# may contain the absolute folder it was built in, nor the build machine's
# sysroot.
#   scripts/check-reproducible.sh [host|aarch64]
# Expects dist/<sdk> from `make` (the Makefile's `check` target runs it).
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "${repo_root}"
sdk="${1:-host}"
first="${repo_root}/dist/${sdk}"
# The second tree stands in for another clone of the same commit.
work="${repo_root}/build/repro-${sdk}"
clone="${work}/src"
# Not build/host: the build folder's name inside the source differs too.
second_build="${clone}/out/second"
second="${clone}/out/sdk"

case "${sdk}" in
  host) ;;
  aarch64)
    [[ -d "${sysroot_dir}" ]] ||
      die "no aarch64 sysroot in ${sysroot_dir}; run 'scripts/deps.sh sysroot'"
    ;;
  *) die "unknown SDK '${sdk}': use host or aarch64" ;;
esac
[[ -f "${first}/lib/liborvex_proto.so" ]] ||
  die "no SDK in ${first}; run 'make' first"
[[ -d .cache/protobuf ]] ||
  die "no protobuf source in .cache/protobuf; run 'scripts/deps.sh source'"

rm -rf "${work}"
mkdir -p "${clone}/.cache"
# The working tree's files as they are now, tracked or new (not ignored):
# the same sources that built dist/<sdk>, also before they are committed.
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - | tar -xf - -C "${clone}"
# What deps.sh would unpack in a clone: the runtime source and, for the
# device, the sysroot and the profile runtime of its training (hard links:
# the build only reads them).
cp -al .cache/protobuf "${clone}/.cache/protobuf"
if [[ "${sdk}" == aarch64 ]]; then
  mkdir -p "$(dirname "${clone}/${ORVEX_SYSROOT_DEFAULT}")"
  cp -al "${sysroot_dir}" "${clone}/${ORVEX_SYSROOT_DEFAULT}"
  if [[ -d "${profile_runtime_dir}" ]]; then
    mkdir -p "$(dirname "${clone}/${ORVEX_PROFILE_RUNTIME_DEFAULT}")"
    cp -al "${profile_runtime_dir}" "${clone}/${ORVEX_PROFILE_RUNTIME_DEFAULT}"
  fi
fi

echo "second build: sources in ${clone#"${repo_root}/"}, build folder ${second_build#"${repo_root}/"}"
(
  cd "${clone}"
  # The sysroot next to the clone's toolchain file, as in a fresh clone.
  env -u ORVEX_SYSROOT_DIR \
    cmake --preset "${sdk}" -B "${second_build}" --no-warn-unused-cli -DORVEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "${second_build}" -j "${jobs}" >"${work}/build.log" 2>&1 || {
    tail -n 30 "${work}/build.log" >&2
    die "the second build failed (above; all of it in ${work#"${repo_root}/"}/build.log)"
  }
  cmake --install "${second_build}" --prefix "${second}" >/dev/null
) || exit 1

status=0
if ! diff -r --no-dereference "${first}" "${second}"; then
  echo "check-reproducible: the two SDKs differ (see above)" >&2
  status=1
fi
# Beyond the build folders, other folders of the build machine that an SDK
# unpacked elsewhere cannot have: the checkout by its real path and the
# sysroot, wherever ORVEX_SYSROOT_DIR put it. The device SDK's toolchain
# file and sysroot script find everything from where they are unpacked.
machine_folders=("$(realpath "${repo_root}")")
if [[ "${sdk}" == aarch64 ]]; then
  machine_folders+=("${sysroot_dir}" "$(realpath "${sysroot_dir}")")
fi
for pair in "${first}|${repo_root}" "${second}|${clone}"; do
  tree="${pair%%|*}"
  root="${pair#*|}"
  if grep -r -l -F -- "${root}" "${tree}"; then
    echo "check-reproducible: the files above contain the build folder ${root}" >&2
    status=1
  fi
done
for folder in "${machine_folders[@]}"; do
  if grep -r -l -F -- "${folder}" "${first}"; then
    echo "check-reproducible: the files above in dist/${sdk} contain the build machine's ${folder}" >&2
    status=1
  fi
done
[[ "${status}" -eq 0 ]] || die "the SDK is not reproducible; the second build is kept in ${work}"

files="$(find "${first}" -type f | wc -l)"
echo "check-reproducible: ${files} files identical in dist/${sdk} and the second build;" \
     "no build folder in either, no folder of the build machine in dist/${sdk}"
echo "liborvex_proto.so: $(sha256sum "${first}/lib/liborvex_proto.so" | cut -d' ' -f1)"
rm -rf "${work}"
