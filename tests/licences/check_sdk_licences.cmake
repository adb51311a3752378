# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# An installed SDK carries the licences a product must pass on: ours and the
# runtime's, byte for byte as in the checkout and the runtime's source
# package, and a third-party notice that names the runtime as it was built
# and covers every binary the SDK ships (each lib/*.so and everything in
# bin/ but the .debug files): each is named, and its item under libgcc names
# exactly the libgcc.a routines that the binary holds, found here from the
# symbols of its installed .debug file.
#   cmake -DDOC_DIR=<SDK>/share/doc/orvex_proto -DOUR_LICENSE=<LICENSE>
#         -DRUNTIME_LICENSE=<runtime source>/LICENSE
#         -DRUNTIME_VERSION=<x.y.z> -DSDK=<SDK> -DNM=<nm>
#         [-DLIBGCC=<the compiler's libgcc.a>] -P check_sdk_licences.cmake
cmake_minimum_required(VERSION 3.25)
set(_failed "")
foreach(_pair "LICENSE|${OUR_LICENSE}" "LICENSE.protobuf|${RUNTIME_LICENSE}")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _source)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
    "${DOC_DIR}/${_name}" "${_source}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    string(APPEND _failed "  ${DOC_DIR}/${_name} is missing or differs from ${_source}\n")
  endif()
endforeach()
set(_notice "${DOC_DIR}/THIRD-PARTY-NOTICES.md")
if(NOT EXISTS "${_notice}")
  string(APPEND _failed "  ${_notice} is missing\n")
else()
  file(READ "${_notice}" _text)
  string(FIND "${_text}" "## protobuf runtime ${RUNTIME_VERSION}\n" _at)
  if(_at LESS 0)
    string(APPEND _failed "  ${_notice} does not name the protobuf runtime ${RUNTIME_VERSION}\n")
  endif()
  # The notice as one line, and its libgcc section cut into the items of
  # "Held by" (one per binary).
  string(REGEX REPLACE "\n *" " " _flat "${_text}")
  # Its semicolons would split the list of items.
  string(REPLACE ";" "," _flat "${_flat}")
  set(_libgcc_items "")
  if(_flat MATCHES "## libgcc (.*)")
    string(REGEX REPLACE " ## .*" "" _libgcc_section "${CMAKE_MATCH_1}")
    string(REPLACE " - `" ";`" _libgcc_items "${_libgcc_section}")
  endif()
  set(_libgcc_symbols "")
  if(LIBGCC)
    execute_process(COMMAND "${NM}" --defined-only --extern-only "${LIBGCC}"
      OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${NM} could not read ${LIBGCC}")
    endif()
    string(REGEX MATCHALL "\n[0-9a-f]+ [A-Z] __[^\n]+" _lines "\n${_out}")
    string(REGEX REPLACE "\n[0-9a-f]+ [A-Z] " "" _libgcc_symbols "${_lines}")
  endif()
  file(GLOB _binaries LIST_DIRECTORIES false RELATIVE "${SDK}" "${SDK}/bin/*" "${SDK}/lib/*.so")
  list(FILTER _binaries EXCLUDE REGEX "\\.debug$")
  if(NOT _binaries)
    string(APPEND _failed "  ${SDK} holds no binaries in bin/ and lib/\n")
  endif()
  foreach(_binary IN LISTS _binaries)
    string(FIND "${_flat}" "`${_binary}`" _at)
    if(_at LESS 0)
      string(APPEND _failed "  ${_notice} does not name ${_binary}\n")
      continue()
    endif()
    if(NOT EXISTS "${SDK}/${_binary}.debug")
      string(APPEND _failed "  ${SDK}/${_binary}.debug is missing: its symbols say what it holds\n")
      continue()
    endif()
    execute_process(COMMAND "${NM}" --defined-only "${SDK}/${_binary}.debug"
      OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${NM} could not read ${SDK}/${_binary}.debug")
    endif()
    string(REGEX MATCHALL "\n[0-9a-f]+ [A-Za-z] __[^\n]+" _lines "\n${_out}")
    string(REGEX REPLACE "\n[0-9a-f]+ [A-Za-z] " "" _held "${_lines}")
    set(_item "")
    foreach(_candidate IN LISTS _libgcc_items)
      if(_candidate MATCHES "^`${_binary}`:")
        set(_item "${_candidate}")
      endif()
    endforeach()
    # Each routine the binary holds is named in its item, and its item
    # names no routine that the binary does not hold.
    foreach(_symbol IN LISTS _libgcc_symbols)
      string(REGEX MATCH "[ (]${_symbol}[,)]" _named "${_item}")
      if(_symbol IN_LIST _held AND NOT _named)
        string(APPEND _failed "  ${_binary} holds libgcc's ${_symbol}, which ${_notice} does not name for it\n")
      elseif(_named AND NOT _symbol IN_LIST _held)
        string(APPEND _failed "  ${_notice} names libgcc's ${_symbol} for ${_binary}, which does not hold it\n")
      endif()
    endforeach()
  endforeach()
endif()
if(_failed)
  message(FATAL_ERROR "The SDK's licence files are not right:\n${_failed}")
endif()
message(STATUS "licence files and third-party notice in ${DOC_DIR}")
