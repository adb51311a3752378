// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// "did you mean": the nearest of the names a word could have been meant
// as, for a mistyped command, option or type.
#ifndef ORVEX_META_SUGGEST_H_
#define ORVEX_META_SUGGEST_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvex_meta {

// Edits from `a` to `b` (insertions, deletions, substitutions), a swap of
// neighbours counting as one.
size_t Distance(const std::string& a, const std::string& b);

// Each candidate is (what the word is compared with, what to suggest).
using Candidates = std::vector<std::pair<std::string, std::string>>;

// The nearest candidate, compared ignoring case, or "" when none is near
// enough to be what was meant: one edit for names shorter than five
// characters, two for longer ones. Of two as near, the first.
std::string Nearest(const std::string& word, const Candidates& candidates);

}  // namespace orvex_meta

#endif  // ORVEX_META_SUGGEST_H_
