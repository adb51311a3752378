#!/usr/bin/env python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Runs every benchmark of bench/ in one go and prints one table.

Each figure is measured for liborvex_proto and for every alternative in the
same run, on one core, in interleaved rounds; a ratio is the median of the
per-round ratios (alternative / liborvex_proto), never a ratio of medians
taken at different times. Instruction counts come from callgrind and repeat
exactly: the probe's phases, and every codec row per call (each binary's
--count mode, the calls between two dumps), for every column. The bounds
apply to both, and a target whose time verdict differs from its
instruction verdict is flagged. The table names the CPU it ran on: time
ratios depend on the CPU model, instruction counts do not.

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
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
from benchlib import (die, has_debug_info, median, pin, print_table,  # noqa: E402
                      require, run)

# Calls per codec instruction count (bench/src/codec_bench.h).
COUNTED_CALLS = 1000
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


def callgrind_dumps(workdir, out_file):
    """The instructions of each dump that callgrind wrote for OUT_FILE, by
    the client request (marker) that triggered it."""
    totals = {}
    for name in os.listdir(workdir):
        if not name.startswith(os.path.basename(out_file) + "."):
            continue
        with open(os.path.join(workdir, name)) as f:
            text = f.read()
        trigger = re.search(r"^desc: Trigger: Client Request: (\S+)", text, re.M)
        total = re.search(r"^totals: (\d+)", text, re.M)
        if trigger and total:
            totals[trigger.group(1)] = int(total.group(1))
    return totals


def callgrind(build, mode, plugin, env, workdir):
    out_file = os.path.join(workdir, f"cg-{mode}-{os.path.basename(plugin)}-{len(os.listdir(workdir))}")
    run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
         f"--callgrind-out-file={out_file}",
         os.path.join(build, "probe"), mode, plugin], env)
    return callgrind_dumps(workdir, out_file)


def callgrind_codec(binary, env, workdir):
    """Instructions per call of every operation of a benchmark binary
    (its --count mode): {(impl, row): instructions}."""
    out_file = os.path.join(workdir, os.path.basename(binary))
    out = run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
               f"--callgrind-out-file={out_file}", binary, "--count"], env)
    calls = {}
    for line in out.splitlines():
        fields = line.split("\t")
        if len(fields) == 3 and fields[0] == "count":
            calls[fields[1]] = int(fields[2])
    totals = callgrind_dumps(workdir, out_file)
    counts = {}
    for name, n in calls.items():
        if name not in totals:
            die(f"{binary} --count: no callgrind dump for '{name}'")
        impl, _, row = name.rpartition("|")
        counts[(impl, row)] = totals[name] / n
    if not counts:
        die(f"{binary} --count counted nothing")
    return counts


def cpu_model():
    """"family F model M (NAME)" of the CPU, from /proc/cpuinfo."""
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                info.setdefault(key.strip(), value.strip())
                if not line.strip():
                    break
    except OSError:
        return "unknown CPU"
    return (f"{info.get('vendor_id', '?')} family {info.get('cpu family', '?')} "
            f"model {info.get('model', '?')} ({info.get('model name', '?')})")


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



def parse_args():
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
    ap.add_argument("--callgrind-dir",
                    help="keep callgrind's dumps here (one per phase and codec "
                         "row, for callgrind_annotate) instead of deleting them")
    ap.add_argument("--json", help="write all figures here")
    args = ap.parse_args()
    if args.rounds % 2 == 0:
        die("--rounds must be odd, so that a median is one round's figure")
    return args


class Setup:
    """The libraries under test and the programs that measure them."""

    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.sdk_lib = os.path.join(os.path.abspath(args.sdk), "lib")
        if not os.path.exists(os.path.join(self.sdk_lib, "liborvex_proto.so")):
            die(f"no liborvex_proto.so in {self.sdk_lib}: run 'make' first")
        self.cpu, self.pin = pin(args.cpu)
        # SDK first, then the variants; the alternatives follow as columns.
        self.libs = [("orvex", None)]
        for v in args.variant:
            name, _, libdir = v.partition("=")
            if not libdir or not os.path.exists(os.path.join(libdir, "liborvex_proto.so")):
                die(f"variant '{v}' has no liborvex_proto.so")
            self.libs.append((name, os.path.abspath(libdir)))
        alternatives = ["debian", "protozero", "nanopb", "floor"]
        self.columns = [name for name, _ in self.libs[1:]] + alternatives
        self.bins = os.path.join(self.build, "bench_")
        self.plugin_orvex = os.path.join(self.build, "libprobe_orvex.so")
        self.plugin_debian = os.path.join(self.build, "libprobe_debian.so")

    def probe_libs(self):
        """(column, probe plugin, environment) of every probed library."""
        libs = [(name, self.plugin_orvex, env_with_lib(libdir))
                for name, libdir in self.libs]
        return libs + [("debian", self.plugin_debian, None)]

    def codec_binaries(self):
        """(column, benchmark binary, environment); the plain binary's
        column is in each of its rows' names."""
        jobs = [(name, self.bins + "orvex", env_with_lib(libdir))
                for name, libdir in self.libs]
        return jobs + [("debian", self.bins + "debian", None),
                       ("", self.bins + "plain", None)]


