# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Runs a command that must fail and checks what it printed:
#   cmake -DEXPECT=<regex> [-DEXPECT_ALSO=<regex>] [-DCLEAN=<dir>]
#         -DCOMMAND=<command>|<arg>... -P expect_failure.cmake
# Passes when the command exits unsuccessfully (non-zero or by a signal) and
# its output, stdout and stderr together with every run of blanks read as
# one space, matches every given regex.
if(NOT DEFINED EXPECT)
  message(FATAL_ERROR "expect_failure: EXPECT is not set")
endif()
# The command comes as one value, its arguments separated by "|": what
# follows -P is not safe from cmake's own option parsing (-L, -E).
string(REPLACE "|" ";" command "${COMMAND}")
if(NOT command)
  message(FATAL_ERROR "expect_failure: COMMAND is not set")
endif()
if(CLEAN)
  file(REMOVE_RECURSE "${CLEAN}")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE rc
  OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(rc STREQUAL "0")
  message(FATAL_ERROR "expect_failure: the command succeeded: ${command}")
endif()
# CMake wraps its messages: compare with runs of blanks as single spaces.
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
foreach(regex IN ITEMS "${EXPECT}" "${EXPECT_ALSO}")
  if(regex AND NOT flat MATCHES "${regex}")
    message(FATAL_ERROR
      "expect_failure: the command failed (${rc}) but its output lacks '${regex}'")
  endif()
endforeach()
message(STATUS "failed as expected (${rc})")
