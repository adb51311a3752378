# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The SDK layout: lib/liborvex_proto.so, the generated headers and schemas
# under include/proto_data/proto, the runtime's public headers under
# include/google/protobuf, a pkg-config file and a CMake package.

include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(ORVEX_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/orvex_proto")

# The shipped binaries carry no debug information and no static symbol
# table: they go into <file>.debug, installed next to the file, which the
# file names in its debug link so that debuggers find it there
# (lib/liborvex_proto.so.debug, bin/orvex-meta.debug). The build tree keeps
# the full files; <build>/ship holds the shipped pairs.
set(ORVEX_SHIP_DIR "${PROJECT_BINARY_DIR}/ship")
file(MAKE_DIRECTORY "${ORVEX_SHIP_DIR}")
if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
  message(FATAL_ERROR "objcopy and strip are needed to split off debug information")
endif()
function(orvex_ship_stripped target)
  set(name "$<TARGET_FILE_NAME:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "${name}.debug"
    COMMAND "${CMAKE_STRIP}" --strip-unneeded -o "${name}" "$<TARGET_FILE:${target}>"
    COMMAND "${CMAKE_OBJCOPY}" "--add-gnu-debuglink=${name}.debug" "${name}"
    WORKING_DIRECTORY "${ORVEX_SHIP_DIR}"
    VERBATIM)
endfunction()
orvex_ship_stripped(orvex_proto)

# The shipped pair is installed once, as files. The target's own rule only
# describes it for the exported CMake package (orvex_proto::orvex_proto,
# found at lib/liborvex_proto.so); it sits in a component of its own that a
# plain install leaves out, so the full build-tree file is never installed.
install(FILES
    "${ORVEX_SHIP_DIR}/liborvex_proto.so"
    "${ORVEX_SHIP_DIR}/liborvex_proto.so.debug"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(TARGETS orvex_proto EXPORT orvex_proto-targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT orvex_proto_export_only EXCLUDE_FROM_ALL
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(FILES ${ORVEX_GEN_HEADERS}
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/proto_data/proto")
list(TRANSFORM ORVEX_SCHEMAS PREPEND "${ORVEX_SCHEMA_DIR}/" OUTPUT_VARIABLE _orvex_schema_paths)
install(FILES ${_orvex_schema_paths}
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/proto_data/proto")

# The schemas once more as a descriptor set with their source info, for a
# team's schema baseline: `orvex-meta compat --against` reads it, and so does
# any other reader of descriptor sets. Imports are included, so the set
# stands on its own for readers that have no -I folders (protoc's
# --descriptor_set_in, a Python descriptor pool); the tool compares types by
# full name over the whole closure, so the imported files are needed anyway.
set(ORVEX_SCHEMA_SET "${PROJECT_BINARY_DIR}/gen/orvex_proto_schemas.pb")
add_custom_command(OUTPUT "${ORVEX_SCHEMA_SET}"
  COMMAND "${ORVEX_PROTOC}" --include_imports --include_source_info
          "--descriptor_set_out=${ORVEX_SCHEMA_SET}"
          "--proto_path=${ORVEX_SCHEMA_DIR}" ${_orvex_schema_paths}
  DEPENDS ${_orvex_schema_paths} "${ORVEX_PROTOC}"
  COMMENT "Descriptor set of the library's schemas"
  VERBATIM)
add_custom_target(orvex_schema_set ALL DEPENDS "${ORVEX_SCHEMA_SET}")
install(FILES "${ORVEX_SCHEMA_SET}" DESTINATION "${CMAKE_INSTALL_DATADIR}/orvex_proto")

install(FILES "${PROJECT_BINARY_DIR}/gen/include/orvex_proto/version.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/orvex_proto")

# The runtime's public headers, from the list its own install uses, but only
# those whose code is in the library: not protoc's (libprotoc is not built)
# and not the gzip streams (the runtime is built without zlib), which would
# compile in a client and then fail to link.
set(_orvex_runtime_headers ${ORVEX_PROTOBUF_HEADERS})
list(TRANSFORM _orvex_runtime_headers REPLACE "^.*/src/(google/protobuf/)" "\\1")
if(NOT protobuf_WITH_ZLIB)
  list(REMOVE_ITEM _orvex_runtime_headers google/protobuf/io/gzip_stream.h)
endif()
file(STRINGS "${ORVEX_PROTOBUF_SOURCE_DIR}/cmake/extract_includes.bat.in"
  _orvex_extract_lines REGEX "^copy")
foreach(_line IN LISTS _orvex_extract_lines)
  string(REGEX REPLACE "^.* .+ include\\\\(.+)$" "\\1" _header "${_line}")
  string(REPLACE "\\" "/" _header "${_header}")
  get_filename_component(_dir "${_header}" DIRECTORY)
  if(_header MATCHES "\\.h$" AND NOT _header IN_LIST _orvex_runtime_headers)
    continue()
  endif()
  if(_header MATCHES "\\.(h|inc)$" AND EXISTS "${ORVEX_PROTOBUF_INCLUDE_DIR}/${_header}")
    install(FILES "${ORVEX_PROTOBUF_INCLUDE_DIR}/${_header}"
      DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${_dir}")
  endif()
endforeach()
# The well-known schema files, for clients whose own schemas import them.
file(GLOB _orvex_wkt_protos "${ORVEX_PROTOBUF_INCLUDE_DIR}/google/protobuf/*.proto")
list(FILTER _orvex_wkt_protos EXCLUDE REGEX "(unittest|test_|map_|_test)")
install(FILES ${_orvex_wkt_protos}
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/google/protobuf")
install(FILES "${ORVEX_PROTOBUF_INCLUDE_DIR}/google/protobuf/compiler/plugin.proto"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/google/protobuf/compiler")

# pkg-config
list(TRANSFORM ORVEX_RUNTIME_DEFINITIONS PREPEND "-D" OUTPUT_VARIABLE _orvex_pc_defines)
list(JOIN _orvex_pc_defines " " _orvex_pc_defines)
set(ORVEX_PC_CFLAGS "-I\${includedir}/proto_data/proto -I\${includedir} ${_orvex_pc_defines}")
configure_file("${ORVEX_SDK_SOURCE_DIR}/orvex_proto.pc.in"
  "${PROJECT_BINARY_DIR}/orvex_proto.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/orvex_proto.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# CMake package
install(EXPORT orvex_proto-targets
  NAMESPACE orvex_proto::
  DESTINATION "${ORVEX_CMAKE_INSTALL_DIR}")
# The package config lists the installed schema files for clients (such as
# the benchmarks) that compile them for another runtime.
list(TRANSFORM ORVEX_SCHEMAS
  PREPEND "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_INCLUDEDIR}/proto_data/proto/"
  OUTPUT_VARIABLE ORVEX_PACKAGE_SCHEMAS)
set(ORVEX_INSTALL_SCHEMA_DIR "${CMAKE_INSTALL_INCLUDEDIR}/proto_data/proto")
set(ORVEX_INSTALL_META "${CMAKE_INSTALL_BINDIR}/orvex-meta")
configure_package_config_file(
  "${ORVEX_SDK_SOURCE_DIR}/orvex_protoConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/orvex_protoConfig.cmake"
  INSTALL_DESTINATION "${ORVEX_CMAKE_INSTALL_DIR}"
  PATH_VARS ORVEX_INSTALL_SCHEMA_DIR CMAKE_INSTALL_INCLUDEDIR ORVEX_INSTALL_META)
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/orvex_protoConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/orvex_protoConfig.cmake"
  "${PROJECT_BINARY_DIR}/orvex_protoConfigVersion.cmake"
  "${ORVEX_SDK_SOURCE_DIR}/OrvexProtoGenerate.cmake"
  "${ORVEX_SDK_SOURCE_DIR}/OrvexProtoNames.cmake"
  "${ORVEX_SDK_SOURCE_DIR}/OrvexProtoCompat.cmake"
  DESTINATION "${ORVEX_CMAKE_INSTALL_DIR}")

# Licences, under share/doc/orvex_proto: ours, the runtime's text as its
# source package has it, and the third-party notice, written from what the
# linked binaries hold (cmake/scripts/third_party_notices.cmake): the library and
# every program the SDK ships.
set(ORVEX_DOC_INSTALL_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/orvex_proto")
set(_orvex_notice "${PROJECT_BINARY_DIR}/doc/THIRD-PARTY-NOTICES.md")
set(_orvex_pb_license "${ORVEX_PROTOBUF_SOURCE_DIR}/LICENSE")
set(_orvex_pb_stamp "${ORVEX_PROTOBUF_SOURCE_DIR}/.orvex-version")
foreach(_file IN ITEMS "${_orvex_pb_license}" "${_orvex_pb_stamp}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "${_file} is missing: run 'scripts/deps.sh source' to unpack the runtime source")
  endif()
endforeach()
file(STRINGS "${_orvex_pb_stamp}" _orvex_pb_package_version LIMIT_COUNT 1)
# The C library whose start-up files the link adds, from its own header.
set(_orvex_features_h "${CMAKE_SYSROOT}/usr/include/features.h")
file(STRINGS "${_orvex_features_h}" _orvex_glibc_lines
  REGEX "^#define[ \t]+__GLIBC(_MINOR)?__[ \t]+[0-9]+")
string(REGEX REPLACE ".*__GLIBC__[ \t]+([0-9]+).*__GLIBC_MINOR__[ \t]+([0-9]+).*" "\\1.\\2"
  _orvex_glibc_version "${_orvex_glibc_lines}")
if(NOT _orvex_glibc_version MATCHES "^[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "Could not read the C library's version from ${_orvex_features_h}")
endif()
# A list would split the custom command's argument: commas instead.
list(JOIN ORVEX_PROTOBUF_PATCHES "," _orvex_patch_names)
find_program(ORVEX_NOTICE_READELF NAMES llvm-readelf llvm-readelf-${ORVEX_LLVM_VERSION} readelf REQUIRED)
find_program(ORVEX_NOTICE_NM NAMES llvm-nm llvm-nm-${ORVEX_LLVM_VERSION} nm REQUIRED)
# gcc's runtime, which the link takes crtbeginS.o, crtendS.o and libgcc.a
# from: the compiler's own folder (a cross compiler's, not the sysroot's),
# and the Debian package that holds it where dpkg knows it.
# ORVEX_LIBGCC_FILE (empty where the compiler names none) also serves the
# licence test, which checks the notice against what the binaries hold.
get_filename_component(_orvex_cxx_name "${CMAKE_CXX_COMPILER}" NAME)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-libgcc-file-name
  OUTPUT_VARIABLE ORVEX_LIBGCC_FILE OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _orvex_notice_libgcc_failed ERROR_QUIET)
if(_orvex_notice_libgcc_failed OR NOT EXISTS "${ORVEX_LIBGCC_FILE}")
  set(ORVEX_LIBGCC_FILE "")
  set(_orvex_notice_gcc_runtime "")
else()
  file(REAL_PATH "${ORVEX_LIBGCC_FILE}" ORVEX_LIBGCC_FILE)
  if(CMAKE_CROSSCOMPILING)
    set(_orvex_notice_gcc_runtime "the cross compiler's own runtime, not the sysroot's")
  else()
    set(_orvex_notice_gcc_runtime "the compiler's own runtime")
  endif()
  string(APPEND _orvex_notice_gcc_runtime " (`${_orvex_cxx_name} -print-libgcc-file-name`: "
    "${ORVEX_LIBGCC_FILE}; crtbeginS.o and crtendS.o from the same folder)")
  find_program(ORVEX_DPKG_QUERY dpkg-query NO_CMAKE_FIND_ROOT_PATH)
  if(ORVEX_DPKG_QUERY)
    execute_process(COMMAND "${ORVEX_DPKG_QUERY}" -S "${ORVEX_LIBGCC_FILE}"
      OUTPUT_VARIABLE _orvex_notice_libgcc_owner RESULT_VARIABLE _orvex_dpkg_failed ERROR_QUIET)
    if(NOT _orvex_dpkg_failed AND _orvex_notice_libgcc_owner MATCHES "^([^:, ]+)(:[a-z0-9]+)?: ")
      set(_orvex_notice_libgcc_name "${CMAKE_MATCH_1}")
      set(_orvex_notice_libgcc_package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
      execute_process(COMMAND "${ORVEX_DPKG_QUERY}" -W "-f=\${Version}" "${_orvex_notice_libgcc_package}"
        OUTPUT_VARIABLE _orvex_notice_libgcc_package_version RESULT_VARIABLE _orvex_dpkg_failed ERROR_QUIET)
      if(NOT _orvex_dpkg_failed AND _orvex_notice_libgcc_package_version)
        string(APPEND _orvex_notice_gcc_runtime
          ", Debian's ${_orvex_notice_libgcc_name} ${_orvex_notice_libgcc_package_version}")
      endif()
    endif()
  endif()
endif()
if(CMAKE_CROSSCOMPILING)
  set(_orvex_notice_glibc_origin "Debian's libc6-dev in the build's sysroot")
else()
  set(_orvex_notice_glibc_origin "Debian's libc6-dev of the build")
endif()

# Written once every shipped binary is defined (the tools come later).
function(orvex_third_party_notice)
  set(binaries "lib/liborvex_proto.so=$<TARGET_FILE:orvex_proto>")
  set(depends orvex_proto "$<TARGET_FILE:orvex_proto>")
  if(TARGET orvex-meta)
    string(APPEND binaries ",${CMAKE_INSTALL_BINDIR}/orvex-meta=$<TARGET_FILE:orvex-meta>")
    list(APPEND depends orvex-meta "$<TARGET_FILE:orvex-meta>")
  endif()
  add_custom_command(OUTPUT "${_orvex_notice}"
    COMMAND "${CMAKE_COMMAND}"
      "-DBINARIES=${binaries}"
      "-DREADELF=${ORVEX_NOTICE_READELF}" "-DNM=${ORVEX_NOTICE_NM}"
      "-DOUTPUT=${_orvex_notice}"
      "-DPROTOBUF_VERSION=${ORVEX_PROTOBUF_RUNTIME_VERSION}"
      "-DPROTOBUF_PACKAGE_VERSION=${_orvex_pb_package_version}"
      "-DPATCHES=${_orvex_patch_names}"
      "-DLLVM_VERSION=${ORVEX_LLVM_VERSION}"
      "-DGLIBC_VERSION=${_orvex_glibc_version}"
      "-DGLIBC_ORIGIN=${_orvex_notice_glibc_origin}"
      "-DLIBGCC=${ORVEX_LIBGCC_FILE}"
      "-DGCC_RUNTIME=${_orvex_notice_gcc_runtime}"
      -P "${PROJECT_SOURCE_DIR}/cmake/scripts/third_party_notices.cmake"
    DEPENDS ${depends} "${PROJECT_SOURCE_DIR}/cmake/scripts/third_party_notices.cmake"
    COMMENT "Third-party notice from the linked binaries"
    VERBATIM)
  add_custom_target(orvex_notice ALL DEPENDS "${_orvex_notice}")
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orvex_third_party_notice)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${_orvex_notice}"
  DESTINATION "${ORVEX_DOC_INSTALL_DIR}")
install(FILES "${_orvex_pb_license}"
  DESTINATION "${ORVEX_DOC_INSTALL_DIR}" RENAME LICENSE.protobuf)

# The docs a team reads inside the SDK (docs/README.md says which docs are
# the SDK's and which the checkout's): what it holds and how to build for
# host and device (docs/sdk.md, whose run-time table the device tests
# check), the manual with what it links (the wire format, the differences
# from 3.13.0, its plot, the example projects), the tool's reference and the
# changelog. The release test holds every link of the installed docs to a
# file of the SDK.
install(FILES "${PROJECT_SOURCE_DIR}/docs/sdk.md"
  DESTINATION "${ORVEX_DOC_INSTALL_DIR}" RENAME README.md)
install(FILES
    "${PROJECT_SOURCE_DIR}/docs/orvex-meta.md"
    "${PROJECT_SOURCE_DIR}/docs/wire-format.md"
    "${PROJECT_SOURCE_DIR}/docs/compatibility.md"
    "${PROJECT_SOURCE_DIR}/docs/plot.svg"
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
  DESTINATION "${ORVEX_DOC_INSTALL_DIR}")
# The examples sit beside the manual in the SDK, one folder up from it in
# the checkout: the shipped copy's links say examples/ where the checkout's
# say ../examples/. The SDK's README is docs/sdk.md in the checkout.
file(READ "${PROJECT_SOURCE_DIR}/docs/manual.md" _orvex_manual)
string(REPLACE "](../examples/" "](examples/" _orvex_manual "${_orvex_manual}")
string(REPLACE "](sdk.md" "](README.md" _orvex_manual "${_orvex_manual}")
file(WRITE "${PROJECT_BINARY_DIR}/doc/manual.md.new" "${_orvex_manual}")
file(COPY_FILE "${PROJECT_BINARY_DIR}/doc/manual.md.new" "${PROJECT_BINARY_DIR}/doc/manual.md"
  ONLY_IF_DIFFERENT)
file(REMOVE "${PROJECT_BINARY_DIR}/doc/manual.md.new")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/manual.md")
install(FILES "${PROJECT_BINARY_DIR}/doc/manual.md" DESTINATION "${ORVEX_DOC_INSTALL_DIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/"
  DESTINATION "${ORVEX_DOC_INSTALL_DIR}/examples")

# The device SDK stands on its own: the clients' toolchain file, the script
# that assembles its sysroot, and the LLVM release both read. Always the
# clang file, whatever toolchain built the library itself.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(ORVEX_SDK_SHARE_DIR "${CMAKE_INSTALL_DATADIR}/orvex_proto")
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/sdk/platform.env" CONTENT [[
# The device platform this SDK was built for, read by the toolchain file and
# make-sysroot.sh next to it. Plain NAME=value lines.
ORVEX_LLVM_VERSION=@ORVEX_LLVM_VERSION@
]] @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/sdk/platform.env"
    DESTINATION "${ORVEX_SDK_SHARE_DIR}")
  install(FILES "${ORVEX_SDK_SOURCE_DIR}/toolchains/aarch64-linux-gnu-clang.cmake"
    DESTINATION "${ORVEX_SDK_SHARE_DIR}/toolchains")
  install(PROGRAMS "${ORVEX_SDK_SOURCE_DIR}/make-sysroot.sh"
    DESTINATION "${ORVEX_SDK_SHARE_DIR}")
endif()
