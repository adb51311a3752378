# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# orvex_proto_file_identifier() against protoc itself: each file name below
# is compiled, and the generated code must name its registration record
# descriptor_table_<the function's identifier>. The names are the ones a
# plain character swap gets wrong: folders, dashes, several dots, bytes
# outside ASCII.
#   cmake -DPROTOC=<protoc> -DNAMES_MODULE=<OrvexProtoNames.cmake>
#         -DWORK_DIR=<dir> -P file_identifier.cmake

cmake_minimum_required(VERSION 3.25)

foreach(_var PROTOC NAMES_MODULE WORK_DIR)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "file_identifier.cmake needs -D${_var}=...")
  endif()
endforeach()
include("${NAMES_MODULE}")

set(files
  "zoom_rect.proto"
  "meta_frame.proto"
  "camera/lens-state.proto"
  "v2.1/Zoom9.proto"
  "caméra+x.proto")

file(REMOVE_RECURSE "${WORK_DIR}")
set(failures 0)
set(index 0)
foreach(file IN LISTS files)
  # One package per file: protoc refuses a name defined twice.
  set(dir "${WORK_DIR}/${index}")
  get_filename_component(sub "${file}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}/in/${sub}" "${dir}/out")
  file(WRITE "${dir}/in/${file}"
    "syntax = \"proto3\";\npackage case${index};\nmessage M { int32 a = 1; }\n")
  execute_process(COMMAND "${PROTOC}" "--proto_path=${dir}/in" "--cpp_out=${dir}/out" "${file}"
    RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "protoc failed on ${file}: ${error}")
  endif()
  string(REGEX REPLACE "\\.proto$" ".pb.cc" generated "${dir}/out/${file}")
  file(STRINGS "${generated}" tables REGEX "^[^ ].*descriptor_table_[A-Za-z0-9_]+ = {")
  string(REGEX MATCH "descriptor_table_([A-Za-z0-9_]+) = {" _ "${tables}")
  set(want "${CMAKE_MATCH_1}")
  orvex_proto_file_identifier(got "${file}")
  if(want STREQUAL "" OR NOT got STREQUAL want)
    message(SEND_ERROR "${file}: protoc names it '${want}', orvex_proto_file_identifier() '${got}'")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${file} -> ${got}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "orvex_proto_file_identifier() differs from protoc for ${failures} file name(s); fix it in cmake/sdk/OrvexProtoNames.cmake")
endif()
