// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// Instruction counts of the codecs without a runtime on the device: the
// hand-written floor and protozero (bench/src/plain_codecs.h), the same
// adapters the host table times, counted like device_codec.cc's calls. They
// show how far both protobuf runtimes are from a minimal codec. Names are
// "<codec>|<record>/<operation>", as on the host.
#include <cstddef>
#include <cstring>
#include <string>

#include "device_count.h"
#include "plain_codecs.h"
#include "values.h"

namespace {

using device_bench::Count;
using device_bench::Keep;
using device_bench::Require;

template <typename C, size_t N>
void CountCodec(const std::string& prefix, const unsigned char (&expected)[N]) {
  const typename C::Msg msg = C::Make();
  std::string out;
  char buf[bench_values::kBufferSize];
  C::ToString(msg, &out);
  Require(out.size() == N && std::memcmp(out.data(), expected, N) == 0,
          (prefix + " wire check").c_str());
  const std::string wire = out;
  typename C::Msg parsed;
  Count(prefix + "SerializeToString", [&] {
    C::ToString(msg, &out);
    Keep(out.data());
  });
  Count(prefix + "SerializeToArray", [&] {
    Require(C::ToArray(msg, buf, sizeof buf) == N, "ToArray");
    Keep(buf);
  });
  Count(prefix + "ParseFromArray", [&] {
    Require(C::Parse(wire.data(), wire.size(), &parsed), "Parse");
    Keep(&parsed);
  });
  Count(prefix + "RoundTrip", [&] {
    C::ToString(msg, &out);
    Require(C::Parse(out.data(), out.size(), &parsed), "Parse");
    Keep(&parsed);
  });
  C::ToString(parsed, &out);
  Require(out == wire, (prefix + " parsed record").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plain_codecs;
  const bool objects = device_bench::WantObjects(argc, argv, "device_plain");
  CountCodec<Floor<FloorFrame>>("floor|frame/", bench_values::kFrameWire);
  CountCodec<Floor<FloorSession>>("floor|session/", bench_values::kSessionWire);
  CountCodec<Protozero<FloorFrame>>("protozero|frame/",
                                    bench_values::kFrameWire);
  CountCodec<Protozero<FloorSession>>("protozero|session/",
                                      bench_values::kSessionWire);
  if (objects) device_bench::PrintObjects();
  return 0;
}
