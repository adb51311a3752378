# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Runs one client program, shows its standard output and keeps it in OUTPUT
# for the comparison between targets; fails when the program fails, or when
# EXPECT is given and no line of the output matches it.
#   cmake -DOUTPUT=<file> -DCOMMAND=<command;argument;...> [-DEXPECT=<regex>]
#         [-DMAKE_SOURCE=<dir> -DMAKE_OUT=<dir> -DPC_VERSION=<v>] -P run_client.cmake
# (The command is a list rather than arguments after --: cmake -P still
# takes some of those, such as -L, as its own options.)
# With MAKE_SOURCE, the client is first built there by make into MAKE_OUT,
# from its pkg-config file, which must report PC_VERSION; CXX, CXXFLAGS,
# LDFLAGS and the PKG_CONFIG_* variables come from the environment.
cmake_minimum_required(VERSION 3.25)

if(NOT OUTPUT OR NOT COMMAND)
  message(FATAL_ERROR "usage: cmake -DOUTPUT=<file> -DCOMMAND=<command;argument;...> -P run_client.cmake")
endif()

if(MAKE_SOURCE)
  find_program(PKG_CONFIG pkg-config REQUIRED)
  execute_process(COMMAND "${PKG_CONFIG}" --modversion orvex_proto
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version STREQUAL PC_VERSION)
    message(FATAL_ERROR
      "pkg-config reports orvex_proto version '${version}' from "
      "PKG_CONFIG_PATH=$ENV{PKG_CONFIG_PATH}; the build is ${PC_VERSION}")
  endif()
  file(MAKE_DIRECTORY "${MAKE_OUT}")
  # -B: the Makefile knows only its sources, not the SDK's headers.
  execute_process(COMMAND make -B -C "${MAKE_SOURCE}" "OUT=${MAKE_OUT}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make in ${MAKE_SOURCE} failed (status ${status})")
  endif()
endif()

# Straight into the file: the output may be bytes that a CMake string cannot
# hold. It is kept even when the run fails, for a look at it.
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
execute_process(COMMAND ${COMMAND}
  OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${OUTPUT}")
if(NOT status EQUAL 0)
  list(JOIN COMMAND " " shown)
  message(FATAL_ERROR "${shown} exited with status ${status}")
endif()
if(EXPECT)
  file(STRINGS "${OUTPUT}" matched REGEX "${EXPECT}")
  if(NOT matched)
    message(FATAL_ERROR "no line of the output (${OUTPUT}) matches '${EXPECT}'")
  endif()
endif()
