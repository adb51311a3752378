#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Runs every suite of `make check` in turn, keeps going after a failure, and
# ends with one summary table. Exit status is non-zero when any suite failed.
# Expects `make all` to have run (the Makefile's `check` target does that).
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "${repo_root}"
log_dir="build/check-logs"
mkdir -p "${log_dir}"
# Workflow presets take no -j; their builds and tests read these.
export CMAKE_BUILD_PARALLEL_LEVEL="${jobs}" CTEST_PARALLEL_LEVEL="${jobs}"

# Each suite: a name and the command that runs it. Order is the order run.
# The host and aarch64 trees are built by `make all`; the sanitizer and fuzz
# trees by their workflow presets (configure, build and, but for fuzz, test).
# The tsan workflow runs without address-space randomisation (setarch -R):
# the ThreadSanitizer of our clang fails at start on kernels that randomise
# more bits.
suites=(
  "host|ctest --preset host -j ${jobs}"
  "aarch64|ctest --preset aarch64 -j ${jobs}"
  "interface-match|scripts/interface-match.sh"
  "asan|cmake --workflow --preset asan"
  "tsan|setarch -R cmake --workflow --preset tsan"
  "fuzz-smoke|cmake --workflow --preset fuzz && scripts/fuzz.sh smoke"
  "conformance|scripts/conformance.sh host aarch64"
  "reproducible|scripts/check-reproducible.sh host"
  "reproducible-aarch64|scripts/check-reproducible.sh aarch64"
  "bench-smoke|bench/run.sh --smoke"
)

results=()
failed=0
# Totals over all suites: a ctest suite adds its tests, any other suite
# counts as one test.
tests_passed=0
tests_failed=0
tests_skipped=0
for entry in "${suites[@]}"; do
  name="${entry%%|*}"
  cmd="${entry#*|}"
  printf '\n=== check: %s ===\n' "${name}"
  start="$(date +%s)"
  if bash -c "${cmd}" 2>&1 | tee "${log_dir}/${name}.log"; then
    status=passed
  else
    status=FAILED
    failed=$((failed + 1))
  fi
  elapsed=$(($(date +%s) - start))
  # ctest's own closing line, when the suite is a ctest run.
  detail="$(grep -E '^[0-9]+% tests passed|^fuzz: [0-9]+ targets' "${log_dir}/${name}.log" | tail -n1 || true)"
  # ctest counts skipped tests as passed; say how many there were.
  skipped="$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "${log_dir}/${name}.log" || true)"
  if [[ "${skipped}" -gt 0 ]]; then detail+=" (${skipped} skipped)"; fi
  ctest_line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "${log_dir}/${name}.log" | tail -n1 || true)"
  if [[ "${ctest_line}" =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    tests_failed=$((tests_failed + BASH_REMATCH[1]))
    tests_skipped=$((tests_skipped + skipped))
    tests_passed=$((tests_passed + BASH_REMATCH[2] - BASH_REMATCH[1] - skipped))
    if [[ "${status}" == FAILED && "${BASH_REMATCH[1]}" -eq 0 ]]; then
      tests_failed=$((tests_failed + 1))  # the suite failed outside its tests
    fi
  elif [[ "${status}" == passed ]]; then
    tests_passed=$((tests_passed + 1))
  else
    tests_failed=$((tests_failed + 1))
  fi
  results+=("$(printf '%-16s %-7s %5ss  %s' "${name}" "${status}" "${elapsed}" "${detail}")")
done

printf '\n=== check summary ===\n'
printf '%s\n' "${results[@]}"
total="${#suites[@]}"
printf 'suites: %d passed, %d failed\n' "$((total - failed))" "${failed}"
printf 'tests: %d passed, %d failed, %d skipped\n' \
  "${tests_passed}" "${tests_failed}" "${tests_skipped}"
[[ "${failed}" -eq 0 ]]
