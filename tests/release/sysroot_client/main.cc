// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Encodes a frame with the SDK and names the sysroot library whose header
// it was compiled with.
#include <cstdio>
#include <string>

#include "meta_frame.pb.h"
#include "orvex_device_probe.h"

int main() {
  camera::MetaFrame frame;
  frame.set_rawwidth(4000);
  const std::string wire = frame.SerializeAsString();
  std::printf("%s: %zu bytes:", ORVEX_DEVICE_PROBE_NAME, wire.size());
  for (unsigned char byte : wire) std::printf(" %02x", byte);
  std::printf("\n");
  return 0;
}
