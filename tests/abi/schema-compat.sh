#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The library's schemas against the schema baseline in abi/, the descriptor
# set of the last release (BASELINE.pb, with the release it came from in
# BASELINE.release), through orvex-meta compat.
#   schema-compat.sh check BASELINE VERSION_FILE SCHEMA_DIR SCHEMAS TOOL...
#       Fails on any wire-level break: old records would no longer read
#       back as they were written, whatever the version says. A JSON- or
#       source-level break passes only if VERSION's major number is above
#       the baseline release's (clients rebuild, stored text and JSON dumps
#       need converting: that is a new major release).
#   schema-compat.sh dump BASELINE VERSION_FILE SCHEMA_DIR SCHEMAS TOOL... -- SET
#       Prints the report against the old baseline (for the commit message),
#       then makes SET, the build's descriptor set, the new baseline, of the
#       release VERSION names; abi/refresh.sh --schemas runs it.
# SCHEMAS is a comma-separated list of the schema files below SCHEMA_DIR;
# TOOL is the orvex-meta command, with its emulator first when there is one.
set -euo pipefail

usage="usage: schema-compat.sh check|dump BASELINE VERSION_FILE SCHEMA_DIR SCHEMAS TOOL... [-- SET]"
mode="${1:?${usage}}"
baseline="${2:?${usage}}"
version_file="${3:?${usage}}"
schema_dir="${4:?${usage}}"
schema_list="${5:?${usage}}"
shift 5
tool=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
  tool+=("$1")
  shift
done
[[ "${#tool[@]}" -gt 0 ]] || { printf '%s\n' "${usage}" >&2; exit 2; }
[[ $# -gt 0 ]] && shift
release_file="${baseline%.pb}.release"

die() { printf 'schema compat: error: %s\n' "$*" >&2; exit 1; }

# read_version FILE: its one MAJOR.MINOR.PATCH line.
read_version() {
  local line
  line="$(head -n 1 "$1")"
  [[ "${line}" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    die "$1 holds '${line}', not MAJOR.MINOR.PATCH"
  printf '%s\n' "${line}"
}

IFS=, read -r -a schemas <<<"${schema_list}"
version="$(read_version "${version_file}")"

# compat LEVEL: the tool's exit status; its lines on stdout.
compat() {
  local status=0
  "${tool[@]}" compat --level "$1" --against "${baseline}" -I "${schema_dir}" \
    "${schemas[@]}" || status=$?
  return "${status}"
}

case "${mode}" in
  check)
    [[ -f "${baseline}" ]] ||
      die "no schema baseline ${baseline}: write one with abi/refresh.sh --schemas"
    [[ -f "${release_file}" ]] ||
      die "${release_file} is missing: it names the release of ${baseline##*/}; abi/refresh.sh --schemas writes both"
    release="$(read_version "${release_file}")"
    status=0
    compat wire || status=$?
    case "${status}" in
      0) ;;
      1)
        printf 'schema compat: the schemas break the wire format of release %s (lines above):\n' "${release}" >&2
        printf 'schema compat: records stored by that release would no longer read back as written.\n' >&2
        printf 'schema compat: no version number makes that pass; undo the change, or add a new field\n' >&2
        printf 'schema compat: or type and reserve what goes (docs/manual.md, "Changing a schema").\n' >&2
        printf 'schema compat: (abi/refresh.sh --schemas moves the baseline at a release; it is not the fix here.)\n' >&2
        exit 1 ;;
      *) die "orvex-meta compat could not compare the schemas (exit status ${status})" ;;
    esac
    status=0
    compat source || status=$?
    case "${status}" in
      0)
        printf 'schema compat: the schemas are compatible with release %s at every level\n' "${release}"
        exit 0 ;;
      1)
        if [[ "${version%%.*}" -gt "${release%%.*}" ]]; then
          printf 'schema compat: the breaks above are at the JSON or source level, and VERSION %s is a new major release after %s: passed\n' \
            "${version}" "${release}"
          exit 0
        fi
        printf 'schema compat: the schemas break the JSON or source level of release %s (lines above),\n' "${release}" >&2
        printf 'schema compat: which only a new major release may do: stored text and JSON dumps and\n' >&2
        printf "schema compat: clients' code no longer fit. Undo the change, or raise VERSION's major\n" >&2
        printf 'schema compat: number above %s (docs/abi.md) and say so in CHANGELOG.md; at that\n' "${release%%.*}" >&2
        printf 'schema compat: release, abi/refresh.sh --schemas makes its schemas the new baseline.\n' >&2
        exit 1 ;;
      *) die "orvex-meta compat could not compare the schemas (exit status ${status})" ;;
    esac
    ;;
  dump)
    set_file="${1:?${usage}}"
    [[ -f "${set_file}" ]] || die "${set_file} not found: build the target orvex_schema_set first"
    if [[ -f "${baseline}" ]]; then
      printf 'schema baseline: the schemas against the old baseline (release %s):\n' \
        "$(cat "${release_file}" 2>/dev/null || echo unknown)"
      status=0
      compat source || status=$?
      case "${status}" in
        0) printf 'schema baseline: no change breaks\n' ;;
        1) ;;
        *) die "orvex-meta compat could not compare the schemas (exit status ${status})" ;;
      esac
    fi
    mkdir -p "$(dirname "${baseline}")"
    cp -f "${set_file}" "${baseline}.tmp"
    mv -f "${baseline}.tmp" "${baseline}"
    printf '%s\n' "${version}" >"${release_file}.tmp"
    mv -f "${release_file}.tmp" "${release_file}"
    printf 'schema baseline: wrote %s and %s (release %s)\n' \
      "${baseline}" "${release_file}" "${version}"
    ;;
  *) printf '%s\n' "${usage}" >&2; exit 2 ;;
esac
