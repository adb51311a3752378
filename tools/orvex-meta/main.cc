// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// orvex-meta: converts metadata dumps, single records or streams of them,
// between the binary encoding and the text or JSON forms, shows raw wire
// data, compares records and lists the record types the library knows.
//
// Exit status: 0 on success, 1 when the input cannot be read or converted
// (or the output cannot be written), 2 when the command line is wrong;
// `diff` follows diff(1): 0 equal, 1 different, 2 trouble.
//
// The tool's sources, one concern each: cli (the command table, parsing,
// help), forms (text and JSON), record_input, output_target, convert
// (decode, encode, raw), diff, info (types, --version).
#include <google/protobuf/stubs/logging.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "cli.h"

// The runtime logs some failures itself; the tool reports every failure in
// its own single line, so the runtime's lines are kept back. A fatal line
// still goes out: the runtime aborts right after it.
static void QuietLogHandler(google::protobuf::LogLevel level,
                            const char* filename, int line,
                            const std::string& message) {
  if (level == google::protobuf::LOGLEVEL_FATAL) {
    std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", filename, line,
                 message.c_str());
  }
}

int main(int argc, char** argv) {
  google::protobuf::SetLogHandler(&QuietLogHandler);
  // Past a file-size limit a write should fail with EFBIG, so that the
  // temporary file is removed, rather than the signal ending the tool.
  ::signal(SIGXFSZ, SIG_IGN);
  return orvex_meta::Run(argc, argv);
}
