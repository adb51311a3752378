# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Included by cmake/OrvexFlags.cmake.

include_guard(GLOBAL)

# Our own sources build without a warning: every warning a compiler prints
# for a file under one of the folders below, in the file itself or in a
# header instantiated or inlined from it, is an error. Only those files get
# -Werror, whichever target compiles them; the runtime's sources, the files
# the build generates (schemas' .pb.cc, the tool's table) and third-party
# code keep warnings as warnings, since a new compiler may find fault there
# that is not ours to fix. -DORVEX_WERROR=OFF turns it off, for trying a
# new compiler.
option(ORVEX_WERROR "Warnings in this project's own sources are errors" ON)
set(ORVEX_WERROR_FOLDERS src tools tests examples train bench fuzz conformance)

function(_orvex_werror_targets dir out_var)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _orvex_werror_targets("${subdir}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# Runs once every target of the project is defined (deferred to the end of
# the top-level CMakeLists.txt).
function(orvex_werror_own_sources)
  if(NOT ORVEX_WERROR)
    return()
  endif()
  set(own_prefixes)
  foreach(folder IN LISTS ORVEX_WERROR_FOLDERS)
    list(APPEND own_prefixes "${PROJECT_SOURCE_DIR}/${folder}/")
  endforeach()
  _orvex_werror_targets("${PROJECT_SOURCE_DIR}" targets)
  set(done)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE
        OUTPUT_VARIABLE path)
      # A build folder inside the checkout (build/) holds generated files.
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
      if(in_build)
        continue()
      endif()
      set(own OFF)
      foreach(prefix IN LISTS own_prefixes)
        string(FIND "${path}" "${prefix}" at)
        if(at EQUAL 0)
          set(own ON)
        endif()
      endforeach()
      if(NOT own OR "${source_dir}|${path}" IN_LIST done)
        continue()
      endif()
      list(APPEND done "${source_dir}|${path}")
      set_property(SOURCE "${path}" TARGET_DIRECTORY ${target}
        APPEND PROPERTY COMPILE_OPTIONS -Werror)
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orvex_werror_own_sources)
