// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Fills a frame record, encodes it, and shows the three forms a camera
// component meets: the wire bytes, the text form and the JSON form.
#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <string>

#include "meta_frame.pb.h"

int main() {
  camera::MetaFrame frame;
  camera::ZoomRectT* zoom = frame.mutable_zoomrect();
  zoom->set_left(128);
  zoom->set_top(96);
  zoom->set_width(3840);
  zoom->set_height(2160);
  frame.set_mountposition(1);
  frame.set_imageformat(35);
  frame.set_rawwidth(4000);
  frame.set_rawheight(3000);
  frame.set_rawstride(5000);
  frame.set_metasize(512);
  frame.set_isospeed(100);
  frame.set_expotime(33333);

  std::string wire;
  if (!frame.SerializeToString(&wire)) {
    std::fprintf(stderr, "print_frame: encoding failed\n");
    return 1;
  }
  std::printf("bytes (%zu):", wire.size());
  for (unsigned char byte : wire) std::printf(" %02x", byte);
  std::printf("\ntext:\n%s", frame.DebugString().c_str());

  std::string json;
  const auto status = google::protobuf::util::MessageToJsonString(frame, &json);
  if (!status.ok()) {
    std::fprintf(stderr, "print_frame: JSON printing failed: %s\n",
                 status.ToString().c_str());
    return 1;
  }
  std::printf("json:\n%s\n", json.c_str());

  camera::MetaFrame parsed;
  if (!parsed.ParseFromString(wire) || parsed.SerializeAsString() != wire) {
    std::fprintf(stderr, "print_frame: round trip failed\n");
    return 1;
  }
  return 0;
}
