// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Message semantics shared by every record type of the list (typed tests,
// each type filled through its descriptor), then what only the frame does
// with its owned rectangle.
#include <google/protobuf/arena.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <type_traits>

#include "filled_message.h"
#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "orvex_records.h"
#include "wire_testing.h"
#include "zoom_rect.pb.h"

namespace {

using google::protobuf::Arena;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using orvex_test::Bytes;
using orvex_test::Hex;

// For the cross-type cases, a message of another type: the next one in the
// record list, the first after the last.
template <typename Default, typename... Ts>
struct FrontOr {
  using type = Default;
};
// Chosen whenever the pack holds at least one type; Default is then ignored. The primary template
// is left to serve only the empty pack.
template <typename Default, typename T, typename... Ts>
struct FrontOr<Default, T, Ts...> {
  using type = T;
};
// First is carried unchanged through the recursion, because by the time the search reaches the end
// of the list the head is gone and could not be found again. With no definition here, asking for a
// type that is not listed stops the build.
template <typename T, typename First, typename... Ts>
struct After;  // T is not in the list
// For the list A, B, C: T = A matches at once and gives B; T = C passes A and B, then finds an
// empty Tail and falls back to First, which is A. Only the chosen base is instantiated, so
// After<T, First>, which has no definition, may be named when the last type matches. A list of one
// type would give T itself.
template <typename T, typename First, typename Head, typename... Tail>
struct After<T, First, Head, Tail...>
    : std::conditional_t<std::is_same_v<T, Head>, FrontOr<First, Tail...>,
                         After<T, First, Tail...>> {};
template <typename T>
using OtherType =
    typename After<T, typename FrontOr<void, ORVEX_RECORD_CLASSES>::type,
                   ORVEX_RECORD_CLASSES>::type;

// Field 15 is unknown to every record type.
constexpr char kUnknownA[] = "78 01";
// Same key as kUnknownA, 78 being 15 << 3 with wire type 0, but another value, so a test can tell
// which message an entry came from and in what order entries were stored.
constexpr char kUnknownB[] = "78 02";

// Every field set: negative signed values, unsigned ones above 2^31 and
// the embedded messages filled too.
void Fill(Message* m) { orvex_test::FillEveryField(m, 1); }

// Returns by value, so each caller gets a message of its own, off any arena, to alter freely.
template <typename T>
T Full() {
  T m;
  Fill(&m);
  return m;
}

// Merges instead of parsing, since a parse would first clear the fields the caller has set.
// ASSERT_TRUE needs a function returning void and leaves only this helper: the calling test runs
// on after a failure here.
template <typename T>
void AddUnknown(T* m, const char* hex) {
  ASSERT_TRUE(m->MergeFromString(Bytes(hex)));
}

// A scalar field's value, widened; the merge test sets small whole numbers,
// which every scalar type holds exactly.
int64_t Scalar(const Message& m, const FieldDescriptor* f) {
  const google::protobuf::Reflection* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return r->GetInt32(m, f);
    case FieldDescriptor::CPPTYPE_INT64:
      return r->GetInt64(m, f);
    case FieldDescriptor::CPPTYPE_UINT32:
      return r->GetUInt32(m, f);
    case FieldDescriptor::CPPTYPE_UINT64:
      // Values above the int64_t maximum come out negative, but different values stay different,
      // which is enough for the equality checks made on the result.
      return static_cast<int64_t>(r->GetUInt64(m, f));
    case FieldDescriptor::CPPTYPE_FLOAT:
      // Conversion drops any fraction: 11.0 compares as 11.
      return static_cast<int64_t>(r->GetFloat(m, f));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return static_cast<int64_t>(r->GetDouble(m, f));
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(m, f);
    case FieldDescriptor::CPPTYPE_ENUM:
      return r->GetEnumValue(m, f);
    default:
      ADD_FAILURE() << "Scalar() in tests/messages/semantics_test.cc has no "
                       "case for field "
                    << f->full_name() << ": add one";
      // ADD_FAILURE marks the test as failed but does not leave the function, so a value is still
      // needed.
      return 0;
  }
}

