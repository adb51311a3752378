# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# Turns the list of stream faults (stream_faults.tsv) into
# orvex-meta's table, one inline function per fault:
#   cmake -DIN=stream_faults.tsv -DOUT=stream_faults.h -P stream_faults_header.cmake
# A fault "past_the_end  record length {length} ... ({left} {left|byte|bytes} left)"
# becomes std::string PastTheEnd(uint64_t length, uint64_t left). The Python
# side reads the same file (tools/python/orvex_stream.py).

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED IN OR NOT DEFINED OUT)
  message(FATAL_ERROR "usage: cmake -DIN=FAULTS.tsv -DOUT=HEADER.h -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

# A C++ string literal holding `text`.
function(_orvex_cxx_literal text out_var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()

file(STRINGS "${IN}" lines ENCODING UTF-8)
set(functions "")
set(names "")
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([a-z0-9_]+)\t([^\t]+)$")
    message(FATAL_ERROR
      "${IN}:${line_number}: expected NAME<tab>MESSAGE, got '${line}'")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")
  # CMake lists split on these.
  if(text MATCHES "[][;]")
    message(FATAL_ERROR "${IN}:${line_number}: a message cannot hold ';', '[' or ']'")
  endif()
  if(name IN_LIST names)
    message(FATAL_ERROR "${IN}:${line_number}: '${name}' is listed twice")
  endif()
  list(APPEND names "${name}")

  # snake_case to CamelCase for the function's name.
  string(REPLACE "_" ";" words "${name}")
  set(function_name "")
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND function_name "${first}${rest}")
  endforeach()

  # The message as a sum of literals and numbers, its placeholders in order.
  set(params "")
  set(parts "")
  set(rest "${text}")
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "{" open)
    if(open EQUAL -1)
      _orvex_cxx_literal("${rest}" literal)
      list(APPEND parts "${literal}")
      break()
    endif()
    if(open GREATER 0)
      string(SUBSTRING "${rest}" 0 ${open} before)
      _orvex_cxx_literal("${before}" literal)
      list(APPEND parts "${literal}")
    endif()
    string(SUBSTRING "${rest}" ${open} -1 rest)
    if(NOT rest MATCHES "^\\{([a-z_]+)(\\|([^|}]*)\\|([^|}]*))?\\}")
      message(FATAL_ERROR
        "${IN}:${line_number}: a placeholder is {name} or {name|one|other}: '${rest}'")
    endif()
    set(placeholder "${CMAKE_MATCH_0}")
    set(param "${CMAKE_MATCH_1}")
    if(NOT param IN_LIST params)
      list(APPEND params "${param}")
    endif()
    if(CMAKE_MATCH_2 STREQUAL "")
      list(APPEND parts "std::to_string(${param})")
    else()
      _orvex_cxx_literal("${CMAKE_MATCH_3}" one)
      _orvex_cxx_literal("${CMAKE_MATCH_4}" other)
      list(APPEND parts "(${param} == 1 ? ${one} : ${other})")
    endif()
    string(LENGTH "${placeholder}" used)
    string(SUBSTRING "${rest}" ${used} -1 rest)
  endwhile()

  list(TRANSFORM params PREPEND "uint64_t " OUTPUT_VARIABLE declared)
  list(JOIN declared ", " signature)
  list(JOIN parts " +\n         " body)
  if(params)
    # The first part is a literal or a number; std::string makes the sum one.
    set(body "std::string() + ${body}")
  endif()
  string(APPEND functions
    "// ${name}: ${text}\n"
    "inline std::string ${function_name}(${signature}) {\n"
    "  return ${body};\n"
    "}\n\n")
endforeach()

if(names STREQUAL "")
  message(FATAL_ERROR "${IN}: no faults listed")
endif()

file(CONFIGURE OUTPUT "${OUT}" CONTENT [=[
// Generated from stream_faults.tsv by stream_faults_header.cmake; edit
// the list there (orvex_stream.py reads the same one).
#ifndef ORVEX_META_STREAM_FAULTS_H_
#define ORVEX_META_STREAM_FAULTS_H_

#include <cstdint>
#include <string>

namespace orvex_meta {
namespace fault {

@functions@}  // namespace fault
}  // namespace orvex_meta

#endif  // ORVEX_META_STREAM_FAULTS_H_
]=] @ONLY)
