#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Checks the ELF properties of the SDK's binaries that clients and the
# device loader rely on: liborvex_proto.so (KIND library) and the programs
# of bin/ (KIND program). Each check prints one line; the exit status counts
# failures.
#   check-elf.sh KIND FILE [SHIPPED]
# FILE is the build tree's full file; SHIPPED, where given, the copy an SDK
# holds, which must be the same file stripped, its debug information in
# SHIPPED.debug next to it.
# Environment: READELF, NM (target-aware tools, default llvm-*),
#   EXPECT_MACHINE (readelf's machine name, e.g. "AArch64");
#   for a library: ALLOWED_NEEDED (extended regex every NEEDED entry must
#   match), RECORD_NAMESPACES (the record types' C++ namespaces, e.g.
#   "camera|orvex"); for a program: EXPECT_RUNPATH (its exact RUNPATH).
set -euo pipefail

usage="usage: check-elf.sh library|program FILE [SHIPPED]"
kind="${1:?${usage}}"
lib="${2:?${usage}}"
shipped="${3:-}"
readelf="${READELF:-llvm-readelf}"
nm="${NM:-llvm-nm}"
case "${kind}" in
  library)
    allowed_needed="${ALLOWED_NEEDED:?set ALLOWED_NEEDED to a regex of permitted NEEDED entries}"
    record_namespaces="${RECORD_NAMESPACES:?set RECORD_NAMESPACES to the record type namespaces, e.g. camera|orvex}"
    ;;
  program)
    expect_runpath="${EXPECT_RUNPATH:?set EXPECT_RUNPATH to the RUNPATH the program must have}"
    ;;
  *) echo "${usage}" >&2; exit 2 ;;
esac
for file in "${lib}" ${shipped:+"${shipped}"}; do
  [[ -f "${file}" ]] || { echo "check-elf: ${file} does not exist; build (and install) it first" >&2; exit 2; }
done

failures=0
pass() { printf 'ok    %s\n' "$1"; }
fail() { printf 'FAIL  %s\n' "$1"; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then pass "${what}"; else fail "${what}"; fi
}

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
"${readelf}" --dynamic "${lib}" >"${work}/dynamic"
"${readelf}" --file-header --program-headers --wide "${lib}" >"${work}/headers"
"${readelf}" --section-headers --wide "${lib}" >"${work}/sections"
"${readelf}" --dyn-syms --wide "${lib}" >"${work}/dynsyms"
"${readelf}" --version-info "${lib}" >"${work}/versions"
# Demangled exports, without libstdc++'s ABI tags, so that names read alike
# for both C++ libraries.
"${nm}" -D --defined-only -C "${lib}" | sed 's/\[abi:[A-Za-z0-9_]*\]//g' >"${work}/exports"
"${nm}" -D "${lib}" >"${work}/all_dynsyms"
# The full symbol table where the file still has one (the build tree's copy).
"${nm}" "${lib}" >"${work}/all_syms" 2>/dev/null || true
needed="$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' "${work}/dynamic")"

needed_all_allowed() {
  local entry
  while read -r entry; do
    [[ -z "${entry}" || "${entry}" =~ ${allowed_needed} ]] || return 1
  done <<<"${needed}"
}
absent() { ! grep -qE "$1" "$2"; }
gnu_hash_only() {
  grep -q '(GNU_HASH)' "${work}/dynamic" && ! grep -q '(HASH)' "${work}/dynamic"
}
stack_not_executable() {
  grep -E 'GNU_STACK' "${work}/headers" | grep -qvE 'RWE|[[:space:]]E[[:space:]]'
}

if [[ -n "${EXPECT_MACHINE:-}" ]]; then
  check "machine is ${EXPECT_MACHINE}" \
    grep -qE "Machine:[[:space:]]+${EXPECT_MACHINE}" "${work}/headers"
fi
check "all symbols bound at load (BIND_NOW)" \
  grep -qE '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b' "${work}/dynamic"