// The counterpart of Scalar: a kind of field added to one switch has to be added to the other, or
// the merge test reports the missing case.
void SetScalar(Message* m, const FieldDescriptor* f, int64_t v) {
  const google::protobuf::Reflection* r = m->GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return r->SetInt32(m, f, static_cast<int32_t>(v));
    case FieldDescriptor::CPPTYPE_INT64:
      return r->SetInt64(m, f, v);
    case FieldDescriptor::CPPTYPE_UINT32:
      return r->SetUInt32(m, f, static_cast<uint32_t>(v));
    case FieldDescriptor::CPPTYPE_UINT64:
      return r->SetUInt64(m, f, static_cast<uint64_t>(v));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return r->SetFloat(m, f, static_cast<float>(v));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return r->SetDouble(m, f, static_cast<double>(v));
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->SetBool(m, f, v != 0);
    case FieldDescriptor::CPPTYPE_ENUM:
      // Takes the plain number, so the enum needs no named value for it; proto3 enums keep numbers
      // they have no name for.
      return r->SetEnumValue(m, f, static_cast<int>(v));
    default:
      ADD_FAILURE() << "SetScalar() in tests/messages/semantics_test.cc has "
                       "no case for field "
                    << f->full_name() << ": add one";
  }
}

// Holds no state. It exists so that each test below runs once per class of the record list, which
// means a type added to the list gets all these tests without new code here.
template <typename T>
class MessageSemantics : public testing::Test {};
using MessageTypes = testing::Types<ORVEX_RECORD_CLASSES>;
class TypeNames {
 public:
  // gtest passes the type's index, which is ignored: naming by the message's full name keeps test
  // names the same when the list is reordered.
  template <typename T>
  static std::string GetName(int) {
    return orvex_test::Identifier(T::descriptor()->full_name());
  }
};
TYPED_TEST_SUITE(MessageSemantics, MessageTypes, TypeNames);

TYPED_TEST(MessageSemantics, NewMessagesAreEmptyOnTheHeapAndOnAnArena) {
  Arena arena;
  TypeParam heap;
  // New() without an arena hands ownership to the caller, hence the unique_ptr. The two arena
  // messages below must not be deleted; they go with the arena.
  std::unique_ptr<TypeParam> fresh(heap.New());
  TypeParam* on_arena = Arena::CreateMessage<TypeParam>(&arena);
  Message* from_prototype = TypeParam::default_instance().New(&arena);
  EXPECT_EQ(heap.GetArena(), nullptr);
  EXPECT_EQ(fresh->GetArena(), nullptr);
  EXPECT_EQ(on_arena->GetArena(), &arena);
  EXPECT_EQ(from_prototype->GetArena(), &arena);
  // The casts give the list a single element type, and make the checks run through the base
  // interface for all four ways of creating a message.
  for (const Message* m : {static_cast<const Message*>(&heap),
                           static_cast<const Message*>(fresh.get()),
                           static_cast<const Message*>(on_arena),
                           static_cast<const Message*>(from_prototype)}) {
    EXPECT_EQ(m->ByteSizeLong(), 0u);
    EXPECT_EQ(m->ShortDebugString(), "");
    EXPECT_EQ(m->GetDescriptor(), TypeParam::descriptor());
  }
}

TYPED_TEST(MessageSemantics, TheDefaultInstanceAndItsCopiesAreEmpty) {
  const TypeParam& d = TypeParam::default_instance();
  // Compares addresses, not contents: generic code that asks the factory must get the very same
  // object as typed code.
  EXPECT_EQ(&d,
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(
                TypeParam::descriptor()));
  EXPECT_EQ(d.ByteSizeLong(), 0u);
  EXPECT_EQ(d.SerializeAsString(), "");
  TypeParam copy(d);
  EXPECT_EQ(copy.SerializeAsString(), "");
  // Starts full so that the assignment has something to remove; an assignment that did nothing
  // would pass on an empty message.
  TypeParam assigned = Full<TypeParam>();
  assigned = d;
  EXPECT_EQ(assigned.SerializeAsString(), "");
}

