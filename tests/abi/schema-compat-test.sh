#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The verdicts of schema-compat.sh check, on changed copies of the schemas
# against the real baseline: which breaks a major version lets through, and
# which none does.
#   schema-compat-test.sh BASELINE SCHEMA_DIR SCHEMAS TOOL...
set -euo pipefail

baseline="${1:?usage: schema-compat-test.sh BASELINE SCHEMA_DIR SCHEMAS TOOL...}"
schema_dir="${2:?usage: schema-compat-test.sh BASELINE SCHEMA_DIR SCHEMAS TOOL...}"
schemas="${3:?usage: schema-compat-test.sh BASELINE SCHEMA_DIR SCHEMAS TOOL...}"
shift 3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
failures=0

cp "${baseline}" "${work}/base.pb"
cp "${baseline%.pb}.release" "${work}/base.release"
release="$(cat "${work}/base.release")"
next_major="$((${release%%.*} + 1)).0.0"
same_major="${release%%.*}.99.0"

# Each case: name | sed expression on meta_session.proto | VERSION |
# expected exit status | a regex the output (as one string) must match.
cases=(
  "unchanged|s/^//|${same_major}|0|compatible with release ${release} at every level"
  "field added|s/uint32 yuvStride = 4;/uint32 yuvStride = 4;\n  uint32 yuvPlanes = 5;/|${same_major}|0|compatible with release"
  "renamed in a minor release|s/yuvStride = 4/yuvStrideBytes = 4/|${same_major}|1|meta_session\.proto:[0-9]+:[0-9]+: FIELD_NAME_CHANGED: orvex\.MetaSession\.yuvStride"
  "renamed in a major release|s/yuvStride = 4/yuvStrideBytes = 4/|${next_major}|0|VERSION ${next_major} is a new major release"
  "renumbered in a major release|s/yuvStride = 4/yuvStride = 5/|${next_major}|1|meta_session\.proto:[0-9]+:[0-9]+: FIELD_NUMBER_CHANGED: orvex\.MetaSession\.yuvStride.*break the wire format"
  "retyped in a major release|s/int32 cameraId = 1/sint32 cameraId = 1/|${next_major}|1|FIELD_SAME_TYPE: orvex\.MetaSession\.cameraId.*break the wire format"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name edit version want regex <<<"${entry}"
  dir="${work}/schemas"
  rm -rf "${dir}"
  cp -r "${schema_dir}" "${dir}"
  sed -i -e "${edit}" "${dir}/meta_session.proto"
  printf '%s\n' "${version}" >"${work}/VERSION"
  status=0
  out="$("${here}/schema-compat.sh" check "${work}/base.pb" "${work}/VERSION" "${dir}" \
    "${schemas}" "$@" 2>&1)" || status=$?
  # A failing verdict also names the refresh script, whatever it says of it.
  if [[ "${status}" -ne "${want}" ]] || ! grep -qzE -- "${regex}" <<<"${out}" ||
     { [[ "${want}" -ne 0 ]] && ! grep -q "abi/refresh\.sh" <<<"${out}"; }; then
    printf 'FAIL %s: exit %d (want %d), output:\n%s\n' "${name}" "${status}" "${want}" "${out}" >&2
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "${name}"
  fi
done

# Without the file that names the baseline's release there is no verdict.
rm "${work}/base.release"
status=0
out="$("${here}/schema-compat.sh" check "${work}/base.pb" "${work}/VERSION" "${schema_dir}" \
  "${schemas}" "$@" 2>&1)" || status=$?
if [[ "${status}" -eq 0 ]] || ! grep -q "base.release is missing.*abi/refresh\.sh --schemas" <<<"${out}"; then
  printf 'FAIL no release file: exit %d, output:\n%s\n' "${status}" "${out}" >&2
  failures=$((failures + 1))
else
  printf 'ok   no release file\n'
fi
[[ "${failures}" -eq 0 ]]
