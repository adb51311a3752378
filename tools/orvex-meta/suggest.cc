// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "suggest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace orvex_meta {
namespace {

// tolower needs a value in the unsigned char range; a negative char would be undefined behaviour.
std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

// d[i][j] is the distance between the first i characters of a and the first j of b. The whole
// table is kept because a swap looks two rows back.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1,
                                     std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "ab" and "ba" this takes d[0][0] + 1 = 1, where the single edits give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string Nearest(const std::string& word, const Candidates& candidates) {
  const std::string lower = Lower(word);
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const auto& [compared, suggested] : candidates) {
    const size_t distance = Distance(lower, Lower(compared));
    // The limit depends on the candidate's length, not the word's: "stat" may be two edits from
    // "stats".
    const size_t allowed = compared.size() >= 5 ? 2 : 1;
    // The strict comparison keeps the earlier of two equally near candidates.
    if (distance <= allowed && distance < best_distance) {
      best = suggested;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace orvex_meta
