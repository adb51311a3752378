// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Loading the library registers the schema files but builds nothing of
// them: a file's descriptors and its message's reflection are made on the
// first GetMetadata of one of its classes, and only that file's. This is
// the only test of its binary, so however the binary is run, its process
// has used no reflection before the first row.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "orvex_records.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::internal::DescriptorTable;

// Every record type's file, from the one record list.
const DescriptorTable* const kFiles[] = {ORVEX_RECORD_DESCRIPTOR_TABLES};

// What exists of each file: its file descriptor in the generated pool, and
// the descriptor and reflection of its message in the slot of its
// registration record, which the runtime fills when it assigns them.
std::string Built() {
  std::string out;
  for (const DescriptorTable* file : kFiles) {
    const auto& slot = file->file_level_metadata[0];
    if (!out.empty()) out += "; ";
    out += file->filename;
    out +=
        DescriptorPool::generated_pool()->InternalIsFileLoaded(file->filename)
            ? " pooled"
            : " -";
    out += slot.descriptor != nullptr ? " assigned" : " -";
    out += slot.reflection != nullptr ? " reflected" : " -";
  }
  return out;
}

// What Built() gives when the files named here are as given and every
// other file of the list is untouched ("- - -").
std::string Expected(const std::map<std::string, std::string>& built) {
  std::string out;
  for (const DescriptorTable* file : kFiles) {
    if (!out.empty()) out += "; ";
    const auto it = built.find(file->filename);
    out += file->filename;
    out += " " + (it != built.end() ? it->second : std::string("- - -"));
  }
  return out;
}

TEST(LazyReflection, EachFileIsBuiltOnTheFirstUseOfItsOwnClass) {
  camera::MetaFrame frame;
  google::protobuf::Metadata frame_metadata{};
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string built;
  };
  const std::string all = "pooled assigned reflected";
  const Step steps[] = {
      {"right after load", [] {}, Expected({})},
      {"a frame made, filled, encoded and parsed through its own class",
       [&] {
         frame.mutable_zoomrect()->set_left(-1);
         frame.set_isospeed(100);
         camera::MetaFrame parsed;
         ASSERT_TRUE(parsed.ParseFromString(frame.SerializeAsString()));
         ASSERT_EQ(parsed.zoomrect().left(), -1);
       },
       Expected({})},
      {"the frame's first GetMetadata",
       [&] { frame_metadata = frame.GetMetadata(); },
       Expected({{"meta_frame.proto", all}})},
      // The pool builds the imported file when the field's type is asked
      // for; its reflection still waits for its own class.
      {"the type of the frame's rectangle field",
       [&] {
         ASSERT_EQ(frame_metadata.descriptor->FindFieldByName("zoomRect")
                       ->message_type()
                       ->full_name(),
                   "camera.ZoomRectT");
       },
       Expected(
           {{"meta_frame.proto", all}, {"zoom_rect.proto", "pooled - -"}})},
      {"the rectangle's first GetMetadata",
       [&] { (void)frame.zoomrect().GetMetadata(); },
       Expected({{"meta_frame.proto", all}, {"zoom_rect.proto", all}})},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(Built(), step.built);
  }

  // What GetMetadata handed out is what the record holds.
  const auto& slot =
      descriptor_table_meta_5fframe_2eproto.file_level_metadata[0];
  EXPECT_EQ(frame_metadata.descriptor, slot.descriptor);
  EXPECT_EQ(frame_metadata.reflection, slot.reflection);
  EXPECT_EQ(frame_metadata.descriptor,
            DescriptorPool::generated_pool()->FindMessageTypeByName(
                "camera.MetaFrame"));

  // The last row found every other file of the list untouched; each type's
  // own first GetMetadata builds its file and hands out the pool's type.
#define ORVEX_FIRST_METADATA(Class, type, schema, alias)                      \
  {                                                                           \
    SCOPED_TRACE(type);                                                       \
    const google::protobuf::Metadata metadata =                               \
        Class::default_instance().GetMetadata();                              \
    EXPECT_EQ(metadata.descriptor,                                            \
              DescriptorPool::generated_pool()->FindMessageTypeByName(type)); \
    EXPECT_NE(Built().find(std::string(schema) + " " + all),                  \
              std::string::npos)                                              \
        << Built();                                                           \
  }
  ORVEX_FOR_EACH_RECORD(ORVEX_FIRST_METADATA)
#undef ORVEX_FIRST_METADATA
}

}  // namespace
