#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Installs what the build needs and prepares the cached inputs:
#   host     Debian packages for the host build, tests and fuzzing
#   bench    the alternatives that only bench/ measures against (bench/run.sh
#            installs them; `all` does not)
#   chart    what draws the benchmark chart (bench/chart/draw.sh installs it)
#   source   the protobuf runtime source matching the installed protoc,
#            unpacked into .cache/protobuf (never committed), with our
#            patch series patches/protobuf/series applied on top
#   sysroot  an aarch64 sysroot in .cache/sysroot-aarch64, extracted from
#            Debian's arm64 packages without installing them, by
#            cmake/sdk/make-sysroot.sh (the device SDK's sysroot script)
#   profile-runtime
#            clang's arm64 profile runtime, which only the device build's
#            own training run links, unpacked into the folder that
#            cmake/platform.env names (.cache/clang-rt-aarch64)
#            (kept out of the sysroot that clients build against)
#   all      host, source, sysroot and profile-runtime (the default)
# Idempotent: a step whose result is already there prints nothing. Each job
# lives in its own file under scripts/deps/; this is their one front.
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
deps_dir="${repo_root}/scripts/deps"
# shellcheck source=SCRIPTDIR/deps/apt.sh
source "${deps_dir}/apt.sh"
# shellcheck source=SCRIPTDIR/deps/packages.sh
source "${deps_dir}/packages.sh"
# shellcheck source=SCRIPTDIR/deps/runtime-source.sh
source "${deps_dir}/runtime-source.sh"
# shellcheck source=SCRIPTDIR/deps/sysroot.sh
source "${deps_dir}/sysroot.sh"

main() {
  local what="${1:-all}"
  case "${what}" in
    host) install_host_packages ;;
    bench) install_bench_packages ;;
    chart) install_chart_packages ;;
    source) fetch_protobuf_source ;;
    sysroot) assemble_sysroot ;;
    profile-runtime) unpack_profile_runtime ;;
    all)
      install_host_packages
      fetch_protobuf_source
      assemble_sysroot
      unpack_profile_runtime
      ;;
    -h | --help)
      sed -n '2,21p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      ;;
    *) die "unknown step '${what}' (expected host, bench, chart, source, sysroot, profile-runtime or all)" ;;
  esac
}

main "$@"
