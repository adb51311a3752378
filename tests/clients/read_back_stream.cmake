# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Reads a delimited stream of frames with orvex-meta: each line form must
# have one line per frame and encode back to the stream's bytes.
#   cmake -DTOOL=<command;argument;...> -DSTREAM=<file> -DFRAMES=<n>
#         -DWORK_DIR=<dir> -P read_back_stream.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT TOOL OR NOT STREAM OR NOT FRAMES OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DTOOL=<command> -DSTREAM=<file> -DFRAMES=<n> -DWORK_DIR=<dir> -P read_back_stream.cmake")
endif()
if(NOT EXISTS "${STREAM}")
  message(FATAL_ERROR "no stream in ${STREAM}")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")

foreach(form text json)
  set(flags --delimited)
  if(form STREQUAL "json")
    list(APPEND flags --json)
  endif()
  set(lines_file "${WORK_DIR}/frames.${form}")
  set(back_file "${WORK_DIR}/back.${form}")
  execute_process(COMMAND ${TOOL} decode ${flags} frame "${STREAM}"
    OUTPUT_FILE "${lines_file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "orvex-meta decode ${flags} frame ${STREAM} exited with status ${status}")
  endif()
  # Count newlines, not what file(STRINGS) returns: it drops empty lines,
  # and an empty record is one.
  file(READ "${lines_file}" content)
  string(REGEX MATCHALL "\n" newlines "${content}")
  list(LENGTH newlines lines)
  if(NOT lines EQUAL FRAMES)
    message(FATAL_ERROR "orvex-meta decode ${flags} gave ${lines} lines for ${FRAMES} frames")
  endif()
  execute_process(COMMAND ${TOOL} encode ${flags} frame "${lines_file}"
    OUTPUT_FILE "${back_file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "orvex-meta encode ${flags} frame ${lines_file} exited with status ${status}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${STREAM}" "${back_file}"
    RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "orvex-meta encode ${flags} does not give back the stream's bytes (${back_file})")
  endif()
  message("orvex-meta, ${form} form: ${lines} lines, encodes back to the stream's bytes")
endforeach()
