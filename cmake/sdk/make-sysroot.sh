#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# Assembles an aarch64 sysroot from Debian's arm64 packages: the one that
# liborvex_proto's device SDK is built and tested against, so that a client
# of the SDK builds against the same C library, kernel headers, libgcc and
# LLVM C++ library. The packages are downloaded with apt-get and unpacked
# with dpkg-deb; nothing is installed.
#
#   make-sysroot.sh [--package NAME[=VERSION]]... [--force | --check] [DIR]
#   make-sysroot.sh --packages-from FILE [--force | --check] [DIR]
#
# DIR is where the sysroot goes; the default is the folder the SDK's
# toolchain file looks in (<SDK>/sysroot; in the source checkout, the folder
# that cmake/platform.env names). A DIR that exists must be empty or a
# sysroot made by this script, which is then replaced.
#   --package NAME[=VERSION]  unpack these packages (":arm64" is added)
#                             instead of the SDK's list; repeat it
#   --packages-from FILE      unpack exactly the versions FILE lists, one
#                             "NAME:arm64 VERSION" line each (other lines
#                             are ignored): a sysroot's sysroot-packages.txt
#                             or a release tarball's BUILD-INFO, to rebuild
#                             the sysroot that tarball was built against.
#                             Versions that have left the archive are named
#                             before anything is downloaded
#   --force                   assemble again even when DIR is up to date
#   --check                   change nothing: exit 0 when DIR holds the
#                             wanted packages (with --packages-from: at
#                             exactly those versions), 1 when it does not
#
# DIR/sysroot-packages.txt records every package unpacked, with the version
# that was current when it ran (Debian's security archive keeps only the
# newest, so no version is pinned unless --package or --packages-from names
# one). The script is a no-op when DIR already holds the packages asked for.
#
# Needs a Debian 12 build machine (or one with its apt sources) that lists
# arm64 packages: `dpkg --add-architecture arm64 && apt-get update`, which
# needs root once. Run as root, the script does that itself; otherwise it
# says so and stops.
set -euo pipefail

prog="make-sysroot"
die() { printf '%s: error: %s\n' "${prog}" "$*" >&2; exit 1; }
log() { printf '%s: %s\n' "${prog}" "$*" >&2; }
usage() { sed -n '5,40p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

# The LLVM release comes from platform.env: next to this script in an SDK
# (share/orvex_proto/), one folder up in the source checkout (cmake/sdk/).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ -f "${here}/platform.env" ]]; then
  platform="${here}/platform.env"
  default_dir="$(cd "${here}/../.." && pwd)/sysroot"
elif [[ -f "${here}/../platform.env" ]]; then
  platform="${here}/../platform.env"
  default_dir=""
else
  die "no platform.env next to ${here}: run the script from an unpacked SDK (share/orvex_proto/) or the source checkout (cmake/sdk/)"
fi
# shellcheck source=SCRIPTDIR/../platform.env
source "${platform}"
[[ -n "${ORVEX_LLVM_VERSION:-}" ]] || die "${platform} does not set ORVEX_LLVM_VERSION"
if [[ -z "${default_dir}" ]]; then
  default_dir="${ORVEX_SYSROOT_DIR:-$(cd "${here}/../.." && pwd)/${ORVEX_SYSROOT_DEFAULT:?${platform} does not set ORVEX_SYSROOT_DEFAULT}}"
fi

# The device sysroot: C library, kernel headers, libgcc and the LLVM C++
# runtime, all arm64.
packages=(
  libc6 libc6-dev linux-libc-dev libgcc-12-dev libgcc-s1
  "libc++1-${ORVEX_LLVM_VERSION}" "libc++-${ORVEX_LLVM_VERSION}-dev"
  "libc++abi1-${ORVEX_LLVM_VERSION}" "libc++abi-${ORVEX_LLVM_VERSION}-dev"
  "libunwind-${ORVEX_LLVM_VERSION}" "libunwind-${ORVEX_LLVM_VERSION}-dev"
)

mode=assemble
asked=()
pins_file=""
dir=""
while [[ "$#" -gt 0 ]]; do
  case "$1" in
    --packages-from)
      [[ "$#" -ge 2 && -n "$2" ]] || die "--packages-from needs a file"
      pins_file="$2"
      shift 2
      ;;
    --packages-from=*) pins_file="${1#--packages-from=}"; shift ;;
    --package)
      [[ "$#" -ge 2 && -n "$2" ]] || die "--package needs a package name"
      asked+=("$2")
      shift 2
      ;;
    --package=*) asked+=("${1#--package=}"); shift ;;
    --force) mode=force; shift ;;
    --check) mode=check; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) die "unknown option '$1' (see --help)" ;;
    *)
      [[ -z "${dir}" ]] || die "one folder only, got '${dir}' and '$1'"
      dir="$1"
      shift
      ;;
  esac
