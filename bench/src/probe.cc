// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Whole-process figures of one protobuf library, measured in a fresh
// process: it loads a plugin that links the library (so the library and
// everything it needs come in with dlopen) and times what a client meets
// first. One line of JSON per run on stdout.
//
//   probe load  PLUGIN   dlopen, then the first generated-pool lookup
//   probe print PLUGIN   dlopen, then the first and later DebugString calls
//
// Under callgrind (--collect-atstart=no) only the measured parts are counted,
// each in its own dump: "dlopen", "lookup", "first_print", "later_print".
#include <dlfcn.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long Nanos(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

long ResidentKiB() {
  long size = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f || std::fscanf(f, "%ld %ld", &size, &resident) != 2) {
    std::fprintf(stderr, "probe: cannot read /proc/self/statm\n");
    std::exit(2);
  }
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void* Symbol(void* handle, const char* name) {
  void* sym = dlsym(handle, name);
  if (!sym) {
    std::fprintf(stderr, "probe: %s not found: %s\n", name, dlerror());
    std::exit(2);
  }
  return sym;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[1], "load") && std::strcmp(argv[1], "print"))) {
    std::fprintf(stderr, "usage: probe load|print PLUGIN\n");
    return 2;
  }
  const bool load = std::strcmp(argv[1], "load") == 0;
  const long rss_before = ResidentKiB();

  if (load) CALLGRIND_TOGGLE_COLLECT;
  const Clock::time_point t0 = Clock::now();
  void* handle = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  const Clock::time_point t1 = Clock::now();
  if (load) CALLGRIND_DUMP_STATS_AT("dlopen");
  if (!handle) {
    std::fprintf(stderr, "probe: dlopen failed: %s\n", dlerror());
    return 2;
  }
  auto find = reinterpret_cast<int (*)()>(Symbol(handle, "probe_find_frame"));
  auto print =
      reinterpret_cast<size_t (*)()>(Symbol(handle, "probe_debug_string"));

  if (load) {
    const Clock::time_point t2 = Clock::now();
    const int found = find();
    const Clock::time_point t3 = Clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("lookup");
    if (!found) {
      std::fprintf(stderr,
                   "probe: camera.MetaFrame not in the generated pool\n");
      return 1;
    }
    const long rss_after = ResidentKiB();
    std::printf(
        "{\"dlopen_ns\": %lld, \"dlopen_lookup_ns\": %lld, "
        "\"rss_load_kib\": %ld}\n",
        Nanos(t0, t1), Nanos(t0, t1) + Nanos(t2, t3), rss_after - rss_before);
    return 0;
  }

  const long rss_loaded = ResidentKiB();
  CALLGRIND_TOGGLE_COLLECT;
  const Clock::time_point t2 = Clock::now();
  const size_t first_len = print();
  const Clock::time_point t3 = Clock::now();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("first_print");
  CALLGRIND_TOGGLE_COLLECT;
  print();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("later_print");
  const long rss_printed = ResidentKiB();
  if (first_len == 0) {
    std::fprintf(stderr, "probe: DebugString printed nothing\n");
    return 1;
  }
  // Later calls: the median of a fixed number, so one run stays short.
  std::vector<long long> later(201);
  for (long long& t : later) {
    const Clock::time_point a = Clock::now();
    const size_t len = print();
    t = Nanos(a, Clock::now());
    if (len != first_len) {
      std::fprintf(stderr, "probe: DebugString changed between calls\n");
      return 1;
    }
  }
  std::nth_element(later.begin(), later.begin() + later.size() / 2,
                   later.end());
  std::printf(
      "{\"first_debug_string_ns\": %lld, \"later_debug_string_ns\": %lld, "
      "\"rss_first_print_kib\": %ld}\n",
      Nanos(t2, t3), later[later.size() / 2], rss_printed - rss_loaded);
  return 0;
}
