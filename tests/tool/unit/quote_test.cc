// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The quoting of input in error lines, in process: what reaches a terminal
// raw and what is escaped, byte by byte.
#include "quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvex_meta::Quote;

TEST(QuoteTest, EscapesControlCharactersAndKeepsEverythingElse) {
  const struct {
    const char* what;
    std::string text;
    std::string quoted;
  } cases[] = {
      {"printable ASCII, backslash and quotes", "a b\\n'\"~", "a b\\n'\"~"},
      {"named escapes", "\n\r\t", "\\n\\r\\t"},
      {"ESC, BEL, NUL and DEL", std::string("\x1b[2J\a\0\x7f", 7),
       "\\033[2J\\007\\000\\177"},
      {"UTF-8 of two, three and four bytes",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"the first and last code points kept", "\xc2\xa0\xf4\x8f\xbf\xbf",
       "\xc2\xa0\xf4\x8f\xbf\xbf"},
      {"C1 controls (U+0080, U+009B)", "\xc2\x80\xc2\x9b",
       "\\302\\200\\302\\233"},
      {"a raw C1 byte", "\x9b", "\\233"},
      {"an overlong encoding", "\xc0\xaf\xe0\x80\xaf",
       "\\300\\257\\340\\200\\257"},
      {"a surrogate", "\xed\xa0\x80", "\\355\\240\\200"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
      {"a sequence cut by the end", "a\xe2\x82", "a\\342\\202"},
      {"a sequence cut by a control", "\xe2\x1b", "\\342\\033"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Quote(c.text), c.quoted);
    // Quoting again changes nothing, so a line that holds quoted parts can
    // be quoted whole.
    EXPECT_EQ(Quote(c.quoted), c.quoted);
  }
}

}  // namespace
