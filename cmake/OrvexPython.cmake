# Python modules for host-side tools, installed in the SDK as
# share/orvex_proto/python: protoc's --python_out of the record schemas (the
# same protoc and schema list as the library's classes) and orvex_stream.py,
# a reader and writer of delimited record streams for Debian's
# python3-protobuf. The install rules form the component "python", so tests
# can install just these.

include_guard(GLOBAL)

set(ORVEX_PYTHON_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/orvex_proto/python")
set(ORVEX_PYTHON_GEN_DIR "${PROJECT_BINARY_DIR}/gen/python")
file(MAKE_DIRECTORY "${ORVEX_PYTHON_GEN_DIR}")

set(ORVEX_PYTHON_MODULES)
foreach(schema IN LISTS ORVEX_SCHEMAS)
  get_filename_component(stem "${schema}" NAME_WE)
  set(module "${ORVEX_PYTHON_GEN_DIR}/${stem}_pb2.py")
  add_custom_command(
    OUTPUT "${module}"
    COMMAND "${ORVEX_PROTOC}"
            "--proto_path=${ORVEX_SCHEMA_DIR}"
            "--python_out=${ORVEX_PYTHON_GEN_DIR}"
            "${ORVEX_SCHEMA_DIR}/${schema}"
    DEPENDS "${ORVEX_SCHEMA_DIR}/${schema}" "${ORVEX_PROTOC}"
    COMMENT "protoc --python_out ${schema}"
    VERBATIM)
  list(APPEND ORVEX_PYTHON_MODULES "${module}")
endforeach()
add_custom_target(orvex_python_modules ALL DEPENDS ${ORVEX_PYTHON_MODULES})

install(FILES ${ORVEX_PYTHON_MODULES}
              "${PROJECT_SOURCE_DIR}/tools/python/orvex_stream.py"
  DESTINATION "${ORVEX_PYTHON_INSTALL_DIR}"
  COMPONENT python)
