// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Hostile and malformed input through every parse entry point a client
// uses. Whatever the bytes, a parse returns failure (or, where the input is
// in fact well formed, success) without crashing, reading out of bounds or
// leaking (the asan build checks those), uses memory in proportion to its
// input (the host build counts it), and leaves a message that can still be
// encoded, cleared, reused and destroyed.
#include <gmock/gmock.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_tracker.h"
#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "orvex_records.h"
#include "usable_message.h"
#include "wire_keys.h"
#include "zoom_rect.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::TextFormat;
using google::protobuf::util::JsonStringToMessage;
using orvex_test::Key;
using orvex_test::Varint;
using orvex_test::WhyUnusable;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// The binary entry points. ParseFromArray gets a heap copy of exactly the
// input's size, so that ASan sees any read past its end.
struct BinaryEntry {
  const char* name;
  bool (*parse)(Message*, const std::string&);
  // Memory allowed beyond what the input's size accounts for.
  std::size_t up_front_allowance;
};

// Reading from a stream, the parser cannot know where the input ends, and
// the runtime reserves up to this much for a length-delimited field before
// its bytes arrive (its own cap against hostile lengths). Freed again when
// the bytes turn out to be missing.
constexpr std::size_t kStreamReservationCap = 50000000;

const BinaryEntry kBinaryEntries[] = {
    {"ParseFromString",
     [](Message* m, const std::string& s) { return m->ParseFromString(s); }, 0},
    {"ParseFromArray",
     [](Message* m, const std::string& s) {
       std::unique_ptr<char[]> exact(new char[s.size()]);
       std::memcpy(exact.get(), s.data(), s.size());
       return m->ParseFromArray(exact.get(), static_cast<int>(s.size()));
     },
     0},
    {"ParseFromIstream",
     [](Message* m, const std::string& s) {
       std::istringstream in(s);
       return m->ParseFromIstream(&in);
     },
     kStreamReservationCap},
    {"MergeFromString",
     [](Message* m, const std::string& s) { return m->MergeFromString(s); }, 0},
};

// Memory a parse may use: a constant plus a fixed multiple of its input.
constexpr std::size_t kMemoryPerInputByte = 64;
constexpr std::size_t kMemoryBase = 64 * 1024;

// Parses `input` into a fresh message of the type through `entry`, checks
// the memory it took and that the message is usable, and returns the
// parse's result.
template <typename T>
bool ParseChecked(const BinaryEntry& entry, const std::string& input,
                  std::string* reencoded = nullptr) {
  auto m = std::make_unique<T>();
  orvex_test::ResetAllocationPeak();
  const bool ok = entry.parse(m.get(), input);
  if (orvex_test::AllocationTrackingEnabled()) {
    EXPECT_LE(orvex_test::AllocationPeakGrowth(),
              kMemoryBase + kMemoryPerInputByte * input.size() +
                  entry.up_front_allowance)
        << "input of " << input.size() << " bytes";
  }
  if (ok && reencoded != nullptr) *reencoded = m->SerializeAsString();
  EXPECT_EQ(WhyUnusable(m.get()), "");
  return ok;
}

struct BadBytes {
  const char* what;
  std::string bytes;
};

