# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The one place that decides compiler and linker flags for the runtime, the
# library and everything built against it in this tree, together with the
# two modules it includes (sanitizers and fuzzing, -Werror). Targets pick
# the flags up by linking the interface targets below; nothing is set
# globally.

include_guard(GLOBAL)

# orvex::instrumentation: sanitizers and fuzzing (ORVEX_SANITIZE, ORVEX_FUZZ).
include(OrvexInstrumentation)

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
# gcc over LLVM libc++ (the device tree): libc++'s vector::max_size() caps
# elements, not bytes, at PTRDIFF_MAX, so once the profile-guided build
# inlines a vector's growth path gcc warns about that unreachable size.
# Nothing in our code can change it; every other build keeps the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND ORVEX_LIBCXX_INCLUDE_DIR)
  target_compile_options(orvex_project_flags INTERFACE -Wno-alloc-size-larger-than)
endif()
target_link_libraries(orvex_project_flags INTERFACE orvex_code_flags)

# -Werror on our own sources (ORVEX_WERROR).
include(OrvexWerror)
