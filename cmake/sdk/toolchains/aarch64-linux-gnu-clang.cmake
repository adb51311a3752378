# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Cross toolchain for the device: 64-bit ARM Linux, clang with lld and the
# LLVM C++ library, against a sysroot. Every target file (headers, start
# files, gcc's runtime, libraries, .pc files) comes from the sysroot or from
# a folder named below, never from the build machine; the configure stops,
# naming the file and the variable to set, where one is missing. Target
# binaries run under qemu-user.
#
# Client projects use it from an unpacked device SDK, where it is
# share/orvex_proto/toolchains/aarch64-linux-gnu-clang.cmake:
#   cmake -S client -B build \
#     -DCMAKE_TOOLCHAIN_FILE=<SDK>/share/orvex_proto/toolchains/aarch64-linux-gnu-clang.cmake
# It needs nothing from the place the SDK was built in:
#   - the SDK is found by this file's own location, so CMAKE_PREFIX_PATH may
#     be left out. Relative paths (CMAKE_PREFIX_PATH, CMAKE_SYSROOT,
#     ORVEX_SYSROOT_DIR, the last also in the environment) are taken from
#     the folder cmake was started in. The environment's value is read at
#     the first configure and kept in the cache as an absolute path; where
#     the starting folder cannot be told (pwd fails), a relative value in
#     the environment is refused with a request for an absolute path;
#   - the sysroot is, first found wins: ORVEX_SYSROOT_DIR (a -D variable or
#     an environment variable), CMAKE_SYSROOT, <SDK>/sysroot (where the SDK's
#     share/orvex_proto/make-sysroot.sh puts one by default);
#   - ORVEX_TARGET_TRIPLE (default aarch64-linux-gnu; a Poky sysroot has
#     aarch64-poky-linux) is clang's target and the sysroot's folder name
#     for target files, as in usr/lib/<triple>;
#   - ORVEX_GCC_RUNTIME_DIR is gcc's runtime folder (crtbeginS.o, libgcc.a),
#     relative to the sysroot or absolute. By default, the highest version
#     under usr/lib/gcc/<triple>/ or usr/lib/<triple>/ that holds
#     crtbeginS.o (Debian: usr/lib/gcc/aarch64-linux-gnu/12; Poky:
#     usr/lib/aarch64-poky-linux/12.2.0);
#   - ORVEX_LIBCXX_INCLUDE_DIR and ORVEX_LIBCXX_LIBRARY_DIR name the LLVM C++
#     library's headers and shared objects, relative to the sysroot (or
#     absolute). They default to Debian's layout, usr/lib/llvm-<N>/...; a
#     Yocto sysroot, for one, has -DORVEX_LIBCXX_INCLUDE_DIR=usr/include/c++/v1
#     -DORVEX_LIBCXX_LIBRARY_DIR=usr/lib.
# Paths inside the sysroot are read as the device reads them: an absolute
# symbolic link in the sysroot points into the sysroot, as an absolute path
# in one of its linker scripts (libc.so) does for lld.
# pkg-config (pkg_check_modules) reads the sysroot's
# usr/lib/<triple>/pkgconfig, usr/lib/pkgconfig and usr/share/pkgconfig,
# with the sysroot in front of their paths; .pc folders outside the
# sysroot (the SDK's, the CMAKE_PREFIX_PATH entries', PKG_CONFIG_PATH's)
# keep their paths as they are.
# In the source checkout (cmake/sdk/toolchains/) the same file serves the
# tests' clients; the sysroot defaults to the folder that cmake/platform.env
# names. The LLVM release comes from platform.env: next to this file's
# folder in the SDK, cmake/platform.env in the checkout.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

get_filename_component(_orvex_here "${CMAKE_CURRENT_LIST_DIR}" REALPATH)

# CMake prints lines of its own after a toolchain file's fatal error (that
# the compiler is unknown, that the configure is incomplete): each stop
# here says that it is the one to read.
function(_orvex_stop)
  string(CONCAT _text ${ARGV})
  message(FATAL_ERROR
    "The orvex_proto toolchain file stops the configure (the messages CMake "
    "prints after this one follow from this stop): ${_text}")
endfunction()

set(ORVEX_TARGET_TRIPLE "aarch64-linux-gnu" CACHE STRING
  "The target triple, also the sysroot's folder name for target files (usr/lib/<triple>); a Poky sysroot: aarch64-poky-linux")
