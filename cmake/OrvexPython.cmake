# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Python modules for host-side tools, installed in the SDK as
# share/orvex_proto/python: protoc's --python_out of the record schemas (the
# same protoc rule and schema list as the library's classes) and
# orvex_stream.py, a reader, writer and plotter of delimited record streams
# for Debian's python3-protobuf, with the two lists it reads beside it:
#   orvex_records.tsv  schema, full type and alias of every record, from
#                      ORVEX_RECORDS (the names the tool takes);
#   stream_faults.tsv  the words for stream faults, the tool's own list,
#                      which tools/orvex-meta installs here.
# The install rules form the component "python", so tests can install just
# these. Tests in the tree that need the modules find them in
# ORVEX_PYTHON_GEN_DIR (target orvex_python_modules).

include_guard(GLOBAL)

set(ORVEX_PYTHON_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/orvex_proto/python")
set(ORVEX_PYTHON_GEN_DIR "${PROJECT_BINARY_DIR}/gen/python")

add_custom_target(orvex_python_modules ALL)
orvex_proto_generate(TARGET orvex_python_modules LANGUAGE python
  PROTOS ${orvex_proto_SCHEMAS}
  IMPORT_DIRS "${ORVEX_SCHEMA_DIR}"
  PROTOC_OUT_DIR "${ORVEX_PYTHON_GEN_DIR}"
  OUT_VAR ORVEX_PYTHON_MODULES)

set(_orvex_python_records "# Generated from ORVEX_RECORDS in CMakeLists.txt.\n")
string(APPEND _orvex_python_records "# schema\tfull type\talias\n")
foreach(schema type alias IN ZIP_LISTS ORVEX_SCHEMAS ORVEX_RECORD_TYPES ORVEX_RECORD_ALIASES)
  string(APPEND _orvex_python_records "${schema}\t${type}\t${alias}\n")
endforeach()
file(CONFIGURE OUTPUT "${ORVEX_PYTHON_GEN_DIR}/orvex_records.tsv"
  CONTENT "${_orvex_python_records}" @ONLY)

install(FILES ${ORVEX_PYTHON_MODULES}
              "${ORVEX_PYTHON_GEN_DIR}/orvex_records.tsv"
  DESTINATION "${ORVEX_PYTHON_INSTALL_DIR}"
  COMPONENT python)
# A program too (python3 -m orvex_stream, or run directly): it keeps its run bit.
install(PROGRAMS "${PROJECT_SOURCE_DIR}/tools/python/orvex_stream.py"
  DESTINATION "${ORVEX_PYTHON_INSTALL_DIR}"
  COMPONENT python)
# The program, plots and -o of orvex_stream.py, which imports them from beside
# itself (orvex_stream_cli.py, orvex_plot.py, orvex_output.py).
install(FILES "${PROJECT_SOURCE_DIR}/tools/python/orvex_stream_cli.py"
              "${PROJECT_SOURCE_DIR}/tools/python/orvex_plot.py"
              "${PROJECT_SOURCE_DIR}/tools/python/orvex_output.py"
  DESTINATION "${ORVEX_PYTHON_INSTALL_DIR}"
  COMPONENT python)
