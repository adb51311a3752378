// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "tool_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "orvex_records.h"
#include "wire_keys.h"
#include "zoom_rect.pb.h"

namespace orvex_tool_test {

namespace pb = google::protobuf;

// Builds the input that the tests feed the tool: fixture files read whole, raw byte strings,
// length-prefixed streams and sample protobuf records. IsoFrames serialises its frames and passes
// them to Delimited, while RoundTripCases pairs the listed record types with the factories that
// SampleOf picks. Data and RoundTripCases also run as initialisers of namespace-scope variables in
// the header, outside any test, so an unreadable fixture aborts the process instead of failing an
// assertion.
std::string Data(const std::string& name) {
  const std::string path = std::string(ORVEX_TOOL_DATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tool tests: cannot read the fixture %s\n",
                 path.c_str());
    std::abort();
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Delimited(const std::vector<std::string>& records) {
  std::string stream;
  for (const std::string& r : records) {
    // The 12-byte example frame gets the one-byte prefix 0x0c. An empty record is still written,
    // as a bare zero length, so it counts as a record.
    stream += orvex_test::Varint(r.size()) + r;
  }
  return stream;
}

std::string IsoFrames(int count) {
  std::vector<std::string> records;
  // Counting from 1 keeps isoSpeed off the proto3 default, which is not serialised: 1000 frames
  // give 1000 set, distinct values with mean 500.5.
  for (int i = 1; i <= count; ++i) {
    camera::MetaFrame frame;
    frame.set_isospeed(i);
    records.push_back(frame.SerializeAsString());
  }
  return Delimited(records);
}

std::unique_ptr<pb::Message> Frame() {
  auto f = std::make_unique<camera::MetaFrame>();
  // A negative int32 is sign-extended to 64 bits on the wire and takes ten bytes.
  f->mutable_zoomrect()->set_left(-128);
  f->mutable_zoomrect()->set_height(2160);
  f->set_mountposition(-1);
  f->set_imageformat(35);
  f->set_rawwidth(4294967295u);
  f->set_rawheight(3000);
  f->set_rawstride(5000);
  f->set_metasize(512);
  f->set_isospeed(100);
  f->set_expotime(33333);
  return f;
}

std::unique_ptr<pb::Message> Session() {
  auto s = std::make_unique<orvex::MetaSession>();
  s->set_cameraid(-2);
  s->set_yuvwidth(1920);
  s->set_yuvheight(1080);
  s->set_yuvstride(4294967295u);
  return s;
}

std::unique_ptr<pb::Message> Rect() {
  auto z = std::make_unique<camera::ZoomRectT>();
  z->set_left(-1);
  z->set_top(2);
  z->set_width(300);
  z->set_height(2147483647);
  return z;
}

namespace {

// The sample record of each listed type. A type added to ORVEX_RECORDS
// gets one here, with values that stress its encoding.
using MakeRecord = std::unique_ptr<pb::Message> (*)();

MakeRecord SampleOf(const std::string& type) {
  if (type == "camera.MetaFrame") return Frame;
  if (type == "orvex.MetaSession") return Session;
  if (type == "camera.ZoomRectT") return Rect;
  // A null pointer becomes an empty std::function in RoundTripCase, which HasSample turns into a
  // failure.
  return nullptr;
}

}  // namespace

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
// Adds two cases per record. The alias case also looks its sample up by full_name, because
// SampleOf knows no aliases.
#define ORVEX_TOOL_TEST_CASES(Class, full_name, schema, alias) \
  cases.push_back({full_name, SampleOf(full_name)});           \
  cases.push_back({alias, SampleOf(full_name)});
  ORVEX_FOR_EACH_RECORD(ORVEX_TOOL_TEST_CASES)
#undef ORVEX_TOOL_TEST_CASES
  return cases;
}

::testing::AssertionResult HasSample(const RoundTripCase& c) {
  if (c.make) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << c.type
         << " is in ORVEX_RECORDS but has no sample record: add one to "
            "SampleOf() in tests/tool/tool_fixtures.cc";
}

}  // namespace orvex_tool_test
