// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The record values every implementation encodes: a 4000x3000 raw frame
// with a 4K crop, and a 1080p session. Kept in one place so that every
// codec in the comparison writes the same bytes.
#ifndef ORVEX_BENCH_VALUES_H_
#define ORVEX_BENCH_VALUES_H_

namespace bench_values {

constexpr int kZoomLeft = 128;
constexpr int kZoomTop = 96;
constexpr int kZoomWidth = 3840;
constexpr int kZoomHeight = 2160;
constexpr int kMountPosition = 1;
constexpr int kImageFormat = 35;
constexpr unsigned kRawWidth = 4000;
constexpr unsigned kRawHeight = 3000;
constexpr unsigned kRawStride = 5000;
constexpr int kMetaSize = 512;
constexpr int kIsoSpeed = 100;
constexpr int kExpoTime = 33333;

constexpr int kCameraId = 0;
constexpr unsigned kYuvWidth = 1920;
constexpr unsigned kYuvHeight = 1080;
constexpr unsigned kYuvStride = 1920;

// The wire form of the two records above, as protoc's classes write them.
// Every codec checks its output against these before it is timed.
constexpr unsigned char kFrameWire[] = {
    0x0a, 0x0b, 0x08, 0x80, 0x01, 0x10, 0x60, 0x18, 0x80, 0x1e, 0x20, 0xf0,
    0x10, 0x10, 0x01, 0x18, 0x23, 0x20, 0xa0, 0x1f, 0x28, 0xb8, 0x17, 0x30,
    0x88, 0x27, 0x38, 0x80, 0x04, 0x40, 0x64, 0x48, 0xb5, 0x84, 0x02};
constexpr unsigned char kSessionWire[] = {0x10, 0x80, 0x0f, 0x18, 0xb8,
                                          0x08, 0x20, 0x80, 0x0f};

// Both records fit with room to spare; no codec here needs more.
constexpr unsigned long kBufferSize = 256;

}  // namespace bench_values

#endif  // ORVEX_BENCH_VALUES_H_
