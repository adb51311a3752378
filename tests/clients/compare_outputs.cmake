# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Compares a cross build's recorded client output with the host build's:
# the device must print exactly what the host prints.
#   cmake -DREFERENCE=<host record> -DOUTPUT=<this build's record>
#         -P compare_outputs.cmake
# Without a host record the comparison is skipped (it cannot be made), and
# says how to make one.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${REFERENCE}")
  message("skipped: no host output ${REFERENCE}; run "
    "'ctest --preset host -L client' first")
  return()
endif()
if(NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "no output recorded in ${OUTPUT}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${REFERENCE}" "${OUTPUT}"
  RESULT_VARIABLE differs)
if(differs)
  find_program(DIFF diff)
  if(DIFF)
    execute_process(COMMAND "${DIFF}" -u --label host --label this-target
      "${REFERENCE}" "${OUTPUT}")
  endif()
  file(TIMESTAMP "${REFERENCE}" recorded "%Y-%m-%d %H:%M:%S")
  message(FATAL_ERROR
    "the output differs from the host's (recorded ${recorded} in ${REFERENCE}; "
    "rerun 'ctest --preset host -L client' if that is stale)")
endif()
file(SIZE "${OUTPUT}" size)
message("the same ${size} bytes as the host")
