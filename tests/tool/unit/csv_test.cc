// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// CSV cells as RFC 4180 has them: quoted only when they must be.
#include "csv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Spaces and a semicolon do not lead to quotes, nor does a NUL byte.
TEST(CsvTest, CellsAreQuotedOnlyForCommasQuotesAndLineBreaks) {
  const struct {
    const char* what;
    // A std::string with an explicit length carries the NUL row whole, where a const char* would
    // end after its first byte.
    std::string cell;
    std::string written;
  } cases[] = {
      {"a number", "-12", "-12"},
      {"an empty cell", "", ""},
      {"spaces and a semicolon", " a b; c ", " a b; c "},
      {"a comma", "a,b", "\"a,b\""},
      {"quotes, doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"only a quote", "\"", "\"\"\"\""},
      {"a newline", "two\nlines", "\"two\nlines\""},
      {"a carriage return", "cr\r", "\"cr\r\""},
      {"JSON of a repeated field", "[1,2]", "\"[1,2]\""},
      {"a NUL byte, kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from "x," shows that the cell is appended and earlier text stays: for a,b the
    // result is x,"a,b".
    std::string out = "x,";
    orvex_meta::AppendCsvCell(c.cell, &out);
    EXPECT_EQ(out, "x," + c.written);
  }
}

}  // namespace
