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
// (decode, encode, raw), diff, info (types, --version), runtime_hooks
// (the runtime's log lines, running out of memory).
#include <signal.h>

#include "cli.h"
#include "runtime_hooks.h"

int main(int argc, char** argv) {
  orvex_meta::InstallRuntimeHooks();
  // Past a file-size limit a write should fail with EFBIG, so that the
  // temporary file is removed, rather than the signal ending the tool.
  ::signal(SIGXFSZ, SIG_IGN);
  return orvex_meta::Run(argc, argv);
}