// Malformed for each of the three types.
const std::vector<BadBytes>& MalformedForEveryType() {
  static const auto* rows = new std::vector<BadBytes>{
      {"a key of 0 at the start", Bytes({0x00})},
      {"a key of 0 after a field", Bytes({0x08, 0x01, 0x00})},
      {"an end-group key at the top level", Bytes({0x0c})},
      {"a group that is never closed", Bytes({0x0b, 0x08, 0x01})},
      {"a group closed by another field's end key", Bytes({0x0b, 0x14})},
      {"wire type 6", Bytes({0x0e, 0x01})},
      {"wire type 7", Bytes({0x0f, 0x01})},
      {"a key cut off", Bytes({0x88})},
      {"a key of six bytes", Bytes({0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"a varint value cut off", Bytes({0x08, 0x80})},
      {"a varint value of eleven bytes",
       Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
              0x01})},
      {"a fixed32 value cut off", Bytes({0x0d, 0x01, 0x02})},
      {"a fixed64 value cut off", Bytes({0x09, 0x01, 0x02, 0x03})},
      {"a length that runs past the end", Bytes({0x0a, 0x05, 0x08, 0x01})},
      {"the largest allowed length, 2^31-17, over two bytes",
       Bytes({0x0a, 0xef, 0xff, 0xff, 0xff, 0x07, 0x08, 0x01})},
      {"length 2^31-16", Bytes({0x0a, 0xf0, 0xff, 0xff, 0xff, 0x07, 0x00})},
      {"length 2^31-1", Bytes({0x0a, 0xff, 0xff, 0xff, 0xff, 0x07, 0x00})},
      {"length 2^31", Bytes({0x0a, 0x80, 0x80, 0x80, 0x80, 0x08, 0x00})},
      {"length 2^32-1", Bytes({0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00})},
      {"a length of six bytes",
       Bytes({0x0a, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
      {"length 2^31-1 on an unknown field number",
       Bytes({0xfa, 0x01, 0xff, 0xff, 0xff, 0x07, 0x61})},
      {"length 2^31-1 inside an unknown group",
       Bytes({0x0b, 0x12, 0xff, 0xff, 0xff, 0xff, 0x07, 0x0c})},
      {"a valid field followed by a huge length",
       Bytes({0x10, 0x02, 0x1a, 0xfe, 0xff, 0xff, 0xff, 0x07, 0x00})},
      {"101 nested unknown groups",
       Repeat(Bytes({0x2b}), 101) + Repeat(Bytes({0x2c}), 101)},
      {"100000 unknown groups opened and never closed",
       Repeat(Bytes({0x2b}), 100000)},
      {"100000 unknown groups opened then a cut-off length",
       Repeat(Bytes({0x2b}), 100000) + Bytes({0x0a, 0xff})},
      {"many valid unknown fields, then a cut-off one",
       Repeat(Bytes({0xa0, 0x01, 0x01}), 100000) + Bytes({0xa0, 0x01})},
  };
  return *rows;
}

template <typename T>
class BadBinaryInput : public ::testing::Test {};

using MessageTypes = ::testing::Types<ORVEX_RECORD_CLASSES>;
class TypeNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::descriptor()->name();
  }
};
TYPED_TEST_SUITE(BadBinaryInput, MessageTypes, TypeNames);

TYPED_TEST(BadBinaryInput, FailsThroughEveryEntryPointAndLeavesAUsableMessage) {
  for (const auto& row : MalformedForEveryType()) {
    for (const auto& entry : kBinaryEntries) {
      SCOPED_TRACE(std::string(entry.name) + ": " + row.what);
      EXPECT_FALSE(ParseChecked<TypeParam>(entry, row.bytes));
    }
  }
}

// A valid encoding of every known field, written by hand from the type's
// descriptor, in field number order. Values spread over the encodings
// (ten-byte negatives, five-byte unsigned ones); an embedded message holds
// its own fields the same way, so cuts fall inside it too.
std::vector<std::string> KnownFields(const Descriptor* type, int depth = 0) {
  const std::string minus_one =
      Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
  // By position, so that neighbouring fields differ in length.
  const std::string signed_values[] = {minus_one, Bytes({0x02}),
                                       Bytes({0xac, 0x02}),
                                       Bytes({0xff, 0xff, 0xff, 0xff, 0x07})};
  const std::string unsigned_values[] = {Bytes({0xff, 0xff, 0xff, 0xff, 0x0f}),
                                         Bytes({0x02}), Bytes({0xac, 0x02}),
                                         Bytes({0xff, 0xff, 0xff, 0xff, 0x07})};
  const std::string zigzag_values[] = {
      // -1, 2, -300, 2^31-1
      Bytes({0x01}), Bytes({0x04}), Bytes({0xd7, 0x04}),
      Bytes({0xfe, 0xff, 0xff, 0xff, 0x0f})};
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < type->field_count(); ++i) {
    // Of a oneof, only its first field: a second would replace it.
    const auto* oneof = type->field(i)->real_containing_oneof();
    if (oneof == nullptr || oneof->field(0) == type->field(i)) {
      fields.push_back(type->field(i));
    }
  }
  std::sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) {
    return a->number() < b->number();
  });
  std::vector<std::string> out;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const FieldDescriptor* f = fields[k];
    std::string value;
    switch (f->type()) {
      case FieldDescriptor::TYPE_INT32:
      case FieldDescriptor::TYPE_INT64:
      case FieldDescriptor::TYPE_ENUM:
        value = signed_values[k % 4];
        break;
      case FieldDescriptor::TYPE_UINT32:
      case FieldDescriptor::TYPE_UINT64:
        value = unsigned_values[k % 4];
        break;
      case FieldDescriptor::TYPE_SINT32:
      case FieldDescriptor::TYPE_SINT64:
        value = zigzag_values[k % 4];
        break;
      case FieldDescriptor::TYPE_BOOL:
        value = Bytes({0x01});
        break;
      case FieldDescriptor::TYPE_FLOAT:  // 1.5
      case FieldDescriptor::TYPE_FIXED32:
      case FieldDescriptor::TYPE_SFIXED32:
        value = Bytes({0x00, 0x00, 0xc0, 0x3f});
        break;
      case FieldDescriptor::TYPE_DOUBLE:  // 1.5
      case FieldDescriptor::TYPE_FIXED64:
      case FieldDescriptor::TYPE_SFIXED64:
        value = Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f});
        break;
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES:
        value = Bytes({0x03, 'a', 'b', 'c'});
        break;
      case FieldDescriptor::TYPE_MESSAGE: {
        std::string inner;
        if (depth < 4) {
          for (const auto& piece : KnownFields(f->message_type(), depth + 1)) {
            inner += piece;
          }
        }
        value = Varint(inner.size()) + inner;
        break;
      }
      default:
        ADD_FAILURE() << "KnownFields() in tests/robustness/bad_input_test.cc "
                         "cannot write "
                      << f->full_name() << ": add its type";
    }
    // One element; a packed one is framed as a length.
    if (f->is_packed()) {
      out.push_back(Key(f->number(), orvex_test::kLengthDelimited) +
                    Varint(value.size()) + value);
    } else {
      out.push_back(Key(f->number(), orvex_test::WireTypeOf(f)) + value);
    }
  }
  return out;
}