TYPED_TEST(MessageSemantics, MergeOverwritesOnlyTheFieldsTheSourceSets) {
  const TypeParam full = Full<TypeParam>();
  for (int i = 0; i < TypeParam::descriptor()->field_count(); ++i) {
    const FieldDescriptor* f = TypeParam::descriptor()->field(i);
    // Embedded messages merge field by field and have no single value to compare; the
    // FrameRectangle tests cover them.
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) continue;
    TypeParam source;
    // The value must not be 0: a proto3 field without presence counts as unset when it is zero,
    // and the merge would skip it.
    SetScalar(&source, f, 11);
    // A new copy of full each round, so that an 11 merged for an earlier field cannot hide or
    // cause a mismatch in this one.
    TypeParam merged = full;
    merged.MergeFrom(source);
    for (int j = 0; j < TypeParam::descriptor()->field_count(); ++j) {
      const FieldDescriptor* g = TypeParam::descriptor()->field(j);
      if (g->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) continue;
      // Checks all scalar fields after each merge, not just f, so a merge that writes to the wrong
      // field or resets a neighbour is caught and both names are printed.
      EXPECT_EQ(Scalar(merged, g), g == f ? 11 : Scalar(full, g))
          << "merging only " << f->name() << ", field " << g->name();
    }
  }
  // The limiting case: a source with nothing set must not write its zeros over the destination.
  TypeParam from_zero = full;
  from_zero.MergeFrom(TypeParam());
  EXPECT_TRUE(MessageDifferencer::Equals(from_zero, full));
}

TYPED_TEST(MessageSemantics, MergeAppendsTheSourcesUnknownFields) {
  TypeParam dest;
  AddUnknown(&dest, kUnknownA);
  TypeParam source = Full<TypeParam>();
  AddUnknown(&source, kUnknownB);
  dest.MergeFrom(source);
  const std::string bytes = Hex(dest.SerializeAsString());
  // The leading space makes the match begin at a whole byte and demands that known fields come
  // before it. The expected end is " 78 01 78 02": the destination's own entry first, then the
  // source's.
  const std::string tail = std::string(" ") + kUnknownA + " " + kUnknownB;
  // Without this guard the unsigned subtraction below would wrap around on short output and substr
  // would throw.
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail) << bytes;
  // Both entries have number 15, yet both stay: unknown fields are appended, not overwritten as a
  // known scalar would be.
  EXPECT_EQ(dest.GetReflection()->GetUnknownFields(dest).field_count(), 2);
}

// proto3 has no required fields: a message is initialised whatever it
// holds, even after a failed parse.
TYPED_TEST(MessageSemantics, IsInitializedIsAlwaysTrue) {
  Arena arena;
  const TypeParam full = Full<TypeParam>();
  TypeParam with_unknown;
  AddUnknown(&with_unknown, kUnknownA);
  TypeParam failed;
  // 08 01 is a complete varint for field 1; the last 08 is a key whose value is cut off. The parse
  // therefore fails for any record type, even one whose field 1 is not a varint.
  EXPECT_FALSE(failed.ParseFromString(Bytes("08 01 08")));
  for (const Message* m :
       {static_cast<const Message*>(&TypeParam::default_instance()),
        static_cast<const Message*>(&full),
        static_cast<const Message*>(&with_unknown),
        static_cast<const Message*>(&failed),
        static_cast<const Message*>(Arena::CreateMessage<TypeParam>(&arena))}) {
    EXPECT_TRUE(m->IsInitialized()) << m->ShortDebugString();
    EXPECT_EQ(m->InitializationErrorString(), "");
  }
}

TYPED_TEST(MessageSemantics, CopyFromItselfChangesNothing) {
  TypeParam m = Full<TypeParam>();
  AddUnknown(&m, kUnknownA);
  const std::string before = m.SerializeAsString();
  // Copying is a clear followed by a merge, so without a test for the same object the message
  // would wipe its own source and end up empty.
  m.CopyFrom(m);
  EXPECT_EQ(m.SerializeAsString(), before);
  // The cast selects the overload that takes a base Message, which has to cope with the same
  // object on its own.
  m.CopyFrom(static_cast<const Message&>(m));
  EXPECT_EQ(m.SerializeAsString(), before);
}

