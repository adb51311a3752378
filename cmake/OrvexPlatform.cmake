# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Reads cmake/platform.env, the one place that decides the LLVM release and
# where the aarch64 sysroot lives, for the scripts and the build alike. The
# clients' toolchain file reads the same file itself, since it must work
# without this module in an unpacked SDK. No include guard: variables set
# here are not seen in every scope. Sets:
#   ORVEX_LLVM_VERSION  the LLVM release, e.g. 14
#   ORVEX_SYSROOT_DIR   unless already set: $ENV{ORVEX_SYSROOT_DIR}, else the
#                       default folder inside this checkout
#   ORVEX_PROFILE_RUNTIME_DEFAULT_DIR  where scripts/deps.sh unpacks clang's
#                       arm64 profile runtime in this checkout

get_filename_component(_orvex_checkout "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/platform.env" _orvex_platform_lines
  REGEX "^[A-Z_]+=")
foreach(_orvex_line IN LISTS _orvex_platform_lines)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _orvex_match "${_orvex_line}")
  set(_orvex_platform_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
foreach(_orvex_name ORVEX_LLVM_VERSION ORVEX_SYSROOT_DEFAULT ORVEX_PROFILE_RUNTIME_DEFAULT)
  if(NOT DEFINED _orvex_platform_${_orvex_name})
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_DIR}/platform.env does not set ${_orvex_name}")
  endif()
endforeach()

set(ORVEX_LLVM_VERSION "${_orvex_platform_ORVEX_LLVM_VERSION}")
set(ORVEX_PROFILE_RUNTIME_DEFAULT_DIR
  "${_orvex_checkout}/${_orvex_platform_ORVEX_PROFILE_RUNTIME_DEFAULT}")
if(NOT ORVEX_SYSROOT_DIR)
  if(DEFINED ENV{ORVEX_SYSROOT_DIR} AND NOT "$ENV{ORVEX_SYSROOT_DIR}" STREQUAL "")
    set(ORVEX_SYSROOT_DIR "$ENV{ORVEX_SYSROOT_DIR}")
  else()
    set(ORVEX_SYSROOT_DIR "${_orvex_checkout}/${_orvex_platform_ORVEX_SYSROOT_DEFAULT}")
  endif()
endif()
