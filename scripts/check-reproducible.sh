#!/usr/bin/env bash
# Checks that the host SDK is reproducible: a second, clean build of the same
# sources in a different folder (other source folder, other build folder)
# must install a byte-identical SDK to dist/host, and neither SDK may
# contain the absolute folder it was built in.
#   scripts/check-reproducible.sh
# Expects dist/host from `make` (the Makefile's `check` target runs it).
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"
jobs="${JOBS:-$(nproc)}"
first="${repo_root}/dist/host"
# The second tree stands in for another clone of the same commit.
work="${repo_root}/build/repro"
clone="${work}/src"
# Not build/host: the build folder's name inside the source differs too.
second_build="${clone}/out/second"
second="${clone}/out/sdk"

die() { printf 'check-reproducible: error: %s\n' "$*" >&2; exit 1; }

[[ -f "${first}/lib/liborvex_proto.so" ]] ||
  die "no SDK in ${first}; run 'make' first"
[[ -d .cache/protobuf ]] ||
  die "no protobuf source in .cache/protobuf; run 'scripts/deps.sh source'"

rm -rf "${work}"
mkdir -p "${clone}/.cache"
# The working tree's tracked files, as they are now: the same sources that
# built dist/host, also before they are committed.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "${clone}"
# The unpacked runtime source, as deps.sh would unpack it in a clone
# (hard links: the build only reads it).
cp -al .cache/protobuf "${clone}/.cache/protobuf"

echo "second build: sources in ${clone#"${repo_root}/"}, build folder ${second_build#"${repo_root}/"}"
(
  cd "${clone}"
  cmake --preset host -B "${second_build}" -DORVEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "${second_build}" -j "${jobs}" >/dev/null
  cmake --install "${second_build}" --prefix "${second}" >/dev/null
)

status=0
if ! diff -r --no-dereference "${first}" "${second}"; then
  echo "check-reproducible: the two SDKs differ (see above)" >&2
  status=1
fi
for pair in "${first}|${repo_root}" "${second}|${clone}"; do
  sdk="${pair%%|*}"
  root="${pair#*|}"
  if grep -r -l -F -- "${root}" "${sdk}"; then
    echo "check-reproducible: the files above contain the build folder ${root}" >&2
    status=1
  fi
done
[[ "${status}" -eq 0 ]] || die "the SDK is not reproducible; the second build is kept in ${work}"

files="$(find "${first}" -type f | wc -l)"
echo "check-reproducible: ${files} files identical in dist/host and the second build;" \
     "no build folder in either"
echo "liborvex_proto.so: $(sha256sum "${first}/lib/liborvex_proto.so" | cut -d' ' -f1)"
rm -rf "${work}"
