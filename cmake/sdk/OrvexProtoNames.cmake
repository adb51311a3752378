# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# The names schema files define, read from a descriptor set that protoc
# writes of them, and the build-time check that a client's schemas define
# none of the names liborvex_proto registers. The runtime refuses a second
# definition of a registered name only when the client starts ("Symbol name
# ... conflicts with the existing symbol"); this check stops the build
# before the client's program is compiled.
#
# Included, it defines
#   orvex_proto_schema_names(<defs var> <packages var> <descriptor set text>)
# which sets, as lists of "<full name>=<schema file>" entries, the messages,
# enums, enum values, services and extensions the files define, and their
# packages with every parent package ("a.b" gives "a" and "a.b"), and
#   orvex_proto_file_identifier(<var> <schema file>)
# which sets <var> to protoc's identifier for a schema file, the suffix of
# the generated code's per-file names (descriptor_table_<id>,
# TableStruct_<id>).
#
# Run as a script (cmake -DINPUT=<file> -P OrvexProtoNames.cmake), it
# checks one orvex_proto_generate() call of a client; INPUT sets TARGET,
# PROTOC, IMPORT_DIRS, DESCRIPTOR_DIR (holding google/protobuf/
# descriptor.proto), PROTOS, REGISTERED ("<registered name>=<path>"),
# LIBRARY_NAMES and LIBRARY_PACKAGES (as above), DESCRIPTOR_SET and STAMP.

# The functions keep the policies they are defined with, also when a script
# or an older project includes this file.
cmake_policy(PUSH)
cmake_policy(VERSION 3.19...3.25)

