# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Python modules for host-side tools, installed in the SDK as
# share/orvex_proto/python: protoc's --python_out of the record schemas (the
# same protoc rule and schema list as the library's classes) and
# orvex_stream.py, a reader and writer of delimited record streams for
# Debian's python3-protobuf. The install rules form the component "python",
# so tests can install just these. Tests in the tree that need the modules
# find them in ORVEX_PYTHON_GEN_DIR (target orvex_python_modules).

include_guard(GLOBAL)

set(ORVEX_PYTHON_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/orvex_proto/python")
set(ORVEX_PYTHON_GEN_DIR "${PROJECT_BINARY_DIR}/gen/python")

add_custom_target(orvex_python_modules ALL)
orvex_proto_generate(TARGET orvex_python_modules LANGUAGE python
  PROTOS ${orvex_proto_SCHEMAS}
  IMPORT_DIRS "${ORVEX_SCHEMA_DIR}"
  PROTOC_OUT_DIR "${ORVEX_PYTHON_GEN_DIR}"
  OUT_VAR ORVEX_PYTHON_MODULES)

install(FILES ${ORVEX_PYTHON_MODULES}
              "${PROJECT_SOURCE_DIR}/tools/python/orvex_stream.py"
  DESTINATION "${ORVEX_PYTHON_INSTALL_DIR}"
  COMPONENT python)