// A valid encoding, as a list of whole fields: each known one, then unknown
// ones of every wire type above the type's highest field number.
std::vector<std::string> FieldsOf(const Descriptor* type) {
  std::vector<std::string> fields = KnownFields(type);
  int last = 0;
  for (int i = 0; i < type->field_count(); ++i) {
    last = std::max(last, type->field(i)->number());
  }
  fields.push_back(Key(last + 1, orvex_test::kVarint) + Bytes({0x96, 0x01}));
  fields.push_back(Key(last + 2, orvex_test::kLengthDelimited) +
                   Bytes({0x03, 'a', 'b', 'c'}));
  fields.push_back(Key(last + 3, orvex_test::kStartGroup) +
                   Bytes({0x08, 0x01}) + Key(last + 3, orvex_test::kEndGroup));
  fields.push_back(Key(last + 4, orvex_test::kFixed32) +
                   Bytes({0x01, 0x02, 0x03, 0x04}));
  fields.push_back(Key(last + 5, orvex_test::kFixed64) +
                   Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  return fields;
}

// Cut anywhere, an encoding parses exactly when the cut falls between two
// fields, and then gives back the bytes before the cut.
TYPED_TEST(BadBinaryInput, CutAtEveryByteParsesOnlyAtFieldBoundaries) {
  const std::vector<std::string> fields = FieldsOf(TypeParam::descriptor());
  std::string whole;
  std::vector<bool> boundary{true};
  for (const auto& f : fields) {
    whole += f;
    boundary.resize(whole.size() + 1, false);
    boundary[whole.size()] = true;
  }
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    const std::string prefix = whole.substr(0, cut);
    for (const auto& entry : kBinaryEntries) {
      SCOPED_TRACE(std::string(entry.name) + ", cut at " + std::to_string(cut));
      std::string reencoded;
      EXPECT_EQ(ParseChecked<TypeParam>(entry, prefix, &reencoded),
                boundary[cut]);
      if (boundary[cut]) {
        EXPECT_TRUE(reencoded == prefix);
      }
    }
  }
}