check "symbols looked up through DT_GNU_HASH only (no SysV DT_HASH)" gnu_hash_only
check "a RELRO segment" grep -q 'GNU_RELRO' "${work}/headers"
check "a non-executable stack" stack_not_executable
check "no text relocations" absent 'TEXTREL' "${work}/dynamic"
check "unwind tables present (.eh_frame and its index)" \
  grep -qE '\.eh_frame_hdr' "${work}/sections"
# A profile-guided build compiles an instrumented copy first; none of that
# may reach the library a device loads (it would write profiles at exit).
check "no profiling instrumentation (__llvm_prf_* sections, profile runtime symbols)" \
  absent '__llvm_prf_|__llvm_profile_|__gcov_' <(cat "${work}/sections" "${work}/all_syms")

library_checks() {
  check "SONAME is liborvex_proto.so" \
    grep -qE '\(SONAME\).*\[liborvex_proto\.so\]' "${work}/dynamic"
  check "NEEDED lists only the C and C++ runtime (${needed//$'\n'/ })" needed_all_allowed
  check "NEEDED names no protobuf and no zlib" \
    absent 'protobuf|libz\.' <(printf '%s\n' "${needed}")
  check "no symbol names a type-information record (_ZTI, _ZTS)" \
    absent '[[:space:]]_ZT[IS]' "${work}/all_dynsyms"
  # glibc never unloads an object that defines an STB_GNU_UNIQUE symbol (GNU
  # readelf names the binding "<OS specific>: 10" outside the GNU OS/ABI).
  awk '$5 == "UNIQUE" || $5 == "<OS"' "${work}/dynsyms" >"${work}/unique"
  check "no STB_GNU_UNIQUE binding, so dlclose unloads the library" \
    absent '.' "${work}/unique"
  grep -v '[[:space:]]UND[[:space:]]' "${work}/dynsyms" >"${work}/defined_dynsyms"
  check "no exported symbol carries a version" absent '@' "${work}/defined_dynsyms"
  check "no version definitions (no version script)" \
    absent 'Version definition|VERDEF' "${work}/versions"
  check "camera::MetaFrame::Clear() is exported" \
    grep -qE '[[:space:]]T camera::MetaFrame::Clear\(\)$' "${work}/exports"
  check "camera::MetaFrame::New is not exported (inline)" \
    absent 'camera::MetaFrame::New\(' "${work}/exports"
  check "GetCachedSize is not exported (inline)" \
    absent "(${record_namespaces})::[A-Za-z]+::GetCachedSize" "${work}/exports"
  # Entry points a client uses on these messages, by qualified name.
  entry_points=(
    "google::protobuf::MessageLite::SerializeToString("
    "google::protobuf::MessageLite::SerializeAsString("
    "google::protobuf::MessageLite::SerializeToArray("
    "google::protobuf::MessageLite::SerializeToOstream("
    "google::protobuf::MessageLite::AppendToString("
    "google::protobuf::MessageLite::ParseFromString("
    "google::protobuf::MessageLite::ParseFromArray("
    "google::protobuf::MessageLite::ParseFromIstream("
    "google::protobuf::MessageLite::MergeFromString("
    "google::protobuf::MessageLite::ParsePartialFromString("
    "google::protobuf::Message::DebugString() const"
    "google::protobuf::Message::ShortDebugString() const"
    "google::protobuf::Message::Utf8DebugString() const"
    "google::protobuf::Message::CopyFrom(google::protobuf::Message const&)"
    "google::protobuf::Message::MergeFrom(google::protobuf::Message const&)"
    "google::protobuf::Message::SpaceUsedLong() const"
    "google::protobuf::TextFormat::PrintToString("
    "google::protobuf::TextFormat::ParseFromString("
    "google::protobuf::util::MessageToJsonString("
    "google::protobuf::util::JsonStringToMessage("
    "google::protobuf::util::MessageDifferencer::Equals("
    "google::protobuf::DescriptorPool::generated_pool()"
    "google::protobuf::MessageFactory::generated_factory()"
    "google::protobuf::ShutdownProtobufLibrary()"
  )
  for entry in "${entry_points[@]}"; do
    check "exports ${entry%%(*}" grep -qF " ${entry}" "${work}/exports"
  done
}

