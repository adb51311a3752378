// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The C++ side of the interop test: one request a line on stdin, one answer
// a line on stdout, so that another implementation can drive it.
//
//   encode <type> <fields>  ->  <hex of our encoding>
//   decode <type> <hex>     ->  ok <fields> <hex of our re-encoding> | fail
//
// <type> is the full name of a record type of the record list. <fields>
// are its field values in field number order, separated by spaces: an
// integer in decimal (a bool as 0 or 1, an enum by its number), a message
// field as "-" when it is not set or as "{ <its fields> }". The records
// are the generated classes; fields are read and printed through their
// reflection, so every type of the list is served the same way.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvex_records.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Each byte gives two lower-case digits with no separator, so 0xAC becomes "ac". Looping over
// unsigned char matters: where char is signed, a byte from 0x80 up would shift to a negative index
// into kDigits.
std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Takes the digits two at a time. An odd length is refused before *out is touched; a pair that
// fails later leaves the bytes decoded so far in *out, so callers must not use it after false.
// Empty input succeeds with no bytes, which is how an empty message arrives.
bool FromHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
    out->push_back(static_cast<char>(value));
  }
  return true;
}

// "-" is the empty hex string, so that every answer has the same fields.
std::string HexOrDash(const std::string& bytes) {
  return bytes.empty() ? "-" : ToHex(bytes);
}

// The fields in field number order, which is how the other side lists them.
std::vector<const FieldDescriptor*> ByNumber(const Descriptor* d) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < d->field_count(); ++i) fields.push_back(d->field(i));
  std::sort(fields.begin(), fields.end(),
            [](const FieldDescriptor* a, const FieldDescriptor* b) {
              return a->number() < b->number();
            });
  return fields;
}

// The fields this protocol carries; a record type with another kind of
// field needs this peer and interop.py extended.
bool Supported(const Descriptor* d, std::string* why) {
  for (const FieldDescriptor* f : ByNumber(d)) {
    if (f->is_repeated()) {
      *why = f->full_name() + " is repeated";
      return false;
    }
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_INT64:
      case FieldDescriptor::CPPTYPE_UINT32:
      case FieldDescriptor::CPPTYPE_UINT64:
      case FieldDescriptor::CPPTYPE_FLOAT:
      case FieldDescriptor::CPPTYPE_DOUBLE:
      case FieldDescriptor::CPPTYPE_BOOL:
      case FieldDescriptor::CPPTYPE_ENUM:
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (!Supported(f->message_type(), why)) return false;
        break;
      default:
        *why = f->full_name() + " is of type " + f->type_name();
        return false;
    }
  }
  return true;
}

