// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// What the tool's tests feed it: the records and schemas of data/ (read
// through Data(), and copied into a test's scratch folder where the tool
// needs a file), the example frame in its forms, and one sample record of
// every type that ORVEX_RECORDS lists.
#ifndef ORVEX_TESTS_TOOL_TOOL_FIXTURES_H_
#define ORVEX_TESTS_TOOL_TOOL_FIXTURES_H_

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace orvex_tool_test {

// The whole of data/`name`. A file that is missing ends the test binary
// with its path: the tests cannot be listed without their fixtures.
std::string Data(const std::string& name);

std::string Bytes(std::initializer_list<unsigned char> bytes);

// Records one after another, each after its length as a varint.
std::string Delimited(const std::vector<std::string>& records);

// A stream of `count` frames whose isoSpeed counts from 1.
std::string IsoFrames(int count);

// The frame of the SDK's wire examples: rectangle 1,2,3,4 and ISO 100.
inline const std::string kFrameBytes = Data("frame.bin");
inline const std::string kFrameText = Data("frame.txt");

// The example frame as the first record of a stream, and its one-line forms.
inline const std::string kFrameRecord = "\x0c" + kFrameBytes;
inline constexpr char kFrameLine[] =
    "zoomRect { left: 1 top: 2 width: 3 height: 4 } isoSpeed: 100\n";
inline constexpr char kFrameJsonLine[] =
    "{\"zoomRect\":{\"left\":1,\"top\":2,\"width\":3,\"height\":4},"
    "\"isoSpeed\":100}\n";

// Records with values that stress the encoding (negative int32, largest
// uint32).
std::unique_ptr<google::protobuf::Message> Frame();
std::unique_ptr<google::protobuf::Message> Session();
std::unique_ptr<google::protobuf::Message> Rect();

// Every type of ORVEX_RECORDS, by its full name and by its alias, with its
// sample record. `make` is empty for a type that has no sample yet.
struct RoundTripCase {
  const char* type;  // as given on the command line
  std::function<std::unique_ptr<google::protobuf::Message>()> make;
};
std::vector<RoundTripCase> RoundTripCases();
inline const std::vector<RoundTripCase> kRoundTrips = RoundTripCases();

// Fails, naming where the sample goes, for a type without a sample record.
::testing::AssertionResult HasSample(const RoundTripCase& c);

}  // namespace orvex_tool_test

#endif  // ORVEX_TESTS_TOOL_TOOL_FIXTURES_H_
