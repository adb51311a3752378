// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// A client class derived from the runtime's io::ErrorCollector. Its own
// translation unit is built with -fno-rtti (see CMakeLists.txt); code that
// only uses it may keep type information.
#ifndef TEXT_ERRORS_ERROR_PRINTER_H_
#define TEXT_ERRORS_ERROR_PRINTER_H_

#include <google/protobuf/io/tokenizer.h>

#include <string>

class ErrorPrinter : public google::protobuf::io::ErrorCollector {
 public:
  ErrorPrinter();
  ~ErrorPrinter() override;
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override;
  int errors() const { return errors_; }

 private:
  int errors_ = 0;
};

#endif  // TEXT_ERRORS_ERROR_PRINTER_H_
