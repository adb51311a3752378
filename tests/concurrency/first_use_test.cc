// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The descriptors and reflection of a schema file are built on first use,
// once, whichever thread gets there first. These tests make many threads
// race for that first use. Each test runs in a process of its own (ctest
// runs one test per process), so the race is for a truly first use; run
// together in one process only the first test of the binary races.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "race.h"
#include "zoom_rect.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

enum class Type { kZoomRect, kMetaFrame, kMetaSession };
enum class Entry {
  kGetDescriptor,
  kGetReflection,
  kDebugString,
  kJson,
  kMergeThroughReflection
};

const char* FullName(Type type) {
  switch (type) {
    case Type::kZoomRect:
      return "camera.ZoomRectT";
    case Type::kMetaFrame:
      return "camera.MetaFrame";
    case Type::kMetaSession:
      return "orvex.MetaSession";
  }
  return "";
}

// Filled through the generated setters only: going through reflection
// here would already be a first use.
std::unique_ptr<Message> NewFilled(Type type, int seed) {
  switch (type) {
    case Type::kZoomRect: {
      auto m = std::make_unique<camera::ZoomRectT>();
      m->set_left(seed + 1);
      m->set_top(-(seed + 1));
      m->set_width(300);
      m->set_height(seed * 1000);
      return m;
    }
    case Type::kMetaFrame: {
      auto m = std::make_unique<camera::MetaFrame>();
      m->mutable_zoomrect()->set_left(seed);
      m->mutable_zoomrect()->set_height(-seed);
      m->set_mountposition(-1);
      m->set_rawwidth(4294967295u - seed);
      m->set_isospeed(100 + seed);
      return m;
    }
    case Type::kMetaSession: {
      auto m = std::make_unique<orvex::MetaSession>();
      m->set_cameraid(seed);
      m->set_yuvwidth(1920 + seed);
      m->set_yuvheight(1080);
      m->set_yuvstride(4294967295u);
      return m;
    }
  }
  return nullptr;
}

// What a client sees from one entry point that needs reflection.
std::string Use(Entry entry, Type type, const Message& m) {
  switch (entry) {
    case Entry::kGetDescriptor:
      return m.GetDescriptor()->DebugString();
    case Entry::kGetReflection: {
      std::vector<const FieldDescriptor*> fields;
      m.GetReflection()->ListFields(m, &fields);
      std::string names;
      for (const auto* f : fields) names += f->name() + ",";
      return names;
    }
    case Entry::kDebugString:
      return m.DebugString();
    case Entry::kJson: {
      std::string json;
      EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &json).ok());
      return json;
    }
    case Entry::kMergeThroughReflection: {
      // A merge between a generated and a dynamic message of one type is
      // done field by field through both reflections (a merge between two
      // generated messages is not: it takes the typed path). The type is
      // found by name so that nothing here is a first use of the generated
      // class before the merge itself.
      const Descriptor* d =
          DescriptorPool::generated_pool()->FindMessageTypeByName(
              FullName(type));
      google::protobuf::DynamicMessageFactory factory;
      std::unique_ptr<Message> dynamic(factory.GetPrototype(d)->New());
      dynamic->MergeFrom(m);
      std::unique_ptr<Message> back(m.New());
      back->MergeFrom(*dynamic);
      const std::string bytes = back->SerializeAsString();
      EXPECT_EQ(bytes, m.SerializeAsString())
          << "a merge through a dynamic message and back changed the message";
      return bytes;
    }
  }
  return "";
}

struct Outcome {
  std::string result;
  const Descriptor* descriptor = nullptr;
  const Reflection* reflection = nullptr;
};

struct Race {
  Type type;
  Entry entry;
  const char* name;
};

class FirstUseFromManyThreads : public ::testing::TestWithParam<Race> {};

