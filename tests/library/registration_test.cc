// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// How the record types' schema files are known to the runtime: registered
// at load, their descriptors as protoc wrote them, default instances at
// shutdown. The files come from the record list (orvex_records.h).
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "meta_frame.pb.h"
#include "orvex_records.h"
#include "zoom_rect.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::internal::DescriptorTable;

struct SchemaFile {
  const char* type_name;
  const char* file_name;
  const DescriptorTable* table;
};

#define ORVEX_TYPE_AND_FILE(Class, type, schema, alias) {type, schema},
const struct {
  const char* type_name;
  const char* file_name;
} kListed[] = {ORVEX_FOR_EACH_RECORD(ORVEX_TYPE_AND_FILE)};
#undef ORVEX_TYPE_AND_FILE
const DescriptorTable* const kTables[] = {ORVEX_RECORD_DESCRIPTOR_TABLES};
static_assert(sizeof kListed / sizeof kListed[0] ==
              sizeof kTables / sizeof kTables[0]);

std::vector<SchemaFile> SchemaFiles() {
  std::vector<SchemaFile> files;
  for (std::size_t i = 0; i < sizeof kListed / sizeof kListed[0]; ++i) {
    files.push_back({kListed[i].type_name, kListed[i].file_name, kTables[i]});
  }
  return files;
}

// The size of each file's serialised descriptor as protoc 3.21.12 writes
// it: a change to a schema shows here first.
int ExpectedDescriptorSize(const std::string& file_name) {
  const struct {
    const char* file_name;
    int size;
  } sizes[] = {
      {"zoom_rect.proto", 108},
      {"meta_frame.proto", 260},
      {"meta_session.proto", 128},
  };
  for (const auto& row : sizes) {
    if (file_name == row.file_name) return row.size;
  }
  ADD_FAILURE() << file_name
                << " has no descriptor size in ExpectedDescriptorSize() "
                   "(tests/library/registration_test.cc): add the size its "
                   "registration record shows";
  return -1;
}

// Each test runs in a process of its own, so this one sees the pool exactly
// as loading the library left it: nothing of the message classes has run.
TEST(GeneratedPool, HoldsEveryRecordTypeRightAfterLoad) {
  for (const SchemaFile& schema : SchemaFiles()) {
    SCOPED_TRACE(schema.type_name);
    const Descriptor* type =
        DescriptorPool::generated_pool()->FindMessageTypeByName(
            schema.type_name);
    ASSERT_NE(type, nullptr);
    const std::string full_name = schema.type_name;
    EXPECT_EQ(type->file()->name(), schema.file_name);
    EXPECT_EQ(type->file()->package(),
              full_name.substr(0, full_name.rfind('.')));
    EXPECT_EQ(type->file()->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(type->file()->options().optimize_for(),
              google::protobuf::FileOptions::SPEED);
  }
}

TEST(GeneratedPool, FrameFileImportsOnlyTheZoomRectFile) {
  const FileDescriptor* frame =
      DescriptorPool::generated_pool()->FindFileByName("meta_frame.proto");
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->dependency_count(), 1);
  EXPECT_EQ(frame->dependency(0)->name(), "zoom_rect.proto");
  const auto* zoom_field =
      frame->FindMessageTypeByName("MetaFrame")->FindFieldByName("zoomRect");
  ASSERT_NE(zoom_field, nullptr);
  EXPECT_EQ(zoom_field->number(), 1);
  EXPECT_EQ(zoom_field->message_type()->full_name(), "camera.ZoomRectT");

  for (const char* leaf : {"zoom_rect.proto", "meta_session.proto"}) {
    EXPECT_EQ(DescriptorPool::generated_pool()
                  ->FindFileByName(leaf)
                  ->dependency_count(),
              0)
        << leaf;
  }
}

// The registration record carries the file's descriptor as protoc wrote it;
// the pool's view of the file must encode back to exactly those bytes.
TEST(RegistrationRecord, CarriesTheSerialisedFileDescriptor) {
  for (const SchemaFile& schema : SchemaFiles()) {
    SCOPED_TRACE(schema.file_name);
    const int descriptor_size = ExpectedDescriptorSize(schema.file_name);
    EXPECT_STREQ(schema.table->filename, schema.file_name);
    EXPECT_EQ(schema.table->size, descriptor_size);
    EXPECT_EQ(schema.table->num_messages, 1);

    FileDescriptorProto proto;
    DescriptorPool::generated_pool()
        ->FindFileByName(schema.file_name)
        ->CopyTo(&proto);
    const std::string encoded = proto.SerializeAsString();
    EXPECT_EQ(encoded.size(), static_cast<size_t>(descriptor_size));
    EXPECT_EQ(encoded, std::string(schema.table->descriptor,
                                   static_cast<size_t>(schema.table->size)));
  }
}

// In 3.21.12 the default instances are constant-initialised and never
// destroyed: ShutdownProtobufLibrary frees the runtime's own objects, the
// default instances still read as empty messages afterwards, and a second
// call does nothing. The child says what it found wrong.
#define ORVEX_DEFAULT_INSTANCE(Class, type, schema, alias) \
  static_cast<const google::protobuf::MessageLite*>(&Class::default_instance()),
TEST(Shutdown, LeavesTheDefaultInstancesAndASecondCallDoesNothing) {
  EXPECT_EXIT(
      {
        camera::MetaFrame frame;
        frame.mutable_zoomrect()->set_left(1);
        (void)frame.DebugString();  // builds descriptors and reflection
        google::protobuf::ShutdownProtobufLibrary();
        const camera::MetaFrame& default_frame =
            camera::MetaFrame::default_instance();
        if (default_frame.has_zoomrect() ||
            &default_frame.zoomrect() !=
                &camera::ZoomRectT::default_instance()) {
          std::fputs("the default frame holds a rectangle\n", stderr);
        }
        for (const google::protobuf::MessageLite* d :
             {ORVEX_FOR_EACH_RECORD(ORVEX_DEFAULT_INSTANCE)}) {
          if (d->ByteSizeLong() != 0 || !d->SerializeAsString().empty()) {
            std::fputs("a default instance is not empty\n", stderr);
          }
        }
        google::protobuf::ShutdownProtobufLibrary();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}
#undef ORVEX_DEFAULT_INSTANCE

// Handing the generated database a second file of a registered name is the
// fault of a client that compiled our schemas into its own code: the runtime
// reports it in its log format and stops the process.
TEST(RegistrationFailure, DuplicateFileNameLogsAndAborts) {
  const DescriptorTable& zoom = descriptor_table_zoom_5frect_2eproto;
  EXPECT_EXIT(
      DescriptorPool::InternalAddGeneratedFile(zoom.descriptor, zoom.size),
      ::testing::KilledBySignal(SIGABRT),
      "\\[libprotobuf ERROR [^ \n]+:[0-9]+\\] File already exists in "
      "database: zoom_rect\\.proto\n"
      "\\[libprotobuf FATAL [^ \n]+:[0-9]+\\] CHECK failed: "
      "GeneratedDatabase\\(\\)->Add\\(encoded_file_descriptor, "
      "size\\): \n");
}

}  // namespace
