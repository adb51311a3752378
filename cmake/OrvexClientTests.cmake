# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Client projects built and run against an installed SDK, as a user builds
# them, for this build tree's target: the host's compiler on the host; on
# the device the clients' toolchain file, its sysroot and programs run under
# the tree's emulator. This is the one place that decides how a test
# configures a client; tests/clients, tests/sdk and tests/release use it.
#
# Sets, for tests that drive a client build themselves:
#   ORVEX_CLIENT_CMAKE_OPTIONS  configure options of a CMake client project
#                               (all but CMAKE_PREFIX_PATH)
#   ORVEX_CLIENT_EMULATOR       what runs a client program (empty on the host)
# and defines orvex_client_make_env() and orvex_add_client_test().
#
# ORVEX_SCRATCH_SDK names the SDK that tests use unless they name another;
# the test that installs it sets up the fixture orvex_scratch_sdk.

include_guard(GLOBAL)

set(_orvex_client_runner "${PROJECT_SOURCE_DIR}/tests/clients/run_client.cmake")

# The device library may be built by another compiler than its clients
# (gcc, clients clang): that toolchain file names the clients' one in
# ORVEX_CLIENT_*. Otherwise clients use the library's own toolchain.
if(CMAKE_CROSSCOMPILING AND ORVEX_CLIENT_TOOLCHAIN_FILE)
  set(_orvex_client_toolchain "${ORVEX_CLIENT_TOOLCHAIN_FILE}")
  set(_orvex_client_cxx "${ORVEX_CLIENT_CXX_COMPILER}")
  set(_orvex_client_target "${ORVEX_CLIENT_CXX_TARGET}")
  set(_orvex_client_cxxflags "${ORVEX_CLIENT_CXX_FLAGS}")
  set(_orvex_client_ldflags "${ORVEX_CLIENT_EXE_LINKER_FLAGS}")
else()
  set(_orvex_client_toolchain "${CMAKE_TOOLCHAIN_FILE}")
  set(_orvex_client_cxx "${CMAKE_CXX_COMPILER}")
  set(_orvex_client_target "${CMAKE_CXX_COMPILER_TARGET}")
  set(_orvex_client_cxxflags "${CMAKE_CXX_FLAGS}")
  set(_orvex_client_ldflags "${CMAKE_EXE_LINKER_FLAGS}")
endif()

set(_orvex_client_build_type "${CMAKE_BUILD_TYPE}")
if(NOT _orvex_client_build_type)
  set(_orvex_client_build_type RelWithDebInfo)
endif()
set(ORVEX_CLIENT_CMAKE_OPTIONS "-DCMAKE_BUILD_TYPE=${_orvex_client_build_type}")
if(_orvex_client_toolchain)
  list(APPEND ORVEX_CLIENT_CMAKE_OPTIONS "-DCMAKE_TOOLCHAIN_FILE=${_orvex_client_toolchain}")
endif()
if(CMAKE_CROSSCOMPILING)
  if(ORVEX_SYSROOT_DIR)
    list(APPEND ORVEX_CLIENT_CMAKE_OPTIONS "-DORVEX_SYSROOT_DIR=${ORVEX_SYSROOT_DIR}")
  endif()
else()
  list(APPEND ORVEX_CLIENT_CMAKE_OPTIONS "-DCMAKE_CXX_COMPILER=${_orvex_client_cxx}")
endif()
set(ORVEX_CLIENT_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})

