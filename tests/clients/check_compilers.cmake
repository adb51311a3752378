# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# The device library and its clients come from different compilers over the
# same C++ library: a client built by clang runs against the library built
# by gcc. An object's .comment section names the compilers of everything
# linked into it (the C library's start files say GCC in both), so the check
# is that the client has clang's name and the library does not.
#   cmake -DREADELF=<llvm-readelf> -DCLIENT=<client program>
#         -DLIBRARY=<liborvex_proto.so> -P check_compilers.cmake
cmake_minimum_required(VERSION 3.25)

set(clang_producer "clang version [0-9]+")
foreach(kind CLIENT LIBRARY)
  execute_process(COMMAND "${READELF}" --string-dump=.comment "${${kind}}"
    OUTPUT_VARIABLE comment RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${READELF} could not read the .comment section of ${${kind}}")
  endif()
  string(REGEX MATCHALL "\\][^\n]*" producers "${comment}")
  message(STATUS "${${kind}}: ${producers}")
  set(${kind}_comment "${comment}")
endforeach()
if(NOT CLIENT_comment MATCHES "${clang_producer}")
  message(FATAL_ERROR "the client ${CLIENT} was not built by clang")
endif()
if(NOT LIBRARY_comment MATCHES "GCC: " OR LIBRARY_comment MATCHES "${clang_producer}")
  message(FATAL_ERROR "the library ${LIBRARY} was not built by gcc alone")
endif()
