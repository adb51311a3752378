// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

#include "allocation_tracker.h"

#include <atomic>
#include <cstdlib>
#include <new>

#ifndef ORVEX_SANITIZED_BUILD
#include <malloc.h>
#endif

namespace orvex_test {

#ifdef ORVEX_SANITIZED_BUILD

bool AllocationTrackingEnabled() { return false; }
void ResetAllocationPeak() {}
std::size_t AllocationPeakGrowth() { return 0; }

}  // namespace orvex_test

#else

namespace {

std::atomic<std::size_t> outstanding{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> baseline{0};

}  // namespace

bool AllocationTrackingEnabled() { return true; }

void ResetAllocationPeak() {
  const std::size_t now = outstanding.load();
  baseline.store(now);
  peak.store(now);
}

std::size_t AllocationPeakGrowth() { return peak.load() - baseline.load(); }

namespace {

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  const std::size_t now =
      outstanding.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  outstanding.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace
}  // namespace orvex_test

void* operator new(std::size_t size) {
  void* p = orvex_test::Allocate(size);
  if (p == nullptr) std::abort();  // built without exceptions
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return orvex_test::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return orvex_test::Allocate(size);
}
void operator delete(void* p) noexcept { orvex_test::Release(p); }
void operator delete[](void* p) noexcept { orvex_test::Release(p); }
void operator delete(void* p, std::size_t) noexcept { orvex_test::Release(p); }
void operator delete[](void* p, std::size_t) noexcept {
  orvex_test::Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  orvex_test::Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  orvex_test::Release(p);
}

#endif  // ORVEX_SANITIZED_BUILD