struct GoodShape {
  const char* what;
  std::string bytes;
};

// Large or deep but well formed: accepted, kept whole, and written back
// byte for byte, in memory proportional to the input.
TYPED_TEST(BadBinaryInput, HostileButWellFormedShapesRoundTripExactly) {
  std::string nested_lengths;  // field 20, length-delimited, 20000 deep
  for (int i = 0; i < 20000; ++i) {
    nested_lengths =
        Bytes({0xa2, 0x01}) + Varint(nested_lengths.size()) + nested_lengths;
  }
  const GoodShape shapes[] = {
      {"100 nested unknown groups, the most a parse allows",
       Repeat(Bytes({0x2b}), 100) + Repeat(Bytes({0x2c}), 100)},
      {"length-delimited unknown fields nested 20000 deep", nested_lengths},
      {"200000 repeats of one unknown varint field",
       Repeat(Bytes({0xa0, 0x01, 0x01}), 200000)},
      {"50000 repeats of one unknown length-delimited field",
       Repeat(Bytes({0xaa, 0x01, 0x02, 'h', 'i'}), 50000)},
      {"an unknown field of 1 MiB",
       Bytes({0xaa, 0x01}) + Varint(1 << 20) + std::string(1 << 20, 'x')},
  };
  for (const auto& shape : shapes) {
    for (const auto& entry : kBinaryEntries) {
      SCOPED_TRACE(std::string(entry.name) + ": " + shape.what);
      std::string reencoded;
      EXPECT_TRUE(ParseChecked<TypeParam>(entry, shape.bytes, &reencoded));
      // Not EXPECT_EQ: the inputs are too large to print.
      EXPECT_TRUE(reencoded == shape.bytes)
          << reencoded.size() << " bytes back from " << shape.bytes.size();
    }
  }
}

// An embedded message (the frame's rectangle) is parsed, not kept as
// bytes, so what is wrong inside it fails the message that holds it (while
// a type without that field keeps the same bytes as an unknown field). Each
// row is the embedded field's key, then the bad bytes; every message field
// of every record type of the list gets every row.
template <typename T>
void ExpectEmbeddedFaultsFail() {
  const Descriptor* type = T::descriptor();
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (field->type() != FieldDescriptor::TYPE_MESSAGE) continue;
    const std::string key = Key(field->number(), orvex_test::kLengthDelimited);
    const BadBytes rows[] = {
        {"one that holds a key of 0", key + Bytes({0x02, 0x00, 0x00})},
        {"one that holds an end-group key", key + Bytes({0x01, 0x0c})},
        {"one whose varint runs past its length",
         key + Bytes({0x02, 0x08, 0x80, 0x10, 0x01})},
        {"one holding 100 nested groups, one more than its owner allows",
         key + Bytes({0xc8, 0x01}) + Repeat(Bytes({0x2b}), 100) +
             Repeat(Bytes({0x2c}), 100)},
        {"one that is cut off", key + Bytes({0x04, 0x08, 0x01})},
    };
    for (const auto& row : rows) {
      for (const auto& entry : kBinaryEntries) {
        SCOPED_TRACE(std::string(entry.name) + ": " + field->full_name() +
                     ", " + row.what);
        EXPECT_FALSE(ParseChecked<T>(entry, row.bytes));
      }
    }
  }
}

TEST(BadEmbeddedMessage, FailsItsOwnerThroughEveryEntryPoint) {
#define ORVEX_EMBEDDED(Class, type, schema, alias) \
  ExpectEmbeddedFaultsFail<Class>();
  ORVEX_FOR_EACH_RECORD(ORVEX_EMBEDDED)
#undef ORVEX_EMBEDDED
}

