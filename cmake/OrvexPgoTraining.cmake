# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The self-training profile-guided build (ORVEX_PGO=train): before the
# runtime and the library are compiled, this build tree builds an
# instrumented copy of them in <build>/pgo-train (same sources, same
# settings) with the training run train/pgo_train.cc, runs it, and
# compiles its own objects against that profile. Every build trains itself,
# so a build never reads a profile made in another folder: profiles of
# file-local functions are keyed by their absolute source path.
#
# The training repeats exactly: the instrumented binaries name their profile
# folder relative to the run's working folder and find their library through
# $ORIGIN, so they hold no path of the build; and the run has no address
# randomisation and an empty environment.

include_guard(GLOBAL)
include(ExternalProject)

set(ORVEX_PGO_TRAIN_DIR "${PROJECT_BINARY_DIR}/pgo-train")
set(ORVEX_PGO_TRAIN_STAMP "${ORVEX_PGO_TRAIN_DIR}/pgo/trained.stamp")

# The instrumented build must match this one in everything but the
# instrumentation: gcc reads a profile of differently optimised code badly,
# and a cross build trains the target's code.
set(_orvex_train_args
  "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
  "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}"
  "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
  -DORVEX_PGO=generate
  "-DORVEX_PGO_DIR=${ORVEX_PGO_TRAIN_DIR}/pgo"
  -DORVEX_BUILD_TESTS=OFF
  -DORVEX_BUILD_CONFORMANCE=OFF
  -DORVEX_BUILD_TOOLS=OFF)
# A lever benchmark's build trains with its levers (cmake/OrvexLevers.cmake).
list(APPEND _orvex_train_args ${ORVEX_LEVER_ARGS})
if(DEFINED CACHE{ORVEX_PROTOBUF_SOURCE_DIR})
  list(APPEND _orvex_train_args "-DORVEX_PROTOBUF_SOURCE_DIR=$CACHE{ORVEX_PROTOBUF_SOURCE_DIR}")
endif()
foreach(_orvex_path_var IN ITEMS ORVEX_PROFILE_RUNTIME_ROOT ORVEX_SYSROOT_DIR)
  if(DEFINED CACHE{${_orvex_path_var}})
    list(APPEND _orvex_train_args "-D${_orvex_path_var}=$CACHE{${_orvex_path_var}}")
  endif()
endforeach()
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND _orvex_train_args "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
endif()

# How the training run is run: clang's raw profiles are merged by the
# llvm-profdata of the compiler's release, and a cross build's training runs
# in the target's emulator.
set(_orvex_training_options)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  string(REGEX MATCH "^[0-9]+" _orvex_llvm_major "${CMAKE_CXX_COMPILER_VERSION}")
  find_program(ORVEX_LLVM_PROFDATA NAMES "llvm-profdata-${_orvex_llvm_major}" llvm-profdata
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ORVEX_LLVM_PROFDATA)
    message(FATAL_ERROR
      "llvm-profdata-${_orvex_llvm_major} not found; it comes with Debian's llvm "
      "package (scripts/deps.sh host), or configure with -DORVEX_PGO= for a plain build.")
  endif()
  list(APPEND _orvex_training_options --merge "${ORVEX_LLVM_PROFDATA}")
endif()
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR
      "A profile-guided cross build runs its training in an emulator, and there "
      "is none (CMAKE_CROSSCOMPILING_EMULATOR); configure with -DORVEX_PGO= for a plain build.")
  endif()
  list(APPEND _orvex_training_options -- ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# The training reruns only when the instrumented library or the training
# run changed; its stamp is what the optimised objects depend on.
ExternalProject_Add(orvex_pgo_training
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${ORVEX_PGO_TRAIN_DIR}"
  PREFIX "${ORVEX_PGO_TRAIN_DIR}/ep"
  CMAKE_ARGS ${_orvex_train_args}
  BUILD_COMMAND "${PROJECT_SOURCE_DIR}/train/run-training.sh" "${ORVEX_PGO_TRAIN_DIR}"
    ${_orvex_training_options}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${ORVEX_PGO_TRAIN_STAMP}"
  INSTALL_COMMAND "")
