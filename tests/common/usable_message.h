// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// What "still usable" means for a message that a parse has just failed on
// (or accepted): shared by the bad-input tests and the fuzz targets, so
// that both hold a message to the same rule.
#ifndef ORVEX_TESTS_COMMON_USABLE_MESSAGE_H_
#define ORVEX_TESTS_COMMON_USABLE_MESSAGE_H_

#include <google/protobuf/message.h>

#include <string>

namespace orvex_test {

// A message that a parse failed on keeps what was read before the failure
// and must stay fully usable: it encodes to as many bytes as ByteSizeLong
// says, prints, clears to the empty message and can be filled again. (Its
// encoding need not parse back: a parse that fails at the nesting limit
// leaves unknown groups one level deeper than a parse accepts.) Returns
// what is wrong, or an empty string; `m` is left cleared and refilled.
inline std::string WhyUnusable(google::protobuf::Message* m) {
  std::string bytes;
  if (!m->SerializeToString(&bytes)) return "the message fails to encode";
  if (bytes.size() != m->ByteSizeLong()) {
    return "the encoded size differs from ByteSizeLong";
  }
  (void)m->DebugString();
  m->Clear();
  if (m->ByteSizeLong() != 0 || !m->SerializeAsString().empty()) {
    return "Clear leaves bytes behind";
  }
  // Field 1 as a varint: a known field of two of the types, an unknown one
  // (wrong wire type) of the frame; all three keep it and write it back.
  const std::string reuse("\x08\x01", 2);
  if (!m->ParseFromString(reuse) || m->SerializeAsString() != reuse) {
    return "a cleared message cannot be reused";
  }
  return "";
}

}  // namespace orvex_test

#endif  // ORVEX_TESTS_COMMON_USABLE_MESSAGE_H_
