# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Writes the SDK's third-party notice from what the linked binaries hold,
# not from what the build meant to put in: the producers that their
# .comment sections record, the libraries they need, and the symbols they
# define (start files, libgcc routines, header code). A producer this script
# does not know stops the build, so a new compiler or linker cannot ship
# with a notice that leaves it out.
#   cmake -DBINARIES=<name>=<unstripped file>[,...] -DREADELF=<readelf>
#         -DNM=<nm> -DOUTPUT=<file> -DPROTOBUF_VERSION=<x.y.z>
#         -DPROTOBUF_PACKAGE_VERSION=<Debian version> -DPATCHES=<a,b>
#         -DLLVM_VERSION=<N> -DGLIBC_VERSION=<x.y> -DGLIBC_ORIGIN=<text>
#         [-DLIBGCC=<the compiler's libgcc.a> -DGCC_RUNTIME=<text>]
#         -P third_party_notices.cmake
# <name> is the binary's path in the SDK (lib/liborvex_proto.so).

cmake_minimum_required(VERSION 3.25)

foreach(_var BINARIES READELF NM OUTPUT PROTOBUF_VERSION PROTOBUF_PACKAGE_VERSION
             LLVM_VERSION GLIBC_VERSION GLIBC_ORIGIN)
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

# The global symbols libgcc.a defines: what of them a binary defines too
# came from it (its routines are hidden, so only the full symbol table of
# the build's file shows them).
set(_libgcc_symbols "")
if(LIBGCC AND EXISTS "${LIBGCC}")
  _run(_out "${NM}" --defined-only --extern-only "${LIBGCC}")
  string(REGEX MATCHALL "[0-9a-f]+ [A-Z] [^\n]+" _lines "${_out}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[0-9a-f]+ [A-Z] " "" _name "${_line}")
    list(APPEND _libgcc_symbols "${_name}")
  endforeach()
  list(REMOVE_DUPLICATES _libgcc_symbols)
endif()

