#!/usr/bin/env python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Device figures: instruction counts of liborvex_proto for aarch64 against
the usual way on such a device (the same generated code against Debian's
arm64 libprotobuf.so.32), under qemu-aarch64 with the counting plugin, and
the shipped file sizes of both. Prints one table with a verdict per row,
and beside the codec rows the counts of the floor and of protozero (codecs
without a runtime, bench/device/device_plain.cc) when their program was
built.

  bench/device/run-device.py --plugin build/bench-device/libinsn_count.so
      --runtime orvex=BUILD,SYSROOT,LIBDIR --runtime debian=BUILD,SYSROOT,
      --orvex-lib dist/aarch64/lib/liborvex_proto.so
      --debian-lib SYSROOT/usr/lib/aarch64-linux-gnu/libprotobuf.so.32

Counts are exact and repeat from run to run, so every program runs once,
under an empty environment (the guest's environment moves the loader's
counts).

--top N runs every program once more with the plugin's per-block counts and
prints, per instruction row and runtime, the N functions that ran the most
instructions between its markers, per code-page row the pages of each
object, and for the file the N largest sections (by the symbol tables of the objects
loaded, the library's separate debug file included, and those found by
build id under --debug-dir), and the share of each object. --top-row NAME (repeatable) limits that to some rows.

A --variant NAME=LIBDIR is another device build of liborvex_proto.so: the
same orvex programs run against it, and a second table gives each of its
figures against the SDK's (bench/device/levers.sh).
"""

import argparse
import bisect
import collections
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import die, has_debug_info, print_table, require  # noqa: E402

LLVM_FIX = "run scripts/deps.sh host (package llvm)"

CODEC_ROWS = [f"{t}/{op}" for t in ("frame", "session")
              for op in ("SerializeToString", "SerializeToArray",
                         "ParseFromArray", "RoundTrip")]
PROBE_ROWS = ["dlopen", "dlopen + first pool lookup", "first DebugString"]
# Distinct 4 KiB code pages a whole program runs (loader, C and C++ library
# included): what the code layout changes, which instruction counts miss.
PAGE_ROWS = {"device_codec": "code pages run: codec program",
             "print": "code pages run: load + first DebugString"}
SIZE_ROW = "library file, as shipped"
# Bounds, as liborvex_proto / the usual way; rows without one are shown only.
BOUNDS = dict({row: 0.85 for row in CODEC_ROWS},
              **{"dlopen + first pool lookup": 0.75,
                 "first DebugString": 0.90,
                 PAGE_ROWS["device_codec"]: 0.70,
                 PAGE_ROWS["print"]: 0.70,
                 SIZE_ROW: 0.68})
# The codecs without a runtime, counted for the codec rows only.
PLAIN = ("floor", "protozero")


def run_guest(args, runtime, argv, blocks):
    """Runs one aarch64 program under qemu with the plugin, in an empty
    environment; returns its stdout and the plugin's log lines."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "plugin.log")
        plugin = args.plugin + (",blocks=on" if blocks else "")
        cmd = [args.qemu, "-L", runtime["sysroot"]]
        if runtime["libdir"]:
            cmd += ["-E", f"LD_LIBRARY_PATH={runtime['libdir']}"]
        cmd += ["-plugin", plugin, "-d", "plugin", "-D", log] + argv
        res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env={})
        if res.returncode != 0:
            die(f"{' '.join(cmd)} failed ({res.returncode}):\n{res.stderr}")
        with open(log) as f:
            return res.stdout, f.read().splitlines()


def op_lines(stdout):
    """(name, calls, [marker ids]) per "op" line of a program."""
    ops = []
    for line in stdout.splitlines():
        fields = line.split("\t")
        if fields[0] == "op":
            ops.append((fields[1], int(fields[2]), [int(x) for x in fields[3:]]))
    return ops


