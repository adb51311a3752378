// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause
#include "runtime_hooks.h"

#include <google/protobuf/stubs/logging.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "cli_table.h"
#include "output_target.h"

namespace orvex_meta {

namespace {

namespace pb = google::protobuf;

bool g_invalid_utf8 = false;
std::string g_invalid_utf8_field;
// Until the command is known, the program's own (cli.table).
int g_out_of_memory_status = kExit.failure;

// "String field 'NAME' contains invalid UTF-8 data when parsing a protocol
// buffer. ..." (wire_format_lite.cc): the words are the runtime's, so they
// are matched as a whole, and anything else is left alone.
void KeepInvalidUtf8Field(const std::string& message) {
  static const char kStart[] = "String field '";
  static const char kEnd[] = "' contains invalid UTF-8 data when ";
  if (message.compare(0, sizeof kStart - 1, kStart) != 0) return;
  const size_t end = message.find(kEnd, sizeof kStart - 1);
  if (end == std::string::npos) return;
  g_invalid_utf8 = true;
  g_invalid_utf8_field =
      message.substr(sizeof kStart - 1, end - (sizeof kStart - 1));
}

void QuietLogHandler(pb::LogLevel level, const char* filename, int line,
                     const std::string& message) {
  if (level == pb::LOGLEVEL_FATAL) {
    std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", filename, line,
                 message.c_str());
    return;
  }
  if (level == pb::LOGLEVEL_ERROR) KeepInvalidUtf8Field(message);
}

// Nothing here may allocate: write, unlink and _exit only. Output still in
// the tool's buffers is dropped rather than flushed, since flushing could
// need memory too; a file being replaced keeps its old content.
void OutOfMemory() {
  static const char kLine[] = "orvex-meta: out of memory\n";
  RemoveTemporaryOutput();
  const ssize_t ignored = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)ignored;
  ::_exit(g_out_of_memory_status);
}

}  // namespace

void InstallRuntimeHooks() {
  pb::SetLogHandler(&QuietLogHandler);
  std::set_new_handler(&OutOfMemory);
}

void SetOutOfMemoryStatus(int status) { g_out_of_memory_status = status; }

std::string TakeInvalidUtf8Field() {
  if (!g_invalid_utf8) return std::string();
  g_invalid_utf8 = false;
  std::string field;
  field.swap(g_invalid_utf8_field);
  return field;
}

}  // namespace orvex_meta
