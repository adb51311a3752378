// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Checks shared by the fuzz targets. Each one is a line of the security model
// in docs/robustness.md: whatever the input, a parse returns success or
// failure; a message that a parse failed on can still be read, encoded,
// cleared and reused; and a message that a parse accepted survives a round
// trip through its own encoding unchanged. Crashes, out-of-bounds reads,
// leaks, unbounded loops and memory out of proportion to the input are
// caught by the sanitizers and by libFuzzer's -timeout and -rss_limit_mb
// (scripts/fuzz.sh sets them).
#ifndef ORVEX_FUZZ_FUZZ_COMMON_H_
#define ORVEX_FUZZ_FUZZ_COMMON_H_

#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "usable_message.h"

namespace orvex_fuzz {

[[noreturn]] inline void Fail(const char* what,
                              const google::protobuf::Message& m) {
  std::fprintf(stderr, "security model violated for %s: %s\n",
               m.GetTypeName().c_str(), what);
  std::abort();
}

inline void Require(bool ok, const char* what,
                    const google::protobuf::Message& m) {
  if (!ok) Fail(what, m);
}

// A message that a parse failed on (or accepted) must stay usable; the
// rule is shared with the bad-input tests.
inline void RequireUsable(google::protobuf::Message* m) {
  const std::string fault = orvex_test::WhyUnusable(m);
  if (!fault.empty()) Fail(fault.c_str(), *m);
}

// Rejected text is reported by the runtime's log at ERROR level; printing
// every one of those would slow the fuzzer down for nothing. Fatal lines,
// which come right before an abort, are still printed.
inline void KeepOnlyFatalLogs() {
  google::protobuf::SetLogHandler([](google::protobuf::LogLevel level,
                                     const char* file, int line,
                                     const std::string& message) {
    if (level == google::protobuf::LOGLEVEL_FATAL) {
      std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", file, line,
                   message.c_str());
    }
  });
}

// Equality as a client sees it, unknown fields included.
inline bool Same(const google::protobuf::Message& a,
                 const google::protobuf::Message& b) {
  return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

}  // namespace orvex_fuzz

#endif  // ORVEX_FUZZ_FUZZ_COMMON_H_
