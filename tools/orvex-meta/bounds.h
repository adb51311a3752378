// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The bounds that keep the tool's memory, stack and time finite on hostile
// input. Every reader and writer takes its bound from here, so that what
// one form accepts the others accept too, and docs/robustness.md states
// these figures.
#ifndef ORVEX_META_BOUNDS_H_
#define ORVEX_META_BOUNDS_H_

#include <cstddef>
#include <cstdint>

namespace orvex_meta::bounds {

// Nesting of messages inside one record, in every form: the runtime's own
// default for the binary parse and for JSON, so text and JSON input are
// held to what binary input already is, and encode never writes what
// decode refuses.
inline constexpr int kRecordNesting = 100;

// One record, or one text line, read from input whose size is not known
// before reading (a pipe, a device): a false length prefix or an endless
// line costs no more than this.
inline constexpr uint64_t kUnsizedRecordBytes = uint64_t{64} << 20;

// One record from a regular file, whose size is known first: the largest
// message the runtime can parse.
inline constexpr uint64_t kSizedRecordBytes = 0x7fffffff;

// Leaf paths of a CSV header or of a stats table: past this the tool
// refuses before printing and asks for --fields.
inline constexpr size_t kColumns = 10000;

// Nesting of declarations in a loaded .proto file (messages, groups,
// oneofs, enums, services, blocks of options): the runtime's .proto parser
// recurses once per level, with no limit of its own, and the size of its
// position table grows with the square of the depth. The runtime's builder
// refuses messages nested deeper than 32 itself, so this bound only keeps
// the parse finite; up to it the runtime's own line says what is wrong.
inline constexpr int kSchemaNesting = 1024;

// Files in one chain of imports, each importing the next: the loader builds
// what a file imports before the file, one level of recursion per file.
inline constexpr int kImportDepth = 1024;

}  // namespace orvex_meta::bounds

#endif  // ORVEX_META_BOUNDS_H_
