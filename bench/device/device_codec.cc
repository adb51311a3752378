// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Instruction counts of the codec calls on the device, under qemu with the
// counting plugin (insn_count.c). Built once against the device SDK and once
// against Debian's arm64 libprotobuf, from the same generated code.
//
// Each operation runs a few times untimed (the string and message reach
// their steady size), then kCalls times between two markers. One line per
// operation on stdout, tab-separated: "op NAME CALLS START END", START and END
// the marker ids whose counts the plugin logs.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "mark.h"
#include "protobuf_records.h"

namespace {

using namespace bench_values;

constexpr int kWarmUp = 16;
constexpr int kCalls = 1000;
long next_mark = 1;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "device_codec: %s failed\n", what);
    std::abort();
  }
}

// Keeps the compiler from dropping a result it can see is unused.
template <typename T>
void Keep(T* p) {
  asm volatile("" : : "r"(p) : "memory");
}

template <typename Body>
void Count(const char* name, Body body) {
  for (int i = 0; i < kWarmUp; ++i) body();
  const long start = next_mark++;
  const long end = next_mark++;
  device_bench::Mark(start);
  for (int i = 0; i < kCalls; ++i) body();
  device_bench::Mark(end);
  std::printf("op\t%s\t%d\t%ld\t%ld\n", name, kCalls, start, end);
}

template <typename Msg>
void CountCodec(const std::string& type, const Msg& msg) {
  std::string out;
  char buf[kBufferSize];
  const std::string wire = msg.SerializeAsString();
  Msg parsed;
  Count((type + "/SerializeToString").c_str(), [&] {
    Require(msg.SerializeToString(&out), "SerializeToString");
    Keep(out.data());
  });
  Count((type + "/SerializeToArray").c_str(), [&] {
    Require(msg.SerializeToArray(buf, sizeof buf), "SerializeToArray");
    Keep(buf);
  });
  Count((type + "/ParseFromArray").c_str(), [&] {
    Require(parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size())),
            "ParseFromArray");
    Keep(&parsed);
  });
  Count((type + "/RoundTrip").c_str(), [&] {
    Require(msg.SerializeToString(&out), "SerializeToString");
    Require(parsed.ParseFromArray(out.data(), static_cast<int>(out.size())),
            "ParseFromArray");
    Keep(&parsed);
  });
  Require(parsed.SerializeAsString() == wire, "parsed record");
}

}  // namespace

int main() {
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
  return 0;
}
