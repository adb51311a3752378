# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# shellcheck shell=bash
# What every job of scripts/deps.sh installs or unpacks through: root, one
# apt-get update per run, missing packages only, and the arm64 package lists.
# Sourced by scripts/deps.sh, after lib.sh.

as_root() {
  if [[ "$(id -u)" -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "need root for '$*': run as root or install sudo"
  fi
}

apt_updated=0
apt_update_once() {
  if [[ "${apt_updated}" -eq 0 ]]; then
    log "apt-get update"
    as_root apt-get update -qq >/dev/null
    apt_updated=1
  fi
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# install_packages <package>...: installs those that are missing.
install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    is_installed "${pkg}" || missing+=("${pkg}")
  done
  [[ "${#missing[@]}" -eq 0 ]] && return 0
  apt_update_once
  log "installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install failed for: ${missing[*]}"
}

add_arm64_architecture() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    log "adding dpkg architecture arm64 (package lists only; nothing is installed)"
    as_root dpkg --add-architecture arm64
    apt_updated=0
  fi
}
