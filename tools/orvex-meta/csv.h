// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// decode --csv: RFC 4180 CSV of a stream, a header row of field paths and
// one row per record, for spreadsheets and data frames.
#ifndef ORVEX_META_CSV_H_
#define ORVEX_META_CSV_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>
#include <vector>

#include "fields.h"

namespace orvex_meta {

class CsvWriter {
 public:
  // The columns of `type`, or of the selected fields only.
  CsvWriter(const google::protobuf::Descriptor* type,
            const FieldSelection* selection);

  // Appends the header row.
  void Header(std::string* out) const;
  // Appends the record's row; false with `error` set when a cell cannot
  // be written (the JSON of a repeated field failed).
  bool Row(const google::protobuf::Message& record, std::string* out,
           std::string* error);

 private:
  bool Cell(const google::protobuf::Message& record, size_t index,
            std::string* cell, std::string* error);

  std::vector<Column> columns_;  // the cells: opened messages are left out
  // Per column, the reflection of each message on its path, taken from the
  // first record: asking a message for it costs a once-check and a
  // thread-local lookup every time.
  std::vector<std::vector<const google::protobuf::Reflection*>> reflections_;
  std::string cell_;
};

// Appends `cell` to `out`, quoted as RFC 4180 says when it must be.
void AppendCsvCell(const std::string& cell, std::string* out);

}  // namespace orvex_meta

#endif  // ORVEX_META_CSV_H_
