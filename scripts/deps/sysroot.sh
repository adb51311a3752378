# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# shellcheck shell=bash disable=SC2154  # lib.sh and the front set the globals
# Jobs sysroot and profile-runtime: arm64 packages unpacked, never installed.
# Sourced by scripts/deps.sh, after lib.sh and scripts/deps/apt.sh.

# The device sysroot's packages and their unpacking are the SDK's own
# sysroot script's (installed as share/orvex_proto/make-sysroot.sh), so that
# a client assembles exactly the sysroot that this checkout builds against.
make_sysroot="${repo_root}/cmake/sdk/make-sysroot.sh"

# The arm64 build of the compiler runtimes that the host's clang uses; of
# them, the self-training device build links the profile runtime.
profile_runtime_package="libclang-rt-${ORVEX_LLVM_VERSION}-dev"


# The sysroot script itself is quiet when the folder is up to date; root
# (dpkg's architecture list) and fresh package lists are this script's, as
# for every other step.
assemble_sysroot() {
  drop_legacy_unpack "${sysroot_dir}"
  "${make_sysroot}" --check "${sysroot_dir}" && return 0
  add_arm64_architecture
  apt_update_once
  "${make_sysroot}" "${sysroot_dir}"
}


# The profile format belongs to the compiler release: the arm64 package has
# exactly the version of the host's installed one.
unpack_profile_runtime() {
  local dest="${profile_runtime_dir}" version
  version="$(dpkg-query -W -f='${Version}' "${profile_runtime_package}" 2>/dev/null)" ||
    die "${profile_runtime_package} is not installed: run scripts/deps.sh host"
  local wanted=(--package "${profile_runtime_package}=${version}")
  drop_legacy_unpack "${dest}"
  "${make_sysroot}" --check "${wanted[@]}" "${dest}" && return 0
  add_arm64_architecture
  apt_update_once
  log "unpacking ${profile_runtime_package}:arm64=${version} for the device build's training run"
  "${make_sysroot}" "${wanted[@]}" "${dest}"
}
