# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The snippets a reader copies, run as they are written. In README.md,
# docs/sdk.md and docs/manual.md, every fenced block of a language a reader
# copies (shell, C++, CMake, a schema, make, Python) comes right after a
# marker line: "<!-- excerpt -->" for a part that does not run alone, or
# "<!-- tested: NAME -->", where NAME is
#   - a file of the checkout: the block is that file's text after its
#     opening comment block (the snippet is the file, so they cannot drift);
#   - "pkg-config client": pasted into bash with the SDK's path in place of
#     /path/to/dist/host or /path/to/sdk; the client it builds must run
#     without LD_LIBRARY_PATH;
#   - "CMake client": the body of a project that builds client.cc, which
#     must configure against the SDK, build and run;
#   - "CMake project": a whole CMakeLists.txt for client.cc in a folder
#     client/, which the doc's next "CMake project commands" block (shell,
#     with the SDK's path for /path/to/sdk) must configure, build and run;
#   - "CMake in examples/NAME": the body of that example project in place of
#     its own CMakeLists.txt, which must configure, build and run.
# client.cc is an example client (CLIENT_SOURCE). Every marker must have its
# block, every NAME must be one of the above, and a copyable block without
# a marker fails the test.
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

# The fence languages of blocks a reader copies; output, layouts and JSON
# replies are shown, not copied.
set(_copyable sh bash shell console cpp c++ c cmake proto make python)
set(_unmarked "")