string(REPLACE "," ";" BINARIES "${BINARIES}")
set(_names "")
set(_gcc "")
set(_cxx "")
set(_protobuf_whole "")
set(_protobuf_headers "")
set(_cxx_holders "")
set(_libgcc_holders "")
set(_glibc_holders "")
foreach(_pair IN LISTS BINARIES)
  # NAME=FILE: the name as the SDK ships it, the file as linked.
  string(REGEX MATCH "^([^=]*)=(.*)$" _ "${_pair}")
  set(_name "${CMAKE_MATCH_1}")
  set(_file "${CMAKE_MATCH_2}")
  list(APPEND _names "${_name}")
  string(MAKE_C_IDENTIFIER "${_name}" _id)

  _run(_comment "${READELF}" -p .comment "${_file}")
  _run(_dynamic "${READELF}" -d "${_file}")
  _run(_symbols "${NM}" --defined-only "${_file}")

  # Every producer line, each one accounted for below. The offsets in
  # brackets go first: a list item with an unmatched bracket would swallow
  # the items after it.
  string(REGEX MATCHALL "\\[ *[0-9a-f]+\\] +[^\n]+" _producer_lines "${_comment}")
  string(REGEX REPLACE "\\[ *[0-9a-f]+\\] +" "" _producer_lines "${_producer_lines}")
  set(_has_gcc OFF)
  # GCC's line comes from its runtime objects as well as from compiled
  # code, so a cross compiler and the sysroot's libgcc may each add one.
  foreach(_line IN LISTS _producer_lines)
    string(STRIP "${_line}" _line)
    if(_line MATCHES "^GCC: \\((.+)\\) ([0-9.]+)$")
      list(APPEND _gcc "${CMAKE_MATCH_2} (${CMAKE_MATCH_1})")
      set(_has_gcc ON)
    elseif(_line MATCHES "clang version|^Linker: .*LLD")
      # The compiler and linker of our own code: no code of theirs is in it
      # but what compiler-rt would add, which this build does not link.
    else()
      message(FATAL_ERROR "${_file} records the producer '${_line}', which the "
        "third-party notice does not cover: add it to cmake/scripts/third_party_notices.cmake")
    endif()
  endforeach()

  if(_dynamic MATCHES "\\[libc\\+\\+\\.so\\.1\\]")
    set(_this_cxx "libc++")
  elseif(_dynamic MATCHES "\\[libstdc\\+\\+\\.so\\.6\\]")
    set(_this_cxx "libstdc++")
  else()
    message(FATAL_ERROR "${_file} needs neither libc++ nor libstdc++: "
      "the notice does not know its C++ library")
  endif()
  if(_cxx AND NOT _cxx STREQUAL _this_cxx)
    message(FATAL_ERROR "${_file} uses ${_this_cxx}, another binary ${_cxx}")
  endif()
  set(_cxx "${_this_cxx}")
  if(_cxx STREQUAL "libstdc++" AND NOT _has_gcc)
    message(FATAL_ERROR "${_file} uses libstdc++ but records no GCC release")
  endif()

  # Header code: templates and inline functions the binary defines, by
  # their mangled names (::std is "St", ::google::protobuf
  # "6google8protobuf", after the nested-name and qualifier letters).
  string(REGEX MATCH "\n[0-9a-f]+ [A-Za-z] _Z(TV|GV|Z)?N?[rVKRO]*St" _std_code "\n${_symbols}")
  if(_std_code)
    list(APPEND _cxx_holders "${_name}")
  endif()
  if(_symbols MATCHES " _ZN6google8protobuf23ShutdownProtobufLibraryEv\n")
    list(APPEND _protobuf_whole "${_name}")
  elseif("\n${_symbols}" MATCHES "\n[0-9a-f]+ [A-Za-z] _Z(TV|GV|Z)?N[rVKRO]*6google8protobuf")
    list(APPEND _protobuf_headers "${_name}")
  endif()

  # gcc's start and end files, and libgcc.a's routines.
  set(_parts "")
  if(_symbols MATCHES " __do_global_dtors_aux\n")
    list(APPEND _parts "the start and end files crtbeginS.o and crtendS.o")
  endif()
  # Every libgcc.a routine's name starts with two underscores.
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] __[^\n]+" _lines "${_symbols}")
  set(_atomics "")
  set(_soft_float "")
  set(_other "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" _symbol "${_line}")
    if(NOT _symbol IN_LIST _libgcc_symbols)
      continue()
    endif()
    if(_symbol MATCHES "^__aarch64_")
      list(APPEND _atomics "${_symbol}")
    elseif(_symbol MATCHES "^__[a-z]*tf[a-z]*[0-9]*$|^__sfp_handle_exceptions$")
      list(APPEND _soft_float "${_symbol}")
    else()
      list(APPEND _other "${_symbol}")
    endif()
  endforeach()
  foreach(_group IN ITEMS
      "_atomics|the aarch64 outline atomics of libgcc.a"
      "_soft_float|the soft-float routines of libgcc.a for the 128-bit long double"
      "_other|the routines of libgcc.a")
    string(REPLACE "|" ";" _group "${_group}")
    list(GET _group 0 _var)
    list(GET _group 1 _what)
    if(${_var})
      list(REMOVE_DUPLICATES ${_var})
      list(SORT ${_var})
      list(JOIN ${_var} ", " _list)
      list(APPEND _parts "${_what} (${_list})")
    endif()
  endforeach()
  if(_parts)
    if(NOT _has_gcc)
      message(FATAL_ERROR "${_file} holds libgcc code but records no GCC release")
    endif()
    list(JOIN _parts "; " _parts)
    set(_libgcc_${_id} "${_parts}")
    list(APPEND _libgcc_holders "${_name}")
  endif()

  # The C library's start-up files.
  set(_parts "")
  if(_symbols MATCHES " _start\n")
    list(APPEND _parts "Scrt1.o (the program's entry point, _start)")
  endif()
  if(_symbols MATCHES " _init\n" AND _symbols MATCHES " _fini\n")
    list(APPEND _parts "crti.o and crtn.o (the _init and _fini sections)")
  endif()
  if(_parts)
    list(JOIN _parts ", " _parts)
    set(_glibc_${_id} "${_parts}")
    list(APPEND _glibc_holders "${_name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _gcc)
list(JOIN _gcc "; " _gcc_version)

# TEXT as lines of at most 76 characters, the first starting with FIRST,
# the others with NEXT.
function(_wrap out first next text)
  # Semicolons would split the list of words.
  string(REPLACE ";" "@semicolon@" text "${text}")
  string(REPLACE " " ";" _words "${text}")
  set(_lines "")
  set(_line "${first}")
  set(_start ON)
  foreach(_word IN LISTS _words)
    string(LENGTH "${_line} ${_word}" _length)
    if(_start)
      string(APPEND _line "${_word}")
      set(_start OFF)
    elseif(_length GREATER 76)
      string(APPEND _lines "${_line}\n")
      set(_line "${next}${_word}")
    else()
      string(APPEND _line " ${_word}")
    endif()
  endforeach()
  string(REPLACE "@semicolon@" ";" _text "${_lines}${_line}\n")
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()
# "`a`, `b` and `c`" for the binaries in LIST.
function(_binaries out list)
  set(_quoted "")
  foreach(_name IN LISTS ${list})
    list(APPEND _quoted "`${_name}`")
  endforeach()
  list(POP_BACK _quoted _last)
  list(JOIN _quoted ", " _joined)
  if(_joined)
    set(_joined "${_joined} and ${_last}")
  else()
    set(_joined "${_last}")
  endif()
  set(${out} "${_joined}" PARENT_SCOPE)
endfunction()
# One "  - `name`: what" item per binary that holds part of a component.
function(_held_by out list prefix)
  set(_text "- Held by:\n")
  foreach(_name IN LISTS ${list})
    string(MAKE_C_IDENTIFIER "${_name}" _id)
    _wrap(_item "  - " "    " "`${_name}`: ${${prefix}${_id}}.")
    string(APPEND _text "${_item}")
  endforeach()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

_binaries(_all _names)
_wrap(_intro "" "" "The SDK's binaries, ${_all}, are BSD-3-Clause, copyright The \
liborvex_proto authors (LICENSE). They also hold code of the components below. \
For each: its version, licence and origin, which binary holds what of it, and \
what a product that ships them, on their own or inside firmware, must reproduce.")
set(_n "")
string(APPEND _n
  "# Third-party code in the SDK's binaries\n\n"
  "${_intro}\n"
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
  string(APPEND _n "\n")
else()
  string(APPEND _n " none.\n")
endif()
set(_protobuf_holders ${_protobuf_whole} ${_protobuf_headers})
if(NOT _protobuf_whole)
  message(FATAL_ERROR "None of ${BINARIES} holds the protobuf runtime")
endif()
foreach(_name IN LISTS _protobuf_whole)
  string(MAKE_C_IDENTIFIER "${_name}" _id)
  set(_protobuf_${_id} "the whole runtime (without protoc and without zlib support), linked in and exported")
endforeach()
foreach(_name IN LISTS _protobuf_headers)
  string(MAKE_C_IDENTIFIER "${_name}" _id)
  set(_protobuf_${_id} "templates and inline functions of the runtime's headers; the rest of the runtime it takes from liborvex_proto.so")
endforeach()
_held_by(_held _protobuf_holders _protobuf_)
string(APPEND _n "${_held}"
  "- A product must reproduce: the copyright notice, the list of conditions\n"
  "  and the disclaimer of LICENSE.protobuf, in its documentation or other\n"
  "  materials. The same holds for this library's own LICENSE.\n\n")

_binaries(_cxx_held _cxx_holders)
if(_cxx STREQUAL "libc++")
  string(APPEND _n
    "## LLVM libc++ ${LLVM_VERSION} (header code)\n\n"
    "- Version: LLVM ${LLVM_VERSION}, Debian's libc++-${LLVM_VERSION}-dev in the build's sysroot.\n"
    "- Licence: Apache-2.0 WITH LLVM-exception.\n"
    "- Origin: templates and inline functions of the C++ library's headers,\n"
    "  compiled into the binaries; the rest of libc++ is the shared libc++.so.1\n"
    "  and libc++abi.so.1 of the device, not part of the SDK's binaries.\n"
    "- Held by: ${_cxx_held}.\n"
    "- A product must reproduce: nothing for the code compiled into the\n"
    "  binaries. The LLVM exception lifts sections 4(a), 4(b) and 4(d) of the\n"
    "  Apache License for portions embedded in an object form by compiling.\n"
    "  Shipping libc++.so.1 itself is a separate matter for the device image.\n\n")
else()
  string(APPEND _n
    "## GNU libstdc++ (header code)\n\n"
    "- Version: GCC ${_gcc_version}.\n"
    "- Licence: GPL-3.0-or-later WITH GCC-exception-3.1.\n"
    "- Origin: templates and inline functions of the C++ library's headers,\n"
    "  compiled into the binaries; the rest of libstdc++ is the system's\n"
    "  shared libstdc++.so.6, not part of the SDK's binaries.\n"
    "- Held by: ${_cxx_held}.\n"
    "- A product must reproduce: nothing. The GCC Runtime Library Exception\n"
    "  allows code compiled with GCC's headers and runtime by an eligible\n"
    "  compilation process to be distributed under terms of one's choice.\n\n")
endif()

if(_libgcc_holders)
  if(GCC_RUNTIME)
    set(_origin "${GCC_RUNTIME}")
  else()
    set(_origin "the compiler's own runtime")
  endif()
  _wrap(_origin "- Origin: " "  " "${_origin}.")
  _held_by(_held _libgcc_holders _libgcc_)
  string(APPEND _n
    "## libgcc\n\n"
    "- Version: GCC ${_gcc_version}.\n"
    "- Licence: GPL-3.0-or-later WITH GCC-exception-3.1.\n"
    "${_origin}"
    "${_held}"
    "- A product must reproduce: nothing. The GCC Runtime Library Exception\n"
    "  allows code that GCC's runtime adds through an eligible compilation\n"
    "  process to be distributed under terms of one's choice.\n\n")
endif()

if(_glibc_holders)
  _held_by(_held _glibc_holders _glibc_)
  string(APPEND _n
    "## GNU C Library ${GLIBC_VERSION} (start-up files)\n\n"
    "- Version: glibc ${GLIBC_VERSION}, ${GLIBC_ORIGIN}.\n"
    "- Licence: LGPL-2.1-or-later, with the exception that the sources of\n"
    "  Scrt1.o, crti.o and crtn.o grant in their file headers.\n"
    "- Origin: the start-up files that the link adds to every program and\n"
    "  shared object.\n"
    "${_held}"
    "- A product must reproduce: nothing. These files grant unlimited\n"
    "  permission to link their compiled form into other programs and to\n"
    "  distribute the result without restriction from them.\n")
endif()
string(STRIP "${_n}" _n)
file(WRITE "${OUTPUT}" "${_n}\n")
