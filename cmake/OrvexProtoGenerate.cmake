# Runs protoc on the schema files. Output goes below the build tree's
# gen/proto_data/proto/, with proto_data/proto as the import root so that
# every file registers under its bare name.

include_guard(GLOBAL)

set(ORVEX_SCHEMA_DIR "${PROJECT_SOURCE_DIR}/proto_data/proto")
set(ORVEX_GEN_DIR "${PROJECT_BINARY_DIR}/gen/proto_data/proto")

# orvex_generate_cpp(<out-sources-var> <out-headers-var> <schema>...)
function(orvex_generate_cpp out_sources out_headers)
  file(MAKE_DIRECTORY "${ORVEX_GEN_DIR}")
  set(sources)
  set(headers)
  foreach(schema IN LISTS ARGN)
    get_filename_component(stem "${schema}" NAME_WE)
    set(cc "${ORVEX_GEN_DIR}/${stem}.pb.cc")
    set(h "${ORVEX_GEN_DIR}/${stem}.pb.h")
    add_custom_command(
      OUTPUT "${cc}" "${h}"
      COMMAND "${ORVEX_PROTOC}"
              "--proto_path=${ORVEX_SCHEMA_DIR}"
              "--cpp_out=${ORVEX_GEN_DIR}"
              "${ORVEX_SCHEMA_DIR}/${schema}"
      DEPENDS "${ORVEX_SCHEMA_DIR}/${schema}" "${ORVEX_PROTOC}"
      COMMENT "protoc ${schema}"
      VERBATIM)
    list(APPEND sources "${cc}")
    list(APPEND headers "${h}")
  endforeach()
  set(${out_sources} "${sources}" PARENT_SCOPE)
  set(${out_headers} "${headers}" PARENT_SCOPE)
endfunction()
