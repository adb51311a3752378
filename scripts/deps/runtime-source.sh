# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# shellcheck shell=bash disable=SC2034,SC2154  # apt.sh and lib.sh own the globals
# Job source: the protobuf runtime source that matches the installed protoc,
# unpacked into .cache/protobuf with our patch series on top.
# Sourced by scripts/deps.sh, after lib.sh and scripts/deps/apt.sh.

cache_dir="${ORVEX_CACHE_DIR:-${repo_root}/.cache}"

protoc_package_version() {
  dpkg-query -W -f='${Version}' protobuf-compiler 2>/dev/null \
    || die "protobuf-compiler is not installed: run scripts/deps.sh host"
}

# deb-src entries mirror the machine's own deb entries (deb822 files and the
# one-line sources.list alike), so no archive host is named here.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/orvex-deb-src.sources
  local legacy=/etc/apt/sources.list.d/orvex-deb-src.list
  [[ -f "${list}" || -f "${legacy}" ]] && return 0
  local tmp src
  tmp="$(mktemp)"
  for src in /etc/apt/sources.list.d/*.sources; do
    [[ -f "${src}" ]] || continue
    if grep -qE '^Types:.*\bdeb\b' "${src}"; then
      sed -e 's/^Types:.*/Types: deb-src/' "${src}" >>"${tmp}"
      printf '\n' >>"${tmp}"
    fi
  done
  if [[ -s "${tmp}" ]]; then
    as_root install -m 0644 "${tmp}" "${list}"
  elif [[ -f /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"${tmp}"
    as_root install -m 0644 "${tmp}" "${legacy}"
  else
    rm -f "${tmp}"
    die "no apt 'deb' sources found to derive deb-src entries from"
  fi
  rm -f "${tmp}"
  apt_updated=0
}

fetch_protobuf_source() {
  local version upstream dest
  version="$(protoc_package_version)"
  upstream="${version#*:}"
  upstream="${upstream%%-*}"
  dest="${cache_dir}/protobuf"
  # Builds of one checkout may run this at the same time; one patches.
  mkdir -p "${cache_dir}"
  exec 9>"${cache_dir}/.protobuf.lock"
  flock 9
  if [[ -f "${dest}/.orvex-version" ]] &&
     [[ "$(cat "${dest}/.orvex-version")" == "${version}" ]]; then
    patch_protobuf_source "${dest}" && return 0
    log "re-fetching the runtime source to apply the patch series to a clean tree"
  fi
  ensure_deb_src
  apt_update_once
  local work="${cache_dir}/protobuf-src.tmp"
  rm -rf "${work}"
  mkdir -p "${work}"
  log "fetching Debian source protobuf=${version}"
  (cd "${work}" && apt-get source -qq "protobuf=${version}" >/dev/null 2>&1) \
    || die "apt-get source protobuf=${version} failed; check the deb-src entries in /etc/apt/sources.list.d"
  local unpacked
  unpacked="$(find "${work}" -mindepth 1 -maxdepth 1 -type d -name "protobuf-${upstream}*" | head -n1)"
  [[ -n "${unpacked}" ]] || die "apt-get source produced no protobuf-${upstream} folder in ${work}"
  rm -rf "${dest}"
  mv "${unpacked}" "${dest}"
  rm -rf "${work}"
  patch_protobuf_source "${dest}" ||
    die "the patch series in ${patch_dir} does not apply to Debian's protobuf=${version}; refresh the patches"
  printf '%s\n' "${version}" >"${dest}/.orvex-version"
}

# Our fixes to the runtime source, applied after Debian's own patches (see
# patches/protobuf/series). The stamp lists each applied patch with its
# checksum, and the tree keeps copies of them, so that a changed series is
# taken back and applied again on an existing cache.
patch_dir="${repo_root}/patches/protobuf"
patches_wanted() {
  local name
  while IFS= read -r name; do
    [[ -z "${name}" || "${name}" == \#* ]] && continue
    [[ -f "${patch_dir}/${name}" ]] || die "patch ${name} listed in ${patch_dir}/series is missing"
    (cd "${patch_dir}" && sha256sum "${name}")
  done <"${patch_dir}/series"
}

# patch_protobuf_source <tree>: brings <tree> to exactly the wanted series.
# Returns non-zero when the tree cannot be brought there (then it needs a
# fresh unpack).
patch_protobuf_source() {
  local tree="$1" stamp="$1/.orvex-patches" applied="$1/.orvex-patches.d"
  local wanted
  wanted="$(patches_wanted)" || die "cannot read the patch series ${patch_dir}/series"
  if [[ -f "${stamp}" ]] && [[ "$(cat "${stamp}")" == "${wanted}" ]]; then
    return 0
  fi
  local sum name
  if [[ -f "${stamp}" ]]; then
    log "taking back the runtime patches applied earlier"
    while read -r sum name; do
      patch -d "${tree}" -p1 -R -s -f --no-backup-if-mismatch <"${applied}/${name}" \
        >/dev/null || return 1
    done < <(tac "${stamp}")
  fi
  rm -rf "${applied}" "${stamp}"
  mkdir -p "${applied}" || return 1
  while read -r sum name; do
    [[ -n "${name}" ]] || continue
    log "patching the runtime source: ${name}"
    patch -d "${tree}" -p1 -s -f --no-backup-if-mismatch <"${patch_dir}/${name}" || return 1
    cp "${patch_dir}/${name}" "${applied}/${name}" || return 1
    printf '%s  %s\n' "${sum}" "${name}" >>"${stamp}" || return 1
  done <<<"${wanted}"
  # An empty series leaves an empty stamp, which still records "none applied".
  touch "${stamp}"
  [[ "$(cat "${stamp}")" == "${wanted}" ]]
}
