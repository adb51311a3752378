// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The manual's walk through the records, as one program: create, encode,
// parse, print, convert to and from text and JSON, compare and reflect, on
// the heap and on an arena. Exits non-zero when any step does not give
// what the manual says it gives.
#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <string>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"

namespace pb = google::protobuf;

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "records_tour: %s\n", what);
    ++failures;
  }
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

int main() {
  // Create and fill on the heap. mutable_zoomrect() makes the rectangle.
  camera::MetaFrame frame;
  frame.mutable_zoomrect()->set_left(1);
  frame.mutable_zoomrect()->set_top(2);
  frame.mutable_zoomrect()->set_width(3);
  frame.mutable_zoomrect()->set_height(4);
  frame.set_isospeed(100);

  // Encode.
  std::string wire;
  Expect(frame.SerializeToString(&wire), "encoding failed");
  std::printf("wire: %s\n", Hex(wire).c_str());
  Expect(wire.size() == frame.ByteSizeLong(), "size differs from encoding");

  // Parse, on an arena: the arena owns the message and its rectangle.
  pb::Arena arena;
  auto* parsed = pb::Arena::CreateMessage<camera::MetaFrame>(&arena);
  Expect(parsed->ParseFromString(wire), "parse failed");
  Expect(parsed->GetArena() == &arena, "message not on the arena");
  Expect(parsed->zoomrect().GetArena() == &arena, "rectangle not on arena");
  Expect(!parsed->ParseFromString(wire.substr(0, 11)),
         "truncated input parsed");

  // Compare.
  parsed->ParseFromString(wire);
  Expect(pb::util::MessageDifferencer::Equals(frame, *parsed),
         "round trip changed the frame");
  parsed->set_isospeed(200);
  std::string report;
  pb::util::MessageDifferencer differ;
  differ.ReportDifferencesToString(&report);
  Expect(!differ.Compare(frame, *parsed), "difference not found");
  std::printf("differences:\n%s", report.c_str());

  // Print: the text form, one line or several.
  std::printf("short: %s\n", frame.ShortDebugString().c_str());
  std::string text;
  Expect(pb::TextFormat::PrintToString(frame, &text), "text print failed");
  std::printf("text:\n%s", text.c_str());
  camera::MetaFrame from_text;
  Expect(pb::TextFormat::ParseFromString(text, &from_text),
         "text parse failed");
  Expect(pb::util::MessageDifferencer::Equals(frame, from_text),
         "text round trip changed the frame");

  // JSON, both ways.
  std::string json;
  Expect(pb::util::MessageToJsonString(frame, &json).ok(), "JSON print failed");
  std::printf("json: %s\n", json.c_str());
  camera::MetaFrame from_json;
  Expect(pb::util::JsonStringToMessage(json, &from_json).ok(),
         "JSON parse failed");
  Expect(pb::util::MessageDifferencer::Equals(frame, from_json),
         "JSON round trip changed the frame");
  const auto bad =
      pb::util::JsonStringToMessage(R"({"isoSpeed": "fast"})", &from_json);
  Expect(!bad.ok(), "bad JSON accepted");
  std::printf("bad json: %s\n", std::string(bad.message()).c_str());

  // Reflect: fields by name and number, read and write through reflection.
  orvex::MetaSession session;
  const pb::Descriptor* type = session.GetDescriptor();
  const pb::Reflection* refl = session.GetReflection();
  std::printf("%s in %s:\n", type->full_name().c_str(),
              type->file()->name().c_str());
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor* field = type->field(i);
    std::printf("  %d %s %s\n", field->number(), field->name().c_str(),
                field->type_name());
  }
  const pb::FieldDescriptor* width = type->FindFieldByName("yuvWidth");
  refl->SetUInt32(&session, width, 1920);
  Expect(session.yuvwidth() == 1920, "reflection write lost");
  Expect(refl->GetUInt32(session, width) == 1920, "reflection read wrong");
  // The generated pool knows every type by its full name.
  Expect(pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
             "camera.MetaFrame") == camera::MetaFrame::descriptor(),
         "type not in the generated pool");

  return failures == 0 ? 0 : 1;
}
