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
#include <valgrind/callgrind.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// Every operation sets up its record, buffers and wire bytes as locals, then
// hands its body to Loop, which calls it: Google Benchmark's loop for the
// times, CountCalls under callgrind for the instruction counts (Add passes
// both). Both run the same code on the same locals.
template <typename C, typename Loop>
void SerializeToString(Loop loop) {
  const typename C::Msg msg = C::Make();
  std::string out;
  loop([&] {
    C::ToString(msg, &out);
    benchmark::DoNotOptimize(out.data());
  });
}

template <typename C, typename Loop>
void SerializeToArray(Loop loop) {
  const typename C::Msg msg = C::Make();
  char buf[bench_values::kBufferSize];
  loop([&] {
    Require(C::ToArray(msg, buf, sizeof buf) != 0, "encode into array");
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  });
}

template <typename C, typename Loop>
void ParseFromArray(Loop loop) {
  std::string wire;
  C::ToString(C::Make(), &wire);
  typename C::Msg parsed;
  loop([&] {
    Require(C::Parse(wire.data(), wire.size(), &parsed), "parse");
    benchmark::DoNotOptimize(&parsed);
  });
}

template <typename C, typename Loop>
void RoundTrip(Loop loop) {
  const typename C::Msg msg = C::Make();
  std::string wire;
  typename C::Msg parsed;
  loop([&] {
    C::ToString(msg, &wire);
    Require(C::Parse(wire.data(), wire.size(), &parsed), "parse");
    benchmark::DoNotOptimize(&parsed);
  });
}

template <typename C, typename Loop>
void ByteSizeLong(Loop loop) {
  const typename C::Msg msg = C::Make();
  loop([&] { benchmark::DoNotOptimize(C::Size(msg)); });
}

// Calls per instruction count, after as many uncounted ones (strings and
// messages reach their steady size); as on the device.
constexpr int kCountedCalls = 1000;

// Under valgrind --tool=callgrind --collect-atstart=no: collects only the
// counted calls, in a dump of their own named after the operation, and
// prints "count NAME CALLS" for run-bench.py.
template <typename Body>
void CountCalls(const std::string& name, Body& body) {
  for (int i = 0; i < kCountedCalls; ++i) body();
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < kCountedCalls; ++i) body();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name.c_str());
  std::printf("count\t%s\t%d\n", name.c_str(), kCountedCalls);
}

inline std::vector<std::pair<std::string, std::function<void()>>>& Counted() {
  static std::vector<std::pair<std::string, std::function<void()>>> counted;
  return counted;
}

// Registers one operation under both: op(loop) sets up and calls loop(body).
template <typename Op>
void Add(const std::string& name, Op op) {
  benchmark::RegisterBenchmark(name.c_str(), [op](benchmark::State& state) {
    op([&state](auto&& body) {
      for (auto _ : state) body();
    });
  });
  Counted().emplace_back(name, [name, op] {
    op([&name](auto&& body) { CountCalls(name, body); });
  });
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

// Registers the codec's operations as "<prefix><operation>"; run-bench.py
// reads a prefix "<codec>|<record>/" as a column and a row, and a plain
// "<record>/" as the column of the binary's own runtime.
template <typename C>
void Register(const std::string& prefix) {
#define ORVEX_BENCH_OP(op) Add(prefix + #op, [](auto loop) { op<C>(loop); })
  ORVEX_BENCH_OP(SerializeToString);
  ORVEX_BENCH_OP(SerializeToArray);
  ORVEX_BENCH_OP(ParseFromArray);
  ORVEX_BENCH_OP(RoundTrip);
  if constexpr (HasSize<C>::value) ORVEX_BENCH_OP(ByteSizeLong);
#undef ORVEX_BENCH_OP
}

// Runs what main registered: with "--count" as the only argument, each
// operation once for its instruction count (under callgrind, see
// CountCalls); otherwise the benchmarks, with Google Benchmark's own flags.
inline int Run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--count") == 0) {
    for (auto& [name, count] : Counted()) count();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace codec_bench

#endif  // ORVEX_BENCH_CODEC_BENCH_H_
