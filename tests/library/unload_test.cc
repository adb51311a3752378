// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// dlclose unloads the library and runs its static destructors.
//   unload_test LIBRARY
// A plugin host loads and unloads the library as it loads and unloads the
// plugin that links it. glibc keeps an object that defines an STB_GNU_UNIQUE
// symbol loaded for good, and then the destructors that the library
// registered stay queued until exit, when they run after whatever they
// depend on may be gone.
//
// The program does not link the library, but it does link the C++ library,
// as every client does: loaded by the dlopen instead, the C++ library (which
// is never unloaded) would bind to the library's exported instances of its
// templates and keep it loaded.
//
// It defines __cxa_atexit itself
// (exported, so the library's calls bind to it) and queues each destructor
// with the C library behind a trampoline that records that it ran.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Destructor {
  void (*function)(void*);
  void* argument;
  void* dso;
  bool ran;
};

// Filled before main() too, so only constant-initialised state.
constexpr int kCapacity = 4096;
Destructor destructors[kCapacity];
int destructor_count = 0;

void RunRecorded(void* entry) {
  auto* destructor = static_cast<Destructor*>(entry);
  destructor->ran = true;
  destructor->function(destructor->argument);
}

using AtExit = int (*)(void (*)(void*), void*, void*);

// The object a DSO handle lies in, by its load address.
const void* ObjectBase(const void* address) {
  Dl_info info;
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

int Fail(const char* what) {
  std::fprintf(stderr, "unload_test: %s\n", what);
  return 1;
}

}  // namespace

extern "C" int __cxa_atexit(void (*function)(void*), void* argument,
                            void* dso) {
  static const auto next =
      reinterpret_cast<AtExit>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  if (next == nullptr || destructor_count == kCapacity) std::abort();
  Destructor* entry = &destructors[destructor_count++];
  *entry = {function, argument, dso, false};
  return next(RunRecorded, entry, dso);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: unload_test LIBRARY\n");
    return 2;
  }
  const std::string path_argument = argv[1];
  const char* path = path_argument.c_str();
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(dlerror());
  // The first pool lookup builds the descriptors and reaches the
  // function-local statics of a typical first use.
  using Pool = const void* (*)();
  auto generated_pool = reinterpret_cast<Pool>(
      dlsym(library, "_ZN6google8protobuf14DescriptorPool14generated_poolEv"));
  if (generated_pool == nullptr) return Fail(dlerror());
  if (generated_pool() == nullptr) return Fail("generated_pool() is null");

  const void* library_base =
      ObjectBase(reinterpret_cast<void*>(generated_pool));
  if (library_base == nullptr) return Fail("dladdr does not know the library");
  bool in_library[kCapacity] = {};
  int registered = 0;
  for (int i = 0; i < destructor_count; ++i) {
    in_library[i] = ObjectBase(destructors[i].dso) == library_base;
    registered += in_library[i];
  }
  if (registered == 0) {
    return Fail(
        "the library registered no static destructor, so this test shows "
        "nothing about them");
  }

  if (dlclose(library) != 0) return Fail(dlerror());
  void* still_loaded = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (still_loaded != nullptr) {
    dlclose(still_loaded);
    return Fail(
        "the library is still loaded after dlclose (an STB_GNU_UNIQUE "
        "symbol or a NODELETE flag keeps it)");
  }
  int not_run = 0;
  for (int i = 0; i < destructor_count; ++i) {
    not_run += in_library[i] && !destructors[i].ran;
  }
  if (not_run != 0) {
    std::fprintf(stderr,
                 "unload_test: %d of the library's %d destructors did not run "
                 "at dlclose\n",
                 not_run, registered);
    return 1;
  }
  std::printf("unloaded; %d static destructors ran\n", registered);
  return 0;
}
