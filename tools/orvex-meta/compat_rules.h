// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The rules of `orvex-meta compat`: what a schema change may not do if
// records stored with the old schema are to stay readable, and the other
// way round. One row per rule; the checks in compat.cc name a row and fill
// in its sentence, and docs/orvex-meta.md lists the same rows.
#ifndef ORVEX_META_COMPAT_RULES_H_
#define ORVEX_META_COMPAT_RULES_H_

#include <string>
#include <vector>

namespace orvex_meta::compat {

// What must stay the same; each level includes the ones before it.
enum class Level { kWire, kJson, kSource };

// Which reading a change breaks.
enum Breaks : unsigned {
  kOldByNew = 1u,  // records written with the old schema, read with the new
  kNewByOld = 2u,  // records written with the new schema, read with the old
  kBothWays = kOldByNew | kNewByOld,
  kCode = 4u,  // no record: code written against the old generated C++
};

enum class RuleId {
  kFileRemoved,
  kPackageChanged,
  kSyntaxChanged,
  kMessageRemoved,
  kEnumRemoved,
  kTypeMovedFile,
  kFieldRemoved,
  kFieldNameNotReserved,
  kFieldNumberChanged,
  kFieldSameType,
  kFieldWellKnownType,
  kMapKeyTypeChanged,
  kFieldJsonType,
  kFieldPackedToSingular,
  kFieldCardinalityChanged,
  kFieldOneofChanged,
  kFieldPresenceChanged,
  kFieldRequiredAdded,
  kFieldRequiredRemoved,
  kFieldDefaultChanged,
  kFieldNameChanged,
  kFieldJsonNameChanged,
  kOneofRemoved,
  kEnumValueRemoved,
  kEnumValueNumberChanged,
  kEnumValueRenamed,
  kReservedRangeRemoved,
  kReservedNameRemoved,
  kExtensionRangeRemoved,
  kExtensionRemoved,
  kExtensionChanged,
  kRecordFieldUnknown,
  kRecordValueDiffers,
  kRecordUnreadable,
};

struct Rule {
  RuleId id;
  const char* name;
  Level level;
  unsigned breaks;  // Breaks
  // The line's sentence, with {1}, {2}... for the names and values of the
  // case at hand.
  const char* sentence;
};

const std::vector<Rule>& Rules();
const Rule& RuleOf(RuleId id);

// The rule's sentence with `args` filled in and the direction it breaks
// said at its end.
std::string Sentence(const Rule& rule, const std::vector<std::string>& args);

// "wire", "json" or "source"; false for anything else.
bool ParseLevel(const std::string& text, Level* level);

}  // namespace orvex_meta::compat

#endif  // ORVEX_META_COMPAT_RULES_H_
