// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The library's own answer to "which version is loaded": the header's
// macros are the version a client was compiled against, this string is the
// one the library in the process was built as.
#include "orvex_proto/version.h"

extern "C" const char* orvex_proto_version(void) {
  return ORVEX_PROTO_VERSION_STRING;
}
