// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Writes the seed corpus of the binary fuzz targets: one file per row of the
// message tests' golden wire tables (tests/messages/wire_cases.h), holding
// that row's bytes: every encoding the tests pin down, and every input whose
// parse they check, the failing ones included. The three binary targets share
// it: the types share field numbers 1 to 4, so each row also probes the
// other types' parsers.
//   make_seeds <folder>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "wire_cases.h"

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
  std::exit(1);
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "0A 08 08 01" -> bytes, as the tables write them.
std::string Bytes(const char* hex) {
  std::string out;
  int pending = -1;
  for (const char* p = hex; *p != '\0'; ++p) {
    if (*p == ' ') continue;
    const int nibble = Nibble(*p);
    if (nibble < 0) Die(std::string("not a hex digit in '") + hex + "'");
    if (pending < 0) {
      pending = nibble;
    } else {
      out.push_back(static_cast<char>(pending * 16 + nibble));
      pending = -1;
    }
  }
  if (pending >= 0)
    Die(std::string("odd number of hex digits in '") + hex + "'");
  return out;
}

// "a key of zero ends the message" -> "a_key_of_zero_ends_the_message".
std::string FileName(const char* table, const char* behaviour) {
  std::string name = table;
  for (const char* p = behaviour; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    name.push_back(std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_');
  }
  return name;
}

class Writer {
 public:
  explicit Writer(std::string folder) : folder_(std::move(folder)) {}

  void Add(const char* table, const char* behaviour, const char* hex) {
    const std::string name = FileName(table, behaviour);
    if (!names_.insert(name).second) Die("two rows named " + name);
    // libFuzzer would load a repeated input only to drop it.
    const std::string bytes = Bytes(hex);
    if (!inputs_.insert(bytes).second) return;
    const std::string path = folder_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) Die("cannot write " + path);
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) Die("cannot write " + path);
  }

  size_t count() const { return inputs_.size(); }

 private:
  std::string folder_;
  std::set<std::string> names_;
  std::set<std::string> inputs_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: make_seeds <folder>");
  Writer writer(argv[1]);
  for (const auto& row : orvex_test::kGolden) {
    writer.Add("encode_", row.behaviour, row.bytes);
  }
  for (const auto& row : orvex_test::kParse) {
    writer.Add("parse_", row.behaviour, row.input);
  }
  std::printf("make_seeds: %zu seeds in %s\n", writer.count(), argv[1]);
  return 0;
}
