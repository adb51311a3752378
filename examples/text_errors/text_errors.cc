// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Reads frame records in the text form and reports every error with its
// line and column, through ErrorPrinter, a client class derived from the
// runtime's io::ErrorCollector. This file keeps the compiler's default
// flags; only error_printer.cc needs -fno-rtti.
#include <google/protobuf/text_format.h>

#include <cstdio>

#include "error_printer.h"
#include "meta_frame.pb.h"

namespace {

// Returns whether the text parsed without errors.
bool Parse(const char* text) {
  std::printf("parsing: %s\n", text);
  ErrorPrinter errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  camera::MetaFrame frame;
  const bool ok = parser.ParseFromString(text, &frame);
  if (ok) std::printf("  ok: %s\n", frame.ShortDebugString().c_str());
  return ok && errors.errors() == 0;
}

}  // namespace

int main() {
  const bool good = Parse("zoomRect { left: 1 top: 2 } isoSpeed: 100");
  const bool bad = Parse("zoomRect { left: 1\n  lft: 2 }");
  // Exit status 0 when the good record parsed and the bad one did not.
  return good && !bad ? 0 : 1;
}