def counted_run(args, runtime, argv, pages_row=None):
    """Figures of one program: {name: instructions per call}, and under
    pages_row the code pages the program ran."""
    stdout, log = run_guest(args, runtime, argv, blocks=False)
    marks = {}
    pages = None
    for line in log:
        fields = line.split()
        if len(fields) == 3 and fields[0] == "insn-mark":
            marks[int(fields[1])] = int(fields[2])
        elif len(fields) == 2 and fields[0] == "insn-pages":
            if not fields[1].isdigit():
                die(f"{argv[0]}: the plugin could not count its code pages")
            pages = int(fields[1])
    figures = {}
    if pages_row:
        if pages is None:
            die(f"{argv[0]}: no page count in the plugin's log (an older plugin?)")
        figures[pages_row] = pages
    for name, calls, ids in op_lines(stdout):
        if len(ids) % 2 or any(i not in marks for i in ids):
            die(f"{argv[0]}: markers of '{name}' missing from the plugin's log "
                "(was the plugin loaded?)")
        total = sum(marks[ids[i + 1]] - marks[ids[i]] for i in range(0, len(ids), 2))
        figures[name] = total / calls
    if not figures:
        die(f"{argv[0]} reported no figures")
    return figures


def programs(runtime):
    """(argv, pages row) of every program of one build of bench/device."""
    build = runtime["build"]
    plugin = os.path.abspath(os.path.join(build, "libprobe_plugin.so"))
    progs = [([os.path.join(build, "device_codec")], PAGE_ROWS["device_codec"])]
    for mode in ("load", "print"):
        progs.append(([os.path.join(build, "device_probe"), mode, plugin],
                      PAGE_ROWS.get(mode)))
    return progs


def run_programs(args, runtime):
    """All device figures of one build of the programs."""
    fig = {}
    for argv, pages_row in programs(runtime):
        fig.update(counted_run(args, runtime, argv, pages_row))
    return fig


def run_plain(args, runtime):
    """{codec: {row: instructions per call}} of the codecs without a runtime,
    or {} when device_plain was not built."""
    prog = os.path.join(runtime["build"], "device_plain")
    if not os.path.exists(prog):
        return {}
    out = {}
    for name, value in counted_run(args, runtime, [prog]).items():
        codec, _, row = name.partition("|")
        out.setdefault(codec, {})[row] = value
    return out


# --- per-function attribution ----------------------------------------------

