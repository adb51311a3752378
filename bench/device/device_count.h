// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The counting loop of the device codec programs (device_codec.cc,
// device_plain.cc): each operation runs a few times uncounted (strings and
// messages reach their steady size), then kCalls times between two markers.
// One line per operation on stdout, tab-separated: "op NAME CALLS START END",
// START and END the marker ids whose counts the plugin logs.
#ifndef ORVEX_BENCH_DEVICE_COUNT_H_
#define ORVEX_BENCH_DEVICE_COUNT_H_

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mark.h"

namespace device_bench {

constexpr int kWarmUp = 16;
constexpr int kCalls = 1000;

inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "device bench: %s failed\n", what);
    std::abort();
  }
}

// Keeps the compiler from dropping a result it can see is unused.
template <typename T>
void Keep(T* p) {
  asm volatile("" : : "r"(p) : "memory");
}

// One sequence of marker ids for the whole program, not one per Body.
inline long next_mark = 1;

template <typename Body>
void Count(const std::string& name, Body body) {
  for (int i = 0; i < kWarmUp; ++i) body();
  const long start = next_mark++;
  const long end = next_mark++;
  Mark(start);
  for (int i = 0; i < kCalls; ++i) body();
  Mark(end);
  std::printf("op\t%s\t%d\t%ld\t%ld\n", name.c_str(), kCalls, start, end);
}

// "--objects" as the only argument: print the loaded objects at the end
// (PrintObjects), for the per-function attribution.
inline bool WantObjects(int argc, char** argv, const char* program) {
  if (argc == 1) return false;
  if (argc == 2 && std::strcmp(argv[1], "--objects") == 0) return true;
  std::fprintf(stderr, "usage: %s [--objects]\n", program);
  std::exit(2);
}

}  // namespace device_bench

#endif  // ORVEX_BENCH_DEVICE_COUNT_H_