set(ORVEX_GCC_RUNTIME_DIR "" CACHE STRING
  "gcc's runtime folder (crtbeginS.o, libgcc.a), relative to the sysroot or absolute; empty: the highest version under usr/lib/gcc/<triple>/ or usr/lib/<triple>/")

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
  get_filename_component(_orvex_checkout "${_orvex_here}/../../.." ABSOLUTE)
  set(_orvex_get_sysroot "run 'scripts/deps.sh sysroot' in the orvex_proto checkout")
endif()
# platform.env: next to this file's folder (an SDK, or a copy of both), else
# the checkout's, two folders up from cmake/sdk/toolchains.
set(_orvex_platform_file "${_orvex_here}/../platform.env")
if(NOT ORVEX_SDK_DIR AND NOT EXISTS "${_orvex_platform_file}")
  set(_orvex_platform_file "${_orvex_here}/../../platform.env")
endif()
if(NOT EXISTS "${_orvex_platform_file}")
  _orvex_stop("no platform.env next to ${_orvex_here}: use the file from an unpacked SDK "
    "(share/orvex_proto/toolchains/) or from the orvex_proto checkout (cmake/sdk/toolchains/).")
endif()
file(STRINGS "${_orvex_platform_file}" _orvex_platform_lines
  REGEX "^[A-Z_]+=")
foreach(_orvex_line IN LISTS _orvex_platform_lines)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _orvex_match "${_orvex_line}")
  set(_orvex_platform_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT _orvex_platform_ORVEX_LLVM_VERSION)
  _orvex_stop("${_orvex_platform_file} does not set ORVEX_LLVM_VERSION.")
endif()
set(ORVEX_LLVM_VERSION "${_orvex_platform_ORVEX_LLVM_VERSION}")
if(NOT ORVEX_SDK_DIR)
  set(_orvex_default_sysroot "${_orvex_checkout}/${_orvex_platform_ORVEX_SYSROOT_DEFAULT}")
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
set(_orvex_keep_sysroot FALSE)
if(ORVEX_SYSROOT_DIR)
  set(_orvex_sysroot "${ORVEX_SYSROOT_DIR}")
  set(_orvex_sysroot_from "ORVEX_SYSROOT_DIR")
elseif(NOT "$ENV{ORVEX_SYSROOT_DIR}" STREQUAL "")
  # Relative to the same folder: the process's working folder while cmake
  # reads this file for the first time (the -D conversion above uses it
  # too). The value found is kept in the cache, since later runs (a
  # rebuild's re-configure) run in the build folder.
  set(_orvex_sysroot "$ENV{ORVEX_SYSROOT_DIR}")
  set(_orvex_sysroot_from "the environment's ORVEX_SYSROOT_DIR")
  set(_orvex_keep_sysroot TRUE)
  if(NOT IS_ABSOLUTE "${_orvex_sysroot}")
    execute_process(COMMAND pwd OUTPUT_VARIABLE _orvex_start_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _orvex_rc)
    if(NOT _orvex_rc EQUAL 0 OR NOT IS_ABSOLUTE "${_orvex_start_dir}")
      _orvex_stop("the environment's ORVEX_SYSROOT_DIR '${_orvex_sysroot}' "
        "is relative and the folder cmake was started in is unknown: give an absolute path.")
    endif()
    get_filename_component(_orvex_sysroot "${_orvex_sysroot}" ABSOLUTE
      BASE_DIR "${_orvex_start_dir}")
    set(_orvex_sysroot_from
      "the environment's ORVEX_SYSROOT_DIR, $ENV{ORVEX_SYSROOT_DIR}, from ${_orvex_start_dir}")
  endif()
elseif(CMAKE_SYSROOT)
  set(_orvex_sysroot "${CMAKE_SYSROOT}")
  set(_orvex_sysroot_from "CMAKE_SYSROOT")
else()
  set(_orvex_sysroot "${_orvex_default_sysroot}")
  set(_orvex_sysroot_from "the default")
endif()
get_filename_component(ORVEX_SYSROOT_DIR "${_orvex_sysroot}" ABSOLUTE)
# The loader is the one file every sysroot layout has at this path.
if(NOT EXISTS "${ORVEX_SYSROOT_DIR}/lib/ld-linux-aarch64.so.1")
  _orvex_stop(
    "No aarch64 sysroot in '${_orvex_sysroot}' (${_orvex_sysroot_from}). "
    "To get one, ${_orvex_get_sysroot}; or name an existing sysroot with "
    "-DORVEX_SYSROOT_DIR=DIR, the environment variable ORVEX_SYSROOT_DIR or "
    "-DCMAKE_SYSROOT=DIR.")