// Rows of text and JSON are written in placeholders for the type's own
// fields, so that each row fails for the reason it names in every type:
// $T the type's full name; $I, $U, $M its first int32, uint32 and message
// field; $S the message field's type. A row that names a field the type
// does not have is not run for that type.
const FieldDescriptor* FirstField(const Descriptor* type,
                                  FieldDescriptor::CppType cpp_type) {
  for (int i = 0; i < type->field_count(); ++i) {
    if (type->field(i)->cpp_type() == cpp_type) return type->field(i);
  }
  return nullptr;
}

bool KeyedTo(const Descriptor* type, const std::string& pattern,
             std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '$') {
      out->push_back(pattern[i]);
      continue;
    }
    const char placeholder = pattern.at(++i);
    if (placeholder == 'T') {
      *out += type->full_name();
      continue;
    }
    const FieldDescriptor* field = FirstField(
        type, placeholder == 'I'   ? FieldDescriptor::CPPTYPE_INT32
              : placeholder == 'U' ? FieldDescriptor::CPPTYPE_UINT32
                                   : FieldDescriptor::CPPTYPE_MESSAGE);
    if (field == nullptr) return false;
    *out +=
        placeholder == 'S' ? field->message_type()->full_name() : field->name();
  }
  return true;
}

struct RejectedRow {
  const char* what;
  std::string input;   // with placeholders
  std::string reason;  // with placeholders
};

// The text parser's first complaint, as a client's error collector gets it
// (TextFormat::ParseFromString runs the same parser and logs it instead).
class FirstError : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int, int, const std::string& message) override {
    if (first_.empty()) first_ = message;
  }
  const std::string& first() const { return first_; }

 private:
  std::string first_;
};

template <typename T>
class BadTextAndJson : public ::testing::Test {};
TYPED_TEST_SUITE(BadTextAndJson, MessageTypes, TypeNames);

