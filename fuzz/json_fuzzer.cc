// JSON parsing into each of the three message types. Accepted JSON must
// print back to JSON that parses to an equal message.
#include <google/protobuf/util/json_util.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "zoom_rect.pb.h"

namespace {

// Parses, prints, parses and prints again, on two separate messages. A step that fails ends in
// abort() through Require, which libFuzzer reports as a crash.
template <typename Message>
void Check(const std::string& json) {
  namespace util = google::protobuf::util;
  Message first;
  // Rejection is a normal outcome for fuzzed input, so only the state the failed parse leaves
  // behind is checked.
  if (!util::JsonStringToMessage(json, &first).ok()) {
    orvex_fuzz::RequireUsable(&first);
    return;
  }
  std::string printed;
  orvex_fuzz::Require(util::MessageToJsonString(first, &printed).ok(),
                      "an accepted message fails to print as JSON", first);
  Message second;
  orvex_fuzz::Require(util::JsonStringToMessage(printed, &second).ok(),
                      "printed JSON fails to parse", first);
  orvex_fuzz::Require(orvex_fuzz::Same(first, second),
                      "a JSON round trip changes the message", first);
  std::string reprinted;
  // The two printings are compared with each other, not with the input, whose spacing and field
  // order need not survive.
  orvex_fuzz::Require(util::MessageToJsonString(second, &reprinted).ok() &&
                          reprinted == printed,
                      "printing the round-tripped message differs", second);
  // Must stay last: RequireUsable clears and refills the message it is given.
  orvex_fuzz::RequireUsable(&second);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvex_fuzz::KeepOnlyFatalLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  // Each type parses the input afresh, whether or not another type accepted it.
  Check<camera::MetaFrame>(json);
  Check<camera::ZoomRectT>(json);
  Check<orvex::MetaSession>(json);
  return 0;
}
