# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# orvex_proto_generate(): the one rule that runs protoc, in this tree (the
# library, the tests, the conformance build) and in client projects, where
# the SDK's CMake package installs and includes this file.
#
#   orvex_proto_generate(
#     [TARGET <target>]           add the generated files to <target>
#     [OUT_VAR <var>]             and/or return them in <var>
#     [LANGUAGE cpp|python|...]   default cpp
#     [PROTOS <file.proto>...]    default: the .proto files among <target>'s sources
#     [IMPORT_DIRS <dir>...]      default: the current source folder
#     [APPEND_PATH]               also import from each schema's own folder
#     [PROTOC_OUT_DIR <dir>]      default: the current binary folder
#     [GENERATE_EXTENSIONS <ext>...] [PROTOC_OPTIONS <opt>...]
#     [PLUGIN <plugin>] [PLUGIN_OPTIONS <opts>] [EXPORT_MACRO <macro>]
#     [DEPENDENCIES <file>...]
#     [COMPAT_BASELINE <descriptor set> [COMPAT_LEVEL wire|json|source]])
#
# The calling convention is that of protobuf's own protobuf_generate(); each
# schema is registered under, and generated below PROTOC_OUT_DIR at, its path
# relative to the first import folder that holds it. On top of that:
#
# - protoc is ORVEX_PROTOC (a cache variable; found on PATH when unset), and
#   must be of the version of the runtime inside liborvex_proto.so;
# - the library's schema folder and the folder of the runtime's well-known
#   schemas come first on the import path, so that `import
#   "meta_frame.proto";` always means the library's schema;
# - for a TARGET that links orvex_proto::orvex_proto (a client of the
#   library, checked when the folder's CMakeLists.txt has been read; with
#   OUT_VAR alone there is no target to check, so give TARGET):
#   * the generated C++ sources are compiled with -fno-rtti, since their
#     classes derive from the runtime's, which have no type information;
#     the target's own sources keep their flags;
#   * a schema registered under the name of one of the library's own schema
#     files is refused: the library registers it already, and a second copy
#     in the process either interposes on the library's or aborts at load;
#   * at build time, before any of the target's code is compiled, a schema
#     that defines a name the library registers (a message, enum, enum
#     value, service or extension of its schemas or of the runtime's
#     built-in ones, or one of their packages) is refused for the same
#     reason, by OrvexProtoNames.cmake from protoc's descriptor set.
# - with COMPAT_BASELINE, at build time and before protoc writes any code,
#   `orvex-meta compat` compares the schemas (with their imports) against
#   the baseline, a descriptor set of their previous release; a break fails
#   the build with the tool's lines (OrvexProtoCompat.cmake). COMPAT_LEVEL
#   is the tool's --level, default json. The tool is ORVEX_META (a cache
#   variable, of this SDK's version) when set; otherwise the SDK's own
#   bin/orvex-meta, which in a cross build runs through
#   CMAKE_CROSSCOMPILING_EMULATOR (the device toolchain file sets it).
#
# The includer sets:
#   orvex_proto_PROTOBUF_VERSION  the runtime's version, e.g. 3.21.12
#   orvex_proto_SCHEMA_DIR        the folder of the library's schema files
#   orvex_proto_PROTO_INCLUDE_DIR the folder holding google/protobuf/*.proto
#   orvex_proto_SCHEMA_NAMES      the library's schema files, by registered name
#   orvex_proto_REGISTERED_NAMES  what the library registers, as
#   orvex_proto_REGISTERED_PACKAGES  "<full name>=<schema file>" entries
#                                 (see OrvexProtoNames.cmake); unset: no check
#   orvex_proto_META              the SDK's bin/orvex-meta (for COMPAT_BASELINE)
#   orvex_proto_META_VERSION      its version, which ORVEX_META must report