class Symbols:
    """Function address ranges of one aarch64 ELF file (and its separate
    debug file), by link-time address."""

    def __init__(self, path, debug_dir):
        self.ranges = []
        files = [path]
        debug_files = [path + ".debug", os.path.realpath(path) + ".debug"]
        build_id = self.build_id(path)
        if debug_dir and build_id:
            debug_files.append(os.path.join(debug_dir, ".build-id", build_id[:2],
                                            build_id[2:] + ".debug"))
        for debug in debug_files:
            if os.path.exists(debug) and debug not in files:
                files.append(debug)
        seen = set()
        for f in files:
            out = subprocess.run([require("llvm-readelf", LLVM_FIX), "-sW", "--demangle", f],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True).stdout
            for line in out.splitlines():
                fields = line.split(None, 7)
                if (len(fields) < 8 or not fields[0].endswith(":") or
                        fields[3] not in ("FUNC", "IFUNC") or fields[6] == "UND"):
                    continue
                start, size = int(fields[1], 16), int(fields[2], 0)
                if size == 0 or (start, size) in seen:
                    continue
                seen.add((start, size))
                # "malloc@@GLIBC_2.17": the version is not part of the name.
                self.ranges.append((start, start + size, fields[7].split("@")[0]))
        out = subprocess.run([require("llvm-readelf", LLVM_FIX), "-SW", path],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
        for line in out.replace("[ ", "[").splitlines():
            fields = line.split()
            if len(fields) > 5 and fields[1] in (".plt", ".iplt"):
                start, size = int(fields[3], 16), int(fields[5], 16)
                self.ranges.append((start, start + size, "(PLT stubs)"))
        self.ranges.sort()
        self.starts = [r[0] for r in self.ranges]

    @staticmethod
    def build_id(path):
        out = subprocess.run([require("llvm-readelf", LLVM_FIX), "-n", path],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
        for line in out.splitlines():
            if "Build ID:" in line:
                return line.split(":", 1)[1].strip()
        return None

    def name(self, address):
        i = bisect.bisect_right(self.starts, address) - 1
        # Ranges may nest (aliases of one body): the nearest one that holds it.
        while i >= 0 and self.starts[i] > address - (1 << 20):
            start, end, name = self.ranges[i]
            if start <= address < end:
                return name
            i -= 1
        return None


def section_sizes(lib):
    """{section: bytes in the file} of a shared library."""
    out = subprocess.run([require("llvm-readelf", LLVM_FIX), "-SW", lib], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    sizes = {}
    for line in out.replace("[ ", "[").splitlines():
        fields = line.split()
        if len(fields) > 6 and fields[0].startswith("[") and fields[1].startswith("."):
            if fields[2] != "NOBITS":
                sizes[fields[1]] = int(fields[5], 16)
    return sizes


def host_path(runtime, guest_path, program):
    """The file a guest path names: qemu -L looks in the sysroot first."""
    if not guest_path:
        return program
    inside = os.path.join(runtime["sysroot"], guest_path.lstrip("/"))
    return inside if os.path.exists(inside) else guest_path


def attribute(args, runtime, argv, pages_row, symbol_cache):
    """{row: (instructions per call, {(function, object): per call})} of
    one program, from the plugin's per-block counts; under pages_row, the
    program's code pages as (pages, {("", object): pages})."""
    stdout, log = run_guest(args, runtime, argv + ["--objects"], blocks=True)
    blocks = collections.defaultdict(lambda: collections.Counter())
    marks = {}
    pages = []
    for line in log:
        fields = line.split()
        if fields[:1] == ["insn-page"]:
            pages.append(int(fields[1], 16))
        elif fields[:1] == ["insn-block"]:
            blocks[int(fields[1])][int(fields[2], 16)] += int(fields[3])
        elif fields[:1] == ["insn-mark"]:
            marks[int(fields[1])] = int(fields[2])
        elif fields[:1] == ["insn-blocks"]:
            die(f"{argv[0]}: the plugin ran out of memory for its block counts")
    objects = []
    for line in stdout.splitlines():
        fields = line.split("\t")
        if fields[0] == "obj" and len(fields) == 5:
            path = host_path(runtime, fields[4], argv[0])
            objects.append((int(fields[1], 16), int(fields[2], 16),
                            int(fields[3], 16), path))
    if not objects:
        die(f"{argv[0]} --objects printed no objects")
    objects.sort()
    starts = [o[0] for o in objects]

    def where(address):
        i = bisect.bisect_right(starts, address) - 1
        if i < 0 or address >= objects[i][1]:
            return ("?", "(outside every object)")
        _, _, bias, path = objects[i]
        if path not in symbol_cache:
            symbol_cache[path] = Symbols(path, args.debug_dir)
        name = symbol_cache[path].name(address - bias)
        return (name or "(no symbol)", os.path.basename(path))

    rows = {}
    for name, calls, ids in op_lines(stdout):
        per_fn = collections.Counter()
        total = 0
        for i in range(0, len(ids), 2):
            for address, n in blocks[ids[i + 1]].items():
                per_fn[where(address)] += n
            total += marks[ids[i + 1]] - marks[ids[i]]
        if sum(per_fn.values()) != total:
            die(f"{argv[0]}: the block counts of '{name}' add up to "
                f"{sum(per_fn.values())}, its markers to {total}")
        rows[name] = (total / calls, {k: v / calls for k, v in per_fn.items()})
    if pages_row:
        if not pages:
            die(f"{argv[0]}: the plugin logged no code pages (too many to keep?)")
        # A page can hold the ends of two objects' segments: it counts once,
        # for the object whose code starts lowest in it.
        per_obj = collections.Counter()
        for page in pages:
            owner = next((os.path.basename(path) for start, end, _, path in objects
                          if start < page + 4096 and end > page), "(outside every object)")
            per_obj[("", owner)] += 1
        rows[pages_row] = (len(pages), per_obj)
    return rows


def print_top(attributions, sections, top, wanted):
    width = 110
    labels = [r for r in CODEC_ROWS + PROBE_ROWS
              if not wanted or r in wanted]
    print(f"\nwhere the instructions go: the {top} functions that ran the most "
          "between each row's markers (per call)")
    for label in labels:
        for runtime, rows in attributions.items():
            if label not in rows:
                continue
            total, per_fn = rows[label]
            print(f"\n{label}, {runtime}: {fmt(total)} instructions per call")
            by_object = collections.Counter()
            for (_, obj), v in per_fn.items():
                by_object[obj] += v
            print("  by object: " + ", ".join(
                f"{obj} {v / total:.0%}" for obj, v in by_object.most_common()))
            for (fn, obj), v in sorted(per_fn.items(), key=lambda kv: -kv[1])[:top]:
                name = fn if len(fn) <= width else fn[:width - 3] + "..."
                print(f"  {v / total:6.1%} {fmt(v):>10}  {name}  [{obj}]")
    for label in PAGE_ROWS.values():
        if wanted and label not in wanted:
            continue
        for runtime, rows in attributions.items():
            if label in rows:
                total, per_obj = rows[label]
                print(f"\n{label}, {runtime}: {total} pages; by object: " +
                      ", ".join(f"{obj} {n}" for (_, obj), n in per_obj.most_common()))
    if not wanted or SIZE_ROW in wanted:
        for runtime, secs in sections.items():
            total = sum(secs.values())
            print(f"\n{SIZE_ROW}, {runtime}: the {top} largest sections of "
                  f"{total:,} B in sections: " +
                  ", ".join(f"{name} {size:,}" for name, size in
                            sorted(secs.items(), key=lambda kv: -kv[1])[:top]))


# --- the table -------------------------------------------------------------

def fmt(v):
    if v is None:
        return "-"
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


def ratio(a, b):
    return "-" if a is None or b is None else f"{a / b:.2f}x"


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--plugin", required=True, help="the counting TCG plugin")
    ap.add_argument("--qemu", default="qemu-aarch64")
    ap.add_argument("--runtime", action="append", required=True,
                    help="NAME=BUILD,SYSROOT,LIBDIR: a build of bench/device, the "
                         "sysroot it runs in, the guest's LD_LIBRARY_PATH (may be empty)")
    ap.add_argument("--orvex-lib", required=True, help="the device SDK's library")
    ap.add_argument("--debian-lib", required=True, help="Debian's arm64 libprotobuf.so.32")
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME=LIBDIR: another device build of liborvex_proto.so")
    ap.add_argument("--top", type=int, default=0, metavar="N",
                    help="print the N functions that run the most instructions "
                         "per row and runtime")
    ap.add_argument("--top-row", action="append", default=[], metavar="ROW",
                    help="limit --top to this row (repeatable)")
    ap.add_argument("--debug-dir",
                    help="a folder of separate debug files by build id "
                         "(.build-id/xx/....debug), for --top")
    ap.add_argument("--json", help="write all figures here")
    args = ap.parse_args()
    args.qemu = require(args.qemu, "run scripts/deps.sh host")
    args.plugin = os.path.abspath(args.plugin)
    top_rows = CODEC_ROWS + PROBE_ROWS + list(PAGE_ROWS.values()) + [SIZE_ROW]
    for row in args.top_row:
        if row not in top_rows:
            die(f"--top-row '{row}' is not a row (known: {', '.join(top_rows)})")

    runtimes = {}
    for spec in args.runtime:
        name, _, rest = spec.partition("=")
        parts = rest.split(",")
        if len(parts) != 3:
            die(f"--runtime {spec}: expected NAME=BUILD,SYSROOT,LIBDIR")
        runtimes[name] = {"build": parts[0], "sysroot": parts[1], "libdir": parts[2]}
    if set(runtimes) != {"orvex", "debian"}:
        die("need --runtime orvex=... and --runtime debian=...")

    counts = {name: run_programs(args, rt) for name, rt in runtimes.items()}
    plain = run_plain(args, runtimes["orvex"])

    for lib in (args.orvex_lib, args.debian_lib):
        if has_debug_info(lib):
            die(f"{lib} carries debug information; compare the files as shipped")
    sizes = {"orvex": os.path.getsize(os.path.realpath(args.orvex_lib)),
             "debian": os.path.getsize(os.path.realpath(args.debian_lib))}

    variants = []
    for spec in args.variant:
        name, _, libdir = spec.partition("=")
        lib = os.path.join(libdir, "liborvex_proto.so")
        if not os.path.exists(lib):
            die(f"variant '{spec}' has no liborvex_proto.so")
        rt = dict(runtimes["orvex"])
        rt["libdir"] = ":".join(x for x in (os.path.abspath(libdir), rt["libdir"]) if x)
        fig = run_programs(args, rt)
        with tempfile.TemporaryDirectory() as tmp:
            shipped = os.path.join(tmp, "shipped.so")
            subprocess.run(["llvm-strip", "--strip-unneeded", "-o", shipped, lib],
                           check=True)
            fig[SIZE_ROW] = os.path.getsize(shipped)
        variants.append((name, fig))

    rows = []
    for label in CODEC_ROWS + PROBE_ROWS + list(PAGE_ROWS.values()) + [SIZE_ROW]:
        if label == SIZE_ROW:
            ours, theirs, unit = sizes["orvex"], sizes["debian"], " B"
        else:
            ours, theirs, unit = counts["orvex"].get(label), counts["debian"].get(label), ""
        if ours is None or theirs is None:
            die(f"no figure for '{label}'")
        bound = BOUNDS.get(label)
        verdict = "-" if bound is None else ("met" if ours / theirs <= bound else "MISSED")
        row = {"figure": label, "orvex": ours, "debian": theirs,
               "ratio": ours / theirs, "bound": bound, "verdict": verdict, "unit": unit}
        for codec in PLAIN:
            row[codec] = plain.get(codec, {}).get(label)
        rows.append(row)

    head = ["figure (aarch64)", "liborvex_proto", "debian arm64", "orvex/debian",
            "bound", "verdict"]
    if plain:
        head += ["floor", "orvex/floor", "debian/floor", "protozero",
                 "orvex/protozero"]
    lines = []
    for r in rows:
        line = [r["figure"], fmt(r["orvex"]) + r["unit"], fmt(r["debian"]) + r["unit"],
                f"{r['ratio']:.2f}x",
                "-" if r["bound"] is None else f"{r['bound']:.2f}x", r["verdict"]]
        if plain:
            line += [fmt(r["floor"]), ratio(r["orvex"], r["floor"]),
                     ratio(r["debian"], r["floor"]), fmt(r["protozero"]),
                     ratio(r["orvex"], r["protozero"])]
        lines.append(line)
    print("device: instructions per call under qemu-aarch64 with the counting "
          "plugin (exact, one run); file sizes as shipped")
    print_table(head, lines)
    missed = sum(r["verdict"] == "MISSED" for r in rows)
    print(f"device bounds missed: {missed} of {sum(r['bound'] is not None for r in rows)}")

    if variants:
        print("\nvariants: figure / the SDK's (below 1.00: fewer instructions, smaller)")
        head = ["figure (aarch64)"] + [name for name, _ in variants]
        lines = [[r["figure"]] + [f"{fig[r['figure']] / r['orvex']:.3f}"
                                  for _, fig in variants] for r in rows]
        print_table(head, lines)

    attributions = {}
    if args.top > 0:
        symbol_cache = {}
        for name, rt in runtimes.items():
            rows_of = {}
            for argv, pages_row in programs(rt):
                rows_of.update(attribute(args, rt, argv, pages_row, symbol_cache))
            attributions["liborvex_proto" if name == "orvex" else "debian arm64"] = rows_of
        sections = {"liborvex_proto": section_sizes(args.orvex_lib),
                    "debian arm64": section_sizes(args.debian_lib)}
        print_top(attributions, sections, args.top, set(args.top_row))

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": rows,
                       "variants": {name: fig for name, fig in variants},
                       "functions": {rt: {row: {"per_call": total,
                                                "functions": [[fn, obj, v] for (fn, obj), v in
                                                              sorted(per_fn.items(),
                                                                     key=lambda kv: -kv[1])]}
                                          for row, (total, per_fn) in rows_of.items()}
                                     for rt, rows_of in attributions.items()}},
                      f, indent=1)


if __name__ == "__main__":
    main()
