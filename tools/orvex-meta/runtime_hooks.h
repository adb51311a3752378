// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// What the runtime and the C++ library do when they cannot go on, turned
// into the tool's own single line: the runtime's log lines, and an
// allocation that fails (the runtime is built without exceptions, so
// std::bad_alloc would abort the tool).
#ifndef ORVEX_META_RUNTIME_HOOKS_H_
#define ORVEX_META_RUNTIME_HOOKS_H_

#include <string>

namespace orvex_meta {

// Keeps the runtime's log lines back (a fatal one still goes out: the
// runtime aborts right after it), and makes a failed allocation end the
// tool with one line, no temporary file left, and the command's failure
// status. main() calls it first.
void InstallRuntimeHooks();

// The status a failed allocation ends the tool with: the command's status
// for failed work, once the command is known.
void SetOutOfMemoryStatus(int status);

// The runtime names a proto3 string field that is not UTF-8 only in a log
// line, when it refuses to parse the record or (still writing it) when it
// serialises one. This is the field's full name from the last such line
// since the last call, or empty; the check is only a flag until one came.
std::string TakeInvalidUtf8Field();

}  // namespace orvex_meta

#endif  // ORVEX_META_RUNTIME_HOOKS_H_