done
if [[ "$#" -gt 0 ]]; then
  [[ -z "${dir}" && "$#" -eq 1 ]] || die "one folder only"
  dir="$1"
fi
# A pinned list: every "NAME:arm64 VERSION" line of the file, in the form
# this script writes into sysroot-packages.txt and make-dist.sh into a
# tarball's BUILD-INFO.
pinned=()
if [[ -n "${pins_file}" ]]; then
  [[ "${#asked[@]}" -eq 0 ]] || die "give either --package or --packages-from, not both"
  [[ -f "${pins_file}" && -r "${pins_file}" ]] || die "--packages-from: cannot read '${pins_file}'"
  while read -r pkg_arch version rest; do
    [[ "${pkg_arch}" =~ ^[a-z0-9][a-z0-9.+-]*:arm64$ && -n "${version}" && -z "${rest}" ]] || continue
    pinned+=("${pkg_arch} ${version}")
    asked+=("${pkg_arch%:arm64}=${version}")
  done <"${pins_file}"
  [[ "${#asked[@]}" -gt 0 ]] ||
    die "${pins_file} lists no package: want lines 'NAME:arm64 VERSION', as sysroot-packages.txt and BUILD-INFO have them"
fi
[[ "${#asked[@]}" -eq 0 ]] || packages=("${asked[@]}")
dir="${dir:-${default_dir}}"
[[ "${dir}" == /* ]] || dir="${PWD}/${dir}"
dir="${dir%/}"
[[ -n "${dir}" ]] || die "refusing to make a sysroot in /"

record="sysroot-packages.txt"
wanted_line="# wanted: ${packages[*]}"
up_to_date() {
  [[ -f "${dir}/${record}" ]] || return 1
  if [[ "${#pinned[@]}" -gt 0 ]]; then
    # Pinned: the sysroot holds exactly these packages at these versions,
    # however it was made.
    [[ "$(grep -v '^#' "${dir}/${record}" | LC_ALL=C sort)" == \
       "$(printf '%s\n' "${pinned[@]}" | LC_ALL=C sort -u)" ]]
  else
    grep -qxF -- "${wanted_line}" "${dir}/${record}"
  fi
}
case "${mode}" in
  check) up_to_date; exit ;;
  assemble) if up_to_date; then exit 0; fi ;;
esac
# Replacing DIR must never take anything that is not ours with it.
if [[ -L "${dir}" ]]; then
  die "${dir} is a symbolic link: name the folder it points to, or a new one"
elif [[ -e "${dir}" ]]; then
  [[ -d "${dir}" ]] || die "${dir} exists and is not a folder: name a new or empty folder"
  if [[ ! -f "${dir}/${record}" ]] && [[ -n "$(ls -A "${dir}")" ]]; then
    die "${dir} is not empty and holds no ${record}, so it is no sysroot of this script's: name a new or empty folder"
  fi
fi

for tool in apt-get apt-cache dpkg dpkg-deb; do
  command -v "${tool}" >/dev/null 2>&1 ||
    die "${tool} is missing: this needs a Debian 12 (bookworm) build machine, or one with its apt and dpkg"
done
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  [[ "$(id -u)" -eq 0 ]] ||
    die "dpkg does not list arm64 packages yet. That needs root once (it installs nothing): run 'dpkg --add-architecture arm64 && apt-get update' as root (or with sudo), then this script again as any user"
  log "adding dpkg architecture arm64 (package lists only; nothing is installed)"
  dpkg --add-architecture arm64
  log "apt-get update"
  apt-get update -qq >/dev/null
fi
specs=()
gone=()
for pkg in "${packages[@]}"; do
  name="${pkg%%=*}"
  candidate="$(apt-cache policy "${name}:arm64" 2>/dev/null | sed -n 's/^ *Candidate: //p')"
  [[ -n "${candidate}" && "${candidate}" != "(none)" ]] ||
    die "apt has no arm64 package ${name}: the apt sources must be Debian 12 (bookworm) entries whose archive carries arm64 (Debian's mirrors do), with current lists (run 'apt-get update' as root)"
  if [[ "${pkg}" == *=* ]]; then
    # apt's lists say which versions its archives still carry; asking
    # them downloads nothing.
    if ! apt-cache madison "${name}:arm64" 2>/dev/null |
         awk -F'|' -v want="${pkg#*=}" '{ gsub(/ /, "", $2) } $2 == want { found = 1 } END { exit !found }'; then
      gone+=("${name}:arm64 ${pkg#*=} (the archive has ${candidate})")
    fi
    specs+=("${name}:arm64=${pkg#*=}")
  else
    specs+=("${name}:arm64")
  fi
done
if [[ "${#gone[@]}" -gt 0 ]]; then
  log "these versions are no longer in the archive that apt reads:"
  printf '  %s\n' "${gone[@]}" >&2
  die "${#gone[@]} pinned version(s) are gone. snapshot.debian.org keeps every version: add its bookworm archive of the tarball's date to apt's sources and run 'apt-get update', or leave out --packages-from to take the current versions"
fi

parent="$(dirname "${dir}")"
mkdir -p "${parent}"
work="$(mktemp -d "${parent}/.make-sysroot.XXXXXX")"
trap 'rm -rf "${work}"' EXIT
mkdir "${work}/debs" "${work}/root"
log "downloading ${#specs[@]} arm64 packages"
# apt's sandbox user may not write here; its warning about that is noise.
if ! (cd "${work}/debs" && apt-get download -qq "${specs[@]}" >"${work}/download.log" 2>&1); then
  cat "${work}/download.log" >&2
  die "apt-get download failed (above); a pinned version may have left the archive"
fi
{
  printf '# Debian arm64 packages unpacked into this sysroot by make-sysroot.sh,\n'
  printf '# at the versions that were current then.\n'
  printf '%s\n' "${wanted_line}"
} >"${work}/root/${record}"
for deb in "${work}"/debs/*.deb; do
  dpkg-deb -x "${deb}" "${work}/root"
  dpkg-deb -f "${deb}" Package Architecture Version |
    awk -F': ' '{ v[NR] = $2 } END { printf "%s:%s %s\n", v[1], v[2], v[3] }' \
      >>"${work}/root/${record}"
done
# Debian's libc6-dev ships absolute symlinks: pointed into the sysroot,
# relative to each link, a cross linker never picks up the build machine's
# files and the folder stays valid when it moves.
while IFS= read -r -d '' link; do
  target="$(readlink "${link}")"
  if [[ "${target}" == /* ]]; then
    ln -sfnr "${work}/root${target}" "${link}"
  fi
done < <(find "${work}/root" -type l -print0)

if [[ -d "${dir}" ]]; then
  mv "${dir}" "${work}/old"
fi
mv "${work}/root" "${dir}"
log "sysroot in ${dir}; packages in ${dir}/${record}"
