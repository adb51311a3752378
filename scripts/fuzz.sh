#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Runs the libFuzzer targets of the 'fuzz' build (build/fuzz).
#   scripts/fuzz.sh run     every target for FUZZ_SECONDS (default 300), in
#                           parallel, FUZZ_JOBS at a time (default: cores);
#                           each keeps a growing corpus in build/fuzz/runs/
#   scripts/fuzz.sh smoke   every target for FUZZ_RUNS inputs (default
#                           20000), starting from its seeds only (the
#                           golden wire tables for the binary targets,
#                           fuzz/corpus/<target> and a filled message of
#                           every record type for text and JSON; see
#                           fuzz/make_seeds.cc)
# Ends with one line per target: executions, coverage (libFuzzer's cov and
# ft), corpus size and peak memory. Exit status is non-zero when a target
# failed (a crash, a leak, a sanitizer report, a timeout or an
# out-of-memory); the failing input is saved next to its log.
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "${repo_root}"

mode="${1:-}"
build_dir="build/fuzz"
targets_list="${build_dir}/fuzz/targets.list"
runs_dir="${build_dir}/runs"
seconds="${FUZZ_SECONDS:-300}"
runs="${FUZZ_RUNS:-20000}"
jobs="${FUZZ_JOBS:-$(nproc)}"  # not JOBS: every target is one process

case "${mode}" in
  run | smoke) ;;
  *) die "usage: scripts/fuzz.sh run|smoke (see the comment at its top)" ;;
esac
[[ -f "${targets_list}" ]] ||
  die "${targets_list} not found: build the fuzzers first ('make fuzz-build')"

# What the security model in docs/robustness.md promises, as libFuzzer's
# limits: no input may take longer than 10 s, allocate more than 64 MB at
# once or grow the process beyond 1 GB (ASan's own overhead included), for
# inputs of up to 4 KiB.
common_flags=(-max_len=4096 -timeout=10 -malloc_limit_mb=64 -rss_limit_mb=1024
  -print_final_stats=1)

# run_one <name> <binary> <dict> <seeds>: fuzzes one target, logs to its run
# folder.
run_one() {
  local name="$1" binary="$2" dict="$3" seeds="$4"
  local dir="${runs_dir}/${mode}/${name}"
  mkdir -p "${dir}"
  local limit corpus
  if [[ "${mode}" == run ]]; then
    limit=("-max_total_time=${seconds}")
    corpus="${dir}/corpus"
    mkdir -p "${corpus}"
  else
    limit=("-runs=${runs}" -seed=1)
    corpus="$(mktemp -d)"
  fi
  local status=0
  "${binary}" "${common_flags[@]}" "${limit[@]}" "-dict=${dict}" \
    "-artifact_prefix=${dir}/" "${corpus}" "${seeds}" \
    >"${dir}/log" 2>&1 || status=$?
  [[ "${mode}" == smoke ]] && rm -rf "${corpus}"
  echo "${status}" >"${dir}/status"
}

summarise() {
  local name="$1" dir="${runs_dir}/${mode}/${1}"
  local status execs done_line cov ft corp rss
  status="$(cat "${dir}/status")"
  execs="$(grep -oE 'stat::number_of_executed_units: +[0-9]+' "${dir}/log" | awk '{print $2}' || true)"
  rss="$(grep -oE 'stat::peak_rss_mb: +[0-9]+' "${dir}/log" | awk '{print $2}' || true)"
  done_line="$(grep -E '^#[0-9]+.*cov: ' "${dir}/log" | tail -n1 || true)"
  cov="$(grep -oE 'cov: [0-9]+' <<<"${done_line}" | awk '{print $2}' || true)"
  ft="$(grep -oE 'ft: [0-9]+' <<<"${done_line}" | awk '{print $2}' || true)"
  corp="$(grep -oE 'corp: [0-9]+' <<<"${done_line}" | awk '{print $2}' || true)"
  local verdict=passed
  [[ "${status}" -eq 0 ]] || verdict=FAILED
  printf '%-26s %-7s execs %10s  cov %5s  ft %6s  corpus %5s  rss %5s MB\n' \
    "${name}" "${verdict}" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${rss:-?}"
  if [[ "${verdict}" == FAILED ]]; then
    printf '  log: %s\n' "${dir}/log"
    grep -E 'ERROR|SUMMARY|security model|Test unit written' "${dir}/log" | head -n 5 | sed 's/^/  /' || true
  fi
  [[ "${verdict}" == passed ]]
}

names=()
running=0
while IFS='|' read -r name binary dict seeds; do
  [[ -n "${name}" ]] || continue
  [[ -x "${binary}" ]] || die "${binary} is not built: run 'make fuzz-build'"
  [[ -d "${seeds}" ]] || die "no seed corpus ${seeds} for ${name}: run 'make fuzz-build'"
  names+=("${name}")
  if [[ "${running}" -ge "${jobs}" ]]; then
    wait -n
    running=$((running - 1))
  fi
  printf 'fuzz: %s %s\n' "${mode}" "${name}"
  run_one "${name}" "${binary}" "${dict}" "${seeds}" &
  running=$((running + 1))
done <"${targets_list}"
wait

failed=0
summary="${runs_dir}/${mode}/summary.txt"
: >"${summary}"
for name in "${names[@]}"; do
  summarise "${name}" | tee -a "${summary}" || failed=$((failed + 1))
done
printf 'fuzz: %d targets, %d failed (summary: %s)\n' "${#names[@]}" "${failed}" "${summary}"
[[ "${failed}" -eq 0 ]]
