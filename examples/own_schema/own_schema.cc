// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// A component record that embeds the library's frame: filled, encoded,
// parsed back and printed. The frame inside is the library's own class.
#include <cstdio>
#include <string>

#include "event.pb.h"  // component::Event, generated here
#include "meta_frame.pb.h"
#include "orvex_proto/version.h"

int main() {
  component::Event event;
  event.set_sequence(7);
  event.set_source("sensor0");
  camera::MetaFrame* frame = event.mutable_frame();
  frame->mutable_zoomrect()->set_width(3840);
  frame->mutable_zoomrect()->set_height(2160);
  frame->set_isospeed(100);

  std::string wire;
  if (!event.SerializeToString(&wire)) {
    std::fprintf(stderr, "own_schema: encoding failed\n");
    return 1;
  }
  component::Event parsed;
  if (!parsed.ParseFromString(wire) || parsed.frame().isospeed() != 100 ||
      parsed.frame().zoomrect().width() != 3840) {
    std::fprintf(stderr, "own_schema: the event did not parse back\n");
    return 1;
  }
  // The field's type is the library's registered camera.MetaFrame, not a
  // second copy of it.
  const auto* field = component::Event::descriptor()->FindFieldByName("frame");
  if (field == nullptr ||
      field->message_type() != camera::MetaFrame::descriptor()) {
    std::fprintf(stderr, "own_schema: frame is not the library's MetaFrame\n");
    return 1;
  }

  std::printf("liborvex_proto %s\n", ORVEX_PROTO_VERSION_STRING);
  std::printf("bytes (%zu):", wire.size());
  for (unsigned char byte : wire) std::printf(" %02x", byte);
  std::printf("\n%s", parsed.DebugString().c_str());
  return 0;
}