def timed_rounds(setup, args):
    """One dict per round: {(column, row): time or probe figure}."""
    per_round = []
    for r in range(args.rounds):
        fig = {}
        jobs = setup.codec_binaries()
        # Rotate the order each round, so that no library always runs first.
        shift = r % len(jobs)
        for name, binary, env in jobs[shift:] + jobs[:shift]:
            for (impl, row), t in gbench(binary, env, setup.pin, args.min_time).items():
                fig[(impl or name, row)] = t
        samples = {}
        for i in range(args.probes):
            for mode in ("load", "print"):
                order = setup.probe_libs() if i % 2 == 0 else setup.probe_libs()[::-1]
                for name, plugin, env in order:
                    for k, v in probe(setup.build, mode, plugin, env, setup.pin).items():
                        samples.setdefault((name, k), []).append(v)
        for key, values in samples.items():
            fig[key] = statistics.median(values)
        per_round.append(fig)
        print(f"run-bench: round {r + 1}/{args.rounds} done", file=sys.stderr)
    return per_round


def check_counting_modes(setup):
    """Without callgrind the counting mode still runs, natively (its client
    requests do nothing there), so that a short run checks that it counts
    every timed operation."""
    for binary in (setup.bins + "orvex", setup.bins + "debian", setup.bins + "plain"):
        counted = {line.split("\t")[1]
                   for line in run([binary, "--count"]).splitlines()
                   if line.startswith("count\t")}
        timed = set(run([binary, "--benchmark_list_tests=true"]).split())
        if counted != timed:
            die(f"{binary}: --count counts {sorted(counted)}, the "
                f"benchmarks are {sorted(timed)}")


def counted_instructions(setup, args):
    """({(column, probe phase): instructions}, {(column, codec row):
    instructions per call}), both by callgrind."""
    ir, codec_ir = {}, {}
    require("valgrind", "run scripts/deps.sh host")
    with tempfile.TemporaryDirectory() as tmp:
        if args.callgrind_dir:
            tmp = os.path.abspath(args.callgrind_dir)
            if os.path.exists(tmp) and os.listdir(tmp):
                die(f"--callgrind-dir {tmp} is not empty")
            os.makedirs(tmp, exist_ok=True)
        for name, plugin, env in setup.probe_libs():
            for mode in ("load", "print"):
                sub = os.path.join(tmp, f"{name}-{mode}")
                os.mkdir(sub)
                for k, v in callgrind(setup.build, mode, plugin, env, sub).items():
                    ir[(name, k)] = v
        # The codec rows: every column's calls between two dumps.
        for name, binary, env in setup.codec_binaries():
            sub = os.path.join(tmp, f"count-{name or 'plain'}")
            os.mkdir(sub)
            for (impl, row), v in callgrind_codec(binary, env, sub).items():
                codec_ir[(impl or name, row)] = v
    return ir, codec_ir


def library_files(setup, args):
    """{column: file figures} of the SDK's library, the variants' and
    Debian's libprotobuf as bench_debian loads it."""
    files = {name: file_figures(os.path.join(libdir or setup.sdk_lib, "liborvex_proto.so"))
             for name, libdir in setup.libs}
    if args.built_lib:
        files["orvex"]["library file, with debug info"] = os.path.getsize(args.built_lib)
    debug_file = os.path.join(setup.sdk_lib, "liborvex_proto.so.debug")
    files["orvex"]["separate debug file (SDK)"] = (
        os.path.getsize(debug_file) if os.path.exists(debug_file) else None)
    debian_lib = None
    for line in run(["ldd", os.path.join(setup.build, "bench_debian")]).splitlines():
        m = re.search(r"(libprotobuf\.so\S*) => (\S+)", line)
        if m:
            debian_lib = m.group(2)
    if not debian_lib:
        die("bench_debian does not load libprotobuf")
    files["debian"] = file_figures(debian_lib)
    return files


def table_rows(columns, per_round, ir, files):
    """The main table: (label, unit, reference median, {column: (median,
    ratio)}) per row, timed rows first."""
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
    return rows


def codec_ir_rows(columns, codec_ir):
    """The codec rows in instructions per call: the same shape, one exact run."""
    ir_rows = []
    for row in CODEC_ROWS:
        ref = codec_ir.get(("orvex", row))
        if ref is None:
            continue
        cells = {c: (codec_ir.get((c, row)),
                     codec_ir[(c, row)] / ref if (c, row) in codec_ir else None)
                 for c in columns}
        ir_rows.append((row, "", ref, cells))
    return ir_rows


