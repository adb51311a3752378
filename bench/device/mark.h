// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

/* Markers between the device benchmarks and the instruction-counting qemu
 * plugin (insn_count.c). A marker is a system call that Linux does not
 * have: on a device, or under qemu without the plugin, it returns ENOSYS
 * and costs a few instructions. */
#ifndef ORVEX_BENCH_DEVICE_MARK_H_
#define ORVEX_BENCH_DEVICE_MARK_H_

#define ORVEX_MARK_SYSCALL 0x7e57

#ifdef __cplusplus
#include <unistd.h>

namespace device_bench {

inline void Mark(long id) { syscall(ORVEX_MARK_SYSCALL, id); }

}  // namespace device_bench
#endif

#endif /* ORVEX_BENCH_DEVICE_MARK_H_ */
