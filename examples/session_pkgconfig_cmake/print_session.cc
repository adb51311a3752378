// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Fills a session record and shows its wire bytes and its JSON form, then
// reads the JSON back: a client found through pkg-config.
#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <string>

#include "meta_session.pb.h"

int main() {
  orvex::MetaSession session;
  session.set_cameraid(2);
  session.set_yuvwidth(1920);
  session.set_yuvheight(1080);
  session.set_yuvstride(2048);

  const std::string wire = session.SerializeAsString();
  std::printf("bytes (%zu):", wire.size());
  for (unsigned char byte : wire) std::printf(" %02x", byte);
  std::printf("\n");

  std::string json;
  if (!google::protobuf::util::MessageToJsonString(session, &json).ok()) {
    std::fprintf(stderr, "print_session: JSON printing failed\n");
    return 1;
  }
  std::printf("json: %s\n", json.c_str());

  orvex::MetaSession parsed;
  if (!google::protobuf::util::JsonStringToMessage(json, &parsed).ok() ||
      parsed.SerializeAsString() != wire) {
    std::fprintf(stderr, "print_session: JSON round trip failed\n");
    return 1;
  }
  return 0;
}
