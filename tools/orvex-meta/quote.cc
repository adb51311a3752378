// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

#include "quote.h"

#include <cstddef>
#include <cstdint>

namespace orvex_meta {
namespace {

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 when
// the bytes there are not one (a stray continuation byte, a cut or overlong
// sequence, a surrogate, a code point past U+10FFFF), or when the sequence
// is a C1 control character.
size_t PrintableSequence(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) -> uint8_t {
    return at + i < text.size() ? static_cast<uint8_t>(text[at + i]) : 0;
  };
  const uint8_t lead = byte(0);
  size_t length;
  uint32_t code;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3f);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10ffff ||
      (code >= 0xd800 && code <= 0xdfff) || code <= 0x9f) {
    return 0;
  }
  return length;
}

void AppendOctal(uint8_t byte, std::string* out) {
  *out += '\\';
  *out += static_cast<char>('0' + (byte >> 6));
  *out += static_cast<char>('0' + (byte >> 3 & 7));
  *out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[at]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++at;
    } else if (c == '\n') {
      out += "\\n";
      ++at;
    } else if (c == '\r') {
      out += "\\r";
      ++at;
    } else if (c == '\t') {
      out += "\\t";
      ++at;
    } else if (const size_t length =
                   c >= 0x80 ? PrintableSequence(text, at) : 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      AppendOctal(c, &out);
      ++at;
    }
  }
  return out;
}

}  // namespace orvex_meta
