// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

#include "error_printer.h"

#include <cstdio>

// Out of line, so that the class's vtable (and, without -fno-rtti, its
// type-information record) is emitted here, in the -fno-rtti unit.
ErrorPrinter::ErrorPrinter() = default;
ErrorPrinter::~ErrorPrinter() = default;

void ErrorPrinter::AddError(int line, google::protobuf::io::ColumnNumber column,
                            const std::string& message) {
  ++errors_;
  // The runtime counts from zero.
  std::printf("  error at %d:%d: %s\n", line + 1, column + 1, message.c_str());
}
