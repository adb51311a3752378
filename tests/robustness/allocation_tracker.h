// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Counts the bytes that operator new has handed out and not taken back, so
// that a test can bound the memory a parse uses by the size of its input.
// The library's runtime allocates through the same operator new, which the
// test binary replaces. Sanitizer builds keep their own allocator (they
// check leaks and bad accesses instead), and there the tracker is off.
#ifndef ORVEX_TESTS_ROBUSTNESS_ALLOCATION_TRACKER_H_
#define ORVEX_TESTS_ROBUSTNESS_ALLOCATION_TRACKER_H_

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVEX_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEX_SANITIZED_BUILD 1
#endif

namespace orvex_test {

// True when the counts below are real.
bool AllocationTrackingEnabled();

// Starts a new measurement: the peak becomes the bytes outstanding now.
void ResetAllocationPeak();

// The most bytes outstanding since ResetAllocationPeak, minus the bytes
// outstanding when it was called.
std::size_t AllocationPeakGrowth();

}  // namespace orvex_test

#endif  // ORVEX_TESTS_ROBUSTNESS_ALLOCATION_TRACKER_H_