endif()
if(_orvex_keep_sysroot)
  set(ORVEX_SYSROOT_DIR "${ORVEX_SYSROOT_DIR}" CACHE PATH
    "The aarch64 sysroot (from the environment at the first configure)")
endif()
get_filename_component(_orvex_sysroot_real "${ORVEX_SYSROOT_DIR}" REALPATH)

# _orvex_in_sysroot(<out> <path>): the file that <path> (relative to the
# sysroot, or absolute below it) names on the device, with every symbolic
# link on the way read with the sysroot as '/'. The kernel would follow an
# absolute link to the build machine's file. Other absolute paths are the
# user's own folders, taken as they are.
function(_orvex_in_sysroot out path)
  if(IS_ABSOLUTE "${path}")
    string(FIND "${path}/" "${ORVEX_SYSROOT_DIR}/" _at)
    if(NOT _at EQUAL 0)
      set(${out} "${path}" PARENT_SCOPE)
      return()
    endif()
    string(LENGTH "${ORVEX_SYSROOT_DIR}" _length)
    string(SUBSTRING "${path}" ${_length} -1 path)
  endif()
  set(_done "")
  set(_rest "${path}")
  set(_links 0)
  while(NOT _rest STREQUAL "")
    string(FIND "${_rest}" "/" _slash)
    if(_slash EQUAL -1)
      set(_part "${_rest}")
      set(_rest "")
    else()
      string(SUBSTRING "${_rest}" 0 ${_slash} _part)
      math(EXPR _slash "${_slash} + 1")
      string(SUBSTRING "${_rest}" ${_slash} -1 _rest)
    endif()
    if(_part STREQUAL "" OR _part STREQUAL ".")
      continue()
    elseif(_part STREQUAL "..")
      string(REGEX REPLACE "/[^/]*$" "" _done "${_done}")
      continue()
    endif()
    if(IS_SYMLINK "${ORVEX_SYSROOT_DIR}${_done}/${_part}")
      # The kernel's bound on links in one lookup: a loop ends here.
      math(EXPR _links "${_links} + 1")
      if(_links GREATER 40)
        set(${out} "${ORVEX_SYSROOT_DIR}${_done}/${_part}" PARENT_SCOPE)
        return()
      endif()
      file(READ_SYMLINK "${ORVEX_SYSROOT_DIR}${_done}/${_part}" _target)
      if(IS_ABSOLUTE "${_target}")
        set(_done "")
      endif()
      set(_rest "${_target}/${_rest}")
    else()
      string(APPEND _done "/${_part}")
    endif()
  endwhile()
  set(${out} "${ORVEX_SYSROOT_DIR}${_done}" PARENT_SCOPE)
endfunction()

