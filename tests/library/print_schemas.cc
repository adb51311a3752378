// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Prints the record types' schema files as the library's generated pool holds
// them, for the ABI manifest: a renamed or renumbered field shows up as a
// diff. Files come in the order the pool registers them, imports first.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "orvex_records.h"

int main() {
  std::vector<std::string> schemas;
#define ORVEX_ADD_SCHEMA(Class, type, schema, alias) schemas.push_back(schema);
  ORVEX_FOR_EACH_RECORD(ORVEX_ADD_SCHEMA)
#undef ORVEX_ADD_SCHEMA
  const std::set<std::string> ours(schemas.begin(), schemas.end());

  std::set<std::string> printed;
  std::function<void(const google::protobuf::FileDescriptor*)> print =
      [&](const google::protobuf::FileDescriptor* file) {
        if (!printed.insert(file->name()).second) return;
        // Imports of other record schemas first; the runtime's own files
        // are not part of this library's interface.
        for (int i = 0; i < file->dependency_count(); ++i) {
          if (ours.count(file->dependency(i)->name()) != 0) {
            print(file->dependency(i));
          }
        }
        google::protobuf::FileDescriptorProto proto;
        file->CopyTo(&proto);
        std::printf("# %s\n%s", file->name().c_str(),
                    proto.DebugString().c_str());
      };
  for (const std::string& name : schemas) {
    const google::protobuf::FileDescriptor* file =
        google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
            name);
    if (file == nullptr) {
      std::fprintf(stderr, "print_schemas: %s is not registered\n",
                   name.c_str());
      return 1;
    }
    print(file);
  }
  return 0;
}
