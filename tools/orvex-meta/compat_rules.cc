// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "compat_rules.h"

#include <cstdlib>

namespace orvex_meta::compat {

// Holds the table of compatibility rules and turns a rule plus the details of one case into a
// finished report line. Rules() owns the rows, RuleOf() finds one by its id, and Sentence() fills
// that row's template and ends it with the direction the row's breaks value gives. ParseLevel()
// stands apart from the table and maps a level's word to the enum that the rows carry. The table
// is the only state here, and it does not change once it is built.
const std::vector<Rule>& Rules() {
  // Built on the first call, which C++ guards against concurrent first callers, and kept until the
  // program exits, so references to its rows stay good between calls. Each row is filled by
  // position: id, name, level, breaks, sentence. The numbers in a sentence fix the order of the
  // arguments its caller must pass, so renumbering them means changing that caller too. In
  // ENUM_VALUE_REMOVED, {3} follows "removed" with no space, so a non-empty third argument has to
  // bring its own separator.
  static const std::vector<Rule> rules = {
      // Files and packages. A type's full name is what Any, the tool's
      // TYPE operand and the registered names use, so a package change
      // breaks every stored reference to the types it holds.
      {RuleId::kFileRemoved, "FILE_REMOVED", Level::kSource, kCode,
       "{1} is not among the new schema's files (removed or renamed), so "
       "code that includes its generated header no longer builds"},
      {RuleId::kPackageChanged, "PACKAGE_CHANGED", Level::kWire, kBothWays,
       "{1} changed its package from \"{2}\" to \"{3}\", which renames every "
       "type it holds"},
      {RuleId::kSyntaxChanged, "SYNTAX_CHANGED", Level::kWire, kBothWays,
       "{1} changed from {2} to {3}: proto3 refuses strings that are not "
       "UTF-8 and proto2 keeps them, and enums and presence change with it"},
      {RuleId::kMessageRemoved, "MESSAGE_REMOVED", Level::kWire, kBothWays,
       "message {1} is not in the new schema (removed, renamed or moved to "
       "another package)"},
      {RuleId::kEnumRemoved, "ENUM_REMOVED", Level::kWire, kBothWays,
       "enum {1} is not in the new schema (removed, renamed or moved to "
       "another package)"},
      {RuleId::kTypeMovedFile, "TYPE_MOVED_FILE", Level::kSource, kCode,
       "{1} moved from {2} to {3}, whose generated header is another"},

      // Fields.
      {RuleId::kFieldRemoved, "FIELD_REMOVED", Level::kWire, kBothWays,
       "{1} ({2}) was removed without reserving its number: old records "
       "keep its values as unknown fields, and the number is free for a "
       "field that would read them as its own"},
      {RuleId::kFieldNameNotReserved, "FIELD_NAME_NOT_RESERVED", Level::kJson,
       kBothWays,
       "{1} ({2}) was removed with its number reserved but not its name "
       "\"{3}\", which stored text and JSON still carry"},
      {RuleId::kFieldNumberChanged, "FIELD_NUMBER_CHANGED", Level::kWire,
       kBothWays, "{1} changed its number from {2} to {3}"},
      {RuleId::kFieldSameType, "FIELD_SAME_TYPE", Level::kWire, kBothWays,
       "{1} ({2}) changed from {3} to {4}"},
      {RuleId::kFieldWellKnownType, "FIELD_WELL_KNOWN_TYPE", Level::kWire,
       kBothWays,
       "{1} ({2}) changed from {3} to {4}: a well-known type is a message on "
       "the wire, not the scalar it stands for"},
      {RuleId::kMapKeyTypeChanged, "MAP_KEY_TYPE_CHANGED", Level::kWire,
       kBothWays, "{1} ({2}) changed its map key from {3} to {4}"},
      {RuleId::kFieldJsonType, "FIELD_JSON_TYPE", Level::kJson, kBothWays,
       "{1} ({2}) changed from {3} to {4}: the same on the wire, but JSON "
       "writes it as {5} instead of {6}"},
      {RuleId::kFieldPackedToSingular, "FIELD_PACKED_TO_SINGULAR", Level::kWire,
       kOldByNew,
       "{1} ({2}) changed from packed repeated {3} to singular: the parser "
       "keeps a packed run it finds for a singular field as an unknown "
       "field"},
      {RuleId::kFieldCardinalityChanged, "FIELD_CARDINALITY_CHANGED",
       Level::kJson, kBothWays,
       "{1} ({2}) changed from {3} to {4}: JSON writes a list for one and a "
       "value for the other, and a singular field keeps only the last of "
       "repeated values"},
      {RuleId::kFieldOneofChanged, "FIELD_ONEOF_CHANGED", Level::kWire,
       kBothWays,
       "{1} ({2}) moved {3}: setting one member of a oneof clears the "
       "others"},
      {RuleId::kFieldPresenceChanged, "FIELD_PRESENCE_CHANGED", Level::kJson,
       kBothWays,
       "{1} ({2}) {3} explicit presence, so a value equal to its default is "
       "written in one form and left out in the other"},
      {RuleId::kFieldRequiredAdded, "FIELD_REQUIRED_ADDED", Level::kWire,
       kOldByNew,
       "{1} ({2}) became required: old records without it no longer parse"},
      {RuleId::kFieldRequiredRemoved, "FIELD_REQUIRED_REMOVED", Level::kWire,
       kNewByOld,
       "{1} ({2}) is no longer required: new records without it do not parse "
       "with the old schema"},
      {RuleId::kFieldDefaultChanged, "FIELD_DEFAULT_CHANGED", Level::kWire,
       kBothWays,
       "{1} ({2}) changed its default from {3} to {4}: records that leave it "
       "unset read differently"},
      {RuleId::kFieldNameChanged, "FIELD_NAME_CHANGED", Level::kJson, kBothWays,
       "{1} ({2}) was renamed to {3}: the text form and the tool's JSON name "
       "fields by their names"},
      {RuleId::kFieldJsonNameChanged, "FIELD_JSON_NAME_CHANGED", Level::kJson,
       kBothWays,
       "{1} ({2}) changed its JSON name from \"{3}\" to \"{4}\", the name the "
       "runtime's JSON and --json-names use"},
      {RuleId::kOneofRemoved, "ONEOF_REMOVED", Level::kSource, kCode,
       "oneof {1} is not in the new schema, and with it go its case enum and "
       "accessors"},

      // Enums. A proto2 enum is closed: a value it does not know is kept
      // as an unknown field, not in the enum field.
      {RuleId::kEnumValueRemoved, "ENUM_VALUE_REMOVED", Level::kWire, kOldByNew,
       "{1} ({2}) was removed{3}"},
      {RuleId::kEnumValueNumberChanged, "ENUM_VALUE_NUMBER_CHANGED",
       Level::kWire, kBothWays, "{1} changed its number from {2} to {3}"},
      {RuleId::kEnumValueRenamed, "ENUM_VALUE_RENAMED", Level::kJson, kBothWays,
       "{1} ({2}) was renamed to {3}: text and JSON name enum values"},

      // Reservations and ranges.
      {RuleId::kReservedRangeRemoved, "RESERVED_RANGE_REMOVED", Level::kWire,
       kBothWays, "{1} no longer reserves {2}"},
      {RuleId::kReservedNameRemoved, "RESERVED_NAME_REMOVED", Level::kJson,
       kBothWays, "{1} no longer reserves the name \"{2}\""},
      {RuleId::kExtensionRangeRemoved, "EXTENSION_RANGE_REMOVED", Level::kWire,
       kBothWays,
       "{1} no longer takes extensions {2}: extensions stored there become "
       "unknown fields or fields of its own"},
      {RuleId::kExtensionRemoved, "EXTENSION_REMOVED", Level::kWire, kBothWays,
       "extension {1} ({2}) of {3} is not in the new schema: old records "
       "keep its values as unknown fields"},
      {RuleId::kExtensionChanged, "EXTENSION_CHANGED", Level::kWire, kBothWays,
       "extension {1} changed from {2} to {3}"},

      // What stored records showed (--records): the check that reads the
      // records themselves, with the two schemas.
      {RuleId::kRecordFieldUnknown, "RECORD_FIELD_UNKNOWN", Level::kWire,
       kOldByNew,
       "{1} ({2}) becomes an unknown field in {3} of {4} records; the first "
       "is record {5}"},
      {RuleId::kRecordValueDiffers, "RECORD_VALUE_DIFFERS", Level::kWire,
       kOldByNew,
       "{1} ({2}) reads differently in {3} of {4} records; the first is "
       "record {5}: {6} with the old schema, {7} with the new"},
      {RuleId::kRecordUnreadable, "RECORD_UNREADABLE", Level::kWire, kOldByNew,
       "{1} of {2} records do not parse with the new schema; the first is "
       "record {3}"},
  };
  return rules;
}

// Returns a reference into the static table, so the caller may keep it and must not free it. The
// search goes by id and not by position, so rows can be regrouped without following the order of
// RuleId.
const Rule& RuleOf(RuleId id) {
  for (const Rule& rule : Rules()) {
    // The first match wins: a second row with the same id would never be reached from here.
    if (rule.id == id) return rule;
  }
  // A new RuleId without a row compiles, and ends the program here the first time it is looked up.
  std::abort();  // every id has its row
}

// Copies the template from left to right in one pass. With the arguments "E.A", "1" and "2",
// ENUM_VALUE_NUMBER_CHANGED gives "E.A changed its number from 1 to 2 (breaks both ways)".
// Argument text is not scanned again, so a "{2}" inside a name or a default value comes out as it
// is.
std::string Sentence(const Rule& rule, const std::vector<std::string>& args) {
  std::string out;
  for (const char* p = rule.sentence; *p != '\0'; ++p) {
    // The tests run in this order so that a "{" near the end of the template never leads to a read
    // past its terminating null. Only one digit from 1 to 9 counts: "{0}" and "{10}" are copied as
    // plain text.
    if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
      // Placeholders count from 1 and args from 0, so {1} takes args[0].
      const size_t index = static_cast<size_t>(p[1] - '1');
      // A placeholder without an argument leaves nothing in the sentence, and the caller gets no
      // sign of it.
      if (index < args.size()) out += args[index];
      // Skips two of the placeholder's three characters; the loop's own increment skips the third.
      p += 2;
    } else {
      out += *p;
    }
  }
  // Compares the whole value, not single bits: kBothWays is 1 | 2 = 3 and needs its own case,
  // since 3 matches neither kOldByNew nor kNewByOld.
  switch (rule.breaks) {
    case kOldByNew:
      return out + " (breaks old records read with the new schema)";
    case kNewByOld:
      return out + " (breaks new records read with the old schema)";
    case kBothWays:
      return out + " (breaks both ways)";
    // Takes kCode and any value not named above. A row that joined kCode to a record direction,
    // such as 4 | 1 = 5, would end up here and lose the words about records, so each row uses one
    // of the four named values.
    default:
      return out + " (breaks code built against the old schema)";
  }
}

// The match is exact and case-sensitive, so "Wire" and an empty string are both refused.
bool ParseLevel(const std::string& text, Level* level) {
  if (text == "wire") {
    *level = Level::kWire;
  } else if (text == "json") {
    *level = Level::kJson;
  } else if (text == "source") {
    *level = Level::kSource;
  } else {
    // *level is left as it was, so a default the caller put there survives a word that is refused.
    return false;
  }
  return true;
}

}  // namespace orvex_meta::compat
