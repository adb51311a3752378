#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The SDK's descriptor set is a baseline a team can use as it is: it holds
# the SDK's three schemas with their source info, and the SDK's own tool
# finds nothing to report against the SDK's own .proto files.
#   check_schema_set.sh SDK PROTOC SCHEMAS TOOL...
set -euo pipefail

usage="usage: check_schema_set.sh SDK PROTOC SCHEMAS TOOL..."
sdk="${1:?${usage}}"
protoc="${2:?${usage}}"
schema_list="${3:?${usage}}"
shift 3
set_file="${sdk}/share/orvex_proto/orvex_proto_schemas.pb"
IFS=, read -r -a schemas <<<"${schema_list}"

[[ -f "${set_file}" ]] || { echo "the SDK has no ${set_file}" >&2; exit 1; }
text="$("${protoc}" --decode=google.protobuf.FileDescriptorSet \
  -I "${sdk}/include" google/protobuf/descriptor.proto <"${set_file}")"
for schema in "${schemas[@]}"; do
  grep -qxF "  name: \"${schema}\"" <<<"${text}" ||
    { echo "${set_file} does not hold ${schema}" >&2; exit 1; }
done
[[ "$(grep -c '^  source_code_info {' <<<"${text}")" -eq "${#schemas[@]}" ]] ||
  { echo "${set_file} lacks the source info of some schemas" >&2; exit 1; }

status=0
out="$("$@" compat --against "${set_file}" -I "${sdk}/include/proto_data/proto" \
  "${schemas[@]}" 2>&1)" || status=$?
if [[ "${status}" -ne 0 || -n "${out}" ]]; then
  printf 'compat of the SDK against its own descriptor set: exit %d, output:\n%s\n' \
    "${status}" "${out}" >&2
  exit 1
fi
echo "the SDK's descriptor set holds ${schema_list} with source info; compat against it: exit 0, silent"
