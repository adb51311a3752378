// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// What a client does first with a protobuf library, behind a C interface so
// that the probe itself links no protobuf at all. Built once against the
// SDK and once against the distribution's libprotobuf.
#include <google/protobuf/descriptor.h>

#include <cstddef>

#include "protobuf_records.h"

extern "C" {

__attribute__((visibility("default"))) int probe_find_frame() {
  return google::protobuf::DescriptorPool::generated_pool()
             ->FindMessageTypeByName("camera.MetaFrame") != nullptr;
}

__attribute__((visibility("default"))) size_t probe_debug_string() {
  return bench_values::MakeFrame().DebugString().size();
}

}  // extern "C"
