// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The training run for profile-guided builds of the library: every entry
// point a client uses on each record type, a fixed number of times, so
// that none of them is taken for cold code and the profile comes out the
// same on every run. Built only in the instrumented configuration.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "orvex_records.h"

namespace {

namespace pb = google::protobuf;

// Hot paths run often enough to dominate the profile; printing and the
// rest once per round is enough to mark them as used.
constexpr int kRounds = 200;
constexpr int kCodecPerRound = 50;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "pgo_train: %s failed\n", what);
    std::exit(1);
  }
}

camera::MetaFrame Frame(int i) {
  camera::MetaFrame frame;
  camera::ZoomRectT* zoom = frame.mutable_zoomrect();
  zoom->set_left(128 + i % 7);
  zoom->set_top(96);
  zoom->set_width(3840);
  zoom->set_height(2160);
  frame.set_mountposition(1);
  frame.set_imageformat(35);
  frame.set_rawwidth(4000);
  frame.set_rawheight(3000);
  frame.set_rawstride(5000);
  frame.set_metasize(512);
  frame.set_isospeed(100 + i % 3);
  frame.set_expotime(i % 5 == 0 ? -1 : 33333);
  return frame;
}

orvex::MetaSession Session(int i) {
  orvex::MetaSession session;
  session.set_cameraid(i % 2);
  session.set_yuvwidth(1920);
  session.set_yuvheight(1080);
  session.set_yuvstride(1920);
  return session;
}

// One round's record of each type: the frame and the session are made
// afresh, the rectangle is the frame's own. A record type without its
// Sample() does not compile.
template <typename Msg>
const Msg& Sample(const camera::MetaFrame& frame,
                  const orvex::MetaSession& session);
template <>
const camera::MetaFrame& Sample(const camera::MetaFrame& frame,
                                const orvex::MetaSession&) {
  return frame;
}
template <>
const camera::ZoomRectT& Sample(const camera::MetaFrame& frame,
                                const orvex::MetaSession&) {
  return frame.zoomrect();
}
template <>
const orvex::MetaSession& Sample(const camera::MetaFrame&,
                                 const orvex::MetaSession& session) {
  return session;
}

template <typename Msg>
void Codec(const Msg& msg) {
  std::string wire;
  char buf[256];
  Msg parsed;
  for (int i = 0; i < kCodecPerRound; ++i) {
    Require(msg.SerializeToString(&wire), "SerializeToString");
    Require(msg.SerializeToArray(buf, sizeof buf), "SerializeToArray");
    Require(parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size())),
            "ParseFromArray");
    Require(parsed.ParseFromString(wire), "ParseFromString");
    (void)msg.ByteSizeLong();
  }
  wire = msg.SerializeAsString();
  Require(msg.AppendToString(&wire), "AppendToString");
  Require(parsed.MergeFromString(wire), "MergeFromString");
  Require(parsed.ParsePartialFromString(wire), "ParsePartialFromString");
  std::stringstream stream;
  Require(msg.SerializeToOstream(&stream), "SerializeToOstream");
  Require(parsed.ParseFromIstream(&stream), "ParseFromIstream");
}

void Reflective(const pb::Message& msg) {
  std::string text = msg.DebugString();
  text += msg.ShortDebugString();
  text += msg.Utf8DebugString();
  std::string printed;
  Require(pb::TextFormat::PrintToString(msg, &printed), "PrintToString");
  std::unique_ptr<pb::Message> copy(msg.New());
  Require(pb::TextFormat::ParseFromString(printed, copy.get()),
          "TextFormat::ParseFromString");
  std::string json;
  Require(pb::util::MessageToJsonString(msg, &json).ok(),
          "MessageToJsonString");
  copy->Clear();
  Require(pb::util::JsonStringToMessage(json, copy.get()).ok(),
          "JsonStringToMessage");
  Require(pb::util::MessageDifferencer::Equals(msg, *copy), "Equals");
  copy->CopyFrom(msg);
  copy->MergeFrom(msg);
  (void)copy->SpaceUsedLong();

  // The same record through a dynamic message of its descriptor.
  pb::DynamicMessageFactory factory;
  std::unique_ptr<pb::Message> dynamic(
      factory.GetPrototype(msg.GetDescriptor())->New());
  Require(dynamic->ParseFromString(msg.SerializeAsString()), "dynamic parse");
  copy->Clear();
  copy->MergeFrom(*dynamic);
}

}  // namespace

int main() {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  // Each schema's imports first, as the runtime builds them: the first
  // lookups are what a client's would be.
  for (const char* name : {ORVEX_RECORD_TYPES_IMPORTS_FIRST}) {
    Require(pool->FindMessageTypeByName(name) != nullptr, name);
    Require(pb::MessageFactory::generated_factory()->GetPrototype(
                pool->FindMessageTypeByName(name)) != nullptr,
            "generated_factory");
  }
  for (int round = 0; round < kRounds; ++round) {
    const camera::MetaFrame frame = Frame(round);
    const orvex::MetaSession session = Session(round);
#define ORVEX_CODEC(Class, type, schema, alias) \
  Codec(Sample<Class>(frame, session));
    ORVEX_FOR_EACH_RECORD(ORVEX_CODEC)
#undef ORVEX_CODEC
#define ORVEX_REFLECTIVE(Class, type, schema, alias) \
  Reflective(Sample<Class>(frame, session));
    ORVEX_FOR_EACH_RECORD(ORVEX_REFLECTIVE)
#undef ORVEX_REFLECTIVE
  }
  pb::ShutdownProtobufLibrary();
  return 0;
}
