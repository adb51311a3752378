// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Encodes one frame record and prints its wire bytes as hex: the smallest
// useful client of the SDK.
#include <cstdio>
#include <string>

#include "meta_frame.pb.h"

int main() {
  camera::MetaFrame frame;
  camera::ZoomRectT* zoom = frame.mutable_zoomrect();
  zoom->set_left(1);
  zoom->set_top(2);
  zoom->set_width(3);
  zoom->set_height(4);
  frame.set_isospeed(100);

  std::string wire;
  if (!frame.SerializeToString(&wire)) {
    std::fprintf(stderr, "encode_frame: encoding failed\n");
    return 1;
  }
  for (unsigned char byte : wire) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
