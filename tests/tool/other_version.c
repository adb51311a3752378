/* SPDX-FileCopyrightText: The liborvex_proto authors
 * SPDX-License-Identifier: BSD-3-Clause
 *
 * Preloaded ahead of liborvex_proto.so, this stands in for a library of
 * another release on the device: the tool asks the library, at run time,
 * which version it is. */
const char* orvex_proto_version(void);

const char* orvex_proto_version(void) { return "0.9.0"; }
