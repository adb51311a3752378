// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// --fields: which paths a type has, in either spelling, and what a record
// keeps of a selection.
#include "fields.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace pb = google::protobuf;
using orvex_meta::FieldNames;
using orvex_meta::FieldSelection;

// A type with what the library's records lack: a name whose JSON name
// differs, a repeated message and a nested one.
constexpr char kSchema[] = R"pb(
  name: "t.proto"
  package: "t"
  syntax: "proto3"
  message_type {
    name: "R"
    field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "b" number: 2 label: LABEL_OPTIONAL type: TYPE_INT32 }
  }
  message_type {
    name: "T"
    field {
      name: "iso_speed"
      number: 1
      label: LABEL_OPTIONAL
      type: TYPE_INT32
      json_name: "isoSpeed"
    }
    field {
      name: "rs"
      number: 2
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".t.R"
    }
    field {
      name: "r"
      number: 3
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".t.R"
    }
  }
)pb";

// SetUp runs before each test, so every test gets its own pool with t.T built from kSchema.
// Messages from Record depend on factory_ and must be gone before the fixture is; the tests keep
// them as locals.
class FieldsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use type_ without a null
  // check.
  void SetUp() override {
    pb::FileDescriptorProto file;
    ASSERT_TRUE(pb::TextFormat::ParseFromString(kSchema, &file));
    // BuildFile returns null if the schema does not hold together, such as a type_name that
    // resolves to nothing. The descriptors belong to pool_.
    ASSERT_NE(pool_.BuildFile(file), nullptr);
    type_ = pool_.FindMessageTypeByName("t.T");
    ASSERT_NE(type_, nullptr);
  }

  // A record of T from its text form.
  std::unique_ptr<pb::Message> Record(const std::string& text) {
    // The factory keeps the prototype; New() makes a separate message that the caller owns.
    std::unique_ptr<pb::Message> record(factory_.GetPrototype(type_)->New());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // method returns one.
    EXPECT_TRUE(pb::TextFormat::ParseFromString(text, record.get())) << text;
    return record;
  }

  // Declared before factory_ so that it is destroyed after it: the factory's messages use
  // descriptors that live in this pool.
  pb::DescriptorPool pool_;
  pb::DynamicMessageFactory factory_{&pool_};
  const pb::Descriptor* type_ = nullptr;
};

// The message names the type where the lookup stops: r.c gets as far as t.R, so t.R is named and
// not t.T.
TEST_F(FieldsTest, PathsThatTheTypeDoesNotHaveAreRefusedWithTheReason) {
  const struct {
    const char* list;
    // The spelling mode decides the outcome as much as the path does: isoSpeed is refused under
    // kSchema, iso_speed under kJson.
    FieldNames names;
    const char* error;
  } cases[] = {
      {"nope", FieldNames::kSchema, "--fields: t.T has no field 'nope'"},
      {"r.c", FieldNames::kSchema, "--fields: t.R has no field 'c' (in 'r.c')"},
      {"iso_speed.x", FieldNames::kSchema,
       "--fields: iso_speed is not a message, so 'iso_speed.x' names no "
       "field"},
      {"rs.a", FieldNames::kSchema,
       "--fields: 'rs.a' goes below the repeated field rs, which is selected "
       "whole or not at all"},
      {"r,,rs", FieldNames::kSchema,
       "--fields: an empty field name in 'r,,rs'"},
      {"r,", FieldNames::kSchema, "--fields: an empty field name in 'r,'"},
      {"isoSpeed", FieldNames::kSchema,
       "--fields: t.T has no field 'isoSpeed'; that is a JSON name, which "
       "--json-names takes"},
      {"iso_speed", FieldNames::kJson,
       "--fields: t.T has no field 'iso_speed'; with --json-names, fields go "
       "by their JSON names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    FieldSelection selection;
    std::string error;
    EXPECT_FALSE(selection.Parse(type_, c.list, c.names, &error));
    // The whole text is compared, so a change to the wording or its hints must be made here too.
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(FieldsTest, ARecordKeepsTheSelectedFieldsInEitherSpelling) {
  // Two rs elements with different fields set show that a repeated field is kept with all its
  // elements.
  const char kRecord[] = "iso_speed: 7 rs { a: 1 } rs { b: 2 } r { a: 3 b: 4 }";
  const struct {
    const char* list;
    FieldNames names;
    const char* kept;
  } cases[] = {
      {"iso_speed", FieldNames::kSchema, "iso_speed: 7"},
      {"isoSpeed", FieldNames::kJson, "iso_speed: 7"},
      {"r.b", FieldNames::kSchema, "r { b: 4 }"},
      {"r", FieldNames::kSchema, "r { a: 3 b: 4 }"},
      {"rs,r.a", FieldNames::kSchema, "rs { a: 1 } rs { b: 2 } r { a: 3 }"},
      // Twice, or a field and a path below it, is the same selection.
      {"r.a,r,r.a", FieldNames::kSchema, "r { a: 3 b: 4 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    FieldSelection selection;
    std::string error;
    ASSERT_TRUE(selection.Parse(type_, c.list, c.names, &error)) << error;
    // Trim changes the record in place, so each case parses a new one.
    std::unique_ptr<pb::Message> record = Record(kRecord);
    selection.Trim(record.get());
    // The text form prints schema names, so selecting isoSpeed still shows iso_speed: 7.
    EXPECT_EQ(record->ShortDebugString(), c.kept);
  }
}

// A selection goes by name, so it never holds unknown fields (and decode
// never warns of them under --fields), not even in a message selected whole.
TEST_F(FieldsTest, ASelectionHoldsNoUnknownFieldsAtAnyDepth) {
  auto with_unknown = [&] {
    std::unique_ptr<pb::Message> record = Record("iso_speed: 7 r { a: 3 }");
    pb::Message* r = record->GetReflection()->MutableMessage(
        record.get(), type_->FindFieldByName("r"));
    // Field 9 is not declared in t.R, nor 8 in t.T, so both count as unknown, one at each depth.
    r->GetReflection()->MutableUnknownFields(r)->AddVarint(9, 1);
    record->GetReflection()
        ->MutableUnknownFields(record.get())
        ->AddVarint(8, 1);
    return record;
  };
  const struct {
    const char* list;
    const char* kept;
  } cases[] = {
      {"r", "r { a: 3 }"},
      {"r.a", "r { a: 3 }"},
      {"iso_speed", "iso_speed: 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    FieldSelection selection;
    std::string error;
    ASSERT_TRUE(selection.Parse(type_, c.list, FieldNames::kSchema, &error));
    std::unique_ptr<pb::Message> record = with_unknown();
    selection.Trim(record.get());
    // The text form prints unknown fields by number, so one left behind would show: for r, a kept
    // field 9 would give r { a: 3 9: 1 }.
    EXPECT_EQ(record->ShortDebugString(), c.kept);
  }
}

}  // namespace
