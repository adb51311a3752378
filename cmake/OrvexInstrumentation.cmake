# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Included by cmake/OrvexFlags.cmake, which links orvex::instrumentation
# into the library's code flags.

include_guard(GLOBAL)

set(ORVEX_SANITIZE "" CACHE STRING
  "Sanitizers for the whole build, runtime included: '', 'address;undefined', 'thread'")
option(ORVEX_FUZZ "Build libFuzzer targets (needs clang)" OFF)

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
