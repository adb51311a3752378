// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The compatible release of the schema reads a record of the previous one as
// it was written: the removed field stays an unknown field, the kept ones
// keep their values. The record is the previous release's encoding, by hand.
#include <cstdio>
#include <string>

#include "lens.pb.h"

int main() {
  // focus = -3 (varint), crop = {width: 64}, model = "x1".
  const std::string old_record(
      "\x08\xfd\xff\xff\xff\xff\xff\xff\xff\xff\x01"
      "\x12\x02\x18\x40"
      "\x1a\x02x1",
      19);
  lens::LensState state;
  if (!state.ParseFromString(old_record)) {
    std::fprintf(stderr, "compat_client: the old record does not parse\n");
    return 1;
  }
  if (state.focus() != -3 || state.crop().width() != 64 ||
      state.aperture() != 0) {
    std::fprintf(stderr, "compat_client: the old record reads as %s\n",
                 state.ShortDebugString().c_str());
    return 1;
  }
  // The old record's model is kept, unknown, and written back unchanged.
  if (state.SerializeAsString() != old_record) {
    std::fprintf(stderr, "compat_client: the old record does not write back\n");
    return 1;
  }
  std::printf("compat_client: %s\n", state.ShortDebugString().c_str());
  return 0;
}
