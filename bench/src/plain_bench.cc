// Benchmarks of the codecs that carry no descriptors: protozero and nanopb,
// the two usual lightweight choices, and the hand-written floor. Each runs
// the same benchmark bodies as the protobuf runtimes (codec_bench.h) on the
// same values, and each is checked to write exactly protoc's bytes before
// anything is timed.
#include <cstddef>
#include <string>

#include "codec_bench.h"
#include "plain_codecs.h"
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

using plain_codecs::Floor;
using plain_codecs::FloorFrame;
using plain_codecs::FloorSession;
using plain_codecs::Protozero;

// --- nanopb ----------------------------------------------------------------

struct NanopbFrame {
  using Msg = camera_MetaFrame;
  static const pb_msgdesc_t* Fields() { return &camera_MetaFrame_msg; }
  static Msg Make() {
    Msg m = camera_MetaFrame_init_zero;
    // nanopb leaves out an optional submessage whose has_ flag is false, whatever its fields hold,
    // so without this line the zoom would be missing from the wire bytes.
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
  // The values are matched by position, so their order must follow the member order of the
  // generated struct.
  static Msg Make() { return {kCameraId, kYuvWidth, kYuvHeight, kYuvStride}; }
};

// Adapts nanopb to the codec interface of codec_bench.h. T supplies the generated struct, its
// field descriptor and the benchmark values. Because Size exists, HasSize is true and Register
// adds ByteSizeLong as well.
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
    // The stream cannot grow its buffer, so the string is sized first. A serialize to string
    // therefore includes a full size pass besides the encoding, unlike ToArray.
    out->resize(Size(m));
    pb_ostream_t os = pb_ostream_from_buffer(
        reinterpret_cast<pb_byte_t*>(&(*out)[0]), out->size());
    Require(pb_encode(&os, T::Fields(), &m), "pb_encode");
  }
  static size_t ToArray(const Msg& m, char* buf, size_t cap) {
    pb_ostream_t os =
        pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(buf), cap);
    // bytes_written is the encoded length, not the capacity. CheckWire compares it with the
    // expected size, and SerializeToArray aborts on 0.
    return pb_encode(&os, T::Fields(), &m) ? os.bytes_written : 0;
  }
  static bool Parse(const char* data, size_t len, Msg* m) {
    pb_istream_t is =
        pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(data), len);
    // pb_decode resets the message to its defaults before reading, so the benchmark loops can
    // reuse one record across calls.
    return pb_decode(&is, T::Fields(), m);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using codec_bench::CheckWire;
  using codec_bench::Register;
  // The checks come before Run, so they cover the --count mode too. The first mismatch exits with
  // status 1.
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
