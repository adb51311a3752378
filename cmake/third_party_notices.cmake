# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Writes the SDK's third-party notice from what the linked library holds,
# not from what the build meant to put in: the producers that its .comment
# section records, the libraries it needs, and the compiler-runtime symbols
# it defines. A producer this script does not know stops the build, so a
# new compiler or linker cannot ship with a notice that leaves it out.
#   cmake -DLIBRARY=<unstripped .so> -DREADELF=<readelf> -DNM=<nm>
#         -DOUTPUT=<file> -DPROTOBUF_VERSION=<x.y.z>
#         -DPROTOBUF_PACKAGE_VERSION=<Debian version> -DPATCHES=<a,b>
#         -DLLVM_VERSION=<N> -DGLIBC_VERSION=<x.y>
#         -P third_party_notices.cmake

foreach(_var LIBRARY READELF NM OUTPUT PROTOBUF_VERSION PROTOBUF_PACKAGE_VERSION
             LLVM_VERSION GLIBC_VERSION)
  if("${${_var}}" STREQUAL "")
    message(FATAL_ERROR "third_party_notices.cmake needs -D${_var}=...")
  endif()
endforeach()

function(_run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE _out RESULT_VARIABLE _rc
    ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${_err}")
  endif()
  set(${out} "${_out}" PARENT_SCOPE)
endfunction()

_run(_comment "${READELF}" -p .comment "${LIBRARY}")
_run(_dynamic "${READELF}" -d "${LIBRARY}")
_run(_symbols "${NM}" --defined-only "${LIBRARY}")

# Every producer line, each one accounted for below. The offsets in
# brackets go first: a list item with an unmatched bracket would swallow the
# items after it.
string(REGEX MATCHALL "\\[ *[0-9a-f]+\\] +[^\n]+" _producer_lines "${_comment}")
string(REGEX REPLACE "\\[ *[0-9a-f]+\\] +" "" _producer_lines "${_producer_lines}")
set(_producers ${_producer_lines})
# GCC's line comes from its runtime objects as well as from compiled code,
# so a cross compiler and the sysroot's libgcc may each add one.
set(_gcc "")
foreach(_line IN LISTS _producers)
  string(STRIP "${_line}" _line)
  if(_line MATCHES "^GCC: \\((.+)\\) ([0-9.]+)$")
    list(APPEND _gcc "${CMAKE_MATCH_2} (${CMAKE_MATCH_1})")
  elseif(_line MATCHES "clang version|^Linker: .*LLD")
    # The compiler and linker of our own code: no code of theirs is in it
    # but what compiler-rt would add, which this build does not link.
  else()
    message(FATAL_ERROR "${LIBRARY} records the producer '${_line}', which the "
      "third-party notice does not cover: add it to cmake/third_party_notices.cmake")
  endif()
endforeach()

if(_dynamic MATCHES "\\[libc\\+\\+\\.so\\.1\\]")
  set(_cxx "libc++")
elseif(_dynamic MATCHES "\\[libstdc\\+\\+\\.so\\.6\\]")
  set(_cxx "libstdc++")
else()
  message(FATAL_ERROR "${LIBRARY} needs neither libc++ nor libstdc++: "
    "the notice does not know its C++ library")
endif()
if(_cxx STREQUAL "libstdc++" AND NOT _gcc)
  message(FATAL_ERROR "${LIBRARY} uses libstdc++ but records no GCC release")
endif()

set(_libgcc_parts "")
if(_symbols MATCHES " __do_global_dtors_aux\n")
  list(APPEND _libgcc_parts "the shared-object start and end files (crtbeginS.o, crtendS.o)")
endif()
string(REGEX MATCHALL " __aarch64_[a-z0-9_]+\n" _atomics "${_symbols}")
list(LENGTH _atomics _atomic_count)
if(_atomic_count GREATER 0)
  list(TRANSFORM _atomics STRIP)
  list(REMOVE_DUPLICATES _atomics)
  list(SORT _atomics)
  list(JOIN _atomics ", " _atomic_names)
  list(APPEND _libgcc_parts
    "the aarch64 outline atomics of libgcc.a (${_atomic_names})")
endif()
list(JOIN _gcc "; " _gcc_version)
if(_libgcc_parts AND NOT _gcc)
  message(FATAL_ERROR "${LIBRARY} holds libgcc code but records no GCC release")
endif()

set(_n "")
string(APPEND _n
  "# Third-party code in liborvex_proto.so\n\n"
  "liborvex_proto.so is BSD-3-Clause, copyright The liborvex_proto authors\n"
  "(LICENSE). The library also holds code of the components below. For each:\n"
  "its version, licence and origin, and what a product that ships the\n"
  "library, on its own or inside firmware, must reproduce.\n\n"
  "## protobuf runtime ${PROTOBUF_VERSION}\n\n"
  "- Version: ${PROTOBUF_VERSION}, Debian source package protobuf ${PROTOBUF_PACKAGE_VERSION}.\n"
  "- Licence: BSD-3-Clause; the text is LICENSE.protobuf, taken unchanged from the\n"
  "  unpacked source package.\n"
  "- Origin: Debian's source package with Debian's own patches, and this\n"
  "  project's patches on top:")
string(REPLACE "," ";" PATCHES "${PATCHES}")
if(PATCHES)
  foreach(_patch IN LISTS PATCHES)
    string(APPEND _n "\n  - ${_patch}")
  endforeach()
  string(APPEND _n "\n\n")
else()
  string(APPEND _n " none.\n\n")
endif()
string(APPEND _n
  "  The whole runtime (without protoc and without zlib support) is linked\n"
  "  into the library and exported from it.\n"
  "- A product must reproduce: the copyright notice, the list of conditions\n"
  "  and the disclaimer of LICENSE.protobuf, in its documentation or other\n"
  "  materials. The same holds for this library's own LICENSE.\n\n")
if(_cxx STREQUAL "libc++")
  string(APPEND _n
    "## LLVM libc++ ${LLVM_VERSION} (header code)\n\n"
    "- Version: LLVM ${LLVM_VERSION}, Debian's libc++-${LLVM_VERSION}-dev in the build's sysroot.\n"
    "- Licence: Apache-2.0 WITH LLVM-exception.\n"
    "- Origin: templates and inline functions of the C++ library's headers,\n"
    "  compiled into the library; the rest of libc++ is the shared libc++.so.1\n"
    "  and libc++abi.so.1 of the device, not part of this library.\n"
    "- A product must reproduce: nothing for the code compiled into the\n"
    "  library. The LLVM exception lifts sections 4(a), 4(b) and 4(d) of the\n"
    "  Apache License for portions embedded in an object form by compiling.\n"
    "  Shipping libc++.so.1 itself is a separate matter for the device image.\n\n")
else()
  string(APPEND _n
    "## GNU libstdc++ (header code)\n\n"
    "- Version: GCC ${_gcc_version}.\n"
    "- Licence: GPL-3.0-or-later WITH GCC-exception-3.1.\n"
    "- Origin: templates and inline functions of the C++ library's headers,\n"
    "  compiled into the library; the rest of libstdc++ is the system's\n"
    "  shared libstdc++.so.6, not part of this library.\n"
    "- A product must reproduce: nothing. The GCC Runtime Library Exception\n"
    "  allows code compiled with GCC's headers and runtime by an eligible\n"
    "  compilation process to be distributed under terms of one's choice.\n\n")
endif()
if(_libgcc_parts)
  list(JOIN _libgcc_parts ";\n  " _parts)
  string(APPEND _n
    "## libgcc\n\n"
    "- Version: GCC ${_gcc_version}.\n"
    "- Licence: GPL-3.0-or-later WITH GCC-exception-3.1.\n"
    "- Origin: code the link puts into every shared object:\n"
    "  ${_parts}.\n"
    "- A product must reproduce: nothing. The GCC Runtime Library Exception\n"
    "  allows code that GCC's runtime adds through an eligible compilation\n"
    "  process to be distributed under terms of one's choice.\n\n")
endif()
if(_symbols MATCHES " _init\n" AND _symbols MATCHES " _fini\n")
  string(APPEND _n
    "## GNU C Library ${GLIBC_VERSION} (start-up files)\n\n"
    "- Version: glibc ${GLIBC_VERSION}, Debian's libc6-dev of the build.\n"
    "- Licence: LGPL-2.1-or-later, with the exception that the file headers of\n"
    "  crti.o and crtn.o grant.\n"
    "- Origin: the _init and _fini sections that every shared object gets.\n"
    "- A product must reproduce: nothing. These files grant unlimited\n"
    "  permission to link their compiled form into other programs and to\n"
    "  distribute the result without restriction from them.\n")
endif()
string(STRIP "${_n}" _n)
file(WRITE "${OUTPUT}" "${_n}\n")