TYPED_TEST(MessageSemantics, CopyFromReplacesFieldsAndUnknownFields) {
  TypeParam m = Full<TypeParam>();
  AddUnknown(&m, kUnknownA);
  // The source has no known field set, so the expected 78 02 alone proves that the old fields and
  // the old 78 01 were both removed, not merged with.
  TypeParam source;
  AddUnknown(&source, kUnknownB);
  m.CopyFrom(source);
  EXPECT_EQ(Hex(m.SerializeAsString()), kUnknownB);
}

TYPED_TEST(MessageSemantics, ClearZeroesFieldsAndKeepsTheUnknownFieldStore) {
  TypeParam m = Full<TypeParam>();
  AddUnknown(&m, kUnknownA);
  // Taken after AddUnknown on purpose: a message without unknown fields returns a shared empty set
  // here, and the address comparison below would then say nothing about this message's own store.
  const google::protobuf::UnknownFieldSet* store =
      &m.GetReflection()->GetUnknownFields(m);
  m.Clear();
  EXPECT_EQ(m.ByteSizeLong(), 0u);
  EXPECT_EQ(m.ShortDebugString(), "");
  EXPECT_EQ(&m.GetReflection()->GetUnknownFields(m), store);
  EXPECT_TRUE(store->empty());
}

TYPED_TEST(MessageSemantics, SwapExchangesFieldsAndUnknownFields) {
  Arena arena;
  Arena other_arena;
  struct Pair {
    const char* name;
    TypeParam* a;
    TypeParam* b;
  };
  TypeParam heap_a, heap_b;
  // The rows cover both ways a swap works. Messages with the same owner exchange their contents
  // directly; with different owners the contents must be copied, since neither side may keep
  // memory that the other's owner frees.
  const Pair pairs[] = {
      {"heap with heap", &heap_a, &heap_b},
      {"one arena", Arena::CreateMessage<TypeParam>(&arena),
       Arena::CreateMessage<TypeParam>(&arena)},
      {"two arenas", Arena::CreateMessage<TypeParam>(&arena),
       Arena::CreateMessage<TypeParam>(&other_arena)},
      {"heap with arena", Arena::CreateMessage<TypeParam>(&arena), &heap_b},
  };
  for (const Pair& p : pairs) {
    // heap_b appears in the first and the last row, so it still holds the result of an earlier
    // swap when the last row starts.
    p.a->Clear();
    p.b->Clear();
    Fill(p.a);
    AddUnknown(p.a, kUnknownA);
    // The b side gets only an unknown field, so the two encodings differ and a swap that did
    // nothing would fail.
    AddUnknown(p.b, kUnknownB);
    const std::string a_bytes = p.a->SerializeAsString();
    const std::string b_bytes = p.b->SerializeAsString();
    Arena* a_arena = p.a->GetArena();
    p.a->Swap(p.b);
    EXPECT_EQ(p.a->SerializeAsString(), b_bytes) << p.name;
    EXPECT_EQ(p.b->SerializeAsString(), a_bytes) << p.name;
    EXPECT_EQ(p.a->GetArena(), a_arena) << "a message never changes owner";
  }
}

TYPED_TEST(MessageSemantics, CopyConstructionLeavesTheArenaBehind) {
  Arena arena;
  TypeParam* source = Arena::CreateMessage<TypeParam>(&arena);
  Fill(source);
  AddUnknown(source, kUnknownA);
  // The copy must be deep: it lives outside the arena and may not point into it.
  TypeParam copy(*source);
  EXPECT_EQ(copy.GetArena(), nullptr);
  EXPECT_EQ(copy.SerializeAsString(), source->SerializeAsString());
  EXPECT_EQ(copy.GetReflection()->GetUnknownFields(copy).field_count(), 1);
}

