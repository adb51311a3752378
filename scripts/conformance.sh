#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Runs the protobuf runtime's conformance suite against liborvex_proto.so.
#
#   scripts/conformance.sh [build...]
#
# A build is a preset's folder under build/ that holds a testee (default:
# host aarch64).
# The runner is always the host build's; it drives the testee of each build
# named, the aarch64 one under qemu-user. Expected failures are upstream's
# lists for C++ of the same runtime version. Prints the runner's summary line
# of each suite per build; the full output stays in
# build/<build>/conformance/conformance.log. Exit status is non-zero when a
# suite has an unexpected result. Without arguments, an aarch64 build that has
# no testee is skipped with a message; named explicitly, it is an error.
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "${repo_root}"
source_dir="${ORVEX_PROTOBUF_SOURCE_DIR:-${repo_root}/.cache/protobuf}/conformance"
runner="${repo_root}/build/host/conformance/conformance_test_runner"

explicit=1
builds=("$@")
if [[ "${#builds[@]}" -eq 0 ]]; then
  builds=(host aarch64)
  explicit=0
fi

[[ -x "${runner}" ]] ||
  die "no runner at ${runner}: build the host preset first ('make host')"
for list in failure_list_cpp.txt text_format_failure_list_cpp.txt; do
  [[ -f "${source_dir}/${list}" ]] ||
    die "${source_dir}/${list} is missing: run 'scripts/deps.sh source'"
done

failed=0
summary=()
for build in "${builds[@]}"; do
  dir="${repo_root}/build/${build}/conformance"
  # Written by the build: the testee itself, or for a cross build the
  # testee started through the toolchain's emulator.
  testee="${dir}/conformance_cpp.run"
  if [[ ! -x "${testee}" || ! -x "${dir}/conformance_cpp" ]]; then
    if [[ "${build}" == aarch64 && "${explicit}" -eq 0 ]]; then
      log "aarch64: skipped, no testee in build/aarch64 (build the aarch64 preset to include it)"
      summary+=("aarch64: skipped (not built)")
      continue
    fi
    die "no testee at ${testee}: build the ${build} preset first (a cross build needs qemu-user: scripts/deps.sh host)"
  fi

  out_dir="${dir}/results"
  rm -rf "${out_dir}"
  mkdir -p "${out_dir}"
  log_file="${dir}/conformance.log"
  log "${build}: running (full output: ${log_file#"${repo_root}/"})"
  start="$(date +%s.%N)"
  status=0
  "${runner}" --enforce_recommended \
    --failure_list "${source_dir}/failure_list_cpp.txt" \
    --text_format_failure_list "${source_dir}/text_format_failure_list_cpp.txt" \
    --output_dir "${out_dir}" \
    "${testee}" >"${log_file}" 2>&1 || status=$?
  elapsed="$(awk -v s="${start}" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')"

  lines="$(grep '^CONFORMANCE SUITE' "${log_file}" || true)"
  if [[ "${status}" -ne 0 || "$(printf '%s\n' "${lines}" | grep -c PASSED)" -ne 2 ]]; then
    failed=$((failed + 1))
    # The runner's report without the testee's own log lines.
    grep -v '^\[libprotobuf ' "${log_file}" | grep -v '^$' | tail -n 200 || true
    log "${build}: FAILED (exit status ${status}); results in ${out_dir#"${repo_root}/"}"
  fi
  # The runner runs the binary/JSON suite first, then the text format one.
  mapfile -t suite_lines <<<"${lines}"
  summary+=("${build} binary/JSON: ${suite_lines[0]:-no summary: the suite did not finish}")
  summary+=("${build} text format: ${suite_lines[1]:-no summary: the suite did not finish}")
  summary+=("${build} time: ${elapsed}s")
done

printf '%s\n' "${summary[@]}"
[[ "${failed}" -eq 0 ]]
