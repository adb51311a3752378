// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The build flags of the library (-fno-plt, section garbage collection) must
// leave its exported functions open to interposition: a definition in the
// client wins also for the calls the library makes to itself. This client
// replaces MessageLite::AppendToString, which the library's own
// SerializeAsString calls, and sees its replacement used.
#include <gtest/gtest.h>

#include <string>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"

namespace google {
namespace protobuf {

// Deliberately a second definition: the loader binds the library's call to
// this one because the executable comes first in the lookup order.
bool MessageLite::AppendToString(std::string* output) const {
  output->append("interposed");
  return true;
}

}  // namespace protobuf
}  // namespace google

namespace {

TEST(Interposition, AClientDefinitionWinsForTheLibrarysOwnCalls) {
  camera::MetaFrame frame;
  frame.set_rawwidth(4000);
  orvex::MetaSession session;
  session.set_yuvwidth(1920);
  EXPECT_EQ(frame.SerializeAsString(), "interposed");
  EXPECT_EQ(session.SerializeAsString(), "interposed");
}

TEST(Interposition, CallsTheClientDoesNotReplaceStayTheLibrarys) {
  camera::MetaFrame frame;
  frame.set_rawwidth(4000);
  char wire[3] = {};
  ASSERT_TRUE(frame.SerializeToArray(wire, sizeof wire));
  EXPECT_EQ(std::string(wire, sizeof wire), std::string("\x20\xa0\x1f", 3));
}

}  // namespace
