# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# An installed SDK carries the licences a product must pass on: ours and the
# runtime's, byte for byte as in the checkout and the runtime's source
# package, and a third-party notice that names the runtime as it was built.
#   cmake -DDOC_DIR=<SDK>/share/doc/orvex_proto -DOUR_LICENSE=<LICENSE>
#         -DRUNTIME_LICENSE=<runtime source>/LICENSE
#         -DRUNTIME_VERSION=<x.y.z> -P check_sdk_licences.cmake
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
endif()
if(_failed)
  message(FATAL_ERROR "The SDK's licence files are not right:\n${_failed}")
endif()
message(STATUS "licence files and third-party notice in ${DOC_DIR}")
