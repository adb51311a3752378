// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

#include <cstdio>

extern "C" int zoom_copy_loaded();

int main() {
  // Never reached: loading zoom_copy aborts the process.
  std::printf("hidden_copy: loaded %d\n", zoom_copy_loaded());
  return 0;
}