# Where the sysroot keeps the C library's start files and libraries, in
# clang's order: the multiarch folders (Debian), then the flat ones (Poky).
set(_orvex_lib_dirs)
foreach(_orvex_dir lib/${ORVEX_TARGET_TRIPLE} usr/lib/${ORVEX_TARGET_TRIPLE} lib usr/lib)
  _orvex_in_sysroot(_orvex_dir "${_orvex_dir}")
  if(IS_DIRECTORY "${_orvex_dir}")
    list(APPEND _orvex_lib_dirs "${_orvex_dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _orvex_lib_dirs)

# gcc's runtime folder.
if(ORVEX_GCC_RUNTIME_DIR)
  _orvex_in_sysroot(_orvex_gcc_runtime "${ORVEX_GCC_RUNTIME_DIR}")
else()
  set(_orvex_gcc_runtime "")
  set(_orvex_gcc_runtime_version "")
  set(_orvex_gcc_runtime_looked "")
  foreach(_orvex_parent usr/lib/gcc/${ORVEX_TARGET_TRIPLE} usr/lib/${ORVEX_TARGET_TRIPLE})
    list(APPEND _orvex_gcc_runtime_looked "${ORVEX_SYSROOT_DIR}/${_orvex_parent}/<version>/")
    _orvex_in_sysroot(_orvex_dir "${_orvex_parent}")
    file(GLOB _orvex_versions LIST_DIRECTORIES true RELATIVE "${_orvex_dir}" "${_orvex_dir}/*")
    foreach(_orvex_version IN LISTS _orvex_versions)
      if(NOT _orvex_version MATCHES "^[0-9]+(\\.[0-9]+)*$")
        continue()
      endif()
      _orvex_in_sysroot(_orvex_candidate "${_orvex_parent}/${_orvex_version}")
      _orvex_in_sysroot(_orvex_crtbegin "${_orvex_parent}/${_orvex_version}/crtbeginS.o")
      if(EXISTS "${_orvex_crtbegin}" AND
         (NOT _orvex_gcc_runtime OR _orvex_version VERSION_GREATER _orvex_gcc_runtime_version))
        set(_orvex_gcc_runtime "${_orvex_candidate}")
        set(_orvex_gcc_runtime_version "${_orvex_version}")
      endif()
    endforeach()
  endforeach()
  list(JOIN _orvex_gcc_runtime_looked " or " _orvex_gcc_runtime_looked)
endif()

# The LLVM C++ library inside the sysroot.
if(NOT ORVEX_LIBCXX_INCLUDE_DIR)
  set(ORVEX_LIBCXX_INCLUDE_DIR "usr/lib/llvm-${ORVEX_LLVM_VERSION}/include/c++/v1")
endif()
if(NOT ORVEX_LIBCXX_LIBRARY_DIR)
  set(ORVEX_LIBCXX_LIBRARY_DIR "usr/lib/llvm-${ORVEX_LLVM_VERSION}/lib")
endif()
foreach(_orvex_kind include lib)
  if(_orvex_kind STREQUAL "include")
    set(_orvex_dir "${ORVEX_LIBCXX_INCLUDE_DIR}")
  else()
    set(_orvex_dir "${ORVEX_LIBCXX_LIBRARY_DIR}")
  endif()
  _orvex_in_sysroot(_orvex_libcxx_${_orvex_kind} "${_orvex_dir}")
endforeach()

# Every file a link or a C++ compile takes from the target, found where
# clang will look, or one message for all that are missing.
set(_orvex_missing "")
# _orvex_require(<out folder> <file> <variable to set> <folder>...)
function(_orvex_require out file variable)
  foreach(_dir IN LISTS ARGN)
    _orvex_in_sysroot(_found "${_dir}/${file}")
    if(EXISTS "${_found}")
      set(${out} "${_dir}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  list(JOIN ARGN ", " _looked)
  set(_orvex_missing
    "${_orvex_missing}\n  ${file}: not in ${_looked}. Set ${variable}." PARENT_SCOPE)
  set(${out} "" PARENT_SCOPE)
endfunction()
if(_orvex_gcc_runtime)
  foreach(_orvex_file crtbeginS.o crtendS.o libgcc.a)
    _orvex_require(_orvex_found "${_orvex_file}"
      "ORVEX_GCC_RUNTIME_DIR to gcc's runtime folder" "${_orvex_gcc_runtime}")
  endforeach()
else()
  string(APPEND _orvex_missing
    "\n  crtbeginS.o, crtendS.o, libgcc.a: not in ${_orvex_gcc_runtime_looked}. "
    "Set ORVEX_GCC_RUNTIME_DIR to gcc's runtime folder, or ORVEX_TARGET_TRIPLE "
    "to the sysroot's triple (Poky: aarch64-poky-linux).")
endif()
_orvex_require(_orvex_found libgcc_s.so
  "ORVEX_GCC_RUNTIME_DIR to gcc's runtime folder"
  ${_orvex_gcc_runtime} ${_orvex_lib_dirs})
foreach(_orvex_file Scrt1.o crti.o crtn.o)
  _orvex_require(_orvex_crt_dir "${_orvex_file}"
    "ORVEX_SYSROOT_DIR to a sysroot with the C library (libc6-dev), or ORVEX_TARGET_TRIPLE to its folder name"
    ${_orvex_lib_dirs})
endforeach()
_orvex_require(_orvex_found __config
  "ORVEX_LIBCXX_INCLUDE_DIR to the folder of libc++'s headers (Yocto: usr/include/c++/v1)"
  "${_orvex_libcxx_include}")
_orvex_require(_orvex_found libc++.so
  "ORVEX_LIBCXX_LIBRARY_DIR to the folder of libc++.so (Yocto: usr/lib)"
  "${_orvex_libcxx_lib}")
if(_orvex_missing)
  _orvex_stop(
    "the sysroot ${ORVEX_SYSROOT_DIR} (${_orvex_sysroot_from}, triple "
    "${ORVEX_TARGET_TRIPLE}) lacks target files, and none is taken from the "
    "build machine:${_orvex_missing}\nPaths may be "
    "relative to the sysroot or absolute.")
endif()

# The link takes library names from the search folders as files; where one
# of them is an absolute link in the sysroot, the kernel would open the
# build machine's file. Each such name gets a link in the build tree to the
# sysroot's file, searched first. A linker script found that way is copied
# with its absolute paths put below the sysroot, as lld does for a script
# that lies inside the sysroot.
set(_orvex_link_dir "${CMAKE_BINARY_DIR}/orvex-sysroot-links")
file(REMOVE_RECURSE "${_orvex_link_dir}")
set(_orvex_linked "")
set(_orvex_search_dirs "${_orvex_gcc_runtime}" "${_orvex_libcxx_lib}" ${_orvex_lib_dirs})
list(REMOVE_DUPLICATES _orvex_search_dirs)
foreach(_orvex_dir IN LISTS _orvex_search_dirs)
  file(GLOB _orvex_entries LIST_DIRECTORIES false RELATIVE "${_orvex_dir}"
    "${_orvex_dir}/*.so" "${_orvex_dir}/*.a" "${_orvex_dir}/*.o")
  foreach(_orvex_name IN LISTS _orvex_entries)
    if(NOT IS_SYMLINK "${_orvex_dir}/${_orvex_name}" OR _orvex_name IN_LIST _orvex_linked)
      continue()
    endif()
    _orvex_in_sysroot(_orvex_device "${_orvex_dir}/${_orvex_name}")
    get_filename_component(_orvex_kernel "${_orvex_dir}/${_orvex_name}" REALPATH)
    get_filename_component(_orvex_device_real "${_orvex_device}" REALPATH)
    if(_orvex_kernel STREQUAL _orvex_device_real OR NOT EXISTS "${_orvex_device}")
      continue()
    endif()
    list(APPEND _orvex_linked "${_orvex_name}")
    file(READ "${_orvex_device}" _orvex_head LIMIT 512)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" _orvex_head_code "${_orvex_head}")
    if(_orvex_head_code MATCHES "^[ \t\r\n]*(GROUP|INPUT|OUTPUT_FORMAT)[ \t\r\n]*\\(")
      file(READ "${_orvex_device}" _orvex_script)
      string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" _orvex_script "${_orvex_script}")
      string(REGEX MATCHALL "[ \t\r\n(]/[^ \t\r\n()]+" _orvex_paths "${_orvex_script}")
      list(REMOVE_DUPLICATES _orvex_paths)
      foreach(_orvex_path IN LISTS _orvex_paths)
        string(SUBSTRING "${_orvex_path}" 0 1 _orvex_lead)
        string(SUBSTRING "${_orvex_path}" 2 -1 _orvex_inside)
        string(SUBSTRING "${_orvex_path}" 1 -1 _orvex_path)
        _orvex_in_sysroot(_orvex_inside "${_orvex_inside}")
        string(REPLACE "${_orvex_lead}${_orvex_path}" "${_orvex_lead}${_orvex_inside}"
          _orvex_script "${_orvex_script}")
      endforeach()
      file(WRITE "${_orvex_link_dir}/${_orvex_name}" "${_orvex_script}")
    else()
      file(MAKE_DIRECTORY "${_orvex_link_dir}")
      file(CREATE_LINK "${_orvex_device_real}" "${_orvex_link_dir}/${_orvex_name}" SYMBOLIC)
    endif()
  endforeach()
endforeach()

# Compiler checks run in their own projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  ORVEX_SYSROOT_DIR ORVEX_TARGET_TRIPLE ORVEX_GCC_RUNTIME_DIR
  ORVEX_LIBCXX_INCLUDE_DIR ORVEX_LIBCXX_LIBRARY_DIR)

set(CMAKE_SYSROOT "${ORVEX_SYSROOT_DIR}")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET "${ORVEX_TARGET_TRIPLE}")
set(CMAKE_CXX_COMPILER_TARGET "${ORVEX_TARGET_TRIPLE}")

