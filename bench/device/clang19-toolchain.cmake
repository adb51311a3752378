# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# The device library built by Debian's clang 19 over the same sysroot and
# libc++ 14, for bench/device/levers.sh clang19 only: everything but the
# compiler is the clients' toolchain file.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/sdk/toolchains/aarch64-linux-gnu-clang.cmake")
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
