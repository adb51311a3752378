# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Cross toolchain for the device: 64-bit ARM Linux, clang with lld and the
# LLVM C++ library, against a sysroot of Debian's arm64 packages. Target
# binaries run under qemu-user.
#
# Client projects use it from an unpacked device SDK, where it is
# share/orvex_proto/toolchains/aarch64-linux-gnu-clang.cmake:
#   cmake -S client -B build \
#     -DCMAKE_TOOLCHAIN_FILE=<SDK>/share/orvex_proto/toolchains/aarch64-linux-gnu-clang.cmake
# It needs nothing from the place the SDK was built in:
#   - the SDK is found by this file's own location, so CMAKE_PREFIX_PATH may
#     be left out; relative CMAKE_PREFIX_PATH entries (and a relative
#     ORVEX_SYSROOT_DIR or CMAKE_SYSROOT) are taken from the folder cmake
#     was started in;
#   - the sysroot is, first found wins: ORVEX_SYSROOT_DIR (a -D variable or
#     an environment variable), CMAKE_SYSROOT, <SDK>/sysroot (where the SDK's
#     share/orvex_proto/make-sysroot.sh puts one by default);
#   - ORVEX_LIBCXX_INCLUDE_DIR and ORVEX_LIBCXX_LIBRARY_DIR name the LLVM C++
#     library's headers and shared objects, relative to the sysroot (or
#     absolute). They default to Debian's layout, usr/lib/llvm-<N>/...; a
#     Yocto sysroot, for one, has -DORVEX_LIBCXX_INCLUDE_DIR=usr/include/c++/v1
#     -DORVEX_LIBCXX_LIBRARY_DIR=usr/lib.
# In the source checkout (cmake/toolchains/) the same file serves the tests'
# clients; the sysroot defaults to the folder that cmake/platform.env names.
# The LLVM release comes from platform.env, next to this file's folder in
# both places.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORVEX_TARGET_TRIPLE aarch64-linux-gnu)

get_filename_component(_orvex_here "${CMAKE_CURRENT_LIST_DIR}" REALPATH)
file(STRINGS "${_orvex_here}/../platform.env" _orvex_platform_lines
  REGEX "^[A-Z_]+=")
foreach(_orvex_line IN LISTS _orvex_platform_lines)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _orvex_match "${_orvex_line}")
  set(_orvex_platform_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT _orvex_platform_ORVEX_LLVM_VERSION)
  message(FATAL_ERROR "${_orvex_here}/../platform.env does not set ORVEX_LLVM_VERSION")
endif()
set(ORVEX_LLVM_VERSION "${_orvex_platform_ORVEX_LLVM_VERSION}")

# In an unpacked SDK this file is in share/orvex_proto/toolchains, three
# levels below the SDK's top, which holds the CMake package.
get_filename_component(_orvex_top "${_orvex_here}/../../.." ABSOLUTE)
if(_orvex_here MATCHES "/share/orvex_proto/toolchains$" AND
   EXISTS "${_orvex_top}/lib/cmake/orvex_proto/orvex_protoConfig.cmake")
  set(ORVEX_SDK_DIR "${_orvex_top}")
  set(_orvex_default_sysroot "${ORVEX_SDK_DIR}/sysroot")
  set(_orvex_get_sysroot
    "run '${ORVEX_SDK_DIR}/share/orvex_proto/make-sysroot.sh' (it assembles one from Debian's arm64 packages into ${_orvex_default_sysroot}, where this file looks by default)")
else()
  unset(ORVEX_SDK_DIR)
  get_filename_component(_orvex_checkout "${_orvex_here}/../.." ABSOLUTE)
  set(_orvex_default_sysroot "${_orvex_checkout}/${_orvex_platform_ORVEX_SYSROOT_DEFAULT}")
  set(_orvex_get_sysroot "run 'scripts/deps.sh sysroot' in the orvex_proto checkout")
endif()

# Relative paths given with -D are the user's, from where cmake was started:
# a PATH cache entry converts them against that folder.
foreach(_orvex_var CMAKE_PREFIX_PATH ORVEX_SYSROOT_DIR CMAKE_SYSROOT)
  get_property(_orvex_type CACHE ${_orvex_var} PROPERTY TYPE)
  if(_orvex_type STREQUAL "UNINITIALIZED")
    set(${_orvex_var} "$CACHE{${_orvex_var}}" CACHE PATH "" FORCE)
    unset(${_orvex_var})
  endif()
endforeach()

if(ORVEX_SYSROOT_DIR)
  set(_orvex_sysroot "${ORVEX_SYSROOT_DIR}")
  set(_orvex_sysroot_from "ORVEX_SYSROOT_DIR")
