// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Binary parsing of one message type (ORVEX_FUZZ_MESSAGE), with the round
// trip invariant: what parses re-encodes, the encoding parses to an equal
// message, and encoding that message again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "orvex_records.h"

#ifndef ORVEX_FUZZ_MESSAGE
#error "ORVEX_FUZZ_MESSAGE must name the message type under test"
#endif

using Message = ORVEX_FUZZ_MESSAGE;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvex_fuzz::KeepOnlyFatalLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Message first;
  if (!first.ParseFromArray(data, static_cast<int>(size))) {
    orvex_fuzz::RequireUsable(&first);
    return 0;
  }
  std::string encoded;
  orvex_fuzz::Require(first.SerializeToString(&encoded),
                      "an accepted message fails to encode", first);

  Message second;
  orvex_fuzz::Require(second.ParseFromString(encoded),
                      "the encoding of an accepted message fails to parse",
                      first);
  orvex_fuzz::Require(orvex_fuzz::Same(first, second),
                      "a round trip changes the message", first);

  std::string reencoded;
  orvex_fuzz::Require(second.SerializeToString(&reencoded),
                      "a round-tripped message fails to encode", second);
  orvex_fuzz::Require(reencoded == encoded,
                      "the second encoding differs from the first", second);

  // Merging the same bytes again must also be safe.
  orvex_fuzz::Require(second.MergeFromString(encoded),
                      "merging an accepted encoding fails", second);
  orvex_fuzz::RequireUsable(&second);
  return 0;
}
