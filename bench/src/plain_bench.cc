// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Benchmarks of the codecs that carry no descriptors: protozero and nanopb,
// the two usual lightweight choices, and the hand-written floor. Each runs
// the same benchmark bodies as the protobuf runtimes (codec_bench.h) on the
// same values, and each is checked to write exactly protoc's bytes before
// anything is timed.
#include <cstddef>
#include <cstdint>
#include <protozero/buffer_fixed.hpp>
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>
#include <string>

#include "codec_bench.h"
#include "floor_codec.h"
#include "values.h"

extern "C" {
#include <pb_decode.h>
#include <pb_encode.h>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
}

namespace {

using namespace bench_values;
using codec_bench::Require;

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

bool PzRead(protozero::pbf_reader r, floor_codec::Zoom* z) {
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

bool PzRead(protozero::pbf_reader r, floor_codec::Frame* f) {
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

bool PzRead(protozero::pbf_reader r, floor_codec::Session* s) {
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

// --- nanopb ----------------------------------------------------------------

struct NanopbFrame {
  using Msg = camera_MetaFrame;
  static const pb_msgdesc_t* Fields() { return &camera_MetaFrame_msg; }
  static Msg Make() {
    Msg m = camera_MetaFrame_init_zero;
    m.has_zoomRect = true;
    m.zoomRect = {kZoomLeft, kZoomTop, kZoomWidth, kZoomHeight};
    m.mountPosition = kMountPosition;
    m.imageFormat = kImageFormat;
    m.rawWidth = kRawWidth;
    m.rawHeight = kRawHeight;
    m.rawStride = kRawStride;
    m.metaSize = kMetaSize;
    m.isoSpeed = kIsoSpeed;
    m.expoTime = kExpoTime;
    return m;
  }
};
struct NanopbSession {
  using Msg = orvex_MetaSession;
  static const pb_msgdesc_t* Fields() { return &orvex_MetaSession_msg; }
  static Msg Make() { return {kCameraId, kYuvWidth, kYuvHeight, kYuvStride}; }
};

template <typename T>
struct Nanopb {
  using Msg = typename T::Msg;
  static Msg Make() { return T::Make(); }
  static size_t Size(const Msg& m) {
    size_t size = 0;
    Require(pb_get_encoded_size(&size, T::Fields(), &m), "pb_get_encoded_size");
    return size;
  }
  static void ToString(const Msg& m, std::string* out) {
    out->resize(Size(m));
    pb_ostream_t os = pb_ostream_from_buffer(
        reinterpret_cast<pb_byte_t*>(&(*out)[0]), out->size());
    Require(pb_encode(&os, T::Fields(), &m), "pb_encode");
  }
  static size_t ToArray(const Msg& m, char* buf, size_t cap) {
    pb_ostream_t os =
        pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(buf), cap);
    return pb_encode(&os, T::Fields(), &m) ? os.bytes_written : 0;
  }
  static bool Parse(const char* data, size_t len, Msg* m) {
    pb_istream_t is =
        pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(data), len);
    return pb_decode(&is, T::Fields(), m);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using codec_bench::CheckWire;
  using codec_bench::Register;
  CheckWire<Floor<FloorFrame>>("floor frame", kFrameWire);
  CheckWire<Floor<FloorSession>>("floor session", kSessionWire);
  CheckWire<Protozero<FloorFrame>>("protozero frame", kFrameWire);
  CheckWire<Protozero<FloorSession>>("protozero session", kSessionWire);
  CheckWire<Nanopb<NanopbFrame>>("nanopb frame", kFrameWire);
  CheckWire<Nanopb<NanopbSession>>("nanopb session", kSessionWire);

  // Names are "<codec>|<record>/<operation>"; protozero has no size pass.
  Register<Floor<FloorFrame>>("floor|frame/");
  Register<Floor<FloorSession>>("floor|session/");
  Register<Protozero<FloorFrame>>("protozero|frame/");
  Register<Protozero<FloorSession>>("protozero|session/");
  Register<Nanopb<NanopbFrame>>("nanopb|frame/");
  Register<Nanopb<NanopbSession>>("nanopb|session/");
  return codec_bench::Run(argc, argv);
}
