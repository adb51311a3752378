// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Input quoted in a message: a path, a name from the command line, or a
// token that a parser echoes may hold anything, and a terminal obeys the
// control characters it is sent. Every error line shows such text through
// Quote().
#ifndef ORVEX_META_QUOTE_H_
#define ORVEX_META_QUOTE_H_

#include <string>
#include <string_view>

namespace orvex_meta {

// `text` with every control character written as a C escape, as the text
// form writes bytes in strings: \n, \r and \t by name, any other byte of
// one as three octal digits (\033 for ESC). Control characters are the C0
// ones, DEL, and the C1 ones (U+0080 to U+009F, which some terminals take
// as ESC sequences too); a byte that is not part of valid UTF-8 is escaped
// the same way, so that UTF-8 names stay readable and nothing else reaches
// the terminal raw. No quote marks are added, and a backslash stays as it
// is: quoting quoted text changes nothing, so the line printer can quote a
// whole line that holds parts quoted already.
std::string Quote(std::string_view text);

}  // namespace orvex_meta

#endif  // ORVEX_META_QUOTE_H_