TEST_P(FirstUseFromManyThreads,
       BuildsOneDescriptorAndReflectionAndGivesEachThreadTheSameResult) {
  const Race race = GetParam();
  std::vector<std::unique_ptr<Message>> messages;
  for (int i = 0; i < orvex_test::kThreads; ++i) {
    messages.push_back(NewFilled(race.type, i));
  }
  std::vector<Outcome> outcomes(orvex_test::kThreads);
  orvex_test::RunTogether(orvex_test::kThreads, [&](int i) {
    outcomes[i].result = Use(race.entry, race.type, *messages[i]);
    outcomes[i].descriptor = messages[i]->GetDescriptor();
    outcomes[i].reflection = messages[i]->GetReflection();
  });

  const Descriptor* pooled =
      DescriptorPool::generated_pool()->FindMessageTypeByName(
          FullName(race.type));
  ASSERT_NE(pooled, nullptr);
  for (int i = 0; i < orvex_test::kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].descriptor, pooled);
    EXPECT_EQ(outcomes[i].reflection, outcomes[0].reflection);
    // Now that everything is built, one thread alone must see the same.
    EXPECT_EQ(outcomes[i].result, Use(race.entry, race.type, *messages[i]));
    EXPECT_FALSE(outcomes[i].result.empty());
  }
}

constexpr Race kRaces[] = {
    {Type::kZoomRect, Entry::kGetDescriptor, "ZoomRectGetDescriptor"},
    {Type::kZoomRect, Entry::kGetReflection, "ZoomRectGetReflection"},
    {Type::kZoomRect, Entry::kDebugString, "ZoomRectDebugString"},
    {Type::kZoomRect, Entry::kJson, "ZoomRectJson"},
    {Type::kZoomRect, Entry::kMergeThroughReflection,
     "ZoomRectMergeThroughReflection"},
    {Type::kMetaFrame, Entry::kGetDescriptor, "MetaFrameGetDescriptor"},
    {Type::kMetaFrame, Entry::kGetReflection, "MetaFrameGetReflection"},
    {Type::kMetaFrame, Entry::kDebugString, "MetaFrameDebugString"},
    {Type::kMetaFrame, Entry::kJson, "MetaFrameJson"},
    {Type::kMetaFrame, Entry::kMergeThroughReflection,
     "MetaFrameMergeThroughReflection"},
    {Type::kMetaSession, Entry::kGetDescriptor, "MetaSessionGetDescriptor"},
    {Type::kMetaSession, Entry::kGetReflection, "MetaSessionGetReflection"},
    {Type::kMetaSession, Entry::kDebugString, "MetaSessionDebugString"},
    {Type::kMetaSession, Entry::kJson, "MetaSessionJson"},
    {Type::kMetaSession, Entry::kMergeThroughReflection,
     "MetaSessionMergeThroughReflection"},
};

INSTANTIATE_TEST_SUITE_P(Entries, FirstUseFromManyThreads,
                         ::testing::ValuesIn(kRaces), [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Every type and every entry point at once: the frame's file, whose
// printing also needs the rectangle's reflection, races with the
// rectangle's own first use and with the session's.
TEST(FirstUseOfAllFilesAtOnce, GivesEachThreadWhatOneThreadAloneGets) {
  constexpr Type kTypes[] = {Type::kZoomRect, Type::kMetaFrame,
                             Type::kMetaSession};
  constexpr Entry kEntries[] = {Entry::kGetDescriptor, Entry::kGetReflection,
                                Entry::kDebugString, Entry::kJson,
                                Entry::kMergeThroughReflection};
  const int threads = 3 * orvex_test::kThreads;
  std::vector<std::unique_ptr<Message>> messages;
  for (int i = 0; i < threads; ++i)
    messages.push_back(NewFilled(kTypes[i % 3], i));
  std::vector<std::string> results(threads);
  orvex_test::RunTogether(threads, [&](int i) {
    results[i] = Use(kEntries[(i / 3) % 5], kTypes[i % 3], *messages[i]);
  });
  for (int i = 0; i < threads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i],
              Use(kEntries[(i / 3) % 5], kTypes[i % 3], *messages[i]));
    EXPECT_EQ(messages[i]->GetDescriptor(),
              DescriptorPool::generated_pool()->FindMessageTypeByName(
                  FullName(kTypes[i % 3])));
  }
}

}  // namespace
