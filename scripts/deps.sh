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
#            scripts/make-sysroot.sh (the device SDK's sysroot script)
#   profile-runtime
#            clang's arm64 profile runtime, which only the device build's
#            own training run links, unpacked into the folder that
#            cmake/platform.env names (.cache/clang-rt-aarch64)
#            (kept out of the sysroot that clients build against)
#   all      host, source, sysroot and profile-runtime (the default)
# Idempotent: a step whose result is already there prints nothing.
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cache_dir="${ORVEX_CACHE_DIR:-${repo_root}/.cache}"

host_packages=(
  build-essential cmake ninja-build pkg-config file xxd dpkg-dev
  clang lld llvm "libclang-rt-${ORVEX_LLVM_VERSION}-dev"
  g++-aarch64-linux-gnu
  protobuf-compiler libprotobuf-dev python3-protobuf
  python3-matplotlib
  googletest libgtest-dev libjsoncpp-dev
  qemu-user valgrind
  patch abigail-tools xz-utils reuse
  man-db bash-completion
)

# Only bench/ uses these: Google Benchmark and the lightweight codecs it
# compares the library with, and GNU time for the stream rows' memory.
# clang 19 builds the device library for one measured alternative
# (bench/device/levers.sh clang19).
bench_packages=(libbenchmark-dev libprotozero-dev nanopb libnanopb-dev time
  clang-19 llvm-19 libclang-rt-19-dev)
# The benchmark chart is drawn with the system Python; `host` has the same
# package already (orvex_stream.py plot), this keeps `chart` standalone.
chart_packages=(python3-matplotlib)

# The device sysroot's packages and their unpacking are the SDK's own
# sysroot script's (installed as share/orvex_proto/make-sysroot.sh), so that
# a client assembles exactly the sysroot that this checkout builds against.
make_sysroot="${repo_root}/scripts/make-sysroot.sh"

# The arm64 build of the compiler runtimes that the host's clang uses; of
# them, the self-training device build links the profile runtime.
profile_runtime_package="libclang-rt-${ORVEX_LLVM_VERSION}-dev"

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

add_arm64_architecture() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    log "adding dpkg architecture arm64 (package lists only; nothing is installed)"
    as_root dpkg --add-architecture arm64
    apt_updated=0
  fi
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

main() {
  local what="${1:-all}"
  case "${what}" in
    host) install_packages "${host_packages[@]}" ;;
    bench) install_packages "${bench_packages[@]}" ;;
    chart) install_packages "${chart_packages[@]}" ;;
    source) fetch_protobuf_source ;;
    sysroot) assemble_sysroot ;;
    profile-runtime) unpack_profile_runtime ;;
    all)
      install_packages "${host_packages[@]}"
      fetch_protobuf_source
      assemble_sysroot
      unpack_profile_runtime
      ;;
    -h | --help)
      sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      ;;
    *) die "unknown step '${what}' (expected host, bench, chart, source, sysroot, profile-runtime or all)" ;;
  esac
}

main "$@"
