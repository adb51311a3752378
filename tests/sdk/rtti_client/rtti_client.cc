// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The ways a client built with type information tells the library's message
// types apart: DynamicCastToGenerated, GetDescriptor() and GetTypeName().
// (typeid and dynamic_cast on them are not among them: the library's classes
// carry no type information.) The client's own classes keep theirs.
#if !defined(__GXX_RTTI) || !defined(__EXCEPTIONS)
#error \
    "built to show a client on the compiler's defaults: RTTI and exceptions on"
#endif

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "probe.pb.h"

namespace pb = google::protobuf;

// The package's definitions give this client the runtime's own view of its
// headers, whatever the client's flags.
#if !defined(GOOGLE_PROTOBUF_NO_RTTI)
#error "the orvex_proto target must define GOOGLE_PROTOBUF_NO_RTTI"
#endif
static_assert(!PROTOBUF_USE_EXCEPTIONS,
              "the orvex_proto target must define PROTOBUF_USE_EXCEPTIONS=0");

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

// The client's own polymorphic classes, for which RTTI works as usual.
struct Stage {
  virtual ~Stage() = default;
};
struct Crop : Stage {};

}  // namespace

int main() {
  camera::MetaFrame frame;
  frame.set_isospeed(100);
  orvex::MetaSession session;
  const pb::Message& as_frame = frame;
  const pb::Message& as_session = session;

  Check(pb::DynamicCastToGenerated<camera::MetaFrame>(&as_frame) == &frame,
        "DynamicCastToGenerated finds a frame behind a Message");
  Check(pb::DynamicCastToGenerated<camera::MetaFrame>(&as_session) == nullptr,
        "DynamicCastToGenerated gives null for a session asked as a frame");
  Check(pb::DynamicCastToGenerated<camera::MetaFrame>(
            static_cast<const pb::Message*>(nullptr)) == nullptr,
        "DynamicCastToGenerated of null is null");
  Check(as_frame.GetDescriptor() == camera::MetaFrame::descriptor(),
        "GetDescriptor() is the frame's descriptor");
  Check(as_session.GetTypeName() == "orvex.MetaSession",
        "GetTypeName() names the session");

  // A record made from its name alone, then recognised.
  const pb::Descriptor* type =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
          "camera.MetaFrame");
  std::unique_ptr<pb::Message> made(
      type == nullptr
          ? nullptr
          : pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
  Check(made != nullptr && pb::DynamicCastToGenerated<camera::MetaFrame>(
                               made.get()) != nullptr,
        "a frame made through the factory casts to camera::MetaFrame");

  // The client's own generated class, whose field is the library's type.
  probe::Probe probe;
  probe.mutable_session()->set_yuvwidth(1920);
  const pb::Message& as_probe = probe;
  Check(
      pb::DynamicCastToGenerated<probe::Probe>(&as_probe) == &probe &&
          pb::DynamicCastToGenerated<probe::Probe>(&as_frame) == nullptr,
      "DynamicCastToGenerated tells the client's own type from the library's");
  Check(
      probe::Probe::descriptor()->FindFieldByName("session")->message_type() ==
          orvex::MetaSession::descriptor(),
      "the client's field has the library's MetaSession type");
  probe::Probe parsed;
  Check(parsed.ParseFromString(probe.SerializeAsString()) &&
            parsed.session().yuvwidth() == 1920,
        "the client's own record round-trips");

  // Type information and exceptions for the client's own classes.
  std::unique_ptr<Stage> stage = std::make_unique<Crop>();
  Check(dynamic_cast<Crop*>(stage.get()) != nullptr &&
            typeid(*stage) == typeid(Crop),
        "dynamic_cast and typeid work on the client's own classes");
  bool caught = false;
  try {
    throw std::runtime_error("client exception");
  } catch (const std::runtime_error&) {
    caught = true;
  }
  Check(caught, "the client's own exceptions work");

  if (failures != 0) {
    std::printf("rtti_client: %d checks failed\n", failures);
    return 1;
  }
  std::printf("rtti_client: all checks passed\n");
  return 0;
}
