// Instruction counts of the codec calls on the device, under qemu with the
// counting plugin (insn_count.c). Built once against the device SDK and once
// against Debian's arm64 libprotobuf, from the same generated code.
//
// The loop and its output are device_count.h's.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "device_count.h"
#include "protobuf_records.h"

namespace {

using namespace bench_values;

using device_bench::Count;
using device_bench::Keep;
using device_bench::Require;

template <typename Msg>
void CountCodec(const std::string& type, const Msg& msg) {
  std::string out;
  char buf[kBufferSize];
  const std::string wire = msg.SerializeAsString();
  Msg parsed;
  Count(type + "/SerializeToString", [&] {
    Require(msg.SerializeToString(&out), "SerializeToString");
    Keep(out.data());
  });
  Count(type + "/SerializeToArray", [&] {
    Require(msg.SerializeToArray(buf, sizeof buf), "SerializeToArray");
    Keep(buf);
  });
  Count(type + "/ParseFromArray", [&] {
    Require(parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size())),
            "ParseFromArray");
    Keep(&parsed);
  });
  Count(type + "/RoundTrip", [&] {
    Require(msg.SerializeToString(&out), "SerializeToString");
    Require(parsed.ParseFromArray(out.data(), static_cast<int>(out.size())),
            "ParseFromArray");
    Keep(&parsed);
  });
  Require(parsed.SerializeAsString() == wire, "parsed record");
}

}  // namespace

int main(int argc, char** argv) {
  const bool objects = device_bench::WantObjects(argc, argv, "device_codec");
  const camera::MetaFrame frame = MakeFrame();
  const orvex::MetaSession session = MakeSession();
  Require(frame.SerializeAsString() ==
              std::string(std::begin(kFrameWire), std::end(kFrameWire)),
          "frame wire check");
  Require(session.SerializeAsString() ==
              std::string(std::begin(kSessionWire), std::end(kSessionWire)),
          "session wire check");
  CountCodec("frame", frame);
  CountCodec("session", session);
  if (objects) device_bench::PrintObjects();
  return 0;
}