TYPED_TEST(MessageSemantics, MergeFromADynamicMessageMatchesTheTypedMerge) {
  // Declared before the dynamic messages so that it is destroyed after them: they depend on the
  // factory that made their prototype.
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<Message> dynamic(
      factory.GetPrototype(TypeParam::descriptor())->New());
  // Fill works from the descriptor, so the dynamic message gets the same values as the typed one
  // although it is of another C++ class.
  Fill(dynamic.get());
  ASSERT_TRUE(dynamic->MergeFromString(Bytes(kUnknownB)));
  TypeParam typed = Full<TypeParam>();
  AddUnknown(&typed, kUnknownB);

  // A destination with its own values, some of which the source overwrites.
  TypeParam by_typed_merge;
  // 18 2A is field 3 as a varint holding 42, and 78 01 is unknown field 15 holding 1, which must
  // come out ahead of the source's 78 02.
  ASSERT_TRUE(by_typed_merge.ParseFromString(Bytes("18 2A 78 01")));
  // Copied before either merge, so that both routes start from the same state. The dynamic source
  // is no TypeParam, so its merge has to go through reflection.
  TypeParam by_reflection = by_typed_merge;
  by_typed_merge.MergeFrom(typed);
  by_reflection.MergeFrom(*dynamic);
  EXPECT_EQ(Hex(by_reflection.SerializeAsString()),
            Hex(by_typed_merge.SerializeAsString()));

  // And the other way round: a generated message into a dynamic one.
  std::unique_ptr<Message> into_dynamic(
      factory.GetPrototype(TypeParam::descriptor())->New());
  ASSERT_TRUE(into_dynamic->ParseFromString(Bytes("18 2A 78 01")));
  into_dynamic->MergeFrom(typed);
  EXPECT_EQ(Hex(into_dynamic->SerializeAsString()),
            Hex(by_typed_merge.SerializeAsString()));
}

// A suite of its own because gtest runs suites whose name ends in DeathTest before the others,
// which limits the risk of forking with threads running.
template <typename T>
class MessageSemanticsDeathTest : public testing::Test {};
TYPED_TEST_SUITE(MessageSemanticsDeathTest, MessageTypes, TypeNames);

// An unescaped dot would match any character in the pattern: camera.MetaFrame becomes
// camera\.MetaFrame. Full names otherwise hold only letters, digits and underscores, which need no
// escape.
std::string Quoted(const std::string& full_name) {
  std::string out;
  for (char c : full_name) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

// Built without exceptions, a failed runtime check logs one FATAL line and
// aborts; the line names both types.
TYPED_TEST(MessageSemanticsDeathTest, MergeFromAnotherTypeIsFatal) {
  using Other = OtherType<TypeParam>;
  // The file's directory and line number are left open; [^]]* cannot run past the closing bracket
  // of the log prefix. The source type is named first, then the destination.
  const std::string pattern =
      "\\[libprotobuf FATAL [^]]*reflection_ops\\.cc:[0-9]+\\] CHECK failed: "
      ".*Tried to merge messages of different types \\(merge " +
      Quoted(Other::descriptor()->full_name()) + " to " +
      Quoted(TypeParam::descriptor()->full_name()) + "\\)";
  // The block runs in a child process, so the abort does not end the test binary. Since the
  // argument is passed as a base Message, the mismatch compiles and shows only at run time.
  EXPECT_EXIT(
      {
        TypeParam m;
        Other other;
        m.MergeFrom(static_cast<const Message&>(other));
      },
      testing::KilledBySignal(SIGABRT), pattern);
}

TYPED_TEST(MessageSemanticsDeathTest, CopyFromAnotherTypeIsFatal) {
  using Other = OtherType<TypeParam>;
  // The order is the reverse of the merge text: the destination is named first, the source second.
  const std::string pattern =
      "Tried to copy from a message with a different type\\. to: " +
      Quoted(TypeParam::descriptor()->full_name()) +
      ", from: " + Quoted(Other::descriptor()->full_name());
  EXPECT_EXIT(
      {
        TypeParam m;
        Other other;
        m.CopyFrom(static_cast<const Message&>(other));
      },
      testing::KilledBySignal(SIGABRT), pattern);
}

// What only the frame does: it owns a rectangle, which has presence.

camera::MetaFrame FrameWithRect(const char* rect_text) {
  // mutable_zoomrect() creates the rectangle before any text is read, so even an empty text gives
  // a frame with a present rectangle. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a
  // function that returns a value.
  camera::MetaFrame f;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
      rect_text, f.mutable_zoomrect()));
  return f;
}

