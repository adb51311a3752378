# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Configures a client project, which must succeed, then builds it, which
# must fail with output matching EXPECT before anything of the client is
# compiled: no object file and no program may be left in the build folder.
#   cmake -DSOURCE=<project> -DBUILD=<folder> -DPROGRAM=<name> -DEXPECT=<regex>
#         -DOPTIONS=<option>|<option>... -P expect_build_refusal.cmake
file(REMOVE_RECURSE "${BUILD}")
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" ${options}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring ${SOURCE} failed; the refusal belongs to the build:\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the build of ${SOURCE} succeeded")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
if(NOT flat MATCHES "${EXPECT}")
  message(FATAL_ERROR "the build failed but its output lacks '${EXPECT}'")
endif()
file(GLOB_RECURSE compiled "${BUILD}/*.o" "${BUILD}/*.pb.cc")
# Configuring compiles CMake's own compiler probe; that is not the client.
list(FILTER compiled EXCLUDE REGEX "/CMakeFiles/[0-9.]+/")
if(compiled OR EXISTS "${BUILD}/${PROGRAM}")
  message(FATAL_ERROR "the build compiled or linked before refusing: ${compiled}")
endif()
message(STATUS "refused at build time, before compiling")
