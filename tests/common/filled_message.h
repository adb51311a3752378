// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// A message with every field set, through reflection and from a seed, so
// that round trips and seed corpora reach every record type of the list
// without a hand-written fill for each. Shared by the parallel-use tests and
// the fuzz build's seed generator.
#ifndef ORVEX_TESTS_COMMON_FILLED_MESSAGE_H_
#define ORVEX_TESTS_COMMON_FILLED_MESSAGE_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <string>

namespace orvex_test {

// Sets every field of `m`: signed values negative on every other field (the
// ten-byte varints), unsigned ones above 2^31, floats with a fraction that
// prints exactly, embedded messages filled in turn (down to a fixed depth,
// for types that hold themselves) and two elements in repeated fields. No
// value is zero, so every field is written. Different seeds give different
// values in every field.
inline void FillEveryField(google::protobuf::Message* m, int seed,
                           int depth = 0) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Descriptor* type = m->GetDescriptor();
  const google::protobuf::Reflection* r = m->GetReflection();
  for (int k = 0; k < type->field_count(); ++k) {
    const FieldDescriptor* f = type->field(k);
    const int elements = f->is_repeated() ? 2 : 1;
    for (int e = 0; e < elements; ++e) {
      const int64_t v = int64_t{seed} * 64 + k * 2 + e + 1;
      const int64_t sv = k % 2 == 0 ? -v : v;
      const bool add = f->is_repeated();
      switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
          add ? r->AddInt32(m, f, static_cast<int32_t>(sv))
              : r->SetInt32(m, f, static_cast<int32_t>(sv));
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          add ? r->AddInt64(m, f, sv) : r->SetInt64(m, f, sv);
          break;
        case FieldDescriptor::CPPTYPE_UINT32:
          add ? r->AddUInt32(m, f, static_cast<uint32_t>(4294967295u - v))
              : r->SetUInt32(m, f, static_cast<uint32_t>(4294967295u - v));
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          add ? r->AddUInt64(m, f, UINT64_MAX - static_cast<uint64_t>(v))
              : r->SetUInt64(m, f, UINT64_MAX - static_cast<uint64_t>(v));
          break;
        case FieldDescriptor::CPPTYPE_FLOAT:
          add ? r->AddFloat(m, f, static_cast<float>(sv) + 0.5f)
              : r->SetFloat(m, f, static_cast<float>(sv) + 0.5f);
          break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
          add ? r->AddDouble(m, f, static_cast<double>(sv) + 0.25)
              : r->SetDouble(m, f, static_cast<double>(sv) + 0.25);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          add ? r->AddBool(m, f, true) : r->SetBool(m, f, true);
          break;
        case FieldDescriptor::CPPTYPE_ENUM: {
          // The last value: a closed enum accepts only declared ones.
          const auto* value =
              f->enum_type()->value(f->enum_type()->value_count() - 1);
          add ? r->AddEnum(m, f, value) : r->SetEnum(m, f, value);
          break;
        }
        case FieldDescriptor::CPPTYPE_STRING: {
          const std::string s = "s" + std::to_string(v);
          add ? r->AddString(m, f, s) : r->SetString(m, f, s);
          break;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
          if (depth < 4) {
            FillEveryField(add ? r->AddMessage(m, f) : r->MutableMessage(m, f),
                           seed * 2 + e, depth + 1);
          }
          break;
      }
    }
  }
}

}  // namespace orvex_test

#endif  // ORVEX_TESTS_COMMON_FILLED_MESSAGE_H_