TEST(FrameRectangle, ReadingAMissingRectangleMakesNone) {
  camera::MetaFrame f;
  EXPECT_FALSE(f.has_zoomrect());
  EXPECT_EQ(&f.zoomrect(), &camera::ZoomRectT::default_instance());
  // Asked again after the read: the const getter must hand out the shared default without storing
  // anything in the frame.
  EXPECT_FALSE(f.has_zoomrect());
  EXPECT_EQ(f.ByteSizeLong(), 0u);
}

TEST(FrameRectangle, TheDefaultFrameHasNoRectangleAndNeitherDoItsCopies) {
  const camera::MetaFrame& d = camera::MetaFrame::default_instance();
  EXPECT_FALSE(d.has_zoomrect());
  EXPECT_EQ(&d.zoomrect(), &camera::ZoomRectT::default_instance());
  // Descriptors use the schema's spelling, zoomRect, while the C++ accessors are in lower case.
  const FieldDescriptor* field =
      camera::MetaFrame::descriptor()->FindFieldByName("zoomRect");
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(d.GetReflection()->HasField(d, field));
  EXPECT_EQ(&d.GetReflection()->GetMessage(d, field),
            &camera::ZoomRectT::default_instance());
  camera::MetaFrame copy(d);
  EXPECT_FALSE(copy.has_zoomrect());
  camera::MetaFrame merged;
  merged.MergeFrom(d);
  EXPECT_FALSE(merged.has_zoomrect());
}

TEST(FrameRectangle, IsMadeOnTheFramesArena) {
  Arena arena;
  auto* f = Arena::CreateMessage<camera::MetaFrame>(&arena);
  // Parent and rectangle must share an owner; otherwise the rectangle would be leaked or freed
  // while the frame still points to it.
  EXPECT_EQ(f->mutable_zoomrect()->GetArena(), &arena);
  camera::MetaFrame heap;
  EXPECT_EQ(heap.mutable_zoomrect()->GetArena(), nullptr);
  EXPECT_TRUE(heap.has_zoomrect());
  EXPECT_TRUE(f->has_zoomrect());
}

TEST(FrameRectangle, MergeWithoutARectangleLeavesTheDestinationsAlone) {
  camera::MetaFrame dest = FrameWithRect("left: 1 top: 2");
  const camera::ZoomRectT* rect = &dest.zoomrect();
  camera::MetaFrame source;
  source.set_isospeed(5);
  dest.MergeFrom(source);
  // The same address shows that the rectangle was left in place, not replaced by an equal one.
  EXPECT_EQ(&dest.zoomrect(), rect);
  EXPECT_EQ(dest.ShortDebugString(), "zoomRect { left: 1 top: 2 } isoSpeed: 5");
}

TEST(FrameRectangle, MergeIntoAFrameWithoutOneGivesItACopy) {
  camera::MetaFrame source = FrameWithRect("left: 1 top: 2");
  camera::MetaFrame dest;
  dest.MergeFrom(source);
  ASSERT_TRUE(dest.has_zoomrect());
  // Each heap frame frees its own rectangle, so sharing one pointer would free it twice. The later
  // change to the source checks the same independence through the values.
  EXPECT_NE(&dest.zoomrect(), &source.zoomrect());
  EXPECT_EQ(dest.zoomrect().ShortDebugString(), "left: 1 top: 2");
  source.mutable_zoomrect()->set_left(9);
  EXPECT_EQ(dest.zoomrect().left(), 1);
}

TEST(FrameRectangle, MergeOfTwoRectanglesIsFieldByField) {
  camera::MetaFrame dest = FrameWithRect("left: 1 top: 2");
  camera::MetaFrame source = FrameWithRect("top: 7 height: 8");
  dest.MergeFrom(source);
  // left stays 1 because the source's left is zero and so unset, top goes from 2 to 7, and height
  // 8 is new.
  EXPECT_EQ(dest.zoomrect().ShortDebugString(), "left: 1 top: 7 height: 8");
}

