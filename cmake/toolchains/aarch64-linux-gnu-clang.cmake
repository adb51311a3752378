# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Cross toolchain for the device: 64-bit ARM Linux, clang with lld and the
# LLVM C++ library, against the sysroot that `scripts/deps.sh sysroot`
# extracts from Debian's arm64 packages. Test binaries run under qemu-user.
#
# Used by this project's `aarch64` preset and by client projects alike:
#   cmake -S client -B build \
#     -DCMAKE_TOOLCHAIN_FILE=<checkout>/cmake/toolchains/aarch64-linux-gnu-clang.cmake \
#     -DCMAKE_PREFIX_PATH=<checkout>/dist/aarch64
# The sysroot is found in this file's checkout (cmake/platform.env names the
# folder, build/sysroot-aarch64), so the file works from any build folder;
# ORVEX_SYSROOT_DIR (a -D variable or an environment variable, as for
# deps.sh) points it elsewhere. platform.env also names the LLVM release.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORVEX_TARGET_TRIPLE aarch64-linux-gnu)

include("${CMAKE_CURRENT_LIST_DIR}/../OrvexPlatform.cmake")
if(NOT EXISTS "${ORVEX_SYSROOT_DIR}/lib/ld-linux-aarch64.so.1")
  message(FATAL_ERROR
    "No aarch64 sysroot in ${ORVEX_SYSROOT_DIR}: run 'scripts/deps.sh sysroot' "
    "in the orvex_proto checkout (or set ORVEX_SYSROOT_DIR to a sysroot).")
endif()
# Compiler checks run in their own projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEX_SYSROOT_DIR)

# The sysroot's LLVM C++ library, headers and shared objects.
set(ORVEX_LIBCXX_DIR "${ORVEX_SYSROOT_DIR}/usr/lib/llvm-${ORVEX_LLVM_VERSION}")

set(CMAKE_SYSROOT "${ORVEX_SYSROOT_DIR}")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET "${ORVEX_TARGET_TRIPLE}")
set(CMAKE_CXX_COMPILER_TARGET "${ORVEX_TARGET_TRIPLE}")

# Only the sysroot's libc++ headers: the compiler would otherwise also see
# the build machine's, whose configuration is for another target.
set(CMAKE_CXX_FLAGS_INIT
  "--start-no-unused-arguments -stdlib=libc++ -nostdinc++ --end-no-unused-arguments -isystem ${ORVEX_LIBCXX_DIR}/include/c++/v1")
foreach(_orvex_kind EXE SHARED MODULE)
  set(CMAKE_${_orvex_kind}_LINKER_FLAGS_INIT
    "-fuse-ld=lld -L${ORVEX_LIBCXX_DIR}/lib")
endforeach()

# Libraries, headers and packages come from the sysroot or from the find
# roots, never from the build machine; programs (protoc, readelf) only from
# the build machine. A prefix that a client names in CMAKE_PREFIX_PATH (an
# SDK in dist/aarch64) holds target files: it becomes a find root, so that
# it is searched as given rather than inside the sysroot, and a client
# finds the device SDK exactly as it finds the host one.
set(_orvex_prefixes ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _orvex_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND _orvex_prefixes ${_orvex_env_prefixes})
endif()
foreach(_orvex_prefix IN LISTS _orvex_prefixes)
  if(IS_ABSOLUTE "${_orvex_prefix}")
    list(APPEND CMAKE_FIND_ROOT_PATH "${_orvex_prefix}")
  endif()
endforeach()
if(CMAKE_FIND_ROOT_PATH)
  list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
endif()
foreach(_orvex_mode LIBRARY INCLUDE PACKAGE)
  if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_${_orvex_mode})
    set(CMAKE_FIND_ROOT_PATH_MODE_${_orvex_mode} ONLY)
  endif()
endforeach()
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_PROGRAM)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
endif()

# pkg-config looks at the target's .pc files only; clients add their SDK
# with PKG_CONFIG_PATH (or CMAKE_PREFIX_PATH, which FindPkgConfig turns into
# search paths). The SDK's .pc file locates itself, so no sysroot prefix is
# put in front of its paths.
set(ENV{PKG_CONFIG_LIBDIR}
  "${ORVEX_SYSROOT_DIR}/usr/lib/${ORVEX_TARGET_TRIPLE}/pkgconfig:${ORVEX_SYSROOT_DIR}/usr/share/pkgconfig")

# ctest, gtest_discover_tests and add_custom_command run target binaries
# through qemu-user, with the sysroot as the loader's root. The library
# path is the guest's, set with -E so it never reaches qemu itself.
find_program(ORVEX_QEMU_AARCH64 qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(ORVEX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${ORVEX_QEMU_AARCH64};-L;${ORVEX_SYSROOT_DIR};-E;LD_LIBRARY_PATH=${ORVEX_LIBCXX_DIR}/lib")
else()
  message(WARNING
    "qemu-aarch64 not found: aarch64 binaries build but tests cannot run. "
    "Run 'scripts/deps.sh host' to install Debian's qemu-user.")
endif()
