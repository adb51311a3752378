# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Derives every list of record types from ORVEX_RECORDS, the one place that
# names them (top-level CMakeLists.txt). Each entry is
# "<schema file>:<full message type>:<alias>".
#
# Sets, in the caller's scope:
#   ORVEX_SCHEMAS        the schema files, in the order of the entries
#   ORVEX_RECORD_TYPES   the full message type names
#   ORVEX_RECORD_ALIASES the short names the tool accepts
#   ORVEX_RECORD_NAMESPACES  the C++ namespaces of the types, once each
#   ORVEX_RECORD_FILE_IDS    protoc's identifier of each schema file
# and writes ${PROJECT_BINARY_DIR}/gen/orvex_records.h, reachable through
# the target orvex::records, for C++ code in the tree that lists the types.

include_guard(GLOBAL)
include(OrvexProtoNames)

set(ORVEX_SCHEMAS)
set(ORVEX_RECORD_TYPES)
set(ORVEX_RECORD_ALIASES)
set(ORVEX_RECORD_NAMESPACES)
set(ORVEX_RECORD_FILE_IDS)
set(_orvex_records_includes "")
set(_orvex_records_x "")
set(_orvex_records_classes "")
set(_orvex_records_tables "")
foreach(entry IN LISTS ORVEX_RECORDS)
  string(REPLACE ":" ";" fields "${entry}")
  list(LENGTH fields count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR
      "ORVEX_RECORDS entry '${entry}' is not <schema file>:<full type>:<alias>")
  endif()
  list(GET fields 0 schema)
  list(GET fields 1 type)
  list(GET fields 2 alias)
  list(APPEND ORVEX_SCHEMAS "${schema}")
  list(APPEND ORVEX_RECORD_TYPES "${type}")
  list(APPEND ORVEX_RECORD_ALIASES "${alias}")

  get_filename_component(stem "${schema}" NAME_WE)
  string(REPLACE "." "::" class "::${type}")
  string(APPEND _orvex_records_includes "#include \"${stem}.pb.h\"\n")
  string(APPEND _orvex_records_x
    "  X(${class}, \"${type}\", \"${schema}\", \"${alias}\") \\\n")
  if(_orvex_records_classes)
    string(APPEND _orvex_records_classes ", ")
  endif()
  string(APPEND _orvex_records_classes "${class}")

  # protoc's name for the file's registration record
  # (descriptor_table_zoom_5frect_2eproto).
  orvex_proto_file_identifier(mangled "${schema}")
  list(APPEND ORVEX_RECORD_FILE_IDS "${mangled}")
  if(type MATCHES "^(.+)\\.[^.]+$")
    string(REPLACE "." "::" namespace "${CMAKE_MATCH_1}")
    list(APPEND ORVEX_RECORD_NAMESPACES "${namespace}")
  endif()
  if(_orvex_records_tables)
    string(APPEND _orvex_records_tables ", ")
  endif()
  string(APPEND _orvex_records_tables "&descriptor_table_${mangled}")
endforeach()

list(REMOVE_DUPLICATES ORVEX_RECORD_NAMESPACES)

# The types again, each schema's imports first (the order the runtime
# builds the files in on first use), from the schemas' own import lines.
set(_orvex_records_done "")
set(_orvex_records_imports_first "")
function(_orvex_records_visit schema)
  list(FIND ORVEX_SCHEMAS "${schema}" at)
  if(at LESS 0 OR schema IN_LIST _orvex_records_done)
    return()
  endif()
  list(APPEND _orvex_records_done "${schema}")
  set(_orvex_records_done "${_orvex_records_done}" PARENT_SCOPE)
  file(STRINGS "${PROJECT_SOURCE_DIR}/proto_data/proto/${schema}" imports
    REGEX "^import +\"[^\"]+\"")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "^import +\"([^\"]+)\".*" "\\1" imported "${line}")
    _orvex_records_visit("${imported}")
  endforeach()
  list(GET ORVEX_RECORD_TYPES ${at} type)
  if(_orvex_records_imports_first)
    string(APPEND _orvex_records_imports_first ", ")
  endif()
  string(APPEND _orvex_records_imports_first "\"${type}\"")
  set(_orvex_records_done "${_orvex_records_done}" PARENT_SCOPE)
  set(_orvex_records_imports_first "${_orvex_records_imports_first}" PARENT_SCOPE)
endfunction()
foreach(schema IN LISTS ORVEX_SCHEMAS)
  _orvex_records_visit("${schema}")
endforeach()

set(ORVEX_RECORDS_HEADER_DIR "${PROJECT_BINARY_DIR}/gen")
file(CONFIGURE
  OUTPUT "${ORVEX_RECORDS_HEADER_DIR}/orvex_records.h"
  CONTENT [=[
// Generated from ORVEX_RECORDS in CMakeLists.txt; edit the list there.
#ifndef ORVEX_RECORDS_H_
#define ORVEX_RECORDS_H_

@_orvex_records_includes@
// ORVEX_FOR_EACH_RECORD(X) expands X(Class, "full.Type", "schema.proto",
// "alias") once for every record type, in the list's order.
#define ORVEX_FOR_EACH_RECORD(X) \
@_orvex_records_x@
// The record classes, comma-separated, e.g. for ::testing::Types<...>.
#define ORVEX_RECORD_CLASSES @_orvex_records_classes@
// Their files' registration records (const DescriptorTable*), in the
// same order.
#define ORVEX_RECORD_DESCRIPTOR_TABLES @_orvex_records_tables@
// The full type names, each schema's imports first.
#define ORVEX_RECORD_TYPES_IMPORTS_FIRST @_orvex_records_imports_first@

#endif  // ORVEX_RECORDS_H_
]=]
  @ONLY)

add_library(orvex_records INTERFACE)
add_library(orvex::records ALIAS orvex_records)
target_include_directories(orvex_records INTERFACE "${ORVEX_RECORDS_HEADER_DIR}")
