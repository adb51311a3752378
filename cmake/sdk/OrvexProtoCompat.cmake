# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The build-time schema check of one orvex_proto_generate(... COMPAT_BASELINE)
# call: `orvex-meta compat` of the call's schemas against the baseline.
#   cmake -DINPUT=<file> -P OrvexProtoCompat.cmake
# INPUT sets META (the command, emulator first in a cross build), LEVEL,
# BASELINE, IMPORT_DIRS and PROTOS (for the tool), PROTOC and PROTOC_DIRS
# (for the line that writes the next baseline) and STAMP, written when the
# schemas pass.
cmake_policy(VERSION 3.19...3.25)
include("${INPUT}")

set(args compat --level "${LEVEL}" --against "${BASELINE}")
foreach(dir IN LISTS IMPORT_DIRS)
  list(APPEND args -I "${dir}")
endforeach()
execute_process(COMMAND ${META} ${args} ${PROTOS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(STRIP "${out}" out)
string(STRIP "${err}" err)

if(rc STREQUAL "0")
  file(TOUCH "${STAMP}")
  return()
endif()
list(JOIN PROTOS " " names)
if(rc STREQUAL "1")
  set(protoc_line "${PROTOC} --include_imports --include_source_info --descriptor_set_out=${BASELINE}")
  foreach(dir IN LISTS PROTOC_DIRS)
    string(APPEND protoc_line " -I ${dir}")
  endforeach()
  string(APPEND protoc_line " ${names}")
  # The tool's lines go first and unwrapped, so that an IDE links them to
  # the schema.
  message("${out}")
  if(err)
    message("${err}")
  endif()
  message(FATAL_ERROR
    "The schemas ${names} break compatibility with ${BASELINE} at the "
    "${LEVEL} level (orvex-meta compat, lines above): records stored with "
    "the baseline's schemas would read differently. Undo the change, or add "
    "a new field and reserve the old number and name. If the break is "
    "intended (a new major release of the schemas), make the current schemas "
    "the baseline:\n  ${protoc_line}")
endif()
message(FATAL_ERROR
  "orvex-meta compat could not compare ${names} with ${BASELINE} (exit status "
  "${rc}):\n${out}\n${err}")
