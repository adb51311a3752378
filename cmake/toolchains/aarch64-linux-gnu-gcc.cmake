# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# The library's own device build: Debian's gcc 12 cross compiler
# (g++-aarch64-linux-gnu) over the sysroot's LLVM C++ library, linked by
# lld. Clients keep building with clang: this file reads the clients'
# toolchain file (cmake/sdk/toolchains/aarch64-linux-gnu-clang.cmake) for the
# sysroot, the find roots, pkg-config and qemu, and hands its compiler and
# flags to the client tests as ORVEX_CLIENT_*. Both compilers use the same
# C++ library, libc++ 14, and the same C++ ABI.
#
# gcc goes its own way in three places, and each flag below closes one:
# - Headers. The cross gcc searches the build machine's
#   /usr/aarch64-linux-gnu/include whatever the sysroot, and knows only
#   libstdc++: -nostdinc -nostdinc++, then exactly the folders it may read.
# - Start files and libraries. Its library search also starts in
#   /usr/aarch64-linux-gnu/lib; -B puts the sysroot's crt files and C
#   library (the folder the clients' file found them in) first, and -nodefaultlibs (gcc 12 has no -nostdlib++) drops
#   libstdc++ and libgcc_s for the libraries named below. libgcc is
#   linked statically: it brings the outline atomics that gcc calls on
#   ARMv8.0, which pick the LSE instructions at load where a core has them.
# - The linker. collect2 looks for ld.lld only in the compiler's program
#   folders, so a -B folder in the build tree holds a link to it.

include("${CMAKE_CURRENT_LIST_DIR}/../sdk/toolchains/aarch64-linux-gnu-clang.cmake")

# What clients are built with: the clients' toolchain, as read above.
set(ORVEX_CLIENT_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/../sdk/toolchains/aarch64-linux-gnu-clang.cmake")
set(ORVEX_CLIENT_CXX_COMPILER "${CMAKE_CXX_COMPILER}")
set(ORVEX_CLIENT_CXX_TARGET "${CMAKE_CXX_COMPILER_TARGET}")
set(ORVEX_CLIENT_CXX_FLAGS "${CMAKE_CXX_FLAGS_INIT}")
set(ORVEX_CLIENT_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS_INIT}")

# Debian's cross compiler has Debian's triple in its name, whatever
# ORVEX_TARGET_TRIPLE says about the sysroot's folders.
set(_orvex_gcc_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER "${_orvex_gcc_triple}-gcc")
set(CMAKE_CXX_COMPILER "${_orvex_gcc_triple}-g++")
unset(CMAKE_C_COMPILER_TARGET)
unset(CMAKE_CXX_COMPILER_TARGET)

find_program(ORVEX_GCC_DRIVER "${CMAKE_C_COMPILER}" NO_CMAKE_FIND_ROOT_PATH)
find_program(ORVEX_LD_LLD ld.lld NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVEX_GCC_DRIVER OR NOT ORVEX_LD_LLD)
  _orvex_stop(
    "The device build needs Debian's ${_orvex_gcc_triple} gcc and lld "
    "(${CMAKE_C_COMPILER}: '${ORVEX_GCC_DRIVER}', ld.lld: '${ORVEX_LD_LLD}'): "
    "run 'scripts/deps.sh host'.")
endif()
# gcc's own headers (stddef.h, arm_neon.h, ...), which belong to the
# compiler, not to a C library.
execute_process(COMMAND "${ORVEX_GCC_DRIVER}" -print-file-name=include
  OUTPUT_VARIABLE ORVEX_GCC_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_DIRECTORY "${ORVEX_GCC_INCLUDE_DIR}")
  _orvex_stop("${ORVEX_GCC_DRIVER} -print-file-name=include gave no folder.")
endif()

# And its own libraries (libgcc.a, crtbeginS.o), from the same package.
execute_process(COMMAND "${ORVEX_GCC_DRIVER}" -print-libgcc-file-name
  OUTPUT_VARIABLE _orvex_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(ORVEX_GCC_LIB_DIR "${_orvex_libgcc}" DIRECTORY)

# The folder that collect2 finds ld.lld in. Every project reading this file
# (compiler checks included) makes its own in its build tree.
set(_orvex_ld_dir "${CMAKE_BINARY_DIR}/orvex-gcc-ld")
file(MAKE_DIRECTORY "${_orvex_ld_dir}")
file(CREATE_LINK "${ORVEX_LD_LLD}" "${_orvex_ld_dir}/ld.lld" SYMBOLIC)

# The libc++ folders are the clients' file's, resolved against the sysroot
# there (_orvex_libcxx_include, _orvex_libcxx_lib), so that a sysroot of
# another layout is set once, with ORVEX_LIBCXX_INCLUDE_DIR and
# ORVEX_LIBCXX_LIBRARY_DIR, for the library and its clients alike.
# libc++ first: its C wrappers include_next the compiler's and the C
# library's headers, in this order.
set(_orvex_c_includes
  "-isystem ${ORVEX_GCC_INCLUDE_DIR}"
  "-isystem ${ORVEX_SYSROOT_DIR}/usr/include/${ORVEX_TARGET_TRIPLE}"
  "-isystem ${ORVEX_SYSROOT_DIR}/usr/include")
list(JOIN _orvex_c_includes " " _orvex_c_includes)
set(CMAKE_C_FLAGS_INIT "-nostdinc ${_orvex_c_includes}")
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc -nostdinc++ -isystem ${_orvex_libcxx_include} ${_orvex_c_includes}")
# The libraries are link flags, not CMAKE_<LANG>_STANDARD_LIBRARIES, which
# CMake's compiler checks do not use: their links need the C library too.
# lld resolves against them wherever they stand, and Debian's gcc links
# --as-needed, so a program or the library records only those it uses.
foreach(_orvex_kind EXE SHARED MODULE)
  set(CMAKE_${_orvex_kind}_LINKER_FLAGS_INIT
    "-fuse-ld=lld -B${_orvex_ld_dir}/ -B${_orvex_crt_dir}/ -nodefaultlibs -L${_orvex_libcxx_lib} -lc++ -lc++abi -lm -lc -lgcc")
endforeach()
