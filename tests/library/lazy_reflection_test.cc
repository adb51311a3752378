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
#include <string>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "zoom_rect.pb.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::internal::DescriptorTable;

const DescriptorTable* const kFiles[] = {
    &descriptor_table_zoom_5frect_2eproto,
    &descriptor_table_meta_5fframe_2eproto,
    &descriptor_table_meta_5fsession_2eproto,
};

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

TEST(LazyReflection, EachFileIsBuiltOnTheFirstUseOfItsOwnClass) {
  camera::MetaFrame frame;
  google::protobuf::Metadata frame_metadata{};
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* built;
  };
  const Step steps[] = {
      {"right after load", [] {},
       "zoom_rect.proto - - -; meta_frame.proto - - -; "
       "meta_session.proto - - -"},
      {"a frame made, filled, encoded and parsed through its own class",
       [&] {
         frame.mutable_zoomrect()->set_left(-1);
         frame.set_isospeed(100);
         camera::MetaFrame parsed;
         ASSERT_TRUE(parsed.ParseFromString(frame.SerializeAsString()));
         ASSERT_EQ(parsed.zoomrect().left(), -1);
       },
       "zoom_rect.proto - - -; meta_frame.proto - - -; "
       "meta_session.proto - - -"},
      {"the frame's first GetMetadata",
       [&] { frame_metadata = frame.GetMetadata(); },
       "zoom_rect.proto - - -; meta_frame.proto pooled assigned reflected; "
       "meta_session.proto - - -"},
      // The pool builds the imported file when the field's type is asked
      // for; its reflection still waits for its own class.
      {"the type of the frame's rectangle field",
       [&] {
         ASSERT_EQ(frame_metadata.descriptor->FindFieldByName("zoomRect")
                       ->message_type()
                       ->full_name(),
                   "camera.ZoomRectT");
       },
       "zoom_rect.proto pooled - -; meta_frame.proto pooled assigned "
       "reflected; meta_session.proto - - -"},
      {"the rectangle's first GetMetadata",
       [&] { (void)frame.zoomrect().GetMetadata(); },
       "zoom_rect.proto pooled assigned reflected; meta_frame.proto pooled "
       "assigned reflected; meta_session.proto - - -"},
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
}

}  // namespace
