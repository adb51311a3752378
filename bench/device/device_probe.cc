// Instruction counts of what a client meets first on the device, in a fresh
// process under qemu with the counting plugin: it loads a plugin that links
// the runtime under test (bench/src/probe_plugin.cc), so the runtime and
// everything it needs come in with dlopen.
//
//   device_probe load  PLUGIN [--objects]   dlopen, then the first
//                                           generated-pool lookup
//   device_probe print PLUGIN [--objects]   dlopen, then the first DebugString
//
// --objects prints the loaded objects at the end, for the per-function
// attribution (mark.h).
//
// One line per figure on stdout, tab-separated: "op NAME 1 START END [START END
// ...]", the marker ids around each counted part (the dlsym calls in between
// are not counted).
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "mark.h"

namespace {

void* Symbol(void* handle, const char* name) {
  void* sym = dlsym(handle, name);
  if (!sym)
    std::fprintf(stderr, "device_probe: %s not found: %s\n", name, dlerror());
  return sym;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 ||
      (std::strcmp(argv[1], "load") && std::strcmp(argv[1], "print")) ||
      (argc == 4 && std::strcmp(argv[3], "--objects"))) {
    std::fprintf(stderr, "usage: device_probe load|print PLUGIN [--objects]\n");
    return 2;
  }
  const bool objects = argc == 4;
  const bool load = std::strcmp(argv[1], "load") == 0;
  device_bench::Mark(1);
  void* handle = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  device_bench::Mark(2);
  if (!handle) {
    std::fprintf(stderr, "device_probe: dlopen failed: %s\n", dlerror());
    return 2;
  }
  auto find = reinterpret_cast<int (*)()>(Symbol(handle, "probe_find_frame"));
  auto print =
      reinterpret_cast<size_t (*)()>(Symbol(handle, "probe_debug_string"));
  if (!find || !print) return 2;

  if (load) {
    device_bench::Mark(3);
    const int found = find();
    device_bench::Mark(4);
    if (!found) {
      std::fprintf(
          stderr, "device_probe: camera.MetaFrame not in the generated pool\n");
      return 1;
    }
    std::printf("op\tdlopen\t1\t1\t2\n");
    std::printf("op\tdlopen + first pool lookup\t1\t1\t2\t3\t4\n");
    if (objects) device_bench::PrintObjects();
    return 0;
  }
  device_bench::Mark(3);
  const size_t printed = print();
  device_bench::Mark(4);
  if (printed == 0) {
    std::fprintf(stderr, "device_probe: DebugString printed nothing\n");
    return 1;
  }
  std::printf("op\tfirst DebugString\t1\t3\t4\n");
  if (objects) device_bench::PrintObjects();
  return 0;
}
