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
  // The columns of `type`, or of the selected fields only, with their paths
  // in `names`. False with `error` set when the layout is past the bound
  // (see Columns).
  bool Open(const google::protobuf::Descriptor* type,
            const FieldSelection* selection, FieldNames names,
            std::string* error);

  // Appends the header row.
  void Header(std::string* out) const;
  // Appends the record's row; false with `error` set when a cell cannot
  // be written (the JSON of a repeated field failed).
  bool Row(const google::protobuf::Message& record, std::string* out,
           std::string* error);
  // What the last row left out of its record (LeftOut kinds): extensions
  // and groups in cells of JSON. Unknown fields are the caller's to find.
  unsigned left_out() const { return left_out_; }

 private:
  bool Cell(const google::protobuf::Message& record, size_t index,
            std::string* cell, std::string* error);
  bool RepeatedCell(const google::protobuf::Message& parent,
                    const google::protobuf::Reflection* reflection,
                    size_t index, std::string* cell, std::string* error);
  // The cell of JSON for `message`, without what the printer would misread.
  bool Json(const google::protobuf::Message& message, bool scan,
            std::string* cell, std::string* error);

  FieldNames names_ = FieldNames::kSchema;
  std::vector<Column> columns_;  // the cells: opened messages are left out
  // Per column, whether its cell of JSON can hold extensions or groups.
  std::vector<bool> scan_;
  unsigned left_out_ = 0;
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
