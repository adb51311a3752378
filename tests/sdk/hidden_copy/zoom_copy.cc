// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The one symbol the shared object exports, so that the program needs it.
extern "C" __attribute__((visibility("default"))) int zoom_copy_loaded() {
  return 1;
}
