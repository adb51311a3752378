// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The golden wire tables: these fields give these bytes (kGolden), and these
// bytes give these fields or fail (kParse). The message tests check every
// row; the fuzz build makes its binary seed corpus from the rows' bytes
// (fuzz/make_seeds.cc). Plain data, free of any test framework, so that both
// can include it. Every record type of the list needs rows in both tables
// (encoding_test.cc fails naming a type that has none).
#ifndef ORVEX_TESTS_MESSAGES_WIRE_CASES_H_
#define ORVEX_TESTS_MESSAGES_WIRE_CASES_H_

namespace orvex_test {

// Encoding: each row is one message, set through the runtime's text form so
// that the record types share one table.
struct Golden {
  const char* behaviour;  // the row's name, as a sentence
  const char* type;
  const char* fields;  // text form
  const char* bytes;   // hex
};

inline constexpr Golden kGolden[] = {
    // Zero fields are never written.
    {"an all zero rectangle is empty", "camera.ZoomRectT", "", ""},
    {"an all zero session is empty", "orvex.MetaSession", "cameraId: 0", ""},
    {"a new frame is empty", "camera.MetaFrame", "", ""},
    // Keys and field-number order.
    {"rectangle fields go in field number order", "camera.ZoomRectT",
     "height: 4 width: 3 top: 2 left: 1", "08 01 10 02 18 03 20 04"},
    {"session fields go in field number order", "orvex.MetaSession",
     "yuvStride: 1920 yuvHeight: 1080 yuvWidth: 1920 cameraId: 1",
     "08 01 10 80 0F 18 B8 08 20 80 0F"},
    {"frame scalars have keys 10 to 48", "camera.MetaFrame",
     "expoTime: 9 isoSpeed: 8 metaSize: 7 rawStride: 6 rawHeight: 5 "
     "rawWidth: 4 imageFormat: 3 mountPosition: 2",
     "10 02 18 03 20 04 28 05 30 06 38 07 40 08 48 09"},
    // Varint lengths.
    {"rectangle width 300 takes two bytes", "camera.ZoomRectT", "width: 300",
     "18 AC 02"},
    {"127 takes one byte", "orvex.MetaSession", "yuvWidth: 127", "10 7F"},
    {"128 takes two bytes", "orvex.MetaSession", "yuvWidth: 128", "10 80 01"},
    {"16383 takes two bytes", "orvex.MetaSession", "yuvWidth: 16383",
     "10 FF 7F"},
    {"16384 takes three bytes", "orvex.MetaSession", "yuvWidth: 16384",
     "10 80 80 01"},
    {"2 to the 21 takes four bytes", "orvex.MetaSession", "yuvHeight: 2097152",
     "18 80 80 80 01"},
    {"2 to the 28 takes five bytes", "orvex.MetaSession",
     "yuvStride: 268435456", "20 80 80 80 80 01"},
    {"the largest int32 takes five bytes", "camera.ZoomRectT",
     "top: 2147483647", "10 FF FF FF FF 07"},
    // int32 is sign-extended to 64 bits, uint32 is not.
    {"a negative rectangle edge takes ten bytes", "camera.ZoomRectT",
     "left: -1", "08 FF FF FF FF FF FF FF FF FF 01"},
    {"the smallest int32 takes ten bytes", "camera.ZoomRectT",
     "height: -2147483648", "20 80 80 80 80 F8 FF FF FF FF 01"},
    {"a negative camera id takes ten bytes", "orvex.MetaSession",
     "cameraId: -1", "08 FF FF FF FF FF FF FF FF FF 01"},
    {"a negative mount position takes ten bytes", "camera.MetaFrame",
     "mountPosition: -1", "10 FF FF FF FF FF FF FF FF FF 01"},
    {"a negative expo time takes ten bytes", "camera.MetaFrame", "expoTime: -5",
     "48 FB FF FF FF FF FF FF FF FF 01"},
    {"the largest uint32 takes five bytes", "orvex.MetaSession",
     "yuvWidth: 4294967295", "10 FF FF FF FF 0F"},
    {"a uint32 above 2 to the 31 is a plain varint", "orvex.MetaSession",
     "yuvStride: 2147483648", "20 80 80 80 80 08"},
    {"the largest raw width takes five bytes", "camera.MetaFrame",
     "rawWidth: 4294967295", "20 FF FF FF FF 0F"},
    {"a raw stride above 2 to the 31 is a plain varint", "camera.MetaFrame",
     "rawStride: 3000000000", "30 80 BC C1 96 0B"},
    // The embedded rectangle: key 0A, length, then its own fields.
    {"a frame with a rectangle and an iso speed", "camera.MetaFrame",
     "isoSpeed: 100 zoomRect { left: 1 top: 2 width: 3 height: 4 }",
     "0A 08 08 01 10 02 18 03 20 04 40 64"},
    {"a present empty rectangle is written as 0A 00", "camera.MetaFrame",
     "zoomRect { }", "0A 00"},
    {"a present empty rectangle comes before the scalars", "camera.MetaFrame",
     "expoTime: 1 zoomRect { }", "0A 00 48 01"},
    {"a rectangle with a negative edge has length eleven", "camera.MetaFrame",
     "zoomRect { left: -1 }", "0A 0B 08 FF FF FF FF FF FF FF FF FF 01"},
    {"a rectangle of four negative edges has length 44", "camera.MetaFrame",
     "zoomRect { left: -1 top: -1 width: -1 height: -1 } rawWidth: 1",
     "0A 2C 08 FF FF FF FF FF FF FF FF FF 01 10 FF FF FF FF FF FF FF FF FF 01 "
     "18 FF FF FF FF FF FF FF FF FF 01 20 FF FF FF FF FF FF FF FF FF 01 "
     "20 01"},
};

// Parsing: "fields" is what a parse leaves in the message, failed or not.
struct ParseCase {
  const char* behaviour;
  const char* type;
  const char* input;  // hex
  bool ok;
  const char* fields;     // ShortDebugString after the parse, failed or not
  const char* reencoded;  // hex; only for a parse that succeeds
};

inline constexpr bool kOk = true;
inline constexpr bool kFails = false;

inline constexpr ParseCase kParse[] = {
    // Fast paths and longer forms of values.
    {"a one byte value", "camera.ZoomRectT", "08 05", kOk, "left: 5", "08 05"},
    {"a two byte value", "camera.ZoomRectT", "18 AC 02", kOk, "width: 300",
     "18 AC 02"},
    {"a three byte value", "orvex.MetaSession", "10 80 80 01", kOk,
     "yuvWidth: 16384", "10 80 80 01"},
    {"a five byte minus one reads like the ten byte form", "camera.ZoomRectT",
     "08 FF FF FF FF 0F", kOk, "left: -1", "08 FF FF FF FF FF FF FF FF FF 01"},
    {"a ten byte minus one", "camera.ZoomRectT",
     "08 FF FF FF FF FF FF FF FF FF 01", kOk, "left: -1",
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"a ten byte uint32 keeps its low 32 bits", "orvex.MetaSession",
     "20 FF FF FF FF FF FF FF FF FF 01", kOk, "yuvStride: 4294967295",
     "20 FF FF FF FF 0F"},
    {"bits above 32 are dropped", "camera.ZoomRectT", "10 81 80 80 80 10", kOk,
     "top: 1", "10 01"},
    {"a padded ten byte zero is zero and not written again", "camera.MetaFrame",
     "48 80 80 80 80 80 80 80 80 80 00", kOk, "", ""},
    {"an eleven byte value fails and zeroes the field", "camera.ZoomRectT",
     "08 05 08 FF FF FF FF FF FF FF FF FF FF 01", kFails, "", nullptr},
    {"an eleven byte uint32 fails", "orvex.MetaSession",
     "10 80 80 80 80 80 80 80 80 80 80 00", kFails, "", nullptr},
    // Keys: one and two bytes inline, up to five in all.
    {"a two byte key for a known field", "camera.ZoomRectT", "88 00 05", kOk,
     "left: 5", "08 05"},
    {"a five byte key for a known field", "orvex.MetaSession",
     "90 80 80 80 00 07", kOk, "yuvWidth: 7", "10 07"},
    {"a six byte key fails", "camera.ZoomRectT", "88 80 80 80 80 00 05", kFails,
     "", nullptr},
    {"a two byte key of an unknown field", "camera.ZoomRectT", "80 01 2A", kOk,
     "16: 42", "80 01 2A"},
    // Order and repetition.
    {"fields out of order are written back in order", "camera.ZoomRectT",
     "20 04 08 01", kOk, "left: 1 height: 4", "08 01 20 04"},
    {"a repeated field keeps the last value", "orvex.MetaSession",
     "08 01 08 02 08 03", kOk, "cameraId: 3", "08 03"},
    {"a repeated frame scalar keeps the last value", "camera.MetaFrame",
     "40 64 40 00", kOk, "", ""},
    // Unknown fields: kept, written after the known ones, in stored order.
    {"a known field number with another wire type is unknown",
     "camera.ZoomRectT", "0A 01 07 10 02", kOk, "top: 2 1: \"\\007\"",
     "10 02 0A 01 07"},
    {"a frame rectangle sent as a varint is unknown", "camera.MetaFrame",
     "08 05 10 01", kOk, "mountPosition: 1 1: 5", "10 01 08 05"},
    {"unknown fields keep their stored order", "orvex.MetaSession",
     "30 01 08 01 28 02", kOk, "cameraId: 1 6: 1 5: 2", "08 01 30 01 28 02"},
    {"unknown fixed32 fixed64 and group fields survive", "camera.MetaFrame",
     "55 01 02 03 04 59 01 02 03 04 05 06 07 08 63 28 01 64 10 01", kOk,
     "mountPosition: 1 10: 0x04030201 11: 0x0807060504030201 12 { 5: 1 }",
     "10 01 55 01 02 03 04 59 01 02 03 04 05 06 07 08 63 28 01 64"},
    {"an unknown field inside the rectangle stays with the rectangle",
     "camera.MetaFrame", "0A 04 28 01 08 02 18 03", kOk,
     "zoomRect { left: 2 5: 1 } imageFormat: 3", "0A 04 08 02 28 01 18 03"},
    // The runtime stores the unknown field before it sees that the input
    // ended: the message is left with the bytes that were there, padded with
    // zeros from the parser's own buffer.
    {"an unknown length past the end fails", "orvex.MetaSession",
     "08 01 2A 05 01", kFails, "cameraId: 1 5: \"\\001\\000\\000\\000\\000\"",
     nullptr},
    {"an unknown group without its end fails", "camera.ZoomRectT",
     "08 01 2B 28 01", kFails, "left: 1 5 { 5: 1 }", nullptr},
    // A key of 0 or an end-of-group key ends the message.
    {"a key of zero ends the message", "camera.ZoomRectT", "08 01 00 10 02",
     kFails, "left: 1", nullptr},
    {"a lone key of zero fails", "orvex.MetaSession", "00", kFails, "",
     nullptr},
    {"an end group key ends the message", "camera.MetaFrame", "10 01 0C 18 02",
     kFails, "mountPosition: 1", nullptr},
    {"a five byte key of zero ends the message", "camera.ZoomRectT",
     "08 01 80 80 80 80 00", kFails, "left: 1", nullptr},
    // The frame's rectangle.
    {"two rectangles merge field by field", "camera.MetaFrame",
     "0A 02 08 05 0A 02 10 06", kOk, "zoomRect { left: 5 top: 6 }",
     "0A 04 08 05 10 06"},
    {"a later rectangle field overrides an earlier one", "camera.MetaFrame",
     "0A 02 08 05 40 01 0A 02 08 07", kOk, "zoomRect { left: 7 } isoSpeed: 1",
     "0A 02 08 07 40 01"},
    {"0A 00 gives a present empty rectangle", "camera.MetaFrame", "0A 00", kOk,
     "zoomRect { }", "0A 00"},
    {"a two byte rectangle length", "camera.MetaFrame", "0A 82 00 08 05", kOk,
     "zoomRect { left: 5 }", "0A 02 08 05"},
    {"a five byte rectangle length", "camera.MetaFrame",
     "0A 82 80 80 80 00 08 05", kOk, "zoomRect { left: 5 }", "0A 02 08 05"},
    {"a rectangle length past the end fails", "camera.MetaFrame",
     "10 01 0A 05 08 01", kFails, "zoomRect { left: 1 } mountPosition: 1",
     nullptr},
    {"a rectangle length of 2 to the 31 minus 17 past the end fails",
     "camera.MetaFrame", "0A EF FF FF FF 07 08 01", kFails,
     "zoomRect { left: 1 }", nullptr},
    {"a rectangle length above 2 to the 31 minus 17 fails", "camera.MetaFrame",
     "0A F0 FF FF FF 07 08 01", kFails, "zoomRect { }", nullptr},
    {"a rectangle length with a fifth byte above 7 fails", "camera.MetaFrame",
     "0A 80 80 80 80 08", kFails, "zoomRect { }", nullptr},
    {"a rectangle length of six bytes fails", "camera.MetaFrame",
     "0A 82 80 80 80 80 00 08 05", kFails, "zoomRect { }", nullptr},
    {"a rectangle that ends on a key of zero fails", "camera.MetaFrame",
     "0A 02 00 00", kFails, "zoomRect { }", nullptr},
    {"a rectangle that ends on an end group key fails", "camera.MetaFrame",
     "0A 03 08 01 0C", kFails, "zoomRect { left: 1 }", nullptr},
    // The value is read before the parser notices it crossed the limit.
    {"a rectangle value that runs past the rectangle fails", "camera.MetaFrame",
     "0A 01 08 05", kFails, "zoomRect { left: 5 }", nullptr},
    // The cross-type parse: the bytes carry no type name.
    {"session bytes parse as a rectangle", "camera.ZoomRectT",
     "08 01 10 80 0F 18 B8 08 20 80 0F", kOk,
     "left: 1 top: 1920 width: 1080 height: 1920",
     "08 01 10 80 0F 18 B8 08 20 80 0F"},
    {"a session width above 2 to the 31 is a negative rectangle top",
     "camera.ZoomRectT", "10 FF FF FF FF 0F", kOk, "top: -1",
     "10 FF FF FF FF FF FF FF FF FF 01"},
    {"rectangle bytes parse as a session", "orvex.MetaSession",
     "08 FF FF FF FF FF FF FF FF FF 01 10 FF FF FF FF FF FF FF FF FF 01 18 03",
     kOk, "cameraId: -1 yuvWidth: 4294967295 yuvHeight: 3",
     "08 FF FF FF FF FF FF FF FF FF 01 10 FF FF FF FF 0F 18 03"},
};

}  // namespace orvex_test

#endif  // ORVEX_TESTS_MESSAGES_WIRE_CASES_H_