# --gcc-toolchain inside the sysroot: clang 14 otherwise takes the build
# machine's GCC installation (a cross compiler's /usr/lib/gcc-cross) for
# start files, libgcc and headers wherever the sysroot lacks Debian's
# usr/lib/gcc layout. The -B folders then give the start files and gcc's
# runtime, and -L the runtime's libraries, exactly from the folders found
# above. Only the sysroot's libc++ headers: the compiler would otherwise
# also see the build machine's, whose configuration is for another target.
set(_orvex_gcc_toolchain "--gcc-toolchain=${ORVEX_SYSROOT_DIR}/usr")
set(CMAKE_C_FLAGS_INIT "${_orvex_gcc_toolchain}")
set(CMAKE_CXX_FLAGS_INIT
  "${_orvex_gcc_toolchain} --start-no-unused-arguments -stdlib=libc++ -nostdinc++ --end-no-unused-arguments -isystem ${_orvex_libcxx_include}")
set(_orvex_link_flags "-fuse-ld=lld ${_orvex_gcc_toolchain}")
if(_orvex_linked)
  string(APPEND _orvex_link_flags " -B${_orvex_link_dir}/ -L${_orvex_link_dir}")
endif()
string(APPEND _orvex_link_flags
  " -B${_orvex_gcc_runtime}/ -B${_orvex_crt_dir}/ -L${_orvex_gcc_runtime} -L${_orvex_libcxx_lib}")
