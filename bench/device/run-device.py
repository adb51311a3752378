#!/usr/bin/env python3

# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Device figures: instruction counts of liborvex_proto for aarch64 against
the usual way on such a device (the same generated code against Debian's
arm64 libprotobuf.so.32), under qemu-aarch64 with the counting plugin, and
the shipped file sizes of both. Prints one table with a verdict per row.

  bench/device/run-device.py --plugin build/bench-device/libinsn_count.so
      --runtime orvex=BUILD,SYSROOT,LIBDIR --runtime debian=BUILD,SYSROOT,
      --orvex-lib dist/aarch64/lib/liborvex_proto.so
      --debian-lib SYSROOT/usr/lib/aarch64-linux-gnu/libprotobuf.so.32

Counts are exact and repeat from run to run, so every program runs once.
A --variant NAME=LIBDIR is another device build of liborvex_proto.so: the
same orvex programs run against it, and a second table gives each of its
figures against the SDK's (bench/device/levers.sh).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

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
              **{"dlopen + first pool lookup": 0.85, SIZE_ROW: 0.65})


def die(msg):
    print(f"run_device: error: {msg}", file=sys.stderr)
    sys.exit(1)


def counted_run(args, runtime, argv, pages_row=None):
    """Runs one aarch64 program under qemu with the plugin; returns its
    figures: {name: instructions per call}, and under pages_row the code
    pages the program ran."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "plugin.log")
        cmd = [args.qemu, "-L", runtime["sysroot"]]
        if runtime["libdir"]:
            cmd += ["-E", f"LD_LIBRARY_PATH={runtime['libdir']}"]
        cmd += ["-plugin", args.plugin, "-d", "plugin", "-D", log] + argv
        res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        if res.returncode != 0:
            die(f"{' '.join(cmd)} failed ({res.returncode}):\n{res.stderr}")
        marks = {}
        pages = None
        with open(log) as f:
            for line in f:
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
    for line in res.stdout.splitlines():
        fields = line.split("\t")
        if fields[0] != "op":
            continue
        name, calls, ids = fields[1], int(fields[2]), [int(x) for x in fields[3:]]
        if len(ids) % 2 or any(i not in marks for i in ids):
            die(f"{argv[0]}: markers of '{name}' missing from the plugin's log "
                "(was the plugin loaded?)")
        total = sum(marks[ids[i + 1]] - marks[ids[i]] for i in range(0, len(ids), 2))
        figures[name] = total / calls
    if not figures:
        die(f"{argv[0]} reported no figures")
    return figures


def run_programs(args, runtime):
    """All device figures of one build of the programs."""
    fig = counted_run(args, runtime, [os.path.join(runtime["build"], "device_codec")],
                      PAGE_ROWS["device_codec"])
    plugin = os.path.abspath(os.path.join(runtime["build"], "libprobe_plugin.so"))
    for mode in ("load", "print"):
        fig.update(counted_run(args, runtime,
                               [os.path.join(runtime["build"], "device_probe"), mode, plugin],
                               PAGE_ROWS.get(mode)))
    return fig


def has_debug_info(lib):
    out = subprocess.run(["readelf", "-SW", lib], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    return ".debug_info" in out


def fmt(v):
    if v is None:
        return "-"
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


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
    ap.add_argument("--json", help="write all figures here")
    args = ap.parse_args()

    runtimes = {}
    for spec in args.runtime:
        name, _, rest = spec.partition("=")
        parts = rest.split(",")
        if len(parts) != 3:
            die(f"--runtime {spec}: expected NAME=BUILD,SYSROOT,LIBDIR")
        runtimes[name] = {"build": parts[0], "sysroot": parts[1], "libdir": parts[2]}
    if set(runtimes) != {"orvex", "debian"}:
        die("need --runtime orvex=... and --runtime debian=...")

    counts = {}
    for name, rt in runtimes.items():
        fig = run_programs(args, rt)
        counts[name] = fig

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
        ratio = ours / theirs
        bound = BOUNDS.get(label)
        verdict = "-" if bound is None else ("met" if ratio <= bound else "MISSED")
        rows.append({"figure": label, "orvex": ours, "debian": theirs,
                     "ratio": ratio, "bound": bound, "verdict": verdict, "unit": unit})

    head = ["figure (aarch64)", "liborvex_proto", "debian arm64", "orvex/debian",
            "bound", "verdict"]
    lines = [[r["figure"], fmt(r["orvex"]) + r["unit"], fmt(r["debian"]) + r["unit"],
              f"{r['ratio']:.2f}x", "-" if r["bound"] is None else f"{r['bound']:.2f}x",
              r["verdict"]] for r in rows]
    widths = [max(len(x) for x in col) for col in zip(head, *lines)]
    print("device: instructions per call under qemu-aarch64 with the counting "
          "plugin (exact, one run); file sizes as shipped")
    print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for line in lines:
        print("| " + " | ".join(x.ljust(w) for x, w in zip(line, widths)) + " |")
    missed = sum(r["verdict"] == "MISSED" for r in rows)
    print(f"device bounds missed: {missed}")

    if variants:
        print("\nvariants: figure / the SDK's (below 1.00: fewer instructions, smaller)")
        head = ["figure (aarch64)"] + [name for name, _ in variants]
        lines = [[r["figure"]] + [f"{fig[r['figure']] / r['orvex']:.3f}"
                                  for _, fig in variants] for r in rows]
        widths = [max(len(x) for x in col) for col in zip(head, *lines)]
        print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for line in lines:
            print("| " + " | ".join(x.ljust(w) for x, w in zip(line, widths)) + " |")

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": rows,
                       "variants": {name: fig for name, fig in variants}}, f, indent=1)


if __name__ == "__main__":
    main()
