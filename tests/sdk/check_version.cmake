# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The version of an installed SDK agrees in its four places (VERSION, the
# header, the tool and the library it loads):
#   cmake -DVERSION_FILE=<VERSION> -DHEADER=<sdk>/include/orvex_proto/version.h
#         -DCOMMAND=<orvex-meta command, "|"-separated> -P check_version.cmake
file(STRINGS "${VERSION_FILE}" version LIMIT_COUNT 1)
if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION holds '${version}', not MAJOR.MINOR.PATCH")
endif()
set(expected_MAJOR "${CMAKE_MATCH_1}")
set(expected_MINOR "${CMAKE_MATCH_2}")
set(expected_PATCH "${CMAKE_MATCH_3}")
set(expected_STRING "\"${version}\"")

file(READ "${HEADER}" header)
foreach(part MAJOR MINOR PATCH STRING)
  if(NOT header MATCHES "#define ORVEX_PROTO_VERSION_${part} ([^\n]*)\n")
    message(FATAL_ERROR "${HEADER} defines no ORVEX_PROTO_VERSION_${part}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL expected_${part})
    message(FATAL_ERROR
      "ORVEX_PROTO_VERSION_${part} is ${CMAKE_MATCH_1}; VERSION says ${expected_${part}}")
  endif()
endforeach()

# The command comes as one value, its arguments separated by "|": what
# follows -P is not safe from cmake's own option parsing (-L, -E).
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} --version RESULT_VARIABLE rc
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${command} --version failed (${rc}): ${err}")
endif()
# The tool's own version, then the one the loaded library reports.
string(REGEX MATCH "^[^\n]*\n[^\n]*" first_lines "${out}")
if(NOT first_lines STREQUAL "orvex-meta ${version}\nliborvex_proto ${version} (loaded)")
  message(FATAL_ERROR
    "orvex-meta --version says '${first_lines}'; VERSION and version.h say ${version}")
endif()
message(STATUS "VERSION, version.h, orvex-meta --version and the loaded library: ${version}")