foreach(_orvex_kind EXE SHARED MODULE)
  set(CMAKE_${_orvex_kind}_LINKER_FLAGS_INIT "${_orvex_link_flags}")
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
set(_orvex_prefix_roots "")
foreach(_orvex_prefix IN LISTS _orvex_prefixes)
  if(IS_ABSOLUTE "${_orvex_prefix}")
    list(APPEND CMAKE_FIND_ROOT_PATH "${_orvex_prefix}")
    list(APPEND _orvex_prefix_roots "${_orvex_prefix}")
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

# pkg-config reads the target's .pc files only, and puts the sysroot in
# front of their paths (a device library's prefix=/usr is the sysroot's
# usr). A .pc folder outside the sysroot (the find roots', the SDK's, or
# one the user names in PKG_CONFIG_PATH) holds files whose paths are the
# build machine's and must stay as they are. pkgconf leaves a path alone
# that already starts with the sysroot, so each such folder is searched by
# a name written from the sysroot's real path (<sysroot>/../..), which a
# self-locating .pc file (orvex_proto.pc's ${pcfiledir}) carries into its
# paths. The find roots come first; compiler checks read this file again
# in the same process, so a folder is listed once.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_orvex_sysroot_real}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${_orvex_sysroot_real}/usr/lib/${ORVEX_TARGET_TRIPLE}/pkgconfig:${_orvex_sysroot_real}/usr/lib/pkgconfig:${_orvex_sysroot_real}/usr/share/pkgconfig")
set(_orvex_pc_dirs "")
foreach(_orvex_prefix IN LISTS _orvex_prefix_roots)
  foreach(_orvex_sub lib/pkgconfig share/pkgconfig)
    if(IS_DIRECTORY "${_orvex_prefix}/${_orvex_sub}")
      list(APPEND _orvex_pc_dirs "${_orvex_prefix}/${_orvex_sub}")
    endif()
  endforeach()
endforeach()
string(REPLACE ":" ";" _orvex_user_pc_dirs "$ENV{PKG_CONFIG_PATH}")
list(APPEND _orvex_pc_dirs ${_orvex_user_pc_dirs})
set(_orvex_pc_path "")
foreach(_orvex_dir IN LISTS _orvex_pc_dirs)
  string(FIND "${_orvex_dir}/" "${_orvex_sysroot_real}/" _orvex_at)
  if(IS_ABSOLUTE "${_orvex_dir}" AND NOT _orvex_at EQUAL 0)
    get_filename_component(_orvex_pc_real "${_orvex_dir}" REALPATH)
    file(RELATIVE_PATH _orvex_pc_rel "${_orvex_sysroot_real}" "${_orvex_pc_real}")
    set(_orvex_dir "${_orvex_sysroot_real}/${_orvex_pc_rel}")
  endif()
  if(NOT _orvex_dir STREQUAL "" AND NOT _orvex_dir IN_LIST _orvex_pc_path)
    list(APPEND _orvex_pc_path "${_orvex_dir}")
  endif()
endforeach()
list(JOIN _orvex_pc_path ":" _orvex_pc_path)
set(ENV{PKG_CONFIG_PATH} "${_orvex_pc_path}")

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