TEST(FrameRectangle, MergeOfAPresentEmptyRectangleMakesOnePresent) {
  camera::MetaFrame source;
  // Called only for its effect: it makes the rectangle present with no field set.
  source.mutable_zoomrect();
  camera::MetaFrame dest;
  dest.MergeFrom(source);
  EXPECT_TRUE(dest.has_zoomrect());
  // Key 0A is field 1, length-delimited, and 00 is its length. Presence alone is enough to be
  // merged and written.
  EXPECT_EQ(Hex(dest.SerializeAsString()), "0A 00");
}

TEST(FrameRectangle, ClearOnAnArenaDropsTheRectangleWithoutFreeingIt) {
  Arena arena;
  auto* f = Arena::CreateMessage<camera::MetaFrame>(&arena);
  camera::ZoomRectT* old = f->mutable_zoomrect();
  old->set_left(5);
  f->Clear();
  EXPECT_FALSE(f->has_zoomrect());
  // Still the arena's, still readable: nothing freed it.
  EXPECT_EQ(old->GetArena(), &arena);
  EXPECT_EQ(old->left(), 5);
  // The arena does not take back the old memory before it is destroyed, so the next rectangle has
  // to be another object, with its fields at zero.
  EXPECT_NE(f->mutable_zoomrect(), old);
  EXPECT_EQ(f->zoomrect().left(), 0);
}

// Off an arena the frame owns its rectangle: both ways of clearing free it
// (the memcheck label, which runs this binary under valgrind, fails on a
// leak) and leave the frame reading the default rectangle.
TEST(FrameRectangle, ClearingOnTheHeapFreesTheRectangle) {
  // The last column separates the two ways: Clear also resets isoSpeed, while clear_zoomrect must
  // leave its 7 alone.
  const struct {
    const char* name;
    void (*clear)(camera::MetaFrame*);
    const char* left_behind;
  } ways[] = {
      {"Clear", [](camera::MetaFrame* f) { f->Clear(); }, ""},
      {"clear_zoomrect", [](camera::MetaFrame* f) { f->clear_zoomrect(); },
       "isoSpeed: 7"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto f = std::make_unique<camera::MetaFrame>(FrameWithRect("left: 5"));
    f->set_isospeed(7);
    way.clear(f.get());
    EXPECT_FALSE(f->has_zoomrect());
    EXPECT_EQ(&f->zoomrect(), &camera::ZoomRectT::default_instance());
    EXPECT_EQ(f->ShortDebugString(), way.left_behind);
    f->clear_zoomrect();  // again, with no rectangle
    EXPECT_EQ(f->ShortDebugString(), way.left_behind);
  }
}

TEST(FrameRectangle, SwapMovesEachRectangleWithItsValues) {
  Arena arena;
  camera::MetaFrame heap_a = FrameWithRect("left: 1");
  camera::MetaFrame heap_b;
  heap_b.set_isospeed(2);
  auto* arena_a = Arena::CreateMessage<camera::MetaFrame>(&arena);
  auto* arena_b = Arena::CreateMessage<camera::MetaFrame>(&arena);
  arena_a->mutable_zoomrect()->set_left(1);
  arena_b->set_isospeed(2);
  for (auto [a, b] :
       {std::pair{&heap_a, &heap_b}, std::pair{arena_a, arena_b}}) {
    // Taken before the swap. Both pairs have one owner on either side, so the frames can trade
    // pointers and this address stays valid in b.
    const camera::ZoomRectT* rect = &a->zoomrect();
    a->Swap(b);
    EXPECT_FALSE(a->has_zoomrect());
    EXPECT_EQ(a->isospeed(), 2);
    ASSERT_TRUE(b->has_zoomrect());
    EXPECT_EQ(&b->zoomrect(), rect) << "the rectangle itself moved";
    EXPECT_EQ(b->zoomrect().left(), 1);
  }
}

TEST(FrameRectangle, SwapAcrossOwnersCopiesTheRectangleOntoTheRightOwner) {
  Arena arena;
  camera::MetaFrame heap = FrameWithRect("left: 1");
  auto* on_arena = Arena::CreateMessage<camera::MetaFrame>(&arena);
  on_arena->set_isospeed(2);
  // Trading pointers here would leave the heap frame with memory that goes with the arena, and the
  // arena frame with a rectangle that nobody deletes.
  heap.Swap(on_arena);
  EXPECT_EQ(heap.ShortDebugString(), "isoSpeed: 2");
  ASSERT_TRUE(on_arena->has_zoomrect());
  EXPECT_EQ(on_arena->zoomrect().GetArena(), &arena);
  EXPECT_EQ(on_arena->zoomrect().left(), 1);
}

TEST(FrameRectangle, ACopyOfAnArenaFrameOwnsAHeapRectangle) {
  Arena arena;
  auto* source = Arena::CreateMessage<camera::MetaFrame>(&arena);
  source->mutable_zoomrect()->set_top(3);
  camera::MetaFrame copy(*source);
  ASSERT_TRUE(copy.has_zoomrect());
  EXPECT_NE(&copy.zoomrect(), &source->zoomrect());
  EXPECT_EQ(copy.zoomrect().GetArena(), nullptr);
  EXPECT_EQ(copy.zoomrect().top(), 3);
}

TEST(FrameRectangle, ReleaseHandsTheCallerARectangleItMustDelete) {
  camera::MetaFrame heap = FrameWithRect("left: 4");
  const camera::ZoomRectT* inside = &heap.zoomrect();
  // The frame gives up ownership on release, so the unique_ptr is what frees the rectangle.
  std::unique_ptr<camera::ZoomRectT> released(heap.release_zoomrect());
  EXPECT_EQ(released.get(), inside);
  EXPECT_FALSE(heap.has_zoomrect());

  Arena arena;
  auto* on_arena = Arena::CreateMessage<camera::MetaFrame>(&arena);
  on_arena->mutable_zoomrect()->set_left(4);
  // Arena memory must not be deleted by a caller, so the release makes a heap copy; that is what
  // allows a unique_ptr here too.
  std::unique_ptr<camera::ZoomRectT> copied(on_arena->release_zoomrect());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetArena(), nullptr) << "an arena frame releases a copy";
  EXPECT_EQ(copied->left(), 4);
  // The first release already emptied this frame, and a second one gives null instead of a default
  // rectangle.
  EXPECT_EQ(heap.release_zoomrect(), nullptr);
}

