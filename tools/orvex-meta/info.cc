// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// What the tool knows: the record types (types) and the versions
// (--version).
#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/common.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "orvex_proto/version.h"
#include "schema_loader.h"

namespace orvex_meta {
namespace {

namespace pb = google::protobuf;

const char* FieldTypeName(const pb::FieldDescriptor& field) {
  if (field.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
    return field.message_type()->full_name().c_str();
  }
  return field.type_name();
}

void AppendFields(const pb::Descriptor& descriptor, std::string* out) {
  for (int i = 0; i < descriptor.field_count(); ++i) {
    const pb::FieldDescriptor& field = *descriptor.field(i);
    char line[160];
    std::snprintf(line, sizeof line, "  %2d  %-14s %s%s\n", field.number(),
                  field.name().c_str(), field.is_repeated() ? "repeated " : "",
                  FieldTypeName(field));
    *out += line;
  }
}

}  // namespace

int Types(const Invocation& invocation) {
  std::string out;
  for (const RecordType& type : RecordTypes()) {
    const pb::Descriptor& descriptor = *type.prototype().GetDescriptor();
    out += descriptor.full_name() + " (alias " + type.alias + ", file " +
           type.schema + ")\n";
    AppendFields(descriptor, &out);
  }
  if (invocation.schemas != nullptr) {
    for (const pb::Descriptor* type : invocation.schemas->loaded_types()) {
      out +=
          type->full_name() + " (loaded, file " + type->file()->name() + ")\n";
      AppendFields(*type, &out);
    }
  }
  return PrintToStandardOutput(out, invocation.exit().failure);
}

int Version() {
  // The tool is versioned with the library it ships in, but it runs with
  // whichever liborvex_proto.so the loader found: on a device with a
  // mismatched library that is the first thing to know.
  const std::string built = ORVEX_PROTO_VERSION_STRING;
  const std::string loaded = orvex_proto_version();
  std::string text = "orvex-meta " + built + "\nliborvex_proto " + loaded;
  text += loaded == built
              ? " (loaded)\n"
              : " (loaded; the tool was built with " + built + ")\n";
  text += "protobuf runtime " +
          pb::internal::VersionString(GOOGLE_PROTOBUF_VERSION) + "\n";
  return PrintToStandardOutput(text, kExit.failure);
}

}  // namespace orvex_meta
