# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# GoogleTest from Debian's googletest sources, built with this tree's
# instrumentation so that sanitizer builds cover the test framework too, and
# helpers to declare test binaries that link only liborvex_proto.so.

include_guard(GLOBAL)
include(GoogleTest)

set(ORVEX_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
  "GoogleTest source tree (Debian package googletest)")
if(NOT EXISTS "${ORVEX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR
    "GoogleTest sources not found in ${ORVEX_GOOGLETEST_SOURCE_DIR}: "
    "run 'scripts/deps.sh host' to install Debian's googletest package.")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${ORVEX_GOOGLETEST_SOURCE_DIR}"
  "${PROJECT_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
foreach(_gt gtest gtest_main gmock gmock_main)
  target_link_libraries(${_gt} PRIVATE orvex::instrumentation)
endforeach()

# Where tests find tools that look at the built library from the outside.
include(OrvexPlatform)
find_program(ORVEX_READELF NAMES llvm-readelf llvm-readelf-${ORVEX_LLVM_VERSION} REQUIRED)
find_program(ORVEX_NM NAMES llvm-nm llvm-nm-${ORVEX_LLVM_VERSION} REQUIRED)

# Under qemu-user a forked child may not re-exec, so death tests fork only.
set(ORVEX_DEATH_TEST_STYLE fast)

# orvex_add_gtest(<name> SOURCES <src>... [LABELS <label>...] [LIBS <lib>...]
#                 [ENVIRONMENT <var=value>...] [FIXTURES_REQUIRED <fixture>...])
# One test binary that links only liborvex_proto.so (plus GoogleTest, which is
# static); each of its tests becomes one ctest test.
function(orvex_add_gtest name)
  cmake_parse_arguments(arg "" ""
    "SOURCES;LABELS;LIBS;ENVIRONMENT;FIXTURES_REQUIRED" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE
    orvex_proto::orvex_proto orvex::project_flags GTest::gtest_main GTest::gmock
    ${arg_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    EXTRA_ARGS "--gtest_death_test_style=${ORVEX_DEATH_TEST_STYLE}"
    TEST_LIST ${name}_TESTS)
  # gtest_discover_tests flattens list values of its PROPERTIES: a second
  # label or variable would become a stray property name and be lost. So
  # ctest sets them from a file it reads after the discovered test list.
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props_file}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS [==[${arg_LABELS}]==]\n"
    "    ENVIRONMENT [==[${arg_ENVIRONMENT}]==]\n"
    "    FIXTURES_REQUIRED [==[${arg_FIXTURES_REQUIRED}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()

# orvex_add_skipped_test(<name> REASON <why> [LABELS <label>...])
# Declares a test that cannot run in this build (a host-only test in a cross
# build, valgrind under a sanitizer): it prints why and counts as skipped, so
# the suite's summary reports it rather than dropping it silently.
function(orvex_add_skipped_test name)
  # REASON takes several values: a reason with a semicolon arrives split.
  cmake_parse_arguments(arg "" "" "REASON;LABELS" ${ARGN})
  if(NOT arg_REASON)
    message(FATAL_ERROR "orvex_add_skipped_test(${name}) needs a REASON")
  endif()
  list(JOIN arg_REASON ";" reason)
  add_test(NAME ${name}
    COMMAND sh -c "echo \"skipped: $1\"; exit 77" orvex-skip "${reason}")
  set_tests_properties(${name} PROPERTIES
    SKIP_RETURN_CODE 77 LABELS "${arg_LABELS}")
endfunction()
