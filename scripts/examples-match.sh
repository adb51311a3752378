#!/usr/bin/env bash
# Builds the example client against each installed SDK and checks that the
# device build (run under qemu) prints exactly what the host build prints:
# the same wire bytes, text form and JSON form.
#   scripts/examples-match.sh
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out_dir="${repo_root}/build/examples"
mkdir -p "${out_dir}"

for sdk in host aarch64; do
  if ! "${repo_root}/scripts/run-example.sh" "${sdk}" >"${out_dir}/print_frame-${sdk}.out"; then
    echo "examples-match: the ${sdk} example client failed; see the output above" >&2
    exit 1
  fi
done

host_out="${out_dir}/print_frame-host.out"
device_out="${out_dir}/print_frame-aarch64.out"
if [[ ! -s "${host_out}" ]]; then
  echo "examples-match: the host example client printed nothing" >&2
  exit 1
fi
if ! diff -u --label host --label aarch64 "${host_out}" "${device_out}"; then
  echo "examples-match: host and aarch64 example outputs differ (diff above)" >&2
  exit 1
fi
echo "examples-match: host and aarch64 print the same $(wc -l <"${host_out}") lines"
