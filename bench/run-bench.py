#!/usr/bin/env python3

# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Runs every benchmark of bench/ in one go and prints one table.

Each figure is measured for liborvex_proto and for every alternative in the
same run, on one core, in interleaved rounds; a ratio is the median of the
per-round ratios (alternative / liborvex_proto), never a ratio of medians
taken at different times. Instruction counts come from callgrind and repeat
exactly.

  bench/run-bench.py --build build/bench --sdk dist/host
      [--variant NAME=LIBDIR ...] [--rounds N] [--cpu N]

A variant is another build of liborvex_proto.so; its column shows how it
compares with the SDK's library (the same client binaries are run with
LD_LIBRARY_PATH pointing at the variant).
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

CODEC_OPS = ["SerializeToString", "SerializeToArray", "ParseFromArray",
             "RoundTrip", "ByteSizeLong"]
PRINT_OPS = ["DebugString", "ShortDebugString", "Json"]
CODEC_ROWS = ([f"frame/{op}" for op in CODEC_OPS] +
              [f"session/{op}" for op in CODEC_OPS] +
              [f"frame/{op}" for op in PRINT_OPS])
PROBE_ROWS = [
    ("dlopen_ns", "load", "dlopen", 1e-6, "ms"),
    ("dlopen_lookup_ns", "load", "dlopen + first pool lookup", 1e-6, "ms"),
    ("rss_load_kib", "load", "resident memory added by load", 1, "KiB"),
    ("first_debug_string_ns", "print", "first DebugString", 1e-3, "us"),
    ("later_debug_string_ns", "print", "later DebugString", 1, "ns"),
    ("rss_first_print_kib", "print", "memory added by first DebugString", 1, "KiB"),
]
IR_ROWS = [
    ("dlopen", "load", "Ir dlopen"),
    ("lookup", "load", "Ir first pool lookup"),
    ("first_print", "print", "Ir first DebugString"),
    ("later_print", "print", "Ir later DebugString"),
]
# Bounds, as liborvex_proto / alternative: (row, alternative, bound).
ENCODE_PARSE = [f"{t}/{op}" for t in ("frame", "session")
                for op in CODEC_OPS if op != "ByteSizeLong"]
TARGETS = ([(row, "debian", 0.80) for row in ENCODE_PARSE] +
           [("frame/RoundTrip", "floor", 2.0),
            ("session/RoundTrip", "floor", 2.0),
            ("frame/ParseFromArray", "protozero", 1.25),
            ("dlopen + first pool lookup", "debian", 0.70),
            ("resident memory added by load", "debian", 0.70),
            ("library file, no debug info", "debian", 0.62)])

def die(msg):
    print(f"run-bench: error: {msg}", file=sys.stderr)
    sys.exit(1)


def run(cmd, env=None, capture=True):
    res = subprocess.run(cmd, env=env, stdout=subprocess.PIPE if capture else None,
                         stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        die(f"{' '.join(cmd)} failed ({res.returncode}):\n{res.stderr}")
    return res.stdout


def env_with_lib(libdir):
    env = dict(os.environ)
    if libdir:
        env["LD_LIBRARY_PATH"] = libdir
    return env


def gbench(binary, env, pin, min_time):
    out = run(pin + [binary, "--benchmark_format=json",
                     f"--benchmark_min_time={min_time}"], env)
    result = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"]
        impl, _, row = name.rpartition("|")
        result[(impl, row)] = b["cpu_time"]  # ns, as configured by default
    return result


def probe(build, mode, plugin, env, pin):
    out = run(pin + [os.path.join(build, "probe"), mode, plugin], env)
    return json.loads(out)


def callgrind(build, mode, plugin, env, workdir):
    out_file = os.path.join(workdir, f"cg-{mode}-{os.path.basename(plugin)}-{len(os.listdir(workdir))}")
    run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
         f"--callgrind-out-file={out_file}",
         os.path.join(build, "probe"), mode, plugin], env)
    counts = {}
    for name in os.listdir(workdir):
        if not name.startswith(os.path.basename(out_file) + "."):
            continue
        with open(os.path.join(workdir, name)) as f:
            text = f.read()
        trigger = re.search(r"^desc: Trigger: Client Request: (\S+)", text, re.M)
        total = re.search(r"^totals: (\d+)", text, re.M)
        if trigger and total:
            counts[trigger.group(1)] = int(total.group(1))
    return counts


def has_debug_info(lib):
    return ".debug_info" in run(["readelf", "-SW", lib])


