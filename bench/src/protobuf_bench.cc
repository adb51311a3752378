// Benchmarks of the protoc-generated classes. The same source is built twice:
// once against the installed SDK (liborvex_proto.so) and once against the
// distribution's shared libprotobuf with the same schemas compiled by the
// same protoc. The two runtimes never share a process. The codec bodies are
// those of every other codec (codec_bench.h); printing is protobuf's alone.
#include <google/protobuf/util/json_util.h>

#include <cstddef>
#include <string>

#include "codec_bench.h"
#include "protobuf_records.h"

namespace {

using codec_bench::Require;

// A generated class as a codec, through the runtime's entry points that a
// client calls.
template <typename Record, Record (*kMake)()>
struct Protobuf {
  using Msg = Record;
  static Msg Make() { return kMake(); }
  static size_t Size(const Msg& m) { return m.ByteSizeLong(); }
  static void ToString(const Msg& m, std::string* out) {
    Require(m.SerializeToString(out), "SerializeToString");
  }
  static size_t ToArray(const Msg& m, char* buf, size_t cap) {
    // SerializeToArray has just cached the size it wrote.
    return m.SerializeToArray(buf, static_cast<int>(cap))
               ? static_cast<size_t>(m.GetCachedSize())
               : 0;
  }
  static bool Parse(const char* data, size_t len, Msg* m) {
    return m->ParseFromArray(data, static_cast<int>(len));
  }
};

using Frame = Protobuf<camera::MetaFrame, bench_values::MakeFrame>;
using Session = Protobuf<orvex::MetaSession, bench_values::MakeSession>;

// The printing operations, set up and looped as codec_bench's operations.
template <typename Loop>
void FrameDebugString(Loop loop) {
  const camera::MetaFrame msg = bench_values::MakeFrame();
  loop([&] { benchmark::DoNotOptimize(msg.DebugString()); });
}

template <typename Loop>
void FrameShortDebugString(Loop loop) {
  const camera::MetaFrame msg = bench_values::MakeFrame();
  loop([&] { benchmark::DoNotOptimize(msg.ShortDebugString()); });
}

template <typename Loop>
void FrameJson(Loop loop) {
  const camera::MetaFrame msg = bench_values::MakeFrame();
  std::string json;
  loop([&] {
    json.clear();
    Require(google::protobuf::util::MessageToJsonString(msg, &json).ok(),
            "MessageToJsonString");
    benchmark::DoNotOptimize(json.data());
  });
}

}  // namespace

int main(int argc, char** argv) {
  codec_bench::CheckWire<Frame>("frame", bench_values::kFrameWire);
  codec_bench::CheckWire<Session>("session", bench_values::kSessionWire);
  // The binary's own runtime is the column: names are "<record>/<operation>".
  codec_bench::Register<Frame>("frame/");
  codec_bench::Register<Session>("session/");
  codec_bench::Add("frame/DebugString",
                   [](auto loop) { FrameDebugString(loop); });
  codec_bench::Add("frame/ShortDebugString",
                   [](auto loop) { FrameShortDebugString(loop); });
  codec_bench::Add("frame/Json", [](auto loop) { FrameJson(loop); });
  return codec_bench::Run(argc, argv);
}
