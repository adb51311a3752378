# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The one place that decides compiler and linker flags for the runtime, the
# library and everything built against it in this tree. Targets pick the
# flags up by linking the interface targets below; nothing is set globally.

include_guard(GLOBAL)

set(ORVEX_SANITIZE "" CACHE STRING
  "Sanitizers for the whole build, runtime included: '', 'address;undefined', 'thread'")
option(ORVEX_FUZZ "Build libFuzzer targets (needs clang)" OFF)

# The kept build-level choices, each measured against its alternatives in
# docs/benchmarks.md ("Build levers"); cmake/OrvexLevers.cmake holds the
# alternatives, for bench/levers.sh and bench/device/levers.sh only. None
# of the kept ones may close interposition (no -Bsymbolic, no
# -fno-semantic-interposition on exported code). The device library built
# by gcc alone is optimised at -O3 and keeps the profile's hot and cold
# functions in text sections of their own (docs/benchmarks.md, the device
# levers).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_orvex_opt_level 3)
  set(_orvex_hot_text ON)
else()
  set(_orvex_opt_level 2)
  set(_orvex_hot_text OFF)
endif()

# Flags every translation unit of the library gets, runtime included. The
# library carries no type information and no exception tables of its own,
# but keeps unwind tables so that backtraces through it still work.
add_library(orvex_code_flags INTERFACE)
add_library(orvex::code_flags ALIAS orvex_code_flags)
target_compile_options(orvex_code_flags INTERFACE
  -fno-rtti
  -fno-exceptions
  -fvisibility-inlines-hidden
  -funwind-tables
  -fasynchronous-unwind-tables
  # Builds in different folders give the same bytes.
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}/="
  # The compiler's working folder (the debug info's compilation folder) is
  # the build folder itself, without the trailing slash. Listed after the
  # source folder, which usually contains the build folder, so that it
  # wins with both gcc (last match) and clang (longest match).
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=."
)
target_compile_options(orvex_code_flags INTERFACE
  "$<$<NOT:$<CONFIG:Debug>>:-O${_orvex_opt_level}>"
  # Exported functions stay interposable also where they are defined: clang
  # otherwise inlines them into their callers in the same file (gcc never
  # does under -fPIC), and a client's replacement would miss those calls.
  "$<$<CXX_COMPILER_ID:Clang>:-fsemantic-interposition>")
# gcc gives function-local statics of inline functions and static members
# of templates STB_GNU_UNIQUE binding, and glibc never unloads an object that
# defines one: dlclose would leave the library mapped and its static
# destructors unrun. Plain weak definitions still merge at load.
target_compile_options(orvex_code_flags INTERFACE
  "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>")
# The device baseline: plain ARMv8-A, no later extensions, since nothing is
# known about the cores it runs on beyond that.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  target_compile_options(orvex_code_flags INTERFACE -march=armv8-a)
endif()
# The GOT slot is the same one the PLT stub jumps through, so an
# interposed definition still wins.
target_compile_options(orvex_code_flags INTERFACE -fno-plt)
target_compile_options(orvex_code_flags INTERFACE -ffunction-sections -fdata-sections)

# Link settings of the shared object.
add_library(orvex_shared_link_flags INTERFACE)
add_library(orvex::shared_link_flags ALIAS orvex_shared_link_flags)
target_link_options(orvex_shared_link_flags INTERFACE
  LINKER:-z,now
  LINKER:-z,relro
  LINKER:-z,noexecstack
  LINKER:--as-needed
  LINKER:--build-id=sha1
)
# A sanitized or fuzzing shared object refers to its runtime's entry points,
# which the executable brings (the compiler links sanitizer runtimes into
# executables only), so only uninstrumented builds can insist on a closed link.
if(NOT ORVEX_SANITIZE AND NOT ORVEX_FUZZ)
  target_link_options(orvex_shared_link_flags INTERFACE LINKER:--no-undefined)
endif()
# Exported symbols are roots, so default visibility keeps every one.
target_link_options(orvex_shared_link_flags INTERFACE LINKER:--gc-sections)
# Every aarch64 glibc (2.17 on) and every loader of this century reads
# DT_GNU_HASH; Debian's own libraries carry nothing else. lld writes both
# tables unless asked.
target_link_options(orvex_shared_link_flags INTERFACE LINKER:--hash-style=gnu)
if(_orvex_hot_text AND CMAKE_SHARED_LINKER_FLAGS MATCHES "-fuse-ld=lld")
  # ld.bfd's default script already groups .text.hot and .text.unlikely
  # input sections; lld merges them into .text in input order unless asked.
  target_link_options(orvex_shared_link_flags INTERFACE LINKER:-z,keep-text-section-prefix)
endif()

# Link settings of the programs the SDK ships (bin/): a position-independent
# executable, every symbol bound at load and the relocated data read-only
# after it (full RELRO), a stack that is not executable, a build id that
# ties the stripped program to its split-off debug information, and only
# the shared objects it uses.
add_library(orvex_program_link_flags INTERFACE)
add_library(orvex::program_link_flags ALIAS orvex_program_link_flags)
set_target_properties(orvex_program_link_flags PROPERTIES
  INTERFACE_POSITION_INDEPENDENT_CODE ON)
target_link_options(orvex_program_link_flags INTERFACE
  -pie
  LINKER:-z,now
  LINKER:-z,relro
  LINKER:-z,noexecstack
  LINKER:--as-needed
  LINKER:--build-id=sha1
)
target_link_options(orvex_program_link_flags INTERFACE LINKER:--hash-style=gnu)

