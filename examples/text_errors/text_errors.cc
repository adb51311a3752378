// Reads frame records in the text form and reports every error with its
// line and column, through a client class derived from the runtime's
// io::ErrorCollector. The runtime carries no type information, so a class
// like this one must be compiled with -fno-rtti (see CMakeLists.txt).
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <cstdio>
#include <string>

#include "meta_frame.pb.h"

namespace {

class PrintingCollector : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    ++errors_;
    // The runtime counts from zero.
    std::printf("  error at %d:%d: %s\n", line + 1, column + 1,
                message.c_str());
  }
  int errors() const { return errors_; }

 private:
  int errors_ = 0;
};

// Returns whether the text parsed.
bool Parse(const char* text) {
  std::printf("parsing: %s\n", text);
  PrintingCollector collector;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&collector);
  camera::MetaFrame frame;
  const bool ok = parser.ParseFromString(text, &frame);
  if (ok) std::printf("  ok: %s\n", frame.ShortDebugString().c_str());
  return ok && collector.errors() == 0;
}

}  // namespace

int main() {
  const bool good = Parse("zoomRect { left: 1 top: 2 } isoSpeed: 100");
  const bool bad = Parse("zoomRect { left: 1\n  lft: 2 }");
  // Exit status 0 when the good record parsed and the bad one did not.
  return good && !bad ? 0 : 1;
}
