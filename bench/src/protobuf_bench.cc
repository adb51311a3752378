// Benchmarks of the protoc-generated classes. The same source is built twice:
// once against the installed SDK (liborvex_proto.so) and once against the
// distribution's shared libprotobuf with the same schemas compiled by the
// same protoc. The two runtimes never share a process.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "protobuf_records.h"

namespace {

using namespace bench_values;

// A benchmark that silently measured a failing call would flatter the
// result, so every failure ends the run.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "protobuf_bench: %s failed\n", what);
    std::abort();
  }
}

template <typename Msg>
void SerializeToString(benchmark::State& state, const Msg& msg) {
  std::string out;
  for (auto _ : state) {
    Require(msg.SerializeToString(&out), "SerializeToString");
    benchmark::DoNotOptimize(out.data());
  }
}

template <typename Msg>
void SerializeToArray(benchmark::State& state, const Msg& msg) {
  char buf[kBufferSize];
  for (auto _ : state) {
    Require(msg.SerializeToArray(buf, sizeof buf), "SerializeToArray");
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
}

template <typename Msg>
void ParseFromArray(benchmark::State& state, const Msg& msg) {
  const std::string wire = msg.SerializeAsString();
  Msg parsed;
  for (auto _ : state) {
    Require(parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size())),
            "ParseFromArray");
    benchmark::DoNotOptimize(&parsed);
  }
}

template <typename Msg>
void RoundTrip(benchmark::State& state, const Msg& msg) {
  std::string wire;
  Msg parsed;
  for (auto _ : state) {
    Require(msg.SerializeToString(&wire), "SerializeToString");
    Require(parsed.ParseFromArray(wire.data(), static_cast<int>(wire.size())),
            "ParseFromArray");
    benchmark::DoNotOptimize(&parsed);
  }
}

template <typename Msg>
void ByteSizeLong(benchmark::State& state, const Msg& msg) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(msg.ByteSizeLong());
  }
}

void FrameDebugString(benchmark::State& state, const camera::MetaFrame& msg) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(msg.DebugString());
  }
}

void FrameShortDebugString(benchmark::State& state,
                           const camera::MetaFrame& msg) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(msg.ShortDebugString());
  }
}

void FrameJson(benchmark::State& state, const camera::MetaFrame& msg) {
  std::string json;
  for (auto _ : state) {
    json.clear();
    Require(google::protobuf::util::MessageToJsonString(msg, &json).ok(),
            "MessageToJsonString");
    benchmark::DoNotOptimize(json.data());
  }
}

template <typename Msg>
void RegisterCodec(const char* type, const Msg& msg) {
  const std::string prefix = std::string(type) + "/";
  benchmark::RegisterBenchmark((prefix + "SerializeToString").c_str(),
                               SerializeToString<Msg>, msg);
  benchmark::RegisterBenchmark((prefix + "SerializeToArray").c_str(),
                               SerializeToArray<Msg>, msg);
  benchmark::RegisterBenchmark((prefix + "ParseFromArray").c_str(),
                               ParseFromArray<Msg>, msg);
  benchmark::RegisterBenchmark((prefix + "RoundTrip").c_str(), RoundTrip<Msg>,
                               msg);
  benchmark::RegisterBenchmark((prefix + "ByteSizeLong").c_str(),
                               ByteSizeLong<Msg>, msg);
}

}  // namespace

int main(int argc, char** argv) {
  const camera::MetaFrame frame = MakeFrame();
  const orvex::MetaSession session = MakeSession();
  Require(frame.SerializeAsString() ==
              std::string(std::begin(kFrameWire), std::end(kFrameWire)),
          "frame wire check");
  Require(session.SerializeAsString() ==
              std::string(std::begin(kSessionWire), std::end(kSessionWire)),
          "session wire check");
  RegisterCodec("frame", frame);
  RegisterCodec("session", session);
  benchmark::RegisterBenchmark("frame/DebugString", FrameDebugString, frame);
  benchmark::RegisterBenchmark("frame/ShortDebugString", FrameShortDebugString,
                               frame);
  benchmark::RegisterBenchmark("frame/Json", FrameJson, frame);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
