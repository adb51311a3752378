// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The two codecs without descriptors that every table compares against, as
// adapters with the interface of codec_bench.h (Make, ToString, ToArray,
// Parse, Size where there is one): the hand-written floor and protozero over
// the floor's plain structs. Shared by the host benchmarks (plain_bench.cc)
// and the device counts (device/device_plain.cc), so both measure the same
// code.
#ifndef ORVEX_BENCH_PLAIN_CODECS_H_
#define ORVEX_BENCH_PLAIN_CODECS_H_

#include <cstddef>
#include <cstdint>
#include <protozero/buffer_fixed.hpp>
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>
#include <string>

#include "floor_codec.h"
#include "values.h"

namespace plain_codecs {
// Internal linkage, as each program's own code: gcc inlines these (and the
// floor's varint helpers inside them) as it did when they lived in the
// programs; a named namespace alone gave 2.5x slower floor parsing.
namespace {

using namespace bench_values;

// --- floor -----------------------------------------------------------------

struct FloorFrame {
  using Msg = floor_codec::Frame;
  static Msg Make() {
    return {true,           {kZoomLeft, kZoomTop, kZoomWidth, kZoomHeight},
            kMountPosition, kImageFormat,
            kRawWidth,      kRawHeight,
            kRawStride,     kMetaSize,
            kIsoSpeed,      kExpoTime};
  }
};
struct FloorSession {
  using Msg = floor_codec::Session;
  static Msg Make() { return {kCameraId, kYuvWidth, kYuvHeight, kYuvStride}; }
};

template <typename T>
struct Floor {
  using Msg = typename T::Msg;
  static Msg Make() { return T::Make(); }
  static size_t Size(const Msg& m) { return floor_codec::Size(m); }
  static void ToString(const Msg& m, std::string* out) {
    out->resize(floor_codec::Size(m));
    floor_codec::Encode(m, reinterpret_cast<uint8_t*>(&(*out)[0]));
  }
  static size_t ToArray(const Msg& m, char* buf, size_t cap) {
    if (floor_codec::Size(m) > cap) return 0;
    return floor_codec::Encode(m, reinterpret_cast<uint8_t*>(buf)) -
           reinterpret_cast<uint8_t*>(buf);
  }
  static bool Parse(const char* data, size_t len, Msg* m) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    return floor_codec::Decode(p, p + len, m);
  }
};

// --- protozero -------------------------------------------------------------
// protozero writes and reads the wire; the record itself is a plain struct,
// which the floor's types already are.

template <typename Buffer>
void PzWrite(const floor_codec::Frame& f, Buffer* buf) {
  protozero::basic_pbf_writer<Buffer> w{*buf};
  if (f.has_zoom) {
    protozero::basic_pbf_writer<Buffer> z{w, 1};
    if (f.zoom.left) z.add_int32(1, f.zoom.left);
    if (f.zoom.top) z.add_int32(2, f.zoom.top);
    if (f.zoom.width) z.add_int32(3, f.zoom.width);
    if (f.zoom.height) z.add_int32(4, f.zoom.height);
  }
  if (f.mount_position) w.add_int32(2, f.mount_position);
  if (f.image_format) w.add_int32(3, f.image_format);
  if (f.raw_width) w.add_uint32(4, f.raw_width);
  if (f.raw_height) w.add_uint32(5, f.raw_height);
  if (f.raw_stride) w.add_uint32(6, f.raw_stride);
  if (f.meta_size) w.add_int32(7, f.meta_size);
  if (f.iso_speed) w.add_int32(8, f.iso_speed);
  if (f.expo_time) w.add_int32(9, f.expo_time);
}

template <typename Buffer>
void PzWrite(const floor_codec::Session& s, Buffer* buf) {
  protozero::basic_pbf_writer<Buffer> w{*buf};
  if (s.camera_id) w.add_int32(1, s.camera_id);
  if (s.yuv_width) w.add_uint32(2, s.yuv_width);
  if (s.yuv_height) w.add_uint32(3, s.yuv_height);
  if (s.yuv_stride) w.add_uint32(4, s.yuv_stride);
}

inline bool PzRead(protozero::pbf_reader r, floor_codec::Zoom* z) {
  *z = {};
  while (r.next()) {
    switch (r.tag_and_type()) {
      case protozero::tag_and_type(1, protozero::pbf_wire_type::varint):
        z->left = r.get_int32();
        break;
      case protozero::tag_and_type(2, protozero::pbf_wire_type::varint):
        z->top = r.get_int32();
        break;
      case protozero::tag_and_type(3, protozero::pbf_wire_type::varint):
        z->width = r.get_int32();
        break;
      case protozero::tag_and_type(4, protozero::pbf_wire_type::varint):
        z->height = r.get_int32();
        break;
      default:
        r.skip();
    }
  }
  return true;
}

inline bool PzRead(protozero::pbf_reader r, floor_codec::Frame* f) {
  using protozero::pbf_wire_type;
  using protozero::tag_and_type;
  *f = {};
  while (r.next()) {
    switch (r.tag_and_type()) {
      case tag_and_type(1, pbf_wire_type::length_delimited):
        f->has_zoom = true;
        PzRead(r.get_message(), &f->zoom);
        break;
      case tag_and_type(2, pbf_wire_type::varint):
        f->mount_position = r.get_int32();
        break;
      case tag_and_type(3, pbf_wire_type::varint):
        f->image_format = r.get_int32();
        break;
      case tag_and_type(4, pbf_wire_type::varint):
        f->raw_width = r.get_uint32();
        break;
      case tag_and_type(5, pbf_wire_type::varint):
        f->raw_height = r.get_uint32();
        break;
      case tag_and_type(6, pbf_wire_type::varint):
        f->raw_stride = r.get_uint32();
        break;
      case tag_and_type(7, pbf_wire_type::varint):
        f->meta_size = r.get_int32();
        break;
      case tag_and_type(8, pbf_wire_type::varint):
        f->iso_speed = r.get_int32();
        break;
      case tag_and_type(9, pbf_wire_type::varint):
        f->expo_time = r.get_int32();
        break;
      default:
        r.skip();
    }
  }
  return true;
}

inline bool PzRead(protozero::pbf_reader r, floor_codec::Session* s) {
  using protozero::pbf_wire_type;
  using protozero::tag_and_type;
  *s = {};
  while (r.next()) {
    switch (r.tag_and_type()) {
      case tag_and_type(1, pbf_wire_type::varint):
        s->camera_id = r.get_int32();
        break;
      case tag_and_type(2, pbf_wire_type::varint):
        s->yuv_width = r.get_uint32();
        break;
      case tag_and_type(3, pbf_wire_type::varint):
        s->yuv_height = r.get_uint32();
        break;
      case tag_and_type(4, pbf_wire_type::varint):
        s->yuv_stride = r.get_uint32();
        break;
      default:
        r.skip();
    }
  }
  return true;
}

template <typename T>
struct Protozero {
  using Msg = typename T::Msg;
  static Msg Make() { return T::Make(); }
  static void ToString(const Msg& m, std::string* out) {
    out->clear();
    PzWrite(m, out);
  }
  static size_t ToArray(const Msg& m, char* buf, size_t cap) {
    protozero::fixed_size_buffer_adaptor adaptor{buf, cap};
    PzWrite(m, &adaptor);
    return adaptor.size();
  }
  static bool Parse(const char* data, size_t len, Msg* m) {
    // protozero reports malformed input by throwing.
    try {
      return PzRead(protozero::pbf_reader{data, len}, m);
    } catch (const protozero::exception&) {
      return false;
    }
  }
};

}  // namespace
}  // namespace plain_codecs

#endif  // ORVEX_BENCH_PLAIN_CODECS_H_
