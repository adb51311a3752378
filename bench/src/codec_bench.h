// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The codec benchmark bodies, written once for every implementation in the
// comparison. A codec is a type C with
//   using Msg = ...;                      the record as that codec holds it
//   static Msg Make();                    the benchmark values (values.h)
//   static void ToString(const Msg&, std::string*);
//   static size_t ToArray(const Msg&, char* buf, size_t cap);  0 on failure
//   static bool Parse(const char* data, size_t len, Msg*);
//   static size_t Size(const Msg&);       optional: the size pass
// Each binary links one runtime only, so each registers its own codecs.
#ifndef ORVEX_BENCH_CODEC_BENCH_H_
#define ORVEX_BENCH_CODEC_BENCH_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "values.h"

namespace codec_bench {

// A benchmark that silently measured a failing call would flatter the
// result, so every failure ends the run.
inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench: %s failed\n", what);
    std::abort();
  }
}

template <typename C, typename = void>
struct HasSize : std::false_type {};
template <typename C>
struct HasSize<
    C, std::void_t<decltype(C::Size(std::declval<const typename C::Msg&>()))>>
    : std::true_type {};

template <typename C>
void SerializeToString(benchmark::State& state) {
  const typename C::Msg msg = C::Make();
  std::string out;
  for (auto _ : state) {
    C::ToString(msg, &out);
    benchmark::DoNotOptimize(out.data());
  }
}

template <typename C>
void SerializeToArray(benchmark::State& state) {
  const typename C::Msg msg = C::Make();
  char buf[bench_values::kBufferSize];
  for (auto _ : state) {
    Require(C::ToArray(msg, buf, sizeof buf) != 0, "encode into array");
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
}

template <typename C>
void ParseFromArray(benchmark::State& state) {
  std::string wire;
  C::ToString(C::Make(), &wire);
  typename C::Msg parsed;
  for (auto _ : state) {
    Require(C::Parse(wire.data(), wire.size(), &parsed), "parse");
    benchmark::DoNotOptimize(&parsed);
  }
}

template <typename C>
void RoundTrip(benchmark::State& state) {
  const typename C::Msg msg = C::Make();
  std::string wire;
  typename C::Msg parsed;
  for (auto _ : state) {
    C::ToString(msg, &wire);
    Require(C::Parse(wire.data(), wire.size(), &parsed), "parse");
    benchmark::DoNotOptimize(&parsed);
  }
}

template <typename C>
void ByteSizeLong(benchmark::State& state) {
  const typename C::Msg msg = C::Make();
  for (auto _ : state) benchmark::DoNotOptimize(C::Size(msg));
}

// Before any timing: the codec writes protoc's bytes, both ways it can
// write them, and reads them back into a record that writes them again.
template <typename C, size_t N>
void CheckWire(const char* name, const unsigned char (&expected)[N]) {
  std::string wire;
  C::ToString(C::Make(), &wire);
  char buf[bench_values::kBufferSize];
  const size_t n = C::ToArray(C::Make(), buf, sizeof buf);
  typename C::Msg parsed;
  std::string again;
  const bool ok = wire.size() == N &&
                  std::memcmp(wire.data(), expected, N) == 0 && n == N &&
                  std::memcmp(buf, expected, N) == 0 &&
                  C::Parse(wire.data(), wire.size(), &parsed) &&
                  (C::ToString(parsed, &again), again == wire);
  if (!ok) {
    std::fprintf(stderr, "bench: %s does not write protoc's bytes\n", name);
    std::exit(1);
  }
}

// Registers the codec's benchmarks as "<prefix><operation>"; run-bench.py
// reads a prefix "<codec>|<record>/" as a column and a row, and a plain
// "<record>/" as the column of the binary's own runtime.
template <typename C>
void Register(const std::string& prefix) {
  benchmark::RegisterBenchmark((prefix + "SerializeToString").c_str(),
                               SerializeToString<C>);
  benchmark::RegisterBenchmark((prefix + "SerializeToArray").c_str(),
                               SerializeToArray<C>);
  benchmark::RegisterBenchmark((prefix + "ParseFromArray").c_str(),
                               ParseFromArray<C>);
  benchmark::RegisterBenchmark((prefix + "RoundTrip").c_str(), RoundTrip<C>);
  if constexpr (HasSize<C>::value) {
    benchmark::RegisterBenchmark((prefix + "ByteSizeLong").c_str(),
                                 ByteSizeLong<C>);
  }
}

// Runs what main registered, with Google Benchmark's own flags.
inline int Run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace codec_bench

#endif  // ORVEX_BENCH_CODEC_BENCH_H_
