// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
//
// orvex-meta: converts metadata dumps, single records or streams of them,
// between the binary encoding and the text or JSON forms, shows raw wire
// data, compares records and lists the record types the library knows.
//
// The command line, the exit statuses included, is the one table
// cli.table. The tool's sources, one concern each, are the library
// orvex_meta_core: cli (parsing the command line against the table, help,
// how a run ends), suggest ("did you mean"), forms (text and JSON),
// record_input (the one record source every command reads), output_target,
// convert (decode, encode, raw), diff, stats and csv, fields, info (types,
// --version), schema_loader and compat, runtime_hooks (the runtime's log
// lines, running out of memory).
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
