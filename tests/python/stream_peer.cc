// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The library's side of the Python stream test: writes a delimited stream of
// frames with the runtime's helpers, or reads one and checks every frame.
//   stream_peer write FILE COUNT
//   stream_peer check FILE COUNT
// The frames are the ones stream_test.py builds from the same rule.
#include <fcntl.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "meta_frame.pb.h"

namespace pb = google::protobuf;

namespace {

// Frame `i`: every fifth frame is empty (a zero-length record), the next
// has an all-zero rectangle; the others set every field, with negative
// int32s (ten-byte varints), large uint32s and, every seventh frame, an
// unknown field long enough that the length prefix takes two bytes.
camera::MetaFrame ExpectedFrame(int i) {
  camera::MetaFrame frame;
  if (i % 5 == 0) return frame;
  if (i % 5 == 1) {
    frame.mutable_zoomrect();
    return frame;
  }
  camera::ZoomRectT* zoom = frame.mutable_zoomrect();
  zoom->set_left(i);
  zoom->set_top(-i);
  zoom->set_width(3840);
  zoom->set_height(2160);
  frame.set_mountposition(i % 3 - 1);
  frame.set_imageformat(35);
  frame.set_rawwidth(std::numeric_limits<uint32_t>::max() - i);
  frame.set_rawheight(3000);
  frame.set_rawstride(7 * i);
  frame.set_metasize(std::numeric_limits<int32_t>::min() + i);
  frame.set_isospeed(100 * i);
  frame.set_expotime(33333);
  if (i % 7 == 6) {
    frame.GetReflection()->MutableUnknownFields(&frame)->AddLengthDelimited(
        15, std::string(200 + i, static_cast<char>('a' + i % 26)));
  }
  return frame;
}

int Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "stream_peer: %s: %s\n", what, detail.c_str());
  return 1;
}

int Write(const char* path, int count) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(path, std::strerror(errno));
  pb::io::FileOutputStream output(fd);
  for (int i = 0; i < count; ++i) {
    if (!pb::util::SerializeDelimitedToZeroCopyStream(ExpectedFrame(i),
                                                      &output)) {
      return Fail(path, "write failed");
    }
  }
  if (!output.Close()) return Fail(path, std::strerror(output.GetErrno()));
  return 0;
}

int Check(const char* path, int count) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(path, std::strerror(errno));
  pb::io::FileInputStream input(fd);
  input.SetCloseOnDelete(true);
  pb::util::MessageDifferencer differ;
  std::string report;
  differ.ReportDifferencesToString(&report);
  for (int i = 0;; ++i) {
    camera::MetaFrame frame;
    bool clean_eof = false;
    if (!pb::util::ParseDelimitedFromZeroCopyStream(&frame, &input,
                                                    &clean_eof)) {
      if (clean_eof && i == count) return 0;
      return Fail(
          path, clean_eof ? "ends after " + std::to_string(i) +
                                " frames, expected " + std::to_string(count)
                          : "record " + std::to_string(i) + " does not parse");
    }
    if (i >= count) return Fail(path, "more frames than expected");
    const camera::MetaFrame expected = ExpectedFrame(i);
    // The differencer compares known fields; the bytes cover unknown ones.
    if (!differ.Compare(expected, frame) ||
        frame.SerializeAsString() != expected.SerializeAsString()) {
      return Fail(path, "frame " + std::to_string(i) + " differs: " + report);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 4 ? argv[1] : "";
  if (command != "write" && command != "check") {
    std::fprintf(stderr, "usage: stream_peer write|check FILE COUNT\n");
    return 2;
  }
  const int count = std::atoi(argv[3]);
  return command == "write" ? Write(argv[2], count) : Check(argv[2], count);
}
