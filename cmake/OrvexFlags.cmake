# The one place that decides compiler and linker flags for the runtime, the
# library and everything built against it in this tree. Targets pick the
# flags up by linking the interface targets below; nothing is set globally.

include_guard(GLOBAL)

set(ORVEX_SANITIZE "" CACHE STRING
  "Sanitizers for the whole build, runtime included: '', 'address;undefined', 'thread'")
option(ORVEX_FUZZ "Build libFuzzer targets (needs clang)" OFF)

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
# Runtime headers pick their no-RTTI code paths from this define.
target_compile_definitions(orvex_code_flags INTERFACE GOOGLE_PROTOBUF_NO_RTTI=1)
set_target_properties(orvex_code_flags PROPERTIES
  INTERFACE_POSITION_INDEPENDENT_CODE ON)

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

# Flags for this project's own C++ (tests, tools, examples in-tree): the same
# ABI-relevant settings as the library, plus warnings.
add_library(orvex_project_flags INTERFACE)
add_library(orvex::project_flags ALIAS orvex_project_flags)
target_compile_features(orvex_project_flags INTERFACE cxx_std_17)
target_compile_options(orvex_project_flags INTERFACE -Wall -Wextra)
target_link_libraries(orvex_project_flags INTERFACE orvex_code_flags)
