// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Messages carry no locks: separate messages may be used from separate
// threads freely, and one message may be read by many threads while no
// thread writes it. Counts are fixed and small; the point is that the
// threads overlap (under ThreadSanitizer in the tsan build), not how long
// they run.
#include <google/protobuf/arena.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filled_message.h"
#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "orvex_records.h"
#include "race.h"
#include "zoom_rect.pb.h"

namespace {

using google::protobuf::Arena;
using google::protobuf::Message;
using google::protobuf::TextFormat;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageDifferencer;
using google::protobuf::util::MessageToJsonString;

constexpr int kIterations = 200;

camera::MetaFrame Frame(int thread, int iteration) {
  camera::MetaFrame f;
  f.mutable_zoomrect()->set_left(thread);
  f.mutable_zoomrect()->set_top(-iteration);
  f.mutable_zoomrect()->set_width(1920);
  f.set_mountposition(-thread - 1);
  f.set_rawwidth(4294967295u - iteration);
  f.set_rawstride(thread * 4096 + iteration);
  f.set_expotime(iteration * 1000);
  return f;
}

orvex::MetaSession Session(int thread, int iteration) {
  orvex::MetaSession s;
  s.set_cameraid(thread - iteration);
  s.set_yuvwidth(1920 + iteration);
  s.set_yuvheight(1080 + thread);
  s.set_yuvstride(4294967295u);
  return s;
}

// One message of every record type of the list, its fields set from the
// thread and the iteration.
std::vector<std::unique_ptr<Message>> EveryRecord(int thread, int iteration) {
  std::vector<std::unique_ptr<Message>> records;
#define ORVEX_NEW_RECORD(Class, type, schema, alias) \
  records.push_back(std::make_unique<Class>());
  ORVEX_FOR_EACH_RECORD(ORVEX_NEW_RECORD)
#undef ORVEX_NEW_RECORD
  for (auto& m : records) {
    orvex_test::FillEveryField(m.get(), thread * kIterations + iteration);
  }
  return records;
}

// Binary, text and JSON round trips of one message; failures are reported
// as text so that a worker thread only records and the main thread asserts.
std::string RoundTripFaults(const Message& original) {
  std::string faults;
  std::unique_ptr<Message> back(original.New());

  std::string bytes;
  if (!original.SerializeToString(&bytes) || !back->ParseFromString(bytes) ||
      !MessageDifferencer::Equals(original, *back)) {
    faults += "binary;";
  }
  back->Clear();
  std::string text;
  if (!TextFormat::PrintToString(original, &text) ||
      !TextFormat::ParseFromString(text, back.get()) ||
      !MessageDifferencer::Equals(original, *back)) {
    faults += "text;";
  }
  back->Clear();
  std::string json;
  if (!MessageToJsonString(original, &json).ok() ||
      !JsonStringToMessage(json, back.get()).ok() ||
      !MessageDifferencer::Equals(original, *back)) {
    faults += "json;";
  }
  if (original.DebugString().empty()) faults += "debug;";
  return faults;
}

TEST(SeparateMessagesOnSeparateThreads, RoundTripThroughBinaryTextAndJson) {
  std::vector<std::string> faults(orvex_test::kThreads);
  orvex_test::RunTogether(orvex_test::kThreads, [&](int t) {
    for (int i = 0; i < kIterations; ++i) {
      for (const auto& record : EveryRecord(t, i)) {
        const std::string faulty = RoundTripFaults(*record);
        if (!faulty.empty()) {
          faults[t] += record->GetDescriptor()->full_name() + ": " + faulty;
        }
      }
    }
  });
  for (int t = 0; t < orvex_test::kThreads; ++t)
    EXPECT_EQ(faults[t], "") << "thread " << t;
}

TEST(OneArenaPerThread, HoldsParsedFramesAndTheirRectanglesAndResets) {
  std::vector<std::string> encoded;
  for (int i = 0; i < kIterations; ++i)
    encoded.push_back(Frame(7, i).SerializeAsString());
  std::vector<int> wrong(orvex_test::kThreads, 0);
  orvex_test::RunTogether(orvex_test::kThreads, [&](int t) {
    Arena arena;
    for (int i = 0; i < kIterations; ++i) {
      auto* frame = Arena::CreateMessage<camera::MetaFrame>(&arena);
      auto* session = Arena::CreateMessage<orvex::MetaSession>(&arena);
      if (!frame->ParseFromString(encoded[i]) || frame->GetArena() != &arena ||
          frame->zoomrect().GetArena() != &arena ||
          frame->zoomrect().top() != -i ||
          frame->rawwidth() != 4294967295u - i) {
        ++wrong[t];
      }
      *session = Session(t, i);
      if (session->yuvheight() != static_cast<uint32_t>(1080 + t)) ++wrong[t];
      // Every so often drop everything and start over on the same arena.
      if (i % 50 == 49) {
        if (arena.SpaceUsed() == 0) ++wrong[t];
        arena.Reset();
      }
    }
  });
  for (int t = 0; t < orvex_test::kThreads; ++t)
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Readers of one message that nobody writes. Serialising stores the cached
// size, but in this runtime that store is atomic, so readers may serialise
// the shared message as well.
TEST(ConcurrentReadersOfOneMessage, AllSeeTheSameFieldsTextJsonAndBytes) {
  camera::MetaFrame shared = Frame(3, 5);
  // An unknown field too, so that readers also walk the unknown-field set.
  ASSERT_TRUE(shared.MergeFromString(std::string("\xa0\x01\x2a", 3)));
  const std::string bytes = shared.SerializeAsString();
  const std::string debug = shared.DebugString();
  std::string json;
  ASSERT_TRUE(MessageToJsonString(shared, &json).ok());

  std::vector<std::string> faults(orvex_test::kThreads);
  orvex_test::RunTogether(orvex_test::kThreads, [&](int t) {
    const camera::MetaFrame& frame = shared;
    for (int i = 0; i < kIterations; ++i) {
      if (frame.zoomrect().left() != 3 || frame.mountposition() != -4 ||
          frame.GetReflection()->GetUnknownFields(frame).field_count() != 1) {
        faults[t] += "fields;";
      }
      if (frame.DebugString() != debug) faults[t] += "debug;";
      if (frame.SerializeAsString() != bytes) faults[t] += "bytes;";
      std::string mine;
      if (!MessageToJsonString(frame, &mine).ok() || mine != json)
        faults[t] += "json;";
      camera::MetaFrame copy(frame);
      if (!MessageDifferencer::Equals(copy, frame)) faults[t] += "copy;";
      const auto* reflection = frame.GetReflection();
      const auto* field = frame.GetDescriptor()->FindFieldByName("rawStride");
      if (reflection->GetUInt32(frame, field) != 3 * 4096 + 5)
        faults[t] += "reflection;";
    }
  });
  for (int t = 0; t < orvex_test::kThreads; ++t)
    EXPECT_EQ(faults[t], "") << "thread " << t;
}

}  // namespace
