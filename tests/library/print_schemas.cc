// Prints the three schema files as the library's generated pool holds them,
// for the ABI manifest: a renamed or renumbered field shows up as a diff.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstdio>

int main() {
  const char* const files[] = {"zoom_rect.proto", "meta_frame.proto",
                               "meta_session.proto"};
  for (const char* name : files) {
    const google::protobuf::FileDescriptor* file =
        google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
            name);
    if (file == nullptr) {
      std::fprintf(stderr, "print_schemas: %s is not registered\n", name);
      return 1;
    }
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    std::printf("# %s\n%s", name, proto.DebugString().c_str());
  }
  return 0;
}
