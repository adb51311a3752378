// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// "did you mean": the edit distance and the choice of a suggestion.
#include "suggest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvex_meta::Candidates;
using orvex_meta::Distance;
using orvex_meta::Nearest;

TEST(SuggestTest, DistanceCountsEditsAndASwapOfNeighboursAsOne) {
  const struct {
    const char* a;
    const char* b;
    size_t distance;
  } cases[] = {
      {"", "", 0},
      {"decode", "decode", 0},
      {"", "raw", 3},
      {"raw", "", 3},
      {"decod", "decode", 1},    // an insertion
      {"decodee", "decode", 1},  // a deletion
      {"decads", "decode", 2},   // two substitutions
      {"decdoe", "decode", 1},   // a swap
      {"ab", "ba", 1},           // a swap of the whole word
      {"ca", "abc", 3},          // a swap is not edited further
      {"kitten", "sitting", 3},
      {"Decode", "decode", 1},  // case counts here; Nearest ignores it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " -> " + c.b);
    EXPECT_EQ(Distance(c.a, c.b), c.distance);
    EXPECT_EQ(Distance(c.b, c.a), c.distance);
  }
}

TEST(SuggestTest, NearestAllowsOneEditBelowFiveCharactersAndTwoFromFive) {
  const Candidates commands = {{"decode", "decode"}, {"encode", "encode"},
                               {"raw", "raw"},       {"diff", "diff"},
                               {"stats", "stats"},   {"types", "types"}};
  const struct {
    const char* word;
    const char* suggestion;
  } cases[] = {
      {"decod", "decode"},  {"DECODE", "decode"},  // case is ignored
      {"dcodee", "decode"},                        // two edits from a long name
      {"rw", "raw"},                               // one edit from a short name
      {"rxx", ""},  // two edits from a short name are too many
      {"dif", "diff"},      {"stast", "stats"},  // a swap
      {"typse", "types"},   {"xyzzy", ""},        {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(Nearest(c.word, commands), c.suggestion);
  }
}

TEST(SuggestTest, NearestSuggestsWhatTheCandidateNamesAndTheFirstOfTwoAsNear) {
  // A type is found by its name without the package, but the full name is
  // what is suggested.
  const Candidates types = {{"camera.MetaFrame", "camera.MetaFrame"},
                            {"MetaFrame", "camera.MetaFrame"},
                            {"frame", "frame"}};
  EXPECT_EQ(Nearest("MetaFrme", types), "camera.MetaFrame");
  EXPECT_EQ(Nearest("fram", types), "frame");

  const Candidates tied = {{"abcde", "first"}, {"abcdf", "second"}};
  EXPECT_EQ(Nearest("abcdx", tied), "first");
  // A nearer one later still wins.
  const Candidates nearer = {{"abcxx", "far"}, {"abcdx", "near"}};
  EXPECT_EQ(Nearest("abcde", nearer), "near");
}

}  // namespace