# Sanitizer and fuzzer instrumentation, applied to the runtime, the library
# and the tests alike so that reports cover the runtime's code as well.
add_library(orvex_instrumentation INTERFACE)
add_library(orvex::instrumentation ALIAS orvex_instrumentation)
if(ORVEX_SANITIZE)
  list(JOIN ORVEX_SANITIZE "," _orvex_sanitizers)
  target_compile_options(orvex_instrumentation INTERFACE
    "-fsanitize=${_orvex_sanitizers}" -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  target_link_options(orvex_instrumentation INTERFACE
    "-fsanitize=${_orvex_sanitizers}")
  # RTTI-based checks cannot work in a build without type information.
  if("undefined" IN_LIST ORVEX_SANITIZE)
    target_compile_options(orvex_instrumentation INTERFACE -fno-sanitize=vptr)
  endif()
endif()
if(ORVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVEX_FUZZ needs clang; use the 'fuzz' preset")
  endif()
  target_compile_options(orvex_instrumentation INTERFACE
    -fsanitize=fuzzer-no-link)
endif()
target_link_libraries(orvex_code_flags INTERFACE orvex_instrumentation)

# The lever benchmarks' builds (-DORVEX_LEVERS=ON) change the kept flags
# above; no other build takes the module.
if(ORVEX_LEVERS)
  include(OrvexLevers)
endif()

# The profile-guided build's mode and flags (cmake/OrvexPgo.cmake).
include(OrvexPgo)

# The debug information records no compiler flags: they name the profile
# folder (and gcc's producer string changes the build id with them).
target_compile_options(orvex_code_flags INTERFACE -gno-record-gcc-switches)

# Definitions that every view of the runtime's headers must share with the
# runtime's own build, which has no type information and no exceptions:
# without them a client's headers ask for typeid or declare FatalException.
# The library's CMake target and pkg-config file hand them to clients.
set(ORVEX_RUNTIME_DEFINITIONS GOOGLE_PROTOBUF_NO_RTTI=1 PROTOBUF_USE_EXCEPTIONS=0)
target_compile_definitions(orvex_code_flags INTERFACE ${ORVEX_RUNTIME_DEFINITIONS})
set_target_properties(orvex_code_flags PROPERTIES
  INTERFACE_POSITION_INDEPENDENT_CODE ON)

# Flags for this project's own C++ (tests, tools, examples in-tree): the same
# ABI-relevant settings as the library, plus warnings.
add_library(orvex_project_flags INTERFACE)
add_library(orvex::project_flags ALIAS orvex_project_flags)
target_compile_features(orvex_project_flags INTERFACE cxx_std_17)
target_compile_options(orvex_project_flags INTERFACE -Wall -Wextra)
# gcc over LLVM libc++ (the device tree; 14 checked): vector::max_size()
# caps the element count, not the byte count, at PTRDIFF_MAX, so a vector's
# growth path holds a call of operator new for max_size() * sizeof(T)
# bytes. Once the profile-guided build inlines that path into our tool and
# tests, gcc sees the constant and warns that it exceeds PTRDIFF_MAX. Only
# a vector past half the address space gets there, and operator new fails
# (bad_alloc, which ends the process); nothing in our code can change it.
# The library itself and every other gcc or clang build keep the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND ORVEX_LIBCXX_INCLUDE_DIR)
  target_compile_options(orvex_project_flags INTERFACE -Wno-alloc-size-larger-than)
endif()
target_link_libraries(orvex_project_flags INTERFACE orvex_code_flags)

# Our own sources build without a warning: every warning a compiler prints
# for a file under one of the folders below, in the file itself or in a
# header instantiated or inlined from it, is an error. Only those files get
# -Werror, whichever target compiles them; the runtime's sources, the files
# the build generates (schemas' .pb.cc, the tool's table) and third-party
# code keep warnings as warnings, since a new compiler may find fault there
# that is not ours to fix. -DORVEX_WERROR=OFF turns it off, for trying a
# new compiler.
option(ORVEX_WERROR "Warnings in this project's own sources are errors" ON)
set(ORVEX_WERROR_FOLDERS src tools tests examples train bench fuzz conformance)

function(_orvex_werror_targets dir out_var)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _orvex_werror_targets("${subdir}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# Runs once every target of the project is defined (deferred to the end of
# the top-level CMakeLists.txt).
function(orvex_werror_own_sources)
  if(NOT ORVEX_WERROR)
    return()
  endif()
  set(own_prefixes)
  foreach(folder IN LISTS ORVEX_WERROR_FOLDERS)
    list(APPEND own_prefixes "${PROJECT_SOURCE_DIR}/${folder}/")
  endforeach()
  _orvex_werror_targets("${PROJECT_SOURCE_DIR}" targets)
  set(done)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE
        OUTPUT_VARIABLE path)
      # A build folder inside the checkout (build/) holds generated files.
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
      if(in_build)
        continue()
      endif()
      set(own OFF)
      foreach(prefix IN LISTS own_prefixes)
        string(FIND "${path}" "${prefix}" at)
        if(at EQUAL 0)
          set(own ON)
        endif()
      endforeach()
      if(NOT own OR "${source_dir}|${path}" IN_LIST done)
        continue()
      endif()
      list(APPEND done "${source_dir}|${path}")
      set_property(SOURCE "${path}" TARGET_DIRECTORY ${target}
        APPEND PROPERTY COMPILE_OPTIONS -Werror)
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orvex_werror_own_sources)
