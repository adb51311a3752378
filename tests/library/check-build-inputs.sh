#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# Checks that a cross build read nothing of the build machine's own target
# files (a cross compiler's /usr/<triple>, the host's /usr/include): every
# file the links of the shipped binaries read (the linker's dependency
# files), and every header any object of the tree included (the build's
# dependency log), lies in one of the folders allowed for it.
#   check-build-inputs.sh LINK_DEPFILE...
# Environment:
#   SYSROOT         the target's sysroot; its crt files, C library and C
#                   headers must be among the inputs
#   LINK_ALLOWED    colon-separated folders that link inputs may come from
#   HEADER_ALLOWED  colon-separated folders that headers may come from
#   HEADER_DEPS     a command that prints the build's header dependencies,
#                   as `ninja -C BUILD -t deps` does (indented paths)
#   GCC_RUNTIME_DIR where given, the folder of gcc's runtime that the links
#                   must take crtbeginS.o, crtendS.o and libgcc.a from
# Each check prints one line; the exit status counts failures.
set -euo pipefail

[[ "$#" -ge 1 ]] || { echo "usage: check-build-inputs.sh LINK_DEPFILE..." >&2; exit 2; }
sysroot="${SYSROOT:?set SYSROOT to the target sysroot}"
for depfile in "$@"; do
  [[ -f "${depfile}" ]] ||
    { echo "check-build-inputs: no ${depfile}; build the library and the tool first" >&2; exit 2; }
done
IFS=: read -r -a link_allowed <<<"${LINK_ALLOWED:?set LINK_ALLOWED}"
IFS=: read -r -a header_allowed <<<"${HEADER_ALLOWED:?set HEADER_ALLOWED}"
read -r -a header_deps <<<"${HEADER_DEPS:?set HEADER_DEPS}"
sysroot="$(realpath -m "${sysroot}")"

failures=0
pass() { printf 'ok    %s\n' "$1"; }
fail() { printf 'FAIL  %s\n' "$1"; failures=$((failures + 1)); }

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

# The make-style dependency files: "target: input input \" lines, with
# spaces in names escaped; none of our paths has one. Relative names are
# the link's, which runs in the folder that holds the file.
for depfile in "$@"; do
  sed -e 's/\\$//' -e 's/^[^ ]*: *//' "${depfile}" | tr -s ' \t' '\n' |
    sed '/^$/d' | (cd "$(dirname "${depfile}")" && xargs -r realpath -m)
done | sort -u >"${work}/link_inputs"
"${header_deps[@]}" | sed -n 's/^[[:space:]]\{1,\}\(\/.*\)$/\1/p' |
  xargs -r realpath -m | sort -u >"${work}/headers"

# outside FILE FOLDER...: the lines of FILE under none of the folders.
outside() {
  local file="$1" line folder folders=()
  shift
  for folder in "$@"; do
    folders+=("$(realpath -m "${folder}")")
  done
  while read -r line; do
    for folder in "${folders[@]}"; do
      [[ "${line}" == "${folder}/"* ]] && continue 2
    done
    printf '%s\n' "${line}"
  done <"${file}"
}
report() { # report DESCRIPTION FILE: passes when FILE is empty
  if [[ -s "$2" ]]; then
    fail "$1:"
    sed 's/^/        /' "$2" | head -n 20
  else
    pass "$1"
  fi
}
has() { # has DESCRIPTION FILE REGEX
  if grep -qE "$3" "$2"; then pass "$1"; else fail "$1"; fi
}

outside "${work}/link_inputs" "${link_allowed[@]}" >"${work}/stray_inputs"
report "every link input from ${LINK_ALLOWED}" "${work}/stray_inputs"
outside "${work}/headers" "${header_allowed[@]}" >"${work}/stray_headers"
report "every header from ${HEADER_ALLOWED}" "${work}/stray_headers"
# Without these the two checks above would pass on a list that misses what
# matters.
has "crt files from the sysroot" "${work}/link_inputs" "^${sysroot}/.*/crti\.o$"
has "the C library from the sysroot" "${work}/link_inputs" "^${sysroot}/.*/libc\.so\.6$"
has "the C headers from the sysroot" "${work}/headers" "^${sysroot}/usr/include/stdio\.h$"
if [[ -n "${GCC_RUNTIME_DIR:-}" ]]; then
  gcc_runtime="$(realpath -m "${GCC_RUNTIME_DIR}")"
  for file in crtbeginS.o crtendS.o libgcc.a; do
    has "${file} from the compiler's runtime (${gcc_runtime})" "${work}/link_inputs" \
      "^${gcc_runtime}/${file//./\\.}$"
  done
fi

if [[ "${failures}" -ne 0 ]]; then
  echo "check-build-inputs: ${failures} check(s) failed"
  exit 1
fi
echo "check-build-inputs: all checks passed"