function(orvex_proto_schema_names defs_var packages_var text)
  # Brackets and semicolons in option values would break the list of lines.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<lbracket>" text "${text}")
  string(REPLACE "]" "<rbracket>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  # One entry per open block: its kind, and the scope that names defined
  # inside it are prefixed with.
  set(kinds "")
  set(scopes "")
  set(scope "")
  set(file "")
  set(defs "")
  set(packages "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^([a-z_]+) {$")
      list(APPEND kinds "${CMAKE_MATCH_1}")
      list(APPEND scopes "${scope}")
    elseif(line STREQUAL "}")
      list(POP_BACK kinds)
      list(POP_BACK scopes)
      list(LENGTH scopes depth)
      if(depth GREATER 0)
        list(GET scopes -1 scope)
      else()
        set(scope "")
      endif()
    elseif(line MATCHES "^(name|package): \"([A-Za-z0-9_./]+)\"$")
      set(field "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      list(LENGTH kinds depth)
      if(depth EQUAL 0)
        continue()
      endif()
      list(GET kinds -1 kind)
      set(parent "")
      if(depth GREATER 1)
        list(GET kinds -2 parent)
      endif()
      if(kind STREQUAL "file")
        if(field STREQUAL "name")
          set(file "${value}")
        else()
          set(scope "${value}")
          list(POP_BACK scopes)
          list(APPEND scopes "${scope}")
          set(prefix "")
          string(REPLACE "." ";" parts "${value}")
          foreach(part IN LISTS parts)
            if(prefix)
              string(APPEND prefix ".")
            endif()
            string(APPEND prefix "${part}")
            list(APPEND packages "${prefix}=${file}")
          endforeach()
        endif()
        continue()
      endif()
      if(NOT field STREQUAL "name")
        continue()
      endif()
      set(full "${value}")
      if(scope)
        set(full "${scope}.${value}")
      endif()
      set(in_definitions file message_type nested_type)
      if(kind MATCHES "^(message_type|nested_type)$" AND parent IN_LIST in_definitions)
        list(APPEND defs "${full}=${file}")
        # Names inside a message are scoped by it.
        set(scope "${full}")
        list(POP_BACK scopes)
        list(APPEND scopes "${scope}")
      elseif(kind MATCHES "^(enum_type|service|extension)$" AND parent IN_LIST in_definitions)
        # An enum's values are scoped like the enum itself, not by it.
        list(APPEND defs "${full}=${file}")
      elseif(kind STREQUAL "value" AND parent STREQUAL "enum_type")
        list(APPEND defs "${full}=${file}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(${defs_var} "${defs}" PARENT_SCOPE)
  set(${packages_var} "${packages}" PARENT_SCOPE)
endfunction()

# orvex_proto_descriptor_text(<out var> PROTOC <protoc> DESCRIPTOR_DIR <dir>
#   SET <descriptor set file> IMPORT_DIRS <dir>... PROTOS <file>... [INCLUDE_IMPORTS])
# Runs protoc to write the descriptor set of the files and returns it as
# text, decoded by the same protoc.
# protoc keeps ASCII letters and digits of the file name as given (relative
# to its import folder) and writes every other byte as _ and its hex code,
# without a leading zero: zoom_rect.proto gives zoom_5frect_2eproto,
# a-b/c.proto gives a_2db_2fc_2eproto.
function(orvex_proto_file_identifier out_var file)
  string(HEX "${file}" hex)
  string(LENGTH "${hex}" length)
  set(id "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR code "0x${byte}")
    if((code GREATER_EQUAL 48 AND code LESS_EQUAL 57) OR
       (code GREATER_EQUAL 65 AND code LESS_EQUAL 90) OR
       (code GREATER_EQUAL 97 AND code LESS_EQUAL 122))
      string(ASCII ${code} char)
      string(APPEND id "${char}")
    else()
      string(REGEX REPLACE "^0(.)$" "\\1" byte "${byte}")
      string(APPEND id "_${byte}")
    endif()
    math(EXPR at "${at} + 2")
  endwhile()
  set(${out_var} "${id}" PARENT_SCOPE)
endfunction()

function(orvex_proto_descriptor_text out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INCLUDE_IMPORTS" "PROTOC;DESCRIPTOR_DIR;SET"
    "IMPORT_DIRS;PROTOS")
  set(import_args "")
  foreach(dir IN LISTS arg_IMPORT_DIRS)
    list(APPEND import_args "--proto_path=${dir}")
  endforeach()
  set(include_imports "")
  if(arg_INCLUDE_IMPORTS)
    set(include_imports "--include_imports")
  endif()
  get_filename_component(set_dir "${arg_SET}" DIRECTORY)
  file(MAKE_DIRECTORY "${set_dir}")
  execute_process(
    COMMAND "${arg_PROTOC}" ${include_imports} "--descriptor_set_out=${arg_SET}"
      ${import_args} ${arg_PROTOS}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "protoc could not read ${arg_PROTOS}:\n${err}")
  endif()
  execute_process(
    COMMAND "${arg_PROTOC}" --decode=google.protobuf.FileDescriptorSet
      "--proto_path=${arg_DESCRIPTOR_DIR}" google/protobuf/descriptor.proto
    INPUT_FILE "${arg_SET}" OUTPUT_VARIABLE text
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "protoc could not decode ${arg_SET}:\n${err}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Splits "<name>=<file>" entries into a list of names and one of files.
function(_orvex_proto_split_entries entries names_var files_var)
  set(names "")
  set(files "")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR rest "${eq} + 1")
    string(SUBSTRING "${entry}" ${rest} -1 file)
    list(APPEND names "${name}")
    list(APPEND files "${file}")
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
  set(${files_var} "${files}" PARENT_SCOPE)
endfunction()

cmake_policy(POP)

if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()
cmake_minimum_required(VERSION 3.19)

if(NOT INPUT)
  message(FATAL_ERROR "OrvexProtoNames.cmake: run it with -DINPUT=<file>")
endif()
include("${INPUT}")
orvex_proto_descriptor_text(text PROTOC "${PROTOC}" DESCRIPTOR_DIR "${DESCRIPTOR_DIR}"
  SET "${DESCRIPTOR_SET}" IMPORT_DIRS ${IMPORT_DIRS} PROTOS ${PROTOS})
orvex_proto_schema_names(client_defs client_packages "${text}")
_orvex_proto_split_entries("${LIBRARY_NAMES}" lib_defs lib_def_files)
_orvex_proto_split_entries("${LIBRARY_PACKAGES}" lib_pkgs lib_pkg_files)
_orvex_proto_split_entries("${REGISTERED}" reg_names reg_paths)

# <kind of the client's name>|<client entry>|<library names>|<their files>
set(problems "")
foreach(check IN ITEMS "def|client_defs|lib_defs|lib_def_files"
                       "def|client_defs|lib_pkgs|lib_pkg_files"
                       "package|client_packages|lib_defs|lib_def_files")
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 what)
  list(GET check 1 mine_var)
  list(GET check 2 theirs_var)
  list(GET check 3 files_var)
  foreach(entry IN LISTS ${mine_var})
    _orvex_proto_split_entries("${entry}" name file)
    list(FIND ${theirs_var} "${name}" at)
    if(at LESS 0)
      continue()
    endif()
    list(GET ${files_var} ${at} library_file)
    list(FIND reg_names "${file}" reg_at)
    set(path "${file}")
    if(reg_at GREATER_EQUAL 0)
      list(GET reg_paths ${reg_at} path)
    endif()
    if(what STREQUAL "package")
      set(defines "is in package \"${name}\"")
    else()
      set(defines "defines \"${name}\"")
    endif()
    if(theirs_var STREQUAL "lib_pkgs")
      set(registered "a package of liborvex_proto's own schema \"${library_file}\"")
    else()
      set(registered "a name that liborvex_proto's own schema \"${library_file}\" defines")
    endif()
    string(APPEND problems
      "orvex_proto_generate(TARGET ${TARGET}): ${path} ${defines}, which is "
      "${registered}. The library registers it already: a second definition "
      "in the process aborts at start-up. Do not define it again; write "
      "`import \"${library_file}\";` in your own schema and use the library's "
      "types, or give yours a name and package of your own.\n")
  endforeach()
endforeach()
if(problems)
  file(REMOVE "${STAMP}")
  message(FATAL_ERROR "${problems}")
endif()
file(WRITE "${STAMP}" "")