def judge_targets(rows, ir_rows):
    """Verdicts, stated as liborvex_proto / alternative against the bounds:
    by time, and for the codec rows by instructions too."""
    by_label = {label: cells for label, _, _, cells in rows}
    ir_by_label = {label: cells for label, _, _, cells in ir_rows}

    def judge(ratio, bound):
        ours = None if ratio is None else 1 / ratio
        return ours, ("not measured" if ours is None else
                      "met" if ours <= bound else "MISSED")

    targets = []
    for label, alt, bound in TARGETS:
        ours, verdict = judge(by_label.get(label, {}).get(alt, (None, None))[1], bound)
        target = {"figure": label, "alternative": alt, "ratio": ours,
                  "bound": bound, "verdict": verdict}
        if label in CODEC_ROWS:
            ir_ours, ir_verdict = judge(
                ir_by_label.get(label, {}).get(alt, (None, None))[1], bound)
            target.update(ir_ratio=ir_ours, ir_verdict=ir_verdict,
                          differ=(ours is not None and ir_ours is not None and
                                  verdict != ir_verdict))
        targets.append(target)
    return targets


def verdict_cell(targets, label, by_ir=False):
    cell = []
    for t in targets:
        if t["figure"] != label:
            continue
        ratio, verdict = ((t.get("ir_ratio"), t.get("ir_verdict")) if by_ir
                          else (t["ratio"], t["verdict"]))
        if ratio is None:
            cell.append(f"{t['alternative']} not measured")
        else:
            cell.append(f"{t['alternative']} {ratio:.2f}<={t['bound']:.2f} "
                        f"{verdict}" + (" (time and Ir differ)"
                                        if t.get("differ") else ""))
    return "; ".join(cell) or "-"


def print_figures(columns, table, targets, by_ir=False):
    head = (["figure", "liborvex_proto"] + [f"{c} (x)" for c in columns] +
            ["verdict (liborvex_proto / alternative <= bound)"])
    lines = []
    for label, unit, ref, cells in table:
        line = [label, fmt(ref, unit)]
        for c in columns:
            v, ratio = cells.get(c, (None, None))
            if v is None:
                line.append("-")
            elif ratio is None:
                line.append(fmt(v, unit))
            else:
                line.append(f"{fmt(v, unit)} ({ratio:.2f})")
        line.append(verdict_cell(targets, label, by_ir))
        lines.append(line)
    print_table(head, lines)


def print_targets(targets):
    print("\ntargets (liborvex_proto / alternative; time, and instructions "
          "where counted):")
    for t in targets:
        time_part = ("-      not measured" if t["ratio"] is None else
                     f"{t['ratio']:5.2f}x {t['verdict']:6}")
        line = (f"  {t['figure']:32} vs {t['alternative']:9} (bound "
                f"{t['bound']:.2f}) time {time_part}")
        if "ir_ratio" in t:
            line += ("  Ir -     not measured" if t["ir_ratio"] is None else
                     f"  Ir {t['ir_ratio']:5.2f}x {t['ir_verdict']}")
            if t["differ"]:
                line += "  <- time and instructions differ"
        print(line)
    missed_time = sum(t["verdict"] == "MISSED" for t in targets)
    missed_ir = sum(t.get("ir_verdict") == "MISSED" for t in targets)
    differ = sum(bool(t.get("differ")) for t in targets)
    print(f"targets missed: {missed_time} by time, {missed_ir} by instructions; "
          f"verdicts that differ: {differ}")


def write_json(path, rows, ir_rows, targets):
    def cells_json(cells):
        return {c: {"value": v, "ratio": x} for c, (v, x) in cells.items()}

    with open(path, "w") as f:
        json.dump({"cpu": cpu_model(),
                   "rows": [{"figure": l, "unit": u, "orvex": r,
                             "others": cells_json(cells)}
                            for l, u, r, cells in rows],
                   "codec_instructions": [
                       {"figure": l, "orvex": r, "others": cells_json(cells)}
                       for l, _, r, cells in ir_rows],
                   "targets": targets}, f, indent=1)


def main():
    args = parse_args()
    setup = Setup(args)
    per_round = timed_rounds(setup, args)
    if args.no_callgrind:
        check_counting_modes(setup)
        ir, codec_ir = {}, {}
    else:
        ir, codec_ir = counted_instructions(setup, args)
    files = library_files(setup, args)

    rows = table_rows(setup.columns, per_round, ir, files)
    ir_rows = codec_ir_rows(setup.columns, codec_ir)
    targets = judge_targets(rows, ir_rows)

    print(f"{cpu_model()}, cpu {setup.cpu}, {args.rounds} rounds, {args.probes} fresh "
          f"processes per library and round; codec figures are CPU ns per call")
    print("(x) = alternative / liborvex_proto, median of per-round ratios")
    print_figures(setup.columns, rows, targets)
    if ir_rows:
        print(f"\ncodec rows in instructions per call (callgrind, {COUNTED_CALLS} "
              "calls between two dumps, exact; the same on any x86_64 CPU)")
        print("(x) = alternative / liborvex_proto")
        print_figures(setup.columns, ir_rows, targets, by_ir=True)
    print_targets(targets)
    if args.json:
        write_json(args.json, rows, ir_rows, targets)


if __name__ == "__main__":
    main()