program_checks() {
  check "a position-independent executable (PIE)" \
    grep -qE '\(FLAGS_1\).*\bPIE\b' "${work}/dynamic"
  check "loaded by a program interpreter" grep -q 'INTERP' "${work}/headers"
  check "RUNPATH is ${expect_runpath}, and no RPATH" runpath_is "${expect_runpath}"
  # The runtime comes with liborvex_proto.so; a second one would interpose.
  check "NEEDED names no protobuf and no zlib" \
    absent 'protobuf|libz\.' <(printf '%s\n' "${needed}")
}

runpath_is() {
  local runpath
  runpath="$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' "${work}/dynamic")"
  [[ "${runpath}" == "$1" ]] && absent '\(RPATH\)' "${work}/dynamic"
}

build_id() { "${readelf}" --notes "$1" 2>/dev/null | sed -n 's/.*Build ID: *\([0-9a-f]*\).*/\1/p'; }
# What the loader reads, which stripping must leave as it is.
load_view() {
  "${readelf}" --dynamic "$1"
  "${readelf}" --program-headers --wide "$1" | sed '/Section to Segment/,$d'
}

# The SDK's copy: the same file without its debug information and static
# symbols, which debuggers find next to it through its debug link.
shipped_checks() {
  local name debug
  name="$(basename "${shipped}")"
  debug="$(dirname "${shipped}")/${name}.debug"
  "${readelf}" --section-headers --wide "${shipped}" >"${work}/shipped_sections"
  check "shipped ${name}: no static symbol table (.symtab)" \
    absent '[[:space:]]\.symtab[[:space:]]' "${work}/shipped_sections"
  check "shipped ${name}: no debug sections (.debug_*)" \
    absent '[[:space:]]\.(z)?debug_' "${work}/shipped_sections"
  check "shipped ${name}: loads as the build's file (dynamic section, program headers)" \
    cmp -s <(load_view "${lib}") <(load_view "${shipped}")
  check "shipped ${name}: its debug link names ${name}.debug" \
    grep -qxF "${name}.debug" <(debug_link "${shipped}")
  if [[ ! -f "${debug}" ]]; then
    fail "shipped ${name}: ${debug} is missing"
    return
  fi
  "${readelf}" --section-headers --wide "${debug}" 2>/dev/null >"${work}/debug_sections"
  check "${name}.debug holds the debug information" \
    grep -qE '[[:space:]]\.debug_info[[:space:]]' "${work}/debug_sections"
  check "${name}.debug holds the static symbol table" \
    grep -qE '[[:space:]]\.symtab[[:space:]]' "${work}/debug_sections"
  local id
  id="$(build_id "${lib}")"
  check "a build id (${id:-none}), the same in ${name} and ${name}.debug" \
    same_build_id "${id}" "${shipped}" "${debug}"
}

# The file name a debug link holds: the section's first string.
debug_link() {
  "${readelf}" --string-dump=.gnu_debuglink "$1" 2>/dev/null |
    sed -n 's/^ *\[ *0\] *//p'
}
same_build_id() { # same_build_id ID FILE...
  local id="$1" file
  shift
  [[ -n "${id}" ]] || return 1
  for file in "$@"; do
    [[ "$(build_id "${file}")" == "${id}" ]] || return 1
  done
}

"${kind}_checks"
if [[ -n "${shipped}" ]]; then
  shipped_checks
fi

if [[ "${failures}" -ne 0 ]]; then
  echo "check-elf: ${failures} check(s) failed for ${lib}"
  exit 1
fi
echo "check-elf: all checks passed for ${lib}"
