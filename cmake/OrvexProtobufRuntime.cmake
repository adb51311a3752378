# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Locates protoc and the matching protobuf runtime source, and builds the
# runtime as a position-independent static archive that the library swallows
# whole. The source is Debian's `protobuf` source package of exactly the
# installed protoc's version, unpacked by scripts/deps.sh into .cache/.

include_guard(GLOBAL)

set(ORVEX_PROTOBUF_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.cache/protobuf" CACHE PATH
  "Unpacked protobuf runtime source of the same version as protoc")

# protoc always runs on the build machine, also when cross-compiling.
find_program(ORVEX_PROTOC protoc NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVEX_PROTOC)
  message(FATAL_ERROR
    "protoc not found. Run 'scripts/deps.sh host' (or 'make', which runs it) "
    "to install Debian's protobuf-compiler.")
endif()
execute_process(COMMAND "${ORVEX_PROTOC}" --version
  OUTPUT_VARIABLE _orvex_protoc_out OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _orvex_protoc_rc)
if(NOT _orvex_protoc_rc EQUAL 0 OR NOT _orvex_protoc_out MATCHES "([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "Could not read the version of ${ORVEX_PROTOC}: '${_orvex_protoc_out}'")
endif()
set(ORVEX_PROTOC_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")

set(_orvex_pb_src "${ORVEX_PROTOBUF_SOURCE_DIR}")
set(_orvex_common_h "${_orvex_pb_src}/src/google/protobuf/stubs/common.h")
if(NOT EXISTS "${_orvex_common_h}" OR NOT EXISTS "${_orvex_pb_src}/cmake/libprotobuf.cmake")
  message(FATAL_ERROR
    "The protobuf runtime source is missing from ${_orvex_pb_src}.\n"
    "Run 'scripts/deps.sh source' (or 'make') to unpack Debian's protobuf "
    "source package of protoc's version ${ORVEX_PROTOC_VERSION}.")
endif()
file(STRINGS "${_orvex_common_h}" _orvex_version_line
  REGEX "^#define GOOGLE_PROTOBUF_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" _orvex_version_num "${_orvex_version_line}")
math(EXPR _orvex_major "${_orvex_version_num} / 1000000")
math(EXPR _orvex_minor "(${_orvex_version_num} / 1000) % 1000")
math(EXPR _orvex_patch "${_orvex_version_num} % 1000")
set(ORVEX_PROTOBUF_RUNTIME_VERSION "${_orvex_major}.${_orvex_minor}.${_orvex_patch}")
if(NOT ORVEX_PROTOBUF_RUNTIME_VERSION VERSION_EQUAL ORVEX_PROTOC_VERSION)
  message(FATAL_ERROR
    "protobuf runtime source in ${_orvex_pb_src} is version "
    "${ORVEX_PROTOBUF_RUNTIME_VERSION}, but protoc is ${ORVEX_PROTOC_VERSION}. "
    "Generated code and runtime must be of one version: delete "
    "${_orvex_pb_src} and run 'scripts/deps.sh source'.")
endif()

# The source must carry exactly our patch series (patches/protobuf/series),
# which scripts/deps.sh applies and records in the tree's stamp.
set(_orvex_patch_dir "${PROJECT_SOURCE_DIR}/patches/protobuf")
set(_orvex_patch_stamp "${_orvex_pb_src}/.orvex-patches")
file(STRINGS "${_orvex_patch_dir}/series" _orvex_patches REGEX "^[^#]")
set(_orvex_patches_wanted "")
set(_orvex_patch_files "")
foreach(_patch IN LISTS _orvex_patches)
  file(SHA256 "${_orvex_patch_dir}/${_patch}" _sum)
  string(APPEND _orvex_patches_wanted "${_sum}  ${_patch}\n")
  list(APPEND _orvex_patch_files "${_orvex_patch_dir}/${_patch}")
endforeach()
set(_orvex_patches_applied "")
if(EXISTS "${_orvex_patch_stamp}")
  file(READ "${_orvex_patch_stamp}" _orvex_patches_applied)
endif()
if(NOT _orvex_patches_applied STREQUAL _orvex_patches_wanted)
  message(FATAL_ERROR
    "The protobuf runtime source in ${_orvex_pb_src} does not carry the patch "
    "series ${_orvex_patch_dir}/series. Run 'scripts/deps.sh source' (or "
    "'make', which runs it) to apply it.")
endif()
# The series in order, for the SDK's third-party notice.
set(ORVEX_PROTOBUF_PATCHES ${_orvex_patches})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${_orvex_patch_dir}/series" ${_orvex_patch_files} "${_orvex_patch_stamp}")
message(STATUS "protobuf ${ORVEX_PROTOC_VERSION}: protoc ${ORVEX_PROTOC}, runtime source ${_orvex_pb_src}")

# The runtime's own source lists, as its CMake build defines them. The
# included files also declare their targets; only the full one is used.
set(protobuf_SOURCE_DIR "${_orvex_pb_src}")
set(protobuf_SHARED_OR_STATIC STATIC)
set(protobuf_VERSION "${ORVEX_PROTOBUF_RUNTIME_VERSION}")
set(protobuf_HAVE_LD_VERSION_SCRIPT OFF)
set(protobuf_WITH_ZLIB OFF)
set(protobuf_BUILD_SHARED_LIBS OFF)
set(protobuf_DEBUG_POSTFIX "")
set(LIB_PREFIX "")
find_package(Threads REQUIRED)
include("${_orvex_pb_src}/cmake/libprotobuf-lite.cmake")
include("${_orvex_pb_src}/cmake/libprotobuf.cmake")
set_target_properties(libprotobuf-lite PROPERTIES EXCLUDE_FROM_ALL ON)

set_target_properties(libprotobuf PROPERTIES
  OUTPUT_NAME orvex_protobuf_runtime
  CXX_STANDARD 17
  CXX_STANDARD_REQUIRED ON
  CXX_EXTENSIONS OFF
  # Runtime sources are built as they come; their warnings are upstream's.
  COMPILE_OPTIONS "-w")
target_link_libraries(libprotobuf PRIVATE orvex::code_flags)
# The runtime's public headers are the SDK's; mark them as system headers
# for consumers in this tree so that warnings stay upstream's business.
set_target_properties(libprotobuf PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "")
target_include_directories(libprotobuf SYSTEM PUBLIC "$<BUILD_INTERFACE:${_orvex_pb_src}/src>")
add_library(orvex::protobuf_runtime ALIAS libprotobuf)

set(ORVEX_PROTOBUF_INCLUDE_DIR "${_orvex_pb_src}/src")
# The runtime's built-in schema files, which the library registers too: one
# for each generated source in the runtime's own list.
set(ORVEX_PROTOBUF_BUILTIN_SCHEMAS ${libprotobuf_lite_files} ${libprotobuf_files})
list(FILTER ORVEX_PROTOBUF_BUILTIN_SCHEMAS INCLUDE REGEX "\\.pb\\.cc$")
list(TRANSFORM ORVEX_PROTOBUF_BUILTIN_SCHEMAS REPLACE "\\.pb\\.cc$" ".proto")
set(ORVEX_PROTOBUF_HEADERS ${libprotobuf_lite_includes} ${libprotobuf_includes})