TEST(FrameRectangle, SetAllocatedHandsOwnershipToTheFrame) {
  camera::MetaFrame heap;
  auto* rect = new camera::ZoomRectT;
  rect->set_width(6);
  // From here on the frame deletes rect, so the test must not.
  heap.set_allocated_zoomrect(rect);
  EXPECT_EQ(&heap.zoomrect(), rect);

  Arena arena;
  auto* on_arena = Arena::CreateMessage<camera::MetaFrame>(&arena);
  auto* heap_rect = new camera::ZoomRectT;
  heap_rect->set_width(7);
  on_arena->set_allocated_zoomrect(heap_rect);  // the arena now frees it
  EXPECT_EQ(on_arena->zoomrect().width(), 7);
  // Passing null only detaches the rectangle from the frame; heap_rect stays the arena's and is
  // freed with it.
  on_arena->set_allocated_zoomrect(nullptr);
  EXPECT_FALSE(on_arena->has_zoomrect());
}

TEST(FrameRectangle, AFailedParseLeavesThePartRectangleBehind) {
  camera::MetaFrame f;
  // 40 01 sets isoSpeed to 1. 0A 04 then announces a rectangle of four bytes, but three follow: 08
  // 05 sets left to 5, and 10 is the key of top with no value, where the parse fails.
  EXPECT_FALSE(f.ParseFromString(Bytes("40 01 0A 04 08 05 10")));
  EXPECT_TRUE(f.has_zoomrect());
  EXPECT_EQ(f.ShortDebugString(), "zoomRect { left: 5 } isoSpeed: 1");
  // A later parse starts from a cleared frame.
  ASSERT_TRUE(f.ParseFromString(Bytes("48 01")));
  // Key 48 is field 9 as a varint. Neither the rectangle nor isoSpeed from the failed parse may
  // show up here.
  EXPECT_EQ(f.ShortDebugString(), "expoTime: 1");
}

}  // namespace
