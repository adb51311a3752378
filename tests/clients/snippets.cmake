# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The snippets a newcomer copies first, run as they are written. A fenced
# block right after a "<!-- tested: NAME -->" line of README.md or the
# manual is
#   - for a NAME that is a file of the checkout: that file's text after its
#     opening comment block (the snippet is the file, so they cannot drift);
#   - "pkg-config client": pasted into bash with the SDK's path in place of
#     /path/to/dist/host; the client it builds must run without
#     LD_LIBRARY_PATH;
#   - "CMake client": the body of a project that builds client.cc, which
#     must configure against the SDK, build and run.
# client.cc is an example client (CLIENT_SOURCE). Every marker must have its
# block, and every NAME must be one of the above.
#   cmake -DSOURCE_DIR=<checkout> -DSDK=<installed SDK> -DWORK=<folder>
#         -DCLIENT_SOURCE=<file.cc> -DGENERATOR=<generator> -P snippets.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(_seen "")

# A file's lines as a list that keeps every character: the characters
# that lists treat specially stand in for themselves as placeholders until
# _text() gives them back.
function(_lines file out)
  file(READ "${file}" text)
  string(REPLACE "\\" "<orvex-bs>" text "${text}")
  string(REPLACE ";" "<orvex-sc>" text "${text}")
  string(REPLACE "[" "<orvex-lb>" text "${text}")
  string(REPLACE "]" "<orvex-rb>" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(_text line out)
  string(REPLACE "<orvex-bs>" "\\" line "${line}")
  string(REPLACE "<orvex-sc>" ";" line "${line}")
  string(REPLACE "<orvex-lb>" "[" line "${line}")
  string(REPLACE "<orvex-rb>" "]" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

function(_run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${_dir}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

foreach(_doc README.md docs/manual.md)
  _lines("${SOURCE_DIR}/${_doc}" _lines)
  set(_name "")
  set(_in_block FALSE)
  set(_block "")
  foreach(_line IN LISTS _lines)
    if(_name AND NOT _in_block)
      if(NOT _line MATCHES "^```")
        message(FATAL_ERROR "${_doc}: no code block right after the marker of '${_name}'")
      endif()
      set(_in_block TRUE)
      set(_block "")
      continue()
    endif()
    if(_in_block)
      if(NOT _line MATCHES "^```$")
        _text("${_line}" _line)
        string(APPEND _block "${_line}\n")
        continue()
      endif()
      set(_in_block FALSE)
      list(APPEND _seen "${_name}")
      string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" _leaf "${_name}")
      set(_dir "${WORK}/${_leaf}")
      file(MAKE_DIRECTORY "${_dir}")
      if(EXISTS "${SOURCE_DIR}/${_name}")
        _lines("${SOURCE_DIR}/${_name}" _file_lines)
        set(_body "")
        set(_started FALSE)
        foreach(_file_line IN LISTS _file_lines)
          if(NOT _started AND (_file_line MATCHES "^#" OR _file_line STREQUAL ""))
            continue()
          endif()
          set(_started TRUE)
          _text("${_file_line}" _file_line)
          string(APPEND _body "${_file_line}\n")
        endforeach()
        if(NOT _body STREQUAL _block)
          file(WRITE "${_dir}/snippet" "${_block}")
          file(WRITE "${_dir}/file" "${_body}")
          message(FATAL_ERROR "${_doc}: the block marked '${_name}' is not that file's "
            "text; compare ${_dir}/snippet with ${_dir}/file")
        endif()
        message(STATUS "${_doc}: '${_name}' is the file's text")
      elseif(_name STREQUAL "pkg-config client")
        string(REPLACE "/path/to/dist/host" "${SDK}" _script "${_block}")
        file(WRITE "${_dir}/snippet.sh" "${_script}")
        file(COPY_FILE "${CLIENT_SOURCE}" "${_dir}/client.cc")
        _run("${_doc}: the pkg-config lines"
          env -u LD_LIBRARY_PATH bash -euo pipefail snippet.sh)
        _run("${_doc}: the client they build, without LD_LIBRARY_PATH"
          env -u LD_LIBRARY_PATH ./client)
      elseif(_name STREQUAL "CMake client")
        file(WRITE "${_dir}/CMakeLists.txt"
          "cmake_minimum_required(VERSION 3.25)\nproject(client LANGUAGES CXX)\n"
          "add_executable(client client.cc)\n${_block}")
        file(COPY_FILE "${CLIENT_SOURCE}" "${_dir}/client.cc")
        _run("${_doc}: configuring the CMake lines" "${CMAKE_COMMAND}" -S . -B build
          -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${SDK}")
        _run("${_doc}: building them" "${CMAKE_COMMAND}" --build build)
        _run("${_doc}: the client they build" env -u LD_LIBRARY_PATH build/client)
      else()
        message(FATAL_ERROR "${_doc}: no way to test the block marked '${_name}'")
      endif()
      set(_name "")
      continue()
    endif()
    if(_line MATCHES "^<!-- tested: (.+) -->$")
      set(_name "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(_name)
    message(FATAL_ERROR "${_doc}: the block marked '${_name}' does not end")
  endif()
endforeach()

foreach(_wanted "pkg-config client" "CMake client" "examples/own_schema_make/Makefile")
  if(NOT _wanted IN_LIST _seen)
    message(FATAL_ERROR "no block is marked '${_wanted}'; the docs lost a tested snippet")
  endif()
endforeach()
