/* Markers between the device benchmarks and the instruction-counting qemu
 * plugin (insn_count.c). A marker is a system call that Linux does not
 * have: on a device, or under qemu without the plugin, it returns ENOSYS
 * and costs a few instructions. */
#ifndef ORVEX_BENCH_DEVICE_MARK_H_
#define ORVEX_BENCH_DEVICE_MARK_H_

#define ORVEX_MARK_SYSCALL 0x7e57

#ifdef __cplusplus
#include <link.h>
#include <unistd.h>

#include <cstdio>

namespace device_bench {

inline void Mark(long id) { syscall(ORVEX_MARK_SYSCALL, id); }

// The executable segments of every loaded object, one line each on stdout:
// "obj START END BIAS PATH" (hex addresses; PATH empty for the program).
// The plugin logs per-block counts by guest address; this is what turns
// them into functions. Called only after the last marker, and only when
// asked, since its own code would show in the code-page rows.
inline void PrintObjects() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          const unsigned long start = info->dlpi_addr + ph.p_vaddr;
          std::printf("obj\t%lx\t%lx\t%lx\t%s\n", start, start + ph.p_memsz,
                      static_cast<unsigned long>(info->dlpi_addr),
                      info->dlpi_name);
        }
        return 0;
      },
      nullptr);
}

}  // namespace device_bench
#endif

#endif /* ORVEX_BENCH_DEVICE_MARK_H_ */