def file_figures(lib):
    """Sizes, exports and load-time symbol lookups of one shared library."""
    lib = os.path.realpath(lib)
    with_debug = has_debug_info(lib)
    if with_debug:
        # What would ship: debug info and the static symbol table go into
        # the separate debug file, as the SDK's install does.
        with tempfile.TemporaryDirectory() as tmp:
            stripped = os.path.join(tmp, "stripped.so")
            run(["strip", "--strip-unneeded", "-o", stripped, lib])
            shipped = os.path.getsize(stripped)
    else:
        shipped = os.path.getsize(lib)
    syms = run(["nm", "-D", "--defined-only", lib]).splitlines()
    relocs = 0
    for line in run(["readelf", "-rW", lib]).splitlines():
        fields = line.split()
        if (len(fields) >= 5 and fields[0][:1].isdigit() and
                "RELATIVE" not in fields[2]):
            relocs += 1
    return {
        "library file, with debug info": os.path.getsize(lib) if with_debug else None,
        "library file, no debug info": shipped,
        "exported symbols": len(syms),
        "relocations bound by symbol": relocs,
    }


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, unit=""):
    if v is None:
        return "-"
    if isinstance(v, int) or abs(v) >= 1000:
        s = f"{v:,.0f}"
    elif abs(v) >= 100:
        s = f"{v:.0f}"
    elif abs(v) >= 10:
        s = f"{v:.1f}"
    else:
        s = f"{v:.2f}"
    return s + (f" {unit}" if unit else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder of bench/")
    ap.add_argument("--sdk", required=True, help="installed SDK (dist/host)")
    ap.add_argument("--built-lib",
                    help="the SDK's library as built, with its debug info "
                         "(the SDK ships it stripped)")
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME=LIBDIR: another build of liborvex_proto.so")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--probes", type=int, default=15,
                    help="fresh-process probe runs per library and round")
    ap.add_argument("--min-time", type=float, default=0.05,
                    help="seconds per codec benchmark and round")
    ap.add_argument("--cpu", type=int, default=None, help="core to pin to")
    ap.add_argument("--no-callgrind", action="store_true")
    ap.add_argument("--json", help="write all figures here")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    sdk_lib = os.path.join(os.path.abspath(args.sdk), "lib")
    if not os.path.exists(os.path.join(sdk_lib, "liborvex_proto.so")):
        die(f"no liborvex_proto.so in {sdk_lib}: run 'make' first")
    if args.rounds % 2 == 0:
        die("--rounds must be odd, so that a median is one round's figure")
    if shutil.which("taskset") is None:
        die("taskset not found (package util-linux)")
    cpu = args.cpu
    if cpu is None:
        cpu = max(os.sched_getaffinity(0))
    pin = ["taskset", "-c", str(cpu)]

    # Every library under test: SDK first, then variants; then the others.
    libs = [("orvex", None)]
    for v in args.variant:
        name, _, libdir = v.partition("=")
        if not libdir or not os.path.exists(os.path.join(libdir, "liborvex_proto.so")):
            die(f"variant '{v}' has no liborvex_proto.so")
        libs.append((name, os.path.abspath(libdir)))
    alternatives = ["debian", "protozero", "nanopb", "floor"]
    columns = [name for name, _ in libs[1:]] + alternatives

    bins = os.path.join(build, "bench_")
    plugin_orvex = os.path.join(build, "libprobe_orvex.so")
    plugin_debian = os.path.join(build, "libprobe_debian.so")

    # runs[(column, row)] = list per round; values of the reference are paired.
    per_round = []
    for r in range(args.rounds):
        fig = {}
        jobs = []
        for name, libdir in libs:
            jobs.append(("gbench", name, bins + "orvex", env_with_lib(libdir)))
        jobs.append(("gbench", "debian", bins + "debian", None))
        jobs.append(("gbench", "", bins + "plain", None))
        # Rotate the order each round, so that no library always runs first.
        shift = r % len(jobs)
        for kind, name, binary, env in jobs[shift:] + jobs[:shift]:
            for (impl, row), t in gbench(binary, env, pin, args.min_time).items():
                fig[(impl or name, row)] = t
        probe_libs = [(name, plugin_orvex, env_with_lib(libdir)) for name, libdir in libs]
        probe_libs.append(("debian", plugin_debian, None))
        samples = {}
        for i in range(args.probes):
            for mode in ("load", "print"):
                order = probe_libs if i % 2 == 0 else probe_libs[::-1]
                for name, plugin, env in order:
                    for k, v in probe(build, mode, plugin, env, pin).items():
                        samples.setdefault((name, k), []).append(v)
        for key, values in samples.items():
            fig[key] = statistics.median(values)
        per_round.append(fig)
        print(f"run-bench: round {r + 1}/{args.rounds} done", file=sys.stderr)

    ir = {}
    if not args.no_callgrind:
        if shutil.which("valgrind") is None:
            die("valgrind not found: run scripts/deps.sh host")
        with tempfile.TemporaryDirectory() as tmp:
            probe_libs = [(name, plugin_orvex, env_with_lib(libdir)) for name, libdir in libs]
            probe_libs.append(("debian", plugin_debian, None))
            for name, plugin, env in probe_libs:
                for mode in ("load", "print"):
                    sub = os.path.join(tmp, f"{name}-{mode}")
                    os.mkdir(sub)
                    for k, v in callgrind(build, mode, plugin, env, sub).items():
                        ir[(name, k)] = v

    files = {name: file_figures(os.path.join(libdir or sdk_lib, "liborvex_proto.so"))
             for name, libdir in libs}
    if args.built_lib:
        files["orvex"]["library file, with debug info"] = os.path.getsize(args.built_lib)
    debug_file = os.path.join(sdk_lib, "liborvex_proto.so.debug")
    files["orvex"]["separate debug file (SDK)"] = (
        os.path.getsize(debug_file) if os.path.exists(debug_file) else None)
    debian_lib = None
    for line in run(["ldd", os.path.join(build, "bench_debian")]).splitlines():
        m = re.search(r"(libprotobuf\.so\S*) => (\S+)", line)
        if m:
            debian_lib = m.group(2)
    if not debian_lib:
        die("bench_debian does not load libprotobuf")
    files["debian"] = file_figures(debian_lib)

    # Assemble rows: (label, unit, reference median, {column: (median, ratio)}).
    rows = []

    def add_timed(label, key_of, unit, scale):
        ref = median([f.get(key_of("orvex")) for f in per_round])
        if ref is None:
            return
        cells = {}
        for col in columns:
            vals = [f.get(key_of(col)) for f in per_round]
            ratios = [f.get(key_of(col)) / f[key_of("orvex")]
                      for f in per_round if f.get(key_of(col)) is not None]
            m = median(vals)
            cells[col] = (None if m is None else m * scale, median(ratios))
        rows.append((label, unit, ref * scale, cells))

    for row in CODEC_ROWS:
        add_timed(row, lambda col, row=row: (col, row), "ns", 1)
    for key, _, label, scale, unit in PROBE_ROWS:
        add_timed(label, lambda col, key=key: (col, key), unit, scale)
    if ir:
        for key, _, label in IR_ROWS:
            ref = ir.get(("orvex", key))
            cells = {c: (ir.get((c, key)), ir[(c, key)] / ref if (c, key) in ir else None)
                     for c in columns}
            rows.append((label, "", ref, cells))
    for label in files["orvex"]:
        ref = files["orvex"][label]
        cells = {}
        for c in columns:
            v = files.get(c, {}).get(label)
            cells[c] = (v, v / ref if v is not None and ref else None)
        if ref is None and all(v is None for v, _ in cells.values()):
            # The SDK ships no unstripped library: that size is known only
            # for a build passed in (--built-lib, a --variant).
            continue
        unit = "B" if label.startswith(("library", "separate")) else ""
        rows.append((label, unit, ref, cells))

    # Verdicts, stated as liborvex_proto / alternative against the bounds.
    by_label = {label: cells for label, _, _, cells in rows}
    targets = []
    for label, alt, bound in TARGETS:
        ratio = by_label.get(label, {}).get(alt, (None, None))[1]
        ours = None if ratio is None else 1 / ratio
        verdict = ("not measured" if ours is None else
                   "met" if ours <= bound else "MISSED")
        targets.append({"figure": label, "alternative": alt, "ratio": ours,
                        "bound": bound, "verdict": verdict})

    def verdict_cell(label):
        cell = [f"{t['alternative']} {t['ratio']:.2f}<={t['bound']:.2f} "
                f"{t['verdict']}" if t["ratio"] is not None else
                f"{t['alternative']} not measured"
                for t in targets if t["figure"] == label]
        return "; ".join(cell) or "-"

    # The table.
    head = (["figure", "liborvex_proto"] + [f"{c} (x)" for c in columns] +
            ["verdict (liborvex_proto / alternative <= bound)"])
    lines = []
    for label, unit, ref, cells in rows:
        line = [label, fmt(ref, unit)]
        for c in columns:
            v, ratio = cells.get(c, (None, None))
            if v is None:
                line.append("-")
            elif ratio is None:
                line.append(fmt(v, unit))
            else:
                line.append(f"{fmt(v, unit)} ({ratio:.2f})")
        line.append(verdict_cell(label))
        lines.append(line)
    widths = [max(len(str(x)) for x in col) for col in zip(head, *lines)]
    print(f"cpu {cpu}, {args.rounds} rounds, {args.probes} fresh processes per "
          f"library and round; codec figures are CPU ns per call")
    print("(x) = alternative / liborvex_proto, median of per-round ratios")
    print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for line in lines:
        print("| " + " | ".join(str(x).ljust(w) for x, w in zip(line, widths)) + " |")

    print("\ntargets (liborvex_proto / alternative):")
    for t in targets:
        if t["ratio"] is None:
            print(f"  {t['figure']:32} vs {t['alternative']:9} -      "
                  f"(bound {t['bound']:.2f}): not measured")
        else:
            print(f"  {t['figure']:32} vs {t['alternative']:9} {t['ratio']:5.2f}x "
                  f"(bound {t['bound']:.2f}): {t['verdict']}")
    print(f"targets missed: {sum(t['verdict'] == 'MISSED' for t in targets)}")

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": [{"figure": l, "unit": u, "orvex": r,
                                 "others": {c: {"value": v, "ratio": x}
                                            for c, (v, x) in cells.items()}}
                                for l, u, r, cells in rows],
                       "targets": targets}, f, indent=1)


if __name__ == "__main__":
    main()
