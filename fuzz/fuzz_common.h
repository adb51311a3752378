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

// A message that a parse failed on keeps what was read before the failure
// and must stay fully usable: it encodes to as many bytes as ByteSizeLong
// says, prints, clears to the empty message and can be filled again. (Its
// encoding need not parse back: a parse that fails at the nesting limit
// leaves unknown groups one level deeper than a parse accepts.)
inline void RequireUsable(google::protobuf::Message* m) {
  std::string bytes;
  Require(m->SerializeToString(&bytes), "a parsed message fails to encode", *m);
  Require(bytes.size() == m->ByteSizeLong(),
          "the encoded size differs from ByteSizeLong", *m);
  (void)m->DebugString();
  m->Clear();
  Require(m->ByteSizeLong() == 0 && m->SerializeAsString().empty(),
          "Clear leaves bytes behind", *m);
  // Field 1 as a varint: a known field of two of the types, an unknown one
  // (wrong wire type) of the frame; all three keep it and write it back.
  const std::string reuse("\x08\x01", 2);
  Require(m->ParseFromString(reuse) && m->SerializeAsString() == reuse,
          "a cleared message cannot be reused", *m);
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
