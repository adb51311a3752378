# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Profile-guided optimisation: the mode, and its flags on orvex_code_flags.
# cmake/OrvexFlags.cmake includes this module where the profile's flags go
# among the others; the self-training build (the default) is
# cmake/OrvexPgoTraining.cmake.

include_guard(GLOBAL)

# The default for gcc and clang builds without
# sanitizers is a build that trains itself (cmake/OrvexPgoTraining.cmake);
# -DORVEX_PGO= gives a plain build.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND NOT ORVEX_SANITIZE AND NOT ORVEX_FUZZ)
  set(_orvex_pgo_default "train")
else()
  set(_orvex_pgo_default "")
endif()
set(ORVEX_PGO "${_orvex_pgo_default}" CACHE STRING
  "Profile-guided optimisation: '' (plain), 'train' (the build trains itself, then as use-cold-small), 'generate' (instrumented build), 'use', or 'use-cold-small' (untrained code optimised for size)")
set(ORVEX_PGO_DIR "${PROJECT_BINARY_DIR}/pgo" CACHE PATH
  "Where 'use' reads profiles; an instrumented build writes them to ./pgo of its training run's working folder")

# clang's side of a profile-guided build: instrumentation with the profile
# runtime of the target, and the merged profile (<dir>/default.profdata,
# written by the training run) in the optimised build. Code the training
# never reached is optimised as usual; clang has no cold-small mode.
macro(orvex_clang_pgo_flags)
  if(ORVEX_PGO STREQUAL "use-cold-small")
    message(FATAL_ERROR "ORVEX_PGO=use-cold-small is gcc's; with clang use ${_orvex_pgo_modes}")
  endif()
  if(ORVEX_PGO STREQUAL "generate")
    orvex_find_profile_runtime(_orvex_profile_runtime)
    # A relative profile folder: the instrumented code holds no build path.
    target_compile_options(orvex_code_flags INTERFACE -fprofile-generate=pgo)
    # What the driver would add for -fprofile-generate, but with the
    # target's runtime from where scripts/deps.sh unpacked it.
    target_link_options(orvex_code_flags INTERFACE "LINKER:-u,__llvm_profile_runtime")
    target_link_libraries(orvex_code_flags INTERFACE "${_orvex_profile_runtime}")
  else()
    target_compile_options(orvex_code_flags INTERFACE
      "-fprofile-use=${_orvex_pgo_use_dir}/default.profdata"
      # Generated sources and unprofiled files are no reason to stop.
      -Wno-profile-instr-unprofiled -Wno-profile-instr-out-of-date
      -Wno-profile-instr-missing)
  endif()
endmacro()

# The static profile runtime for clang's instrumented builds: the
# compiler's own where it has one for the target (the host's), otherwise
# the one that `scripts/deps.sh profile-runtime` unpacked (arm64), which is
# kept out of the sysroot because nothing a client builds may link it.
include(OrvexPlatform)
set(ORVEX_PROFILE_RUNTIME_ROOT "${ORVEX_PROFILE_RUNTIME_DEFAULT_DIR}" CACHE PATH
  "Unpacked compiler runtimes of the target, for clang's instrumented builds")
function(orvex_find_profile_runtime out_var)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-resource-dir
    OUTPUT_VARIABLE resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed OR resource_dir STREQUAL "")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} -print-resource-dir failed")
  endif()
  set(name "lib/linux/libclang_rt.profile-${CMAKE_SYSTEM_PROCESSOR}.a")
  foreach(candidate IN ITEMS "${resource_dir}/${name}" "${ORVEX_PROFILE_RUNTIME_ROOT}${resource_dir}/${name}")
    if(EXISTS "${candidate}")
      set(${out_var} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR
    "No clang profile runtime for ${CMAKE_SYSTEM_PROCESSOR} (${name} in "
    "${resource_dir} or ${ORVEX_PROFILE_RUNTIME_ROOT}${resource_dir}): run "
    "'scripts/deps.sh profile-runtime', or configure with -DORVEX_PGO= for a "
    "build without profile-guided optimisation.")
endfunction()

# gcc's profiles are named by object paths relative to the build folder, so
# that one build folder's training (preset pgo-train, bench/pgo-train.sh,
# or the self-training build's own <build>/pgo-train) serves another's build.
# Both must use the same settings otherwise: gcc reads a profile of
# differently optimised code badly. clang's merged profile is one file,
# <dir>/default.profdata.
if(ORVEX_PGO STREQUAL "train")
  include(OrvexPgoTraining)
  set(_orvex_pgo_use_dir "${ORVEX_PGO_TRAIN_DIR}/pgo")
else()
  set(_orvex_pgo_use_dir "${ORVEX_PGO_DIR}")
endif()
set(_orvex_pgo_modes "'', 'train', 'generate', 'use' or 'use-cold-small' (gcc only)")
if(ORVEX_PGO AND NOT ORVEX_PGO MATCHES "^(train|generate|use|use-cold-small)$")
  message(FATAL_ERROR "ORVEX_PGO is '${ORVEX_PGO}'; use ${_orvex_pgo_modes}")
endif()
if(ORVEX_PGO AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  orvex_clang_pgo_flags()
elseif(ORVEX_PGO STREQUAL "generate")
  # A relative profile folder: the instrumented code holds no build path.
  target_compile_options(orvex_code_flags INTERFACE -fprofile-generate=pgo
    "-fprofile-prefix-path=${PROJECT_BINARY_DIR}")
  target_link_options(orvex_code_flags INTERFACE -fprofile-generate=pgo)
elseif(ORVEX_PGO)
  target_compile_options(orvex_code_flags INTERFACE "-fprofile-use=${_orvex_pgo_use_dir}"
    "-fprofile-prefix-path=${PROJECT_BINARY_DIR}"
    # Without a profile (no training yet) a file is built as usual; a stale
    # one is used as far as it fits until the next training.
    # Line checksums include the path of generated sources, which differs
    # between build folders; the control-flow checksums still have to match.
    -Wno-missing-profile -Wno-coverage-mismatch)
  if(ORVEX_PGO STREQUAL "use")
    # Code the training run never reached stays optimised as usual.
    target_compile_options(orvex_code_flags INTERFACE -fprofile-partial-training)
  endif()
endif()

# orvex_pgo_sources(<target>): a new training (its stamp file) rebuilds the
# target's objects, which the compiler's profile reads do not tell the build.
function(orvex_pgo_sources target)
  if(ORVEX_PGO STREQUAL "train")
    add_dependencies(${target} orvex_pgo_training)
    set(stamp "${ORVEX_PGO_TRAIN_STAMP}")
  elseif(ORVEX_PGO MATCHES "^use" AND EXISTS "${ORVEX_PGO_DIR}/trained.stamp")
    set(stamp "${ORVEX_PGO_DIR}/trained.stamp")
  else()
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS "${stamp}")
endfunction()
