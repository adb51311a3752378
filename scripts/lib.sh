# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# shellcheck shell=bash disable=SC2034  # the variables are for the sourcing scripts
# What every script of this repository needs first. Source it, from a script
# that has already said `set -euo pipefail`:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"   (scripts/ itself)
# It sets
#   repo_root           the checkout's top folder
#   script_name         the sourcing script's name without .sh, for messages
#   jobs                parallel jobs: JOBS, else the number of cores
#   ORVEX_LLVM_VERSION  the LLVM release (cmake/platform.env)
#   sysroot_dir         the aarch64 sysroot: ORVEX_SYSROOT_DIR, else the
#                       folder that cmake/platform.env names in the checkout
#   sysroot_llvm_dir    the sysroot's LLVM C++ library folder (usr/lib/llvm-N)
#   profile_runtime_dir where clang's arm64 profile runtime is unpacked
# and defines
#   log MESSAGE...      progress on standard error, after the script's name
#   die MESSAGE...      an error on standard error, then exit status 1
#   drop_legacy_unpack DIR
#                       removes DIR if an older checkout unpacked it before
#                       cmake/sdk/make-sysroot.sh recorded its packages there
#                       (that script refuses a folder it did not make)
# (Sysroots of Debian's arm64 packages are cmake/sdk/make-sysroot.sh's, which
# runs without a checkout, as the SDK installs it.)

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script_name="$(basename "${BASH_SOURCE[1]:-$0}" .sh)"
jobs="${JOBS:-$(nproc)}"

log() { printf '%s: %s\n' "${script_name}" "$*" >&2; }
die() { printf '%s: error: %s\n' "${script_name}" "$*" >&2; exit 1; }

# The platform file is shared with CMake: plain NAME=value lines.
# shellcheck source=SCRIPTDIR/../cmake/platform.env
source "${repo_root}/cmake/platform.env"
[[ -n "${ORVEX_LLVM_VERSION:-}" && -n "${ORVEX_SYSROOT_DEFAULT:-}" &&
   -n "${ORVEX_PROFILE_RUNTIME_DEFAULT:-}" ]] ||
  die "cmake/platform.env must set ORVEX_LLVM_VERSION, ORVEX_SYSROOT_DEFAULT and ORVEX_PROFILE_RUNTIME_DEFAULT"
sysroot_dir="${ORVEX_SYSROOT_DIR:-${repo_root}/${ORVEX_SYSROOT_DEFAULT}}"
sysroot_llvm_dir="${sysroot_dir}/usr/lib/llvm-${ORVEX_LLVM_VERSION}"
profile_runtime_dir="${repo_root}/${ORVEX_PROFILE_RUNTIME_DEFAULT}"

# The one migration of the caches: folders that the checkout's own unpacking
# made, marked .orvex-packages (or .orvex-bench-packages), before the sysroot
# script's sysroot-packages.txt. Anything else is left for that script to
# judge.
drop_legacy_unpack() {
  local dir="$1"
  [[ -d "${dir}" && ! -L "${dir}" && ! -f "${dir}/sysroot-packages.txt" ]] || return 0
  if [[ -f "${dir}/.orvex-packages" || -f "${dir}/.orvex-bench-packages" ]]; then
    log "removing ${dir}, unpacked by an older checkout; it is made again"
    rm -rf -- "${dir}"
  fi
}