include_guard(GLOBAL)
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(FATAL_ERROR "orvex_proto_generate() needs CMake 3.19 or later")
endif()
set(_ORVEX_PROTO_NAMES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/OrvexProtoNames.cmake")
set(_ORVEX_PROTO_COMPAT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/OrvexProtoCompat.cmake")
set(ORVEX_META "" CACHE FILEPATH
  "orvex-meta of a host SDK of this release, for the COMPAT_BASELINE check; empty: the SDK's own tool (through the emulator in a device build)")

# Finds protoc once and checks that its version is the runtime's; sets
# ORVEX_PROTOC (cache) or stops configuring with one message.
function(_orvex_proto_find_protoc)
  if(NOT orvex_proto_PROTOBUF_VERSION)
    message(FATAL_ERROR
      "orvex_proto_generate: orvex_proto_PROTOBUF_VERSION is not set; "
      "call find_package(orvex_proto) first")
  endif()
  # protoc runs on the build machine, also when cross-compiling.
  find_program(ORVEX_PROTOC protoc NO_CMAKE_FIND_ROOT_PATH
    DOC "protoc of the version of liborvex_proto's protobuf runtime")
  if(NOT ORVEX_PROTOC)
    message(FATAL_ERROR
      "orvex_proto_generate: protoc not found. Install protoc "
      "${orvex_proto_PROTOBUF_VERSION} (Debian 12: protobuf-compiler) or "
      "point -DORVEX_PROTOC=/path/to/protoc at it.")
  endif()
  get_property(checked GLOBAL PROPERTY _ORVEX_PROTO_PROTOC_CHECKED)
  if(checked STREQUAL "${ORVEX_PROTOC}")
    return()
  endif()
  execute_process(COMMAND "${ORVEX_PROTOC}" --version
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(version "")
  if(rc EQUAL 0 AND out MATCHES "([0-9]+\\.[0-9]+\\.[0-9]+)")
    set(version "${CMAKE_MATCH_1}")
  endif()
  if(NOT version VERSION_EQUAL orvex_proto_PROTOBUF_VERSION)
    if(version)
      set(found "is version ${version}")
    else()
      string(STRIP "${out}" out)
      set(found "did not report a version ('${out}')")
    endif()
    message(FATAL_ERROR
      "orvex_proto_generate: ${ORVEX_PROTOC} ${found}, but liborvex_proto "
      "carries the protobuf ${orvex_proto_PROTOBUF_VERSION} runtime, and "
      "generated code only builds against the runtime of its own protoc. "
      "Point -DORVEX_PROTOC=/path/to/protoc at protoc "
      "${orvex_proto_PROTOBUF_VERSION} (Debian 12: protobuf-compiler).")
  endif()
  set_property(GLOBAL PROPERTY _ORVEX_PROTO_PROTOC_CHECKED "${ORVEX_PROTOC}")
endfunction()

# The command that runs orvex-meta for the schema check, in <out_var>: the
# host tool ORVEX_META once its version is checked, or the SDK's own tool,
# through the emulator in a cross build. Stops configuring with one message.
function(_orvex_proto_find_meta out_var)
  if(ORVEX_META)
    if(NOT IS_ABSOLUTE "${ORVEX_META}" OR NOT EXISTS "${ORVEX_META}")
      message(FATAL_ERROR
        "orvex_proto_generate: ORVEX_META is '${ORVEX_META}', which is not a "
        "program's full path. Give the full path of the host SDK's "
        "bin/orvex-meta (release ${orvex_proto_META_VERSION}).")
    endif()
    get_property(checked GLOBAL PROPERTY _ORVEX_PROTO_META_CHECKED)
    if(NOT checked STREQUAL "${ORVEX_META}")
      execute_process(COMMAND "${ORVEX_META}" --version
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
      set(version "")
      if(rc EQUAL 0 AND out MATCHES "^orvex-meta ([0-9]+\\.[0-9]+\\.[0-9]+)")
        set(version "${CMAKE_MATCH_1}")
      endif()
      if(NOT version VERSION_EQUAL orvex_proto_META_VERSION)
        if(version)
          set(found "is version ${version}")
        else()
          string(STRIP "${out}${err}" out)
          set(found "did not report a version ('${out}')")
        endif()
        message(FATAL_ERROR
          "orvex_proto_generate: ORVEX_META ${ORVEX_META} ${found}, but this "
          "is liborvex_proto ${orvex_proto_META_VERSION}, whose compatibility "
          "rules the schema check must apply. Point -DORVEX_META at the "
          "orvex-meta of the host SDK of the same release, or leave it unset "
          "to run this SDK's own tool.")
      endif()
      set_property(GLOBAL PROPERTY _ORVEX_PROTO_META_CHECKED "${ORVEX_META}")
    endif()
    set(${out_var} "${ORVEX_META}" PARENT_SCOPE)
    return()
  endif()
  if(NOT orvex_proto_META OR NOT EXISTS "${orvex_proto_META}")
    message(FATAL_ERROR
      "orvex_proto_generate: COMPAT_BASELINE needs orvex-meta, and this SDK "
      "has none at '${orvex_proto_META}'. Point -DORVEX_META at the "
      "orvex-meta of a host SDK of release ${orvex_proto_META_VERSION}.")
  endif()
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR
      "orvex_proto_generate: COMPAT_BASELINE in a cross build runs the "
      "device's orvex-meta through CMAKE_CROSSCOMPILING_EMULATOR, which is "
      "not set (the SDK's toolchain file sets it when qemu-aarch64 is "
      "installed). Install qemu-user, or point -DORVEX_META at the "
      "orvex-meta of the host SDK of release ${orvex_proto_META_VERSION}.")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(${out_var} ${CMAKE_CROSSCOMPILING_EMULATOR} "${orvex_proto_META}" PARENT_SCOPE)
  else()
    set(${out_var} "${orvex_proto_META}" PARENT_SCOPE)
  endif()
endfunction()

function(orvex_proto_generate)
  cmake_parse_arguments(PARSE_ARGV 0 arg "APPEND_PATH"
    "TARGET;LANGUAGE;OUT_VAR;EXPORT_MACRO;PROTOC_OUT_DIR;PLUGIN;PLUGIN_OPTIONS;COMPAT_BASELINE;COMPAT_LEVEL"
    "PROTOS;IMPORT_DIRS;GENERATE_EXTENSIONS;PROTOC_OPTIONS;DEPENDENCIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "orvex_proto_generate: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET AND NOT arg_OUT_VAR)
    message(FATAL_ERROR "orvex_proto_generate: give a TARGET or an OUT_VAR")
  endif()
  if(arg_TARGET AND NOT TARGET "${arg_TARGET}")
    message(FATAL_ERROR "orvex_proto_generate: '${arg_TARGET}' is not a target")
  endif()
  if(NOT arg_LANGUAGE)
    set(arg_LANGUAGE cpp)
  endif()
  string(TOLOWER "${arg_LANGUAGE}" arg_LANGUAGE)
  if(NOT arg_PROTOC_OUT_DIR)
    set(arg_PROTOC_OUT_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_filename_component(out_dir "${arg_PROTOC_OUT_DIR}" ABSOLUTE
    BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT arg_GENERATE_EXTENSIONS)
    if(arg_LANGUAGE STREQUAL "cpp")
      set(arg_GENERATE_EXTENSIONS .pb.h .pb.cc)
    elseif(arg_LANGUAGE STREQUAL "python")
      set(arg_GENERATE_EXTENSIONS _pb2.py)
    else()
      message(FATAL_ERROR
        "orvex_proto_generate: no default GENERATE_EXTENSIONS for LANGUAGE "
        "'${arg_LANGUAGE}'; give them")
    endif()
  endif()
  if(arg_TARGET)
    get_target_property(target_sources "${arg_TARGET}" SOURCES)
    foreach(file IN LISTS target_sources)
      if(file MATCHES "\\.proto$")
        list(APPEND arg_PROTOS "${file}")
      endif()
    endforeach()
  endif()
  if(NOT arg_PROTOS)
    message(FATAL_ERROR "orvex_proto_generate: no .proto files given")
  endif()
  if(arg_COMPAT_LEVEL AND NOT arg_COMPAT_BASELINE)
    message(FATAL_ERROR "orvex_proto_generate: COMPAT_LEVEL needs COMPAT_BASELINE")
  endif()
  if(arg_COMPAT_BASELINE)
    if(NOT arg_COMPAT_LEVEL)
      set(arg_COMPAT_LEVEL json)
    endif()
    if(NOT arg_COMPAT_LEVEL MATCHES "^(wire|json|source)$")
      message(FATAL_ERROR
        "orvex_proto_generate: COMPAT_LEVEL is wire, json or source, not '${arg_COMPAT_LEVEL}'")
    endif()
    get_filename_component(compat_baseline "${arg_COMPAT_BASELINE}" ABSOLUTE)
    if(NOT EXISTS "${compat_baseline}" OR IS_DIRECTORY "${compat_baseline}")
      message(FATAL_ERROR
        "orvex_proto_generate: COMPAT_BASELINE ${compat_baseline} is not a file. "
        "Write the descriptor set of the schemas' last release there (see "
        "\"Changing a schema\" in the SDK's manual.md).")
    endif()
  endif()

  set(plugin_options "")
  if(arg_EXPORT_MACRO AND arg_LANGUAGE STREQUAL "cpp")
    set(plugin_options "dllexport_decl=${arg_EXPORT_MACRO}")
  endif()
  if(arg_PLUGIN_OPTIONS)
    if(plugin_options)
      string(APPEND plugin_options ",")
    endif()
    string(APPEND plugin_options "${arg_PLUGIN_OPTIONS}")
  endif()
  set(out_arg "--${arg_LANGUAGE}_out=${out_dir}")
  if(plugin_options)
    set(out_arg "--${arg_LANGUAGE}_out=${plugin_options}:${out_dir}")
  endif()
  set(plugin_arg "")
  if(arg_PLUGIN)
    set(plugin_arg "--plugin=${arg_PLUGIN}")
  endif()

  # The import path: the library's schemas first, then the caller's folders
  # (the current source folder if none), then the well-known schemas.
  set(user_dirs)
  if(arg_APPEND_PATH)
    foreach(file IN LISTS arg_PROTOS)
      get_filename_component(abs "${file}" ABSOLUTE)
      get_filename_component(dir "${abs}" DIRECTORY)
      list(APPEND user_dirs "${dir}")
    endforeach()
  endif()
  foreach(dir IN LISTS arg_IMPORT_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE)
    list(APPEND user_dirs "${dir}")
  endforeach()
  if(NOT user_dirs)
    set(user_dirs "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(import_dirs ${orvex_proto_SCHEMA_DIR} ${user_dirs} ${orvex_proto_PROTO_INCLUDE_DIR})
  list(REMOVE_DUPLICATES import_dirs)
  set(import_args)
  foreach(dir IN LISTS import_dirs)
    list(APPEND import_args "--proto_path=${dir}")
  endforeach()

  _orvex_proto_find_protoc()

  set(all_outputs)
  set(first_outputs)
  set(abs_protos)
  set(cpp_sources)
  set(registered)
  foreach(file IN LISTS arg_PROTOS)
    get_filename_component(abs "${file}" ABSOLUTE)
    get_filename_component(abs_dir "${abs}" DIRECTORY)
    get_filename_component(name "${abs}" NAME)
    string(FIND "${name}" "." last_dot REVERSE)
    string(SUBSTRING "${name}" 0 ${last_dot} stem)
    # The name protoc registers the file under: its path below the first
    # import folder that holds it.
    set(rel_dir "")
    set(found FALSE)
    foreach(dir IN LISTS import_dirs)
      file(RELATIVE_PATH rel "${dir}" "${abs_dir}")
      if(NOT rel MATCHES "^\\.\\./" AND NOT rel STREQUAL "..")
        set(rel_dir "${rel}")
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR
        "orvex_proto_generate: ${abs} is in none of the import folders "
        "(${import_dirs}); add its folder, or a parent, to IMPORT_DIRS")
    endif()
    if(rel_dir)
      set(registered_name "${rel_dir}/${name}")
      set(gen_prefix "${out_dir}/${rel_dir}/${stem}")
    else()
      set(registered_name "${name}")
      set(gen_prefix "${out_dir}/${stem}")
    endif()
    list(APPEND registered "${registered_name}=${abs}")

    set(outputs)
    foreach(ext IN LISTS arg_GENERATE_EXTENSIONS)
      list(APPEND outputs "${gen_prefix}${ext}")
      if(ext MATCHES "\\.(cc|cpp|cxx)$")
        list(APPEND cpp_sources "${gen_prefix}${ext}")
      endif()
    endforeach()
    list(APPEND all_outputs ${outputs})
    list(GET outputs 0 first)
    list(APPEND first_outputs "${first}")
    list(APPEND abs_protos "${abs}")
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${out_dir}"
      COMMAND "${ORVEX_PROTOC}" ${arg_PROTOC_OPTIONS} "${out_arg}" ${plugin_arg}
              ${import_args} "${abs}"
      DEPENDS "${abs}" "${ORVEX_PROTOC}" ${arg_DEPENDENCIES}
      COMMENT "protoc --${arg_LANGUAGE}_out ${registered_name}"
      VERBATIM)
  endforeach()
  set_source_files_properties(${all_outputs} PROPERTIES GENERATED TRUE)

  if(arg_COMPAT_BASELINE)
    # The schema check: protoc writes no code before it passes.
    _orvex_proto_find_meta(meta_command)
    if(arg_TARGET)
      set(compat_name "${arg_TARGET}")
    else()
      set(compat_name "${arg_OUT_VAR}")
    endif()
    get_property(compat_calls DIRECTORY PROPERTY _ORVEX_PROTO_COMPAT_COUNT)
    if(NOT compat_calls)
      set(compat_calls 0)
    endif()
    math(EXPR compat_calls "${compat_calls} + 1")
    set_property(DIRECTORY PROPERTY _ORVEX_PROTO_COMPAT_COUNT ${compat_calls})
    set(compat_base "${CMAKE_CURRENT_BINARY_DIR}/orvex_proto_compat/${compat_name}-${compat_calls}")
    # The tool takes the well-known schemas from its runtime, not from -I.
    set(compat_dirs ${import_dirs})
    list(REMOVE_ITEM compat_dirs "${orvex_proto_PROTO_INCLUDE_DIR}")
    set(compat_names "")
    foreach(entry IN LISTS registered)
      string(FIND "${entry}" "=" eq)
      string(SUBSTRING "${entry}" 0 ${eq} name)
      list(APPEND compat_names "${name}")
    endforeach()
    set(value_META ${meta_command})
    set(value_LEVEL "${arg_COMPAT_LEVEL}")
    set(value_BASELINE "${compat_baseline}")
    set(value_IMPORT_DIRS ${compat_dirs})
    set(value_PROTOS ${compat_names})
    set(value_PROTOC "${ORVEX_PROTOC}")
    set(value_PROTOC_DIRS ${import_dirs})
    set(value_STAMP "${compat_base}.checked")
    set(input "")
    foreach(var IN ITEMS META LEVEL BASELINE IMPORT_DIRS PROTOS PROTOC PROTOC_DIRS STAMP)
      string(APPEND input "set(${var} [==[${value_${var}}]==])\n")
    endforeach()
    file(WRITE "${compat_base}.cmake.new" "${input}")
    configure_file("${compat_base}.cmake.new" "${compat_base}.cmake" COPYONLY)
    list(GET meta_command -1 meta_file)
    add_custom_command(
      OUTPUT "${compat_base}.checked"
      COMMAND "${CMAKE_COMMAND}" "-DINPUT=${compat_base}.cmake"
              -P "${_ORVEX_PROTO_COMPAT_SCRIPT}"
      DEPENDS ${abs_protos} "${compat_baseline}" "${compat_base}.cmake"
              "${_ORVEX_PROTO_COMPAT_SCRIPT}" "${meta_file}" ${arg_DEPENDENCIES}
      COMMENT "Checking ${compat_names} against ${compat_baseline} (${arg_COMPAT_LEVEL} level)"
      VERBATIM)
    foreach(output IN LISTS first_outputs)
      add_custom_command(OUTPUT "${output}" APPEND DEPENDS "${compat_base}.checked")
    endforeach()
  endif()

  if(arg_TARGET AND orvex_proto_REGISTERED_NAMES)
    # The name check of this call's schemas. It runs only if the target
    # turns out to be a client: then the protoc rules above wait for it.
    get_property(calls TARGET "${arg_TARGET}" PROPERTY _ORVEX_PROTO_CHECK_COUNT)
    if(NOT calls)
      set(calls 0)
    endif()
    math(EXPR calls "${calls} + 1")
    set(check_dir "${CMAKE_CURRENT_BINARY_DIR}/orvex_proto_names")
    set(check_base "${check_dir}/${arg_TARGET}-${calls}")
    set(value_PROTOC "${ORVEX_PROTOC}")
    set(value_IMPORT_DIRS ${import_dirs})
    set(value_DESCRIPTOR_DIR "${orvex_proto_PROTO_INCLUDE_DIR}")
    set(value_PROTOS ${abs_protos})
    set(value_REGISTERED ${registered})
    set(value_LIBRARY_NAMES ${orvex_proto_REGISTERED_NAMES})
    set(value_LIBRARY_PACKAGES ${orvex_proto_REGISTERED_PACKAGES})
    set(value_TARGET "${arg_TARGET}")
    set(value_DESCRIPTOR_SET "${check_base}.pb")
    set(value_STAMP "${check_base}.checked")
    set(input "")
    foreach(var IN ITEMS PROTOC IMPORT_DIRS DESCRIPTOR_DIR PROTOS REGISTERED
                         LIBRARY_NAMES LIBRARY_PACKAGES TARGET DESCRIPTOR_SET STAMP)
      string(APPEND input "set(${var} [==[${value_${var}}]==])\n")
    endforeach()
    # Rewritten only when it changes, so that a new configure run does not
    # regenerate and recompile the client's code.
    file(WRITE "${check_base}.cmake.new" "${input}")
    configure_file("${check_base}.cmake.new" "${check_base}.cmake" COPYONLY)
    add_custom_command(
      OUTPUT "${check_base}.checked"
      COMMAND "${CMAKE_COMMAND}" "-DINPUT=${check_base}.cmake"
              -P "${_ORVEX_PROTO_NAMES_SCRIPT}"
      DEPENDS ${abs_protos} "${check_base}.cmake" "${_ORVEX_PROTO_NAMES_SCRIPT}"
              "${ORVEX_PROTOC}" ${arg_DEPENDENCIES}
      COMMENT "Checking ${arg_TARGET}'s schemas against the names liborvex_proto registers"
      VERBATIM)
    set_property(TARGET "${arg_TARGET}" PROPERTY _ORVEX_PROTO_CHECK_COUNT ${calls})
    set_property(TARGET "${arg_TARGET}" PROPERTY
      _ORVEX_PROTO_CHECK_${calls} "${check_base}.checked" ${first_outputs})
  endif()
  if(arg_TARGET)
    target_sources("${arg_TARGET}" PRIVATE ${all_outputs})
    # Whether the target is a client of the library is known only once its
    # links are declared, which may come after this call.
    set_property(TARGET "${arg_TARGET}" APPEND PROPERTY
      _ORVEX_PROTO_REGISTERED ${registered})
    set_property(TARGET "${arg_TARGET}" APPEND PROPERTY
      _ORVEX_PROTO_CPP_SOURCES ${cpp_sources})
    get_property(scheduled TARGET "${arg_TARGET}" PROPERTY _ORVEX_PROTO_SCHEDULED)
    if(NOT scheduled)
      set_property(TARGET "${arg_TARGET}" PROPERTY _ORVEX_PROTO_SCHEDULED TRUE)
      # Deferred arguments are read when the call runs: pass values now.
      cmake_language(EVAL CODE "
        cmake_language(DEFER CALL _orvex_proto_client_rules [==[${arg_TARGET}]==]
          [==[${orvex_proto_SCHEMA_NAMES}]==])")
    endif()
  endif()
  if(arg_OUT_VAR)
    set(${arg_OUT_VAR} ${all_outputs} PARENT_SCOPE)
  endif()
endfunction()

# The rules for a target that links the library; see the top of this file.
function(_orvex_proto_client_rules target library_schemas)
  get_target_property(links "${target}" LINK_LIBRARIES)
  if(NOT links OR NOT (links MATCHES "orvex_proto::orvex_proto" OR "orvex_proto" IN_LIST links))
    return()
  endif()
  list(JOIN library_schemas ", " library_list)
  get_target_property(registered "${target}" _ORVEX_PROTO_REGISTERED)
  foreach(entry IN LISTS registered)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR path_start "${eq} + 1")
    string(SUBSTRING "${entry}" ${path_start} -1 path)
    if(name IN_LIST library_schemas)
      message(FATAL_ERROR
        "orvex_proto_generate(TARGET ${target}): ${path} registers as "
        "\"${name}\", which is one of liborvex_proto's own schema files "
        "(${library_list}). The library registers it already: a second "
        "copy in the process takes over the library's registration or "
        "aborts at load. Do not compile it; write `import \"${name}\";` in "
        "your own schema and use the library's classes, or give a schema of "
        "your own another file name.")
    endif()
  endforeach()
  # protoc writes no code of a schema before its names are checked, and
  # nothing of the target is compiled before that either.
  get_property(calls TARGET "${target}" PROPERTY _ORVEX_PROTO_CHECK_COUNT)
  if(calls)
    set(stamps "")
    foreach(call RANGE 1 ${calls})
      get_property(check TARGET "${target}" PROPERTY _ORVEX_PROTO_CHECK_${call})
      list(POP_FRONT check stamp)
      list(APPEND stamps "${stamp}")
      foreach(output IN LISTS check)
        add_custom_command(OUTPUT "${output}" APPEND DEPENDS "${stamp}")
      endforeach()
    endforeach()
    add_custom_target(${target}_orvex_proto_names DEPENDS ${stamps})
    add_dependencies(${target} ${target}_orvex_proto_names)
  endif()
  get_target_property(cpp_sources "${target}" _ORVEX_PROTO_CPP_SOURCES)
  if(cpp_sources)
    set_property(SOURCE ${cpp_sources} TARGET_DIRECTORY "${target}"
      APPEND PROPERTY COMPILE_OPTIONS -fno-rtti)
  endif()
endfunction()
