#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Checks that the installed device library exports the same interface as the
# host one. Names are compared demangled, with each C++ library's inline
# namespace and ABI tags removed and va_list, the stream and the string types
# written alike. Template instances and the C++ library's own classes are
# left out: which of those get an out-of-line copy is the compiler's choice
# and differs between g++ with libstdc++ and clang with libc++; every other
# function and object (message classes, registration data, the runtime's
# interface) must match.
#   scripts/interface-match.sh [HOST_LIB DEVICE_LIB]
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
host_lib="${1:-${repo_root}/dist/host/lib/liborvex_proto.so}"
device_lib="${2:-${repo_root}/dist/aarch64/lib/liborvex_proto.so}"
nm="${NM:-llvm-nm}"
cxxfilt="${CXXFILT:-llvm-cxxfilt}"
for lib in "${host_lib}" "${device_lib}"; do
  [[ -f "${lib}" ]] || die "${lib} is missing; run 'make' first"
done

interface() {
  "${nm}" -D --defined-only --format=just-symbols "$1" | "${cxxfilt}" |
    sed -E -e 's/std::__(1|cxx11)::/std::/g' -e 's/\[abi:[A-Za-z0-9_]+\]//g' \
           -e 's/__va_list_tag\*|std::__va_list/va_list/g' \
           -e 's/std::basic_(i|o)stream<char, std::char_traits<char> >/std::\1stream/g' \
           -e 's/std::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' |
    grep -v '<' |
    grep -Ev '^(std::|__gnu_cxx::|(VTT|construction vtable|vtable|typeinfo|typeinfo name) for std::)' |
    grep -Ev '^(__bss_start|_edata|_end)$' |
    LC_ALL=C sort -u
}

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
interface "${host_lib}" >"${work}/host"
interface "${device_lib}" >"${work}/aarch64"
count="$(wc -l <"${work}/host")"
if [[ "${count}" -lt 1000 ]]; then
  die "only ${count} symbols read from ${host_lib}; is it the full library?"
fi
if ! diff -u --label host --label aarch64 "${work}/host" "${work}/aarch64"; then
  die "the two libraries export different interfaces (diff above)"
fi
echo "interface-match: host and aarch64 export the same ${count} functions and objects"