elseif(NOT "$ENV{ORVEX_SYSROOT_DIR}" STREQUAL "")
  set(_orvex_sysroot "$ENV{ORVEX_SYSROOT_DIR}")
  set(_orvex_sysroot_from "the environment's ORVEX_SYSROOT_DIR")
elseif(CMAKE_SYSROOT)
  set(_orvex_sysroot "${CMAKE_SYSROOT}")
  set(_orvex_sysroot_from "CMAKE_SYSROOT")
else()
  set(_orvex_sysroot "${_orvex_default_sysroot}")
  set(_orvex_sysroot_from "the default")
endif()
if(NOT EXISTS "${_orvex_sysroot}/lib/ld-linux-aarch64.so.1")
  message(FATAL_ERROR
    "No aarch64 sysroot in '${_orvex_sysroot}' (${_orvex_sysroot_from}). "
    "To get one, ${_orvex_get_sysroot}; or name an existing sysroot with "
    "-DORVEX_SYSROOT_DIR=DIR, the environment variable ORVEX_SYSROOT_DIR or "
    "-DCMAKE_SYSROOT=DIR.")
endif()
get_filename_component(ORVEX_SYSROOT_DIR "${_orvex_sysroot}" ABSOLUTE)

# The LLVM C++ library inside the sysroot.
if(NOT ORVEX_LIBCXX_INCLUDE_DIR)
  set(ORVEX_LIBCXX_INCLUDE_DIR "usr/lib/llvm-${ORVEX_LLVM_VERSION}/include/c++/v1")
endif()
if(NOT ORVEX_LIBCXX_LIBRARY_DIR)
  set(ORVEX_LIBCXX_LIBRARY_DIR "usr/lib/llvm-${ORVEX_LLVM_VERSION}/lib")
endif()
get_filename_component(_orvex_libcxx_include "${ORVEX_LIBCXX_INCLUDE_DIR}" ABSOLUTE
  BASE_DIR "${ORVEX_SYSROOT_DIR}")
get_filename_component(_orvex_libcxx_lib "${ORVEX_LIBCXX_LIBRARY_DIR}" ABSOLUTE
  BASE_DIR "${ORVEX_SYSROOT_DIR}")
if(NOT EXISTS "${_orvex_libcxx_include}/__config")
  message(FATAL_ERROR
    "No LLVM C++ library headers in ${_orvex_libcxx_include}: the sysroot "
    "${ORVEX_SYSROOT_DIR} lacks libc++-${ORVEX_LLVM_VERSION}-dev, or has another "
    "layout (set ORVEX_LIBCXX_INCLUDE_DIR and ORVEX_LIBCXX_LIBRARY_DIR to its "
    "folders, e.g. usr/include/c++/v1 and usr/lib).")
endif()
# Compiler checks run in their own projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  ORVEX_SYSROOT_DIR ORVEX_LIBCXX_INCLUDE_DIR ORVEX_LIBCXX_LIBRARY_DIR)

set(CMAKE_SYSROOT "${ORVEX_SYSROOT_DIR}")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET "${ORVEX_TARGET_TRIPLE}")
set(CMAKE_CXX_COMPILER_TARGET "${ORVEX_TARGET_TRIPLE}")

# Only the sysroot's libc++ headers: the compiler would otherwise also see
# the build machine's, whose configuration is for another target.
set(CMAKE_CXX_FLAGS_INIT
  "--start-no-unused-arguments -stdlib=libc++ -nostdinc++ --end-no-unused-arguments -isystem ${_orvex_libcxx_include}")
foreach(_orvex_kind EXE SHARED MODULE)
  set(CMAKE_${_orvex_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${_orvex_libcxx_lib}")
endforeach()

# Libraries, headers and packages come from the sysroot or from the find
# roots, never from the build machine; programs (protoc, readelf) only from
# the build machine. A prefix that a client names in CMAKE_PREFIX_PATH (a
# device SDK) holds target files: it becomes a find root, so that it is
# searched as given rather than inside the sysroot, and a client finds the
# device SDK exactly as it finds the host one. The SDK that holds this file
# is such a prefix without being named.
if(ORVEX_SDK_DIR)
  list(APPEND CMAKE_PREFIX_PATH "${ORVEX_SDK_DIR}")
  list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
endif()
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
    "${ORVEX_QEMU_AARCH64};-L;${ORVEX_SYSROOT_DIR};-E;LD_LIBRARY_PATH=${_orvex_libcxx_lib}")
else()
  message(WARNING
    "qemu-aarch64 not found: aarch64 binaries build but cannot run here. "
    "Install qemu-user (Debian's package) to run them.")
endif()