TYPED_TEST(BadTextAndJson, TextFormatRejectsEachRowForItsReason) {
  const RejectedRow rows[] = {
      {"a field without a value", "$I:", "Expected integer, got: "},
      {"a singular field given twice", "$I: 1 $I: 2",
       "Non-repeated field \"$I\" is specified multiple times."},
      {"a message field given twice", "$M { } $M { }",
       "Non-repeated field \"$M\" is specified multiple times."},
      {"an int32 out of range", "$I: 2147483648",
       "Integer out of range (2147483648)"},
      {"a uint32 out of range", "$U: 4294967296",
       "Integer out of range (4294967296)"},
      {"a negative uint32", "$U: -1", "Expected integer, got: -"},
      {"a fraction for an integer field", "$I: 1.5",
       "Expected integer, got: 1.5"},
      {"a word where a number belongs", "$I: abc",
       "Expected integer, got: abc"},
      {"an unterminated string", "$I: \"1", "Unexpected end of string."},
      {"a field name that no type has", "noSuchField: 1",
       "Message type \"$T\" has no field named \"noSuchField\"."},
      {"a scalar written as a message", "$I { }",
       "Expected \":\", found \"{\"."},
      {"a message written as a scalar", "$M: 1",
       "Expected \"{\", found \"1\"."},
      {"an unclosed message", "$M {", "Expected identifier, got: "},
      {"a stray closing brace", "}", "Expected identifier, got: }"},
      {"bytes that are not text", Bytes({0xff, 0xfe, 0x00, 0x01}),
       "Interpreting non ascii codepoint 255."},
      // The parser follows the schema, so nesting ends where it does.
      {"100000 nested messages opened", Repeat("$M { ", 100000),
       "Message type \"$S\" has no field named \"$M\"."},
      {"stray separators", "$I: 1 ;;", "Expected identifier, got: ;"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string input, reason;
    if (!KeyedTo(TypeParam::descriptor(), row.input, &input) ||
        !KeyedTo(TypeParam::descriptor(), row.reason, &reason)) {
      continue;
    }
    TypeParam m;
    FirstError errors;
    TextFormat::Parser parser;
    parser.RecordErrorsTo(&errors);
    EXPECT_FALSE(parser.ParseFromString(input, &m));
    EXPECT_EQ(errors.first(), reason);
    EXPECT_EQ(WhyUnusable(&m), "");
  }
}

TYPED_TEST(BadTextAndJson, JsonRejectsEachRowForItsReason) {
  const RejectedRow rows[] = {
      {"empty input", "", "Unexpected end of string. Expected a value."},
      {"an array at the root", "[]", "Root element must be a message."},
      {"null at the root", "null", "Root element must be a message."},
      {"an unclosed object", "{",
       "Unexpected end of string. Expected an object key or }."},
      {"a key without a value", "{\"$I\":}", "Unexpected token."},
      {"a fraction for an integer field", "{\"$I\":1.5}",
       "($I): invalid value 1.5 for type TYPE_INT32"},
      {"an int32 out of range", "{\"$I\":2147483648}",
       "($I): invalid value 2147483648 for type TYPE_INT32"},
      {"a negative uint32", "{\"$U\":-1}",
       "($U): invalid value -1 for type TYPE_UINT32"},
      {"a word for an integer field", "{\"$I\":\"abc\"}",
       "($I): invalid value \"abc\" for type TYPE_INT32"},
      {"an object for an integer field", "{\"$I\":{}}",
       "invalid value Starting an object on a scalar field for type $I"},
      {"a number for a message field", "{\"$M\":1}",
       "($M): invalid value 1 for type type.googleapis.com/$S"},
      {"a field name that no type has", "{\"noSuchField\":1}",
       "noSuchField: Cannot find field."},
      {"text after the object", "{} x",
       "Parsing terminated before end of input."},
      {"a bad escape in a key", "{\"le\\u00zz\":1}",
       "Invalid escape sequence."},
      {"bytes that are not UTF-8",
       Bytes({'{', '"', 0xff, 0xfe, '"', ':', '1', '}'}),
       "Encountered non UTF-8 code points."},
      {"100000 nested arrays for an integer field",
       "{\"$I\":" + Repeat("[", 100000) + Repeat("]", 100000) + "}",
       "$I: Proto field is not repeating, cannot start list."},
      {"100000 nested objects", Repeat("{\"$I\":", 100000),
       "Message too deep. Max recursion depth reached for key '$I'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string input, reason;
    if (!KeyedTo(TypeParam::descriptor(), row.input, &input) ||
        !KeyedTo(TypeParam::descriptor(), row.reason, &reason)) {
      continue;
    }
    TypeParam m;
    const auto status = JsonStringToMessage(input, &m);
    EXPECT_FALSE(status.ok());
    EXPECT_THAT(std::string(status.message()), ::testing::HasSubstr(reason));
    EXPECT_EQ(WhyUnusable(&m), "");
  }
}

// Regression: the JSON parser range-checks a number for an integer field by
// casting it and comparing the result with the number. For numbers beyond
// every integer type that cast has no defined result; the parse must still
// reject them, for every integer field of every type.
TYPED_TEST(BadTextAndJson,
           JsonRejectsNumbersBeyondEveryIntegerTypeForEachField) {
  const Descriptor* type = TypeParam::descriptor();
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    // The numbers are beyond the 32-bit integer types (a 64-bit field holds
    // two of them); other scalars take them or fail for other reasons.
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_INT32 &&
        field->cpp_type() != FieldDescriptor::CPPTYPE_UINT32) {
      continue;
    }
    for (const char* number :
         {"42949429496729567296", "-42949429496729567296", "1e300", "-1e300",
          "4294967296", "-2147483649"}) {
      SCOPED_TRACE(field->name() + ": " + number);
      TypeParam m;
      const std::string json =
          "{\"" + field->name() + "\":" + std::string(number) + "}";
      const auto status = JsonStringToMessage(json, &m);
      EXPECT_FALSE(status.ok());
      EXPECT_THAT(
          std::string(status.message()),
          ::testing::HasSubstr("(" + field->name() + "): invalid value"));
      EXPECT_EQ(WhyUnusable(&m), "");
    }
  }
}

}  // namespace