bool ParseSigned(const std::string& token, int64_t min, int64_t max,
                 int64_t* out) {
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(token.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ParseUnsigned(const std::string& token, uint64_t max, uint64_t* out) {
  if (token.empty() || token[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(token.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Floating point values travel as the hex of their bits (interop.py's
// fields_text), so that no decimal form stands between the two sides.
template <typename Real, typename Bits>
bool ParseBits(const std::string& token, Real* out) {
  if (token.size() != 2 * sizeof(Bits) ||
      token.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return false;
  }
  const Bits bits =
      static_cast<Bits>(std::strtoull(token.c_str(), nullptr, 16));
  std::memcpy(out, &bits, sizeof bits);
  return true;
}

template <typename Bits, typename Real>
std::string BitsText(Real value) {
  Bits bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[2 * sizeof(Bits) + 1];
  std::snprintf(text, sizeof text, "%0*llx", static_cast<int>(2 * sizeof bits),
                static_cast<unsigned long long>(bits));
  return text;
}

bool ReadFields(std::istream& in, Message* m) {
  const Reflection* r = m->GetReflection();
  for (const FieldDescriptor* f : ByNumber(m->GetDescriptor())) {
    std::string token;
    if (!(in >> token)) return false;
    int64_t s = 0;
    uint64_t u = 0;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        if (!ParseSigned(token, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(), &s)) {
          return false;
        }
        r->SetInt32(m, f, static_cast<int32_t>(s));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        if (!ParseSigned(token, std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max(), &s)) {
          return false;
        }
        r->SetInt64(m, f, s);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        if (!ParseUnsigned(token, std::numeric_limits<uint32_t>::max(), &u)) {
          return false;
        }
        r->SetUInt32(m, f, static_cast<uint32_t>(u));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        if (!ParseUnsigned(token, std::numeric_limits<uint64_t>::max(), &u)) {
          return false;
        }
        r->SetUInt64(m, f, u);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT: {
        float v;
        if (!ParseBits<float, uint32_t>(token, &v)) return false;
        r->SetFloat(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        double v;
        if (!ParseBits<double, uint64_t>(token, &v)) return false;
        r->SetDouble(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL:
        if (!ParseUnsigned(token, 1, &u)) return false;
        r->SetBool(m, f, u == 1);
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        if (!ParseSigned(token, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(), &s)) {
          return false;
        }
        r->SetEnumValue(m, f, static_cast<int>(s));
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (token == "-") break;
        if (token != "{" || !ReadFields(in, r->MutableMessage(m, f))) {
          return false;
        }
        if (!(in >> token) || token != "}") return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

void PrintFields(const Message& m, std::ostream& out) {
  const Reflection* r = m.GetReflection();
  bool first = true;
  for (const FieldDescriptor* f : ByNumber(m.GetDescriptor())) {
    if (!first) out << ' ';
    first = false;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        out << r->GetInt32(m, f);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        out << r->GetInt64(m, f);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        out << r->GetUInt32(m, f);
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        out << r->GetUInt64(m, f);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        out << BitsText<uint32_t>(r->GetFloat(m, f));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        out << BitsText<uint64_t>(r->GetDouble(m, f));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out << (r->GetBool(m, f) ? 1 : 0);
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        out << r->GetEnumValue(m, f);
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (r->HasField(m, f)) {
          out << "{ ";
          PrintFields(r->GetMessage(m, f), out);
          out << " }";
        } else {
          out << '-';
        }
        break;
      default:
        break;
    }
  }
}

// A new record of a type of the record list, or null for any other name.
std::unique_ptr<Message> NewRecord(const std::string& type) {
#define ORVEX_NEW_RECORD(Class, full_name, schema, alias) \
  if (type == full_name) return std::make_unique<Class>();
  ORVEX_FOR_EACH_RECORD(ORVEX_NEW_RECORD)
#undef ORVEX_NEW_RECORD
  return nullptr;
}

}  // namespace

int main() {
  std::set<std::string> checked;
  std::string line;
  int line_number = 0;
  while (std::getline(std::cin, line)) {
    ++line_number;
    std::istringstream in(line);
    std::string verb, type;
    in >> verb >> type;
    std::unique_ptr<Message> m = NewRecord(type);
    if (m != nullptr && checked.insert(type).second) {
      std::string why;
      if (!Supported(m->GetDescriptor(), &why)) {
        std::cerr << "interop_peer: " << type << " has a field this test does"
                  << " not carry (" << why << "); extend interop_peer.cc and"
                  << " interop.py\n";
        return 2;
      }
    }
    if (m != nullptr && verb == "encode" && ReadFields(in, m.get())) {
      std::string rest;
      if (!(in >> rest)) {
        std::cout << HexOrDash(m->SerializeAsString()) << '\n' << std::flush;
        continue;
      }
    }
    if (m != nullptr && verb == "decode") {
      std::string hex, bytes;
      in >> hex;
      if (hex == "-") hex.clear();
      if (!FromHex(hex, &bytes)) {
        std::cerr << "interop_peer: bad hex on line " << line_number << '\n';
        return 2;
      }
      if (m->ParseFromString(bytes)) {
        std::cout << "ok ";
        PrintFields(*m, std::cout);
        std::cout << ' ' << HexOrDash(m->SerializeAsString()) << '\n';
      } else {
        std::cout << "fail\n";
      }
      std::cout << std::flush;
      continue;
    }
    std::cerr << "interop_peer: cannot read line " << line_number << ": "
              << line << '\n';
    return 2;
  }
  return 0;
}
