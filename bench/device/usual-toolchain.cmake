# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# "The usual way" on an arm64 device, for the device benchmarks only: clang
# for aarch64 against Debian's arm64 libstdc++ and libprotobuf, in the
# sysroot that bench/device/sysroot.sh assembles (ORVEX_BENCH_USUAL_SYSROOT).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
if(NOT ORVEX_BENCH_USUAL_SYSROOT)
  set(ORVEX_BENCH_USUAL_SYSROOT "$ENV{ORVEX_BENCH_USUAL_SYSROOT}")
endif()
if(NOT EXISTS "${ORVEX_BENCH_USUAL_SYSROOT}/usr/lib/aarch64-linux-gnu/libprotobuf.so.32")
  message(FATAL_ERROR "no usual-way sysroot in '${ORVEX_BENCH_USUAL_SYSROOT}': "
    "run bench/device/sysroot.sh DIR and pass -DORVEX_BENCH_USUAL_SYSROOT=DIR")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEX_BENCH_USUAL_SYSROOT)
set(CMAKE_SYSROOT "${ORVEX_BENCH_USUAL_SYSROOT}")
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
