// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Writes camera frames as a record stream and reads one back, with the
// runtime's delimited helpers: each record is prefixed by its length as a
// varint, the framing that orvex-meta's --delimited and the other protobuf
// implementations' writeDelimitedTo / parseDelimitedFrom use.
//
//   record_stream write FILE [COUNT]   COUNT frames (default 10) into FILE
//   record_stream read FILE            each frame on one line, in order
//
// FILE may be '-' for standard input or output.
#include <fcntl.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "meta_frame.pb.h"

namespace pb = google::protobuf;

namespace {

// Frame number `index` of a made-up 30 fps capture: the exposure and ISO
// vary from frame to frame, the geometry stays, and every 30th frame has
// no zoom rectangle.
void FillFrame(long index, camera::MetaFrame* frame) {
  frame->Clear();
  if (index % 30 != 0) {
    camera::ZoomRectT* zoom = frame->mutable_zoomrect();
    zoom->set_left(128 + static_cast<int>(index % 64));
    zoom->set_top(96);
    zoom->set_width(3840);
    zoom->set_height(2160);
  }
  frame->set_mountposition(1);
  frame->set_imageformat(35);
  frame->set_rawwidth(4000);
  frame->set_rawheight(3000);
  frame->set_rawstride(5000);
  frame->set_metasize(512);
  frame->set_isospeed(100 * (1 + static_cast<int>(index % 16)));
  frame->set_expotime(33333 - static_cast<int>(index % 1000));
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "record_stream: %s\n", what.c_str());
  return 1;
}

int Write(const std::string& path, long count) {
  int fd = STDOUT_FILENO;
  if (path != "-") {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(path + ": " + std::strerror(errno));
  }
  pb::io::FileOutputStream output(fd);
  camera::MetaFrame frame;
  bool written = true;
  for (long i = 0; i < count && written; ++i) {
    FillFrame(i, &frame);
    written = pb::util::SerializeDelimitedToZeroCopyStream(frame, &output);
  }
  // The stream buffers: a write error may show only when it is flushed.
  written = (path == "-" ? output.Flush() : output.Close()) && written;
  if (!written) {
    return Fail(path + ": " +
                (output.GetErrno() != 0 ? std::strerror(output.GetErrno())
                                        : "a frame could not be encoded"));
  }
  return 0;
}

int Read(const std::string& path) {
  int fd = STDIN_FILENO;
  if (path != "-") {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(path + ": " + std::strerror(errno));
  }
  pb::io::FileInputStream input(fd);
  input.SetCloseOnDelete(path != "-");
  camera::MetaFrame frame;
  // Records are counted from 1, as orvex-meta counts them.
  for (long record = 1;; ++record) {
    // The helper merges into the message it is given: start each record
    // from an empty frame.
    frame.Clear();
    bool clean_eof = false;
    if (!pb::util::ParseDelimitedFromZeroCopyStream(&frame, &input,
                                                    &clean_eof)) {
      if (input.GetErrno() != 0) {
        return Fail(path + ": " + std::strerror(input.GetErrno()));
      }
      // A clean end is the end of the input exactly between two records.
      if (clean_eof) {
        if (std::fflush(stdout) != 0) {
          return Fail(std::string("standard output: ") + std::strerror(errno));
        }
        return 0;
      }
      return Fail(path + ": record " + std::to_string(record) +
                  " is cut short or not a camera.MetaFrame");
    }
    std::printf("%s\n", frame.ShortDebugString().c_str());
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: record_stream write FILE [COUNT]\n"
               "       record_stream read FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string path = argv[2];
  if (command == "write" && argc <= 4) {
    long count = 10;
    if (argc == 4) {
      char* end = nullptr;
      errno = 0;
      count = std::strtol(argv[3], &end, 10);
      if (errno != 0 || *end != '\0' || end == argv[3] || count < 0) {
        return Fail(std::string("not a count of frames: '") + argv[3] + "'");
      }
    }
    return Write(path, count);
  }
  if (command == "read" && argc == 3) return Read(path);
  return Usage();
}