# orvex_client_make_env(<out> <sdk>)
# NAME=value entries for a client built by a plain Makefile against <sdk>,
# which must honour CXX, CXXFLAGS, LDFLAGS and the pkg-config variables.
function(orvex_client_make_env out sdk)
  set(env "PKG_CONFIG_PATH=${sdk}/${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    "CXX=${_orvex_client_cxx}")
  if(CMAKE_CROSSCOMPILING)
    set(cxxflags "${_orvex_client_cxxflags}")
    if(_orvex_client_target)
      string(PREPEND cxxflags "--target=${_orvex_client_target} ")
    endif()
    if(CMAKE_SYSROOT)
      string(PREPEND cxxflags "--sysroot=${CMAKE_SYSROOT} ")
    endif()
    list(APPEND env "CXXFLAGS=-O2 ${cxxflags}" "LDFLAGS=${_orvex_client_ldflags}")
    # The toolchain points pkg-config at the target's .pc folders only.
    if(DEFINED ENV{PKG_CONFIG_LIBDIR})
      list(APPEND env "PKG_CONFIG_LIBDIR=$ENV{PKG_CONFIG_LIBDIR}")
    endif()
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()

# orvex_add_client_test(<name> SOURCE <project folder>
#     [SDK <prefix>] [BUILD_DIR <folder>] [NOCLEAN] [OPTIONS <option>...]
#     [RUN <program> [<argument>...] [OUTPUT <file>] [EXPECT_OUTPUT <regex>]
#      | TEST_COMMAND <command>...]
#     [LABELS <label>...])
# One test that builds the client project in <project folder> against
# <prefix> (default ORVEX_SCRATCH_SDK, whose fixture it then requires) into
# <folder> (default clients/<name> in this folder's build tree): a
# CMakeLists.txt through `ctest --build-and-test` with OPTIONS after the
# tree's own, a lone Makefile through make. RUN then runs <program> of the
# build folder (or any path) under the emulator, shows its standard output,
# keeps it in OUTPUT and holds it to EXPECT_OUTPUT; TEST_COMMAND runs a
# command as given. NOCLEAN keeps the build folder, so that a later run
# rebuilds only what a reinstalled SDK changed. The arguments pass through
# CMake lists, which join elements across an unmatched square bracket: a
# regex says [^][] rather than [^]].
function(orvex_add_client_test name)
  cmake_parse_arguments(arg "NOCLEAN" "SOURCE;SDK;BUILD_DIR;OUTPUT;EXPECT_OUTPUT"
    "OPTIONS;RUN;TEST_COMMAND;LABELS" ${ARGN})
  if(NOT arg_SOURCE OR (DEFINED arg_RUN AND DEFINED arg_TEST_COMMAND)
      OR ((arg_OUTPUT OR arg_EXPECT_OUTPUT) AND NOT DEFINED arg_RUN))
    message(FATAL_ERROR "orvex_add_client_test(${name}) needs a SOURCE and at most "
      "one of RUN and TEST_COMMAND; OUTPUT and EXPECT_OUTPUT go with RUN")
  endif()
  set(sdk "${arg_SDK}")
  set(fixture "")
  if(NOT sdk)
    set(sdk "${ORVEX_SCRATCH_SDK}")
    set(fixture orvex_scratch_sdk)
  endif()
  set(build "${arg_BUILD_DIR}")
  if(NOT build)
    set(build "${CMAKE_CURRENT_BINARY_DIR}/clients/${name}")
  endif()

  set(run_args "")
  set(runs FALSE)
  if(DEFINED arg_RUN)
    set(runs TRUE)
    list(POP_FRONT arg_RUN program)
    if(NOT IS_ABSOLUTE "${program}")
      set(program "${build}/${program}")
    endif()
    set(output "${arg_OUTPUT}")
    if(NOT output)
      set(output "${build}/${name}.out")
    endif()
    # One argument: the list's separators are escaped for add_test.
    set(command ${ORVEX_CLIENT_EMULATOR} "${program}" ${arg_RUN})
    string(REPLACE ";" "\\;" command "${command}")
    set(run_args "-DOUTPUT=${output}" "-DCOMMAND=${command}"
      "-DEXPECT=${arg_EXPECT_OUTPUT}")
  endif()

  if(EXISTS "${arg_SOURCE}/CMakeLists.txt")
    set(noclean "")
    if(arg_NOCLEAN)
      set(noclean --build-noclean)
    endif()
    set(build_and_test "${CMAKE_CTEST_COMMAND}" --build-and-test "${arg_SOURCE}" "${build}"
      --build-generator "${CMAKE_GENERATOR}" ${noclean}
      --build-options ${ORVEX_CLIENT_CMAKE_OPTIONS} "-DCMAKE_PREFIX_PATH=${sdk}"
        ${arg_OPTIONS})
    # run_args straight into add_test: another list level would undo the
    # escaped separators of the command.
    if(runs)
      add_test(NAME ${name} COMMAND ${build_and_test}
        --test-command "${CMAKE_COMMAND}" ${run_args} -P "${_orvex_client_runner}")
    elseif(DEFINED arg_TEST_COMMAND)
      add_test(NAME ${name} COMMAND ${build_and_test} --test-command ${arg_TEST_COMMAND})
    else()
      add_test(NAME ${name} COMMAND ${build_and_test})
    endif()
  elseif(EXISTS "${arg_SOURCE}/Makefile")
    if(NOT runs OR arg_OPTIONS)
      message(FATAL_ERROR "orvex_add_client_test(${name}): a Makefile client "
        "takes RUN and no OPTIONS")
    endif()
    orvex_client_make_env(make_env "${sdk}")
    add_test(NAME ${name}
      COMMAND "${CMAKE_COMMAND}" -E env ${make_env}
        "${CMAKE_COMMAND}" "-DMAKE_SOURCE=${arg_SOURCE}" "-DMAKE_OUT=${build}"
        "-DPC_VERSION=${PROJECT_VERSION}" ${run_args} -P "${_orvex_client_runner}")
  else()
    message(FATAL_ERROR
      "orvex_add_client_test(${name}): ${arg_SOURCE} has neither a CMakeLists.txt nor a Makefile")
  endif()
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED "${fixture}" LABELS "${arg_LABELS}")
endfunction()