# The block a marker names, run or compared by its NAME.
function(_check_block doc name block)
  string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" leaf "${name}")
  set(_dir "${WORK}/${leaf}")
  file(MAKE_DIRECTORY "${_dir}")
  set(sdk_paths "/path/to/dist/host" "/path/to/sdk")
  if(EXISTS "${SOURCE_DIR}/${name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${name}")
    _lines("${SOURCE_DIR}/${name}" file_lines)
    set(body "")
    set(started FALSE)
    foreach(file_line IN LISTS file_lines)
      if(NOT started AND (file_line MATCHES "^(#|//)" OR file_line STREQUAL ""))
        continue()
      endif()
      set(started TRUE)
      _text("${file_line}" file_line)
      string(APPEND body "${file_line}\n")
    endforeach()
    if(NOT body STREQUAL block)
      file(WRITE "${_dir}/snippet" "${block}")
      file(WRITE "${_dir}/file" "${body}")
      message(FATAL_ERROR "${doc}: the block marked '${name}' is not that file's "
        "text; compare ${_dir}/snippet with ${_dir}/file")
    endif()
    message(STATUS "${doc}: '${name}' is the file's text")
  elseif(name STREQUAL "pkg-config client")
    set(script "${block}")
    foreach(placeholder IN LISTS sdk_paths)
      string(REPLACE "${placeholder}" "${SDK}" script "${script}")
    endforeach()
    file(WRITE "${_dir}/snippet.sh" "${script}")
    file(COPY_FILE "${CLIENT_SOURCE}" "${_dir}/client.cc")
    _run("${doc}: the pkg-config lines"
      env -u LD_LIBRARY_PATH bash -euo pipefail snippet.sh)
    _run("${doc}: the client they build, without LD_LIBRARY_PATH"
      env -u LD_LIBRARY_PATH ./client)
  elseif(name STREQUAL "CMake client")
    file(WRITE "${_dir}/CMakeLists.txt"
      "cmake_minimum_required(VERSION 3.25)\nproject(client LANGUAGES CXX)\n"
      "add_executable(client client.cc)\n${block}")
    file(COPY_FILE "${CLIENT_SOURCE}" "${_dir}/client.cc")
    _run("${doc}: configuring the CMake lines" "${CMAKE_COMMAND}" -S . -B build
      -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${SDK}")
    _run("${doc}: building them" "${CMAKE_COMMAND}" --build build)
    _run("${doc}: the client they build" env -u LD_LIBRARY_PATH build/client)
  elseif(name STREQUAL "CMake project")
    file(REMOVE_RECURSE "${WORK}/project")
    file(WRITE "${WORK}/project/client/CMakeLists.txt" "${block}")
    file(COPY_FILE "${CLIENT_SOURCE}" "${WORK}/project/client/client.cc")
    set(_project_pending "${doc}" PARENT_SCOPE)
  elseif(name STREQUAL "CMake project commands")
    if(NOT _project_pending STREQUAL doc)
      message(FATAL_ERROR "${doc}: 'CMake project commands' without a 'CMake project' block before it")
    endif()
    set(script "${block}")
    foreach(placeholder IN LISTS sdk_paths)
      string(REPLACE "${placeholder}" "${SDK}" script "${script}")
    endforeach()
    file(WRITE "${WORK}/project/commands.sh" "${script}")
    set(_dir "${WORK}/project")
    _run("${doc}: the CMake project, configured, built and run by its commands"
      env -u LD_LIBRARY_PATH -u CMAKE_PREFIX_PATH bash -euo pipefail commands.sh)
    set(_project_pending "" PARENT_SCOPE)
  elseif(name MATCHES "^CMake in (examples/[A-Za-z0-9_]+)$")
    set(example "${SOURCE_DIR}/${CMAKE_MATCH_1}")
    if(NOT IS_DIRECTORY "${example}")
      message(FATAL_ERROR "${doc}: the block marked '${name}' names no example folder")
    endif()
    get_filename_component(project "${example}" NAME)
    if(NOT block MATCHES "add_executable\\(([A-Za-z0-9_]+)")
      message(FATAL_ERROR "${doc}: the block marked '${name}' builds no program")
    endif()
    set(program "${CMAKE_MATCH_1}")
    file(REMOVE_RECURSE "${_dir}")
    file(COPY "${example}/" DESTINATION "${_dir}" PATTERN CMakeLists.txt EXCLUDE)
    file(WRITE "${_dir}/CMakeLists.txt"
      "cmake_minimum_required(VERSION 3.25)\nproject(${project} LANGUAGES CXX)\n${block}")
    _run("${doc}: configuring ${name}" "${CMAKE_COMMAND}" -S . -B build
      -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${SDK}")
    _run("${doc}: building it" "${CMAKE_COMMAND}" --build build)
    _run("${doc}: the program it builds" env -u LD_LIBRARY_PATH "build/${program}")
  else()
    message(FATAL_ERROR "${doc}: no way to test the block marked '${name}'")
  endif()
endfunction()

set(_project_pending "")
foreach(_doc README.md docs/sdk.md docs/manual.md)
  _lines("${SOURCE_DIR}/${_doc}" _lines)
  set(_name "")
  set(_marker "")
  set(_fence "")
  set(_block "")
  set(_number 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    if(_fence)
      if(_line MATCHES "^ *```$")
        set(_fence "")
        if(_name)
          list(APPEND _seen "${_name}")
          _check_block("${_doc}" "${_name}" "${_block}")
          set(_name "")
        endif()
      elseif(_name)
        _text("${_line}" _line)
        string(APPEND _block "${_line}\n")
      endif()
      set(_marker "")
      continue()
    endif()
    if(_line MATCHES "^( *)```([^ ]*)")
      set(_fence TRUE)
      set(_block "")
      string(TOLOWER "${CMAKE_MATCH_2}" _language)
      if(_marker STREQUAL "")
        if(_language IN_LIST _copyable)
          list(APPEND _unmarked "${_doc}:${_number}: a ${_language} block")
        endif()
      elseif(NOT _marker STREQUAL "excerpt")
        if(NOT _line MATCHES "^```")
          message(FATAL_ERROR "${_doc}:${_number}: the block marked '${_marker}' is indented; tested blocks start their line")
        endif()
        set(_name "${_marker}")
      endif()
      set(_marker "")
      continue()
    endif()
    if(_marker AND NOT _marker STREQUAL "excerpt")
      message(FATAL_ERROR "${_doc}:${_number}: no code block right after the marker of '${_marker}'")
    elseif(_marker STREQUAL "excerpt")
      message(FATAL_ERROR "${_doc}:${_number}: no code block right after an excerpt marker")
    endif()
    if(_line MATCHES "^ *<!-- tested: (.+) -->$")
      set(_marker "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^ *<!-- excerpt -->$")
      set(_marker "excerpt")
    endif()
  endforeach()
  if(_fence AND _name)
    message(FATAL_ERROR "${_doc}: the block marked '${_name}' does not end")
  endif()
  if(_project_pending)
    message(FATAL_ERROR "${_doc}: a 'CMake project' block that no 'CMake project commands' block runs")
  endif()
endforeach()

if(_unmarked)
  list(JOIN _unmarked "\n  " _unmarked)
  message(FATAL_ERROR "blocks a reader copies with neither a '<!-- tested: NAME -->' "
    "nor an '<!-- excerpt -->' line right before them:\n  ${_unmarked}")
endif()

foreach(_wanted "pkg-config client" "CMake client" "CMake project" "CMake project commands"
    "examples/own_schema_make/Makefile" "examples/own_schema/event.proto"
    "CMake in examples/own_schema")
  if(NOT _wanted IN_LIST _seen)
    message(FATAL_ERROR "no block is marked '${_wanted}'; the docs lost a tested snippet")
  endif()
endforeach()
