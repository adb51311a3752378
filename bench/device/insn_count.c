/* A qemu TCG plugin that counts the guest instructions executed, and the
 * count at each marker the guest sets: a system call of number
 * ORVEX_MARK_SYSCALL (unknown to Linux, so it only returns ENOSYS) with the
 * marker's id as its argument. Every marker is logged as one line
 *   insn-mark <id> <instructions so far>
 * and the end of the run as "insn-total <instructions>" and
 * "insn-pages <distinct 4 KiB code pages run>", through qemu's log
 * (qemu-aarch64 -d plugin -D FILE). The page count is what code layout
 * changes where instruction counts cannot see it. Built against the installed
 * qemu's own qemu-plugin.h; both figures are exact and repeat from run to run.
 *
 * With the argument "blocks=on" (-plugin FILE,blocks=on) every translated
 * block also counts its own instructions, and each marker logs, for every
 * block that ran since the marker before, one line
 *   insn-block <id> <guest address of the block, hex> <instructions>
 * so that a reader that knows where each shared object was loaded can
 * attribute the instructions between two markers to functions; and the end
 * of the run logs every code page run as "insn-page <page address, hex>",
 * which attributes the page count to objects. valgrind
 * cannot run under qemu-user; this is its per-function view. A block ends at
 * every branch, so it lies within one function unless code falls through
 * from one symbol into the next.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mark.h"
#include "qemu-plugin.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

/* The guest is single-threaded; translated blocks add to the count inline. */
static uint64_t executed;

/* Code pages run so far: an open-addressing set of page numbers, kept at
 * most half full. A block is translated when it first runs, so the pages of
 * translated blocks are the pages run. */
#define PAGE_SHIFT 12
#define PAGE_SLOTS (1u << 20)
static uint64_t page_slots[PAGE_SLOTS]; /* page number + 1; 0 is empty */
static uint64_t pages_run;
static int pages_overflowed;

/* Per-block counts, in chunks that never move: the inline adds hold the
 * address of their block's counter. A block translated twice (after a
 * flush) has two entries; the reader adds them up by address. */
struct block {
  uint64_t vaddr;
  uint64_t insns;  /* executed in this block so far */
  uint64_t logged; /* insns at the last marker that logged it */
};
#define CHUNK_BLOCKS 4096
struct chunk {
  struct chunk *next;
  size_t used;
  struct block blocks[CHUNK_BLOCKS];
};
static int per_block;
static struct chunk *chunks; /* newest first */
static int blocks_failed;

static struct block *new_block(uint64_t vaddr) {
  if (!chunks || chunks->used == CHUNK_BLOCKS) {
    struct chunk *c = calloc(1, sizeof *c);
    if (!c) return NULL;
    c->next = chunks;
    chunks = c;
  }
  struct block *b = &chunks->blocks[chunks->used++];
  b->vaddr = vaddr;
  return b;
}

static void note_page(uint64_t page) {
  uint64_t slot = (page * 0x9e3779b97f4a7c15ull) >> 44;
  while (page_slots[slot] != 0) {
    if (page_slots[slot] == page + 1) return;
    slot = (slot + 1) & (PAGE_SLOTS - 1);
  }
  if (pages_run >= PAGE_SLOTS / 2) {
    pages_overflowed = 1;
    return;
  }
  page_slots[slot] = page + 1;
  pages_run++;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  size_t insns = qemu_plugin_tb_n_insns(tb);
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64,
                                           &executed, insns);
  if (per_block && insns > 0) {
    struct block *b = new_block(qemu_plugin_tb_vaddr(tb));
    if (b) {
      qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64,
                                               &b->insns, insns);
    } else {
      blocks_failed = 1;
    }
  }
  if (insns > 0) {
    struct qemu_plugin_insn *last = qemu_plugin_tb_get_insn(tb, insns - 1);
    uint64_t first_page = qemu_plugin_tb_vaddr(tb) >> PAGE_SHIFT;
    uint64_t last_page =
        (qemu_plugin_insn_vaddr(last) + qemu_plugin_insn_size(last) - 1) >>
        PAGE_SHIFT;
    for (uint64_t page = first_page; page <= last_page; page++) note_page(page);
  }
}

static void log_blocks(uint64_t mark) {
  char line[96];
  for (struct chunk *c = chunks; c; c = c->next) {
    for (size_t i = 0; i < c->used; i++) {
      struct block *b = &c->blocks[i];
      if (b->insns == b->logged) continue;
      snprintf(line, sizeof line, "insn-block %" PRIu64 " %" PRIx64 " %" PRIu64
               "\n", mark, b->vaddr, b->insns - b->logged);
      qemu_plugin_outs(line);
      b->logged = b->insns;
    }
  }
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num,
                       uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                       uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
  char line[64];
  (void)id, (void)vcpu, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6,
      (void)a7, (void)a8;
  if (num != ORVEX_MARK_SYSCALL) return;
  snprintf(line, sizeof line, "insn-mark %" PRIu64 " %" PRIu64 "\n", a1,
           executed);
  qemu_plugin_outs(line);
  if (per_block) log_blocks(a1);
}

static void on_run_end(qemu_plugin_id_t id, void *data) {
  char line[64];
  (void)id, (void)data;
  snprintf(line, sizeof line, "insn-total %" PRIu64 "\n", executed);
  qemu_plugin_outs(line);
  if (pages_overflowed) {
    qemu_plugin_outs("insn-pages overflow\n");
  } else {
    snprintf(line, sizeof line, "insn-pages %" PRIu64 "\n", pages_run);
    qemu_plugin_outs(line);
  }
  if (blocks_failed) qemu_plugin_outs("insn-blocks incomplete\n");
  if (per_block && !pages_overflowed) {
    for (size_t slot = 0; slot < PAGE_SLOTS; slot++) {
      if (page_slots[slot] == 0) continue;
      snprintf(line, sizeof line, "insn-page %" PRIx64 "\n",
               (page_slots[slot] - 1) << PAGE_SHIFT);
      qemu_plugin_outs(line);
    }
  }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id,
                                           const qemu_info_t *info, int argc,
                                           char **argv) {
  (void)info;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "blocks=on") == 0) {
      per_block = 1;
    } else if (strcmp(argv[i], "blocks=off") != 0) {
      fprintf(stderr, "insn_count: unknown argument '%s' (known: blocks=on)\n",
              argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
  qemu_plugin_register_atexit_cb(id, on_run_end, NULL);
  return 0;
}
