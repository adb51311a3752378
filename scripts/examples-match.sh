#!/usr/bin/env bash
# Builds the example client against each installed SDK and checks that the
# device builds (run under qemu) print exactly what the host build prints:
# the same wire bytes, text form and JSON form.
#   scripts/examples-match.sh
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
out_dir="${repo_root}/build/examples"
mkdir -p "${out_dir}"

# The host client is the reference; the device client is built both ways a
# client finds the SDK, its CMake package and pkg-config.
runs=("host cmake" "aarch64 cmake" "aarch64 pkgconfig")
reference=""
for run in "${runs[@]}"; do
  read -r sdk finder <<<"${run}"
  out="${out_dir}/print_frame-${sdk}-${finder}.out"
  if ! "${repo_root}/scripts/run-example.sh" "${sdk}" "${finder}" >"${out}"; then
    die "the ${sdk} example client (${finder}) failed; see the output above"
  fi
  if [[ -z "${reference}" ]]; then
    reference="${out}"
    [[ -s "${reference}" ]] ||
      die "the ${sdk} example client printed nothing"
  elif ! diff -u --label "host" --label "${sdk} (${finder})" "${reference}" "${out}"; then
    die "the ${sdk} (${finder}) example output differs from the host's (diff above)"
  fi
done
echo "examples-match: host and aarch64 (CMake package and pkg-config) print the same $(wc -l <"${reference}") lines"
