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
#include <ostream>
#include <string>
#include <vector>

#include "orvex_records.h"
#include "race.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

enum class Entry {
  kGetDescriptor,
  kGetReflection,
  kDebugString,
  kJson,
  kMergeThroughReflection
};

struct EntryName {
  Entry entry;
  const char* name;
};
constexpr EntryName kEntries[] = {
    {Entry::kGetDescriptor, "GetDescriptor"},
    {Entry::kGetReflection, "GetReflection"},
    {Entry::kDebugString, "DebugString"},
    {Entry::kJson, "Json"},
    {Entry::kMergeThroughReflection, "MergeThroughReflection"},
};

// Filled through the generated setters only: going through reflection
// here would already be a first use. Every record type needs its own
// (a new type without one does not link).
template <class Record>
std::unique_ptr<Message> NewFilled(int seed);

template <>
std::unique_ptr<Message> NewFilled<camera::ZoomRectT>(int seed) {
  auto m = std::make_unique<camera::ZoomRectT>();
  m->set_left(seed + 1);
  m->set_top(-(seed + 1));
  m->set_width(300);
  m->set_height(seed * 1000);
  return m;
}

template <>
std::unique_ptr<Message> NewFilled<camera::MetaFrame>(int seed) {
  auto m = std::make_unique<camera::MetaFrame>();
  m->mutable_zoomrect()->set_left(seed);
  m->mutable_zoomrect()->set_height(-seed);
  m->set_mountposition(-1);
  m->set_rawwidth(4294967295u - seed);
  m->set_isospeed(100 + seed);
  return m;
}

template <>
std::unique_ptr<Message> NewFilled<orvex::MetaSession>(int seed) {
  auto m = std::make_unique<orvex::MetaSession>();
  m->set_cameraid(seed);
  m->set_yuvwidth(1920 + seed);
  m->set_yuvheight(1080);
  m->set_yuvstride(4294967295u);
  return m;
}

// The record types, from the one record list.
struct Type {
  const char* full_name;
  std::unique_ptr<Message> (*new_filled)(int seed);
};
#define ORVEX_TYPE_ENTRY(Class, type, schema, alias) {type, &NewFilled<Class>},
constexpr Type kTypes[] = {ORVEX_FOR_EACH_RECORD(ORVEX_TYPE_ENTRY)};
#undef ORVEX_TYPE_ENTRY
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);
constexpr int kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

// What a client sees from one entry point that needs reflection.
std::string Use(Entry entry, const Type& type, const Message& m) {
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
              type.full_name);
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
  std::string name;
};

// For test listings: the name, not the bytes.
void PrintTo(const Race& race, std::ostream* os) { *os << race.name; }

// Every record type with every entry point, named like
// camera_ZoomRectT_GetDescriptor.
std::vector<Race> AllRaces() {
  std::vector<Race> races;
  for (const Type& type : kTypes) {
    std::string prefix = type.full_name;
    for (char& c : prefix) {
      if (c == '.') c = '_';
    }
    for (const EntryName& entry : kEntries) {
      races.push_back({type, entry.entry, prefix + "_" + entry.name});
    }
  }
  return races;
}

class FirstUseFromManyThreads : public ::testing::TestWithParam<Race> {};

TEST_P(FirstUseFromManyThreads,
       BuildsOneDescriptorAndReflectionAndGivesEachThreadTheSameResult) {
  const Race& race = GetParam();
  std::vector<std::unique_ptr<Message>> messages;
  for (int i = 0; i < orvex_test::kThreads; ++i) {
    messages.push_back(race.type.new_filled(i));
  }
  std::vector<Outcome> outcomes(orvex_test::kThreads);
  orvex_test::RunTogether(orvex_test::kThreads, [&](int i) {
    outcomes[i].result = Use(race.entry, race.type, *messages[i]);
    outcomes[i].descriptor = messages[i]->GetDescriptor();
    outcomes[i].reflection = messages[i]->GetReflection();
  });

  const Descriptor* pooled =
      DescriptorPool::generated_pool()->FindMessageTypeByName(
          race.type.full_name);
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

INSTANTIATE_TEST_SUITE_P(Entries, FirstUseFromManyThreads,
                         ::testing::ValuesIn(AllRaces()),
                         [](const auto& info) { return info.param.name; });

// Every type and every entry point at once: the frame's file, whose
// printing also needs the rectangle's reflection, races with the
// rectangle's own first use and with the session's.
TEST(FirstUseOfAllFilesAtOnce, GivesEachThreadWhatOneThreadAloneGets) {
  const int threads = kTypeCount * orvex_test::kThreads;
  auto type_of = [](int i) -> const Type& { return kTypes[i % kTypeCount]; };
  auto entry_of = [](int i) {
    return kEntries[(i / kTypeCount) % kEntryCount].entry;
  };
  std::vector<std::unique_ptr<Message>> messages;
  for (int i = 0; i < threads; ++i)
    messages.push_back(type_of(i).new_filled(i));
  std::vector<std::string> results(threads);
  orvex_test::RunTogether(threads, [&](int i) {
    results[i] = Use(entry_of(i), type_of(i), *messages[i]);
  });
  for (int i = 0; i < threads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], Use(entry_of(i), type_of(i), *messages[i]));
    EXPECT_EQ(messages[i]->GetDescriptor(),
              DescriptorPool::generated_pool()->FindMessageTypeByName(
                  type_of(i).full_name));
  }
}

}  // namespace
