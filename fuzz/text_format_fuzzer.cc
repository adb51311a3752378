// Text-format parsing into each of the three message types. Accepted text
// must print back to text that parses to an equal message.
#include <google/protobuf/text_format.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "zoom_rect.pb.h"

namespace {

template <typename Message>
void Check(const std::string& text) {
  using google::protobuf::TextFormat;
  Message first;
  // On failure the message may hold fields read before the error; it is checked in that state, not
  // cleared first.
  if (!TextFormat::ParseFromString(text, &first)) {
    orvex_fuzz::RequireUsable(&first);
    return;
  }
  std::string printed;
  orvex_fuzz::Require(TextFormat::PrintToString(first, &printed),
                      "an accepted message fails to print", first);
  Message second;
  orvex_fuzz::Require(TextFormat::ParseFromString(printed, &second),
                      "printed text fails to parse", first);
  orvex_fuzz::Require(orvex_fuzz::Same(first, second),
                      "a text round trip changes the message", first);
  std::string reprinted;
  // Compared with the first printing, not with the input: isoSpeed:100 is accepted but prints as
  // isoSpeed: 100 and a newline. The && keeps a failed print from reaching the comparison.
  orvex_fuzz::Require(
      TextFormat::PrintToString(second, &reprinted) && reprinted == printed,
      "printing the round-tripped message differs", second);
  orvex_fuzz::RequireUsable(&second);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer calls this before the first input, so the log handler is in place before any
  // rejected text is reported.
  orvex_fuzz::KeepOnlyFatalLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length is passed because the data has no terminating zero and may hold zero bytes inside.
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check<camera::MetaFrame>(text);
  Check<camera::ZoomRectT>(text);
  Check<orvex::MetaSession>(text);
  return 0;
}
