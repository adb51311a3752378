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
import shutil
import statistics
import subprocess
import sys
import tempfile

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
    ap.add_argument("--callgrind-dir",
                    help="keep callgrind's dumps here (one per phase and codec "
                         "row, for callgrind_annotate) instead of deleting them")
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
    codec_ir = {}
    if args.no_callgrind:
        # The counting mode still runs, natively (its client requests do
        # nothing there), so that a short run checks that it counts every
        # timed operation.
        for binary in (bins + "orvex", bins + "debian", bins + "plain"):
            counted = {line.split("\t")[1]
                       for line in run([binary, "--count"]).splitlines()
                       if line.startswith("count\t")}
            timed = set(run([binary, "--benchmark_list_tests=true"]).split())
            if counted != timed:
                die(f"{binary}: --count counts {sorted(counted)}, the "
                    f"benchmarks are {sorted(timed)}")
    else:
        if shutil.which("valgrind") is None:
            die("valgrind not found: run scripts/deps.sh host")
        with tempfile.TemporaryDirectory() as tmp:
            if args.callgrind_dir:
                tmp = os.path.abspath(args.callgrind_dir)
                if os.path.exists(tmp) and os.listdir(tmp):
                    die(f"--callgrind-dir {tmp} is not empty")
                os.makedirs(tmp, exist_ok=True)
            probe_libs = [(name, plugin_orvex, env_with_lib(libdir)) for name, libdir in libs]
            probe_libs.append(("debian", plugin_debian, None))
            for name, plugin, env in probe_libs:
                for mode in ("load", "print"):
                    sub = os.path.join(tmp, f"{name}-{mode}")
                    os.mkdir(sub)
                    for k, v in callgrind(build, mode, plugin, env, sub).items():
                        ir[(name, k)] = v
            # The codec rows: every column's calls between two dumps.
            count_jobs = [(name, bins + "orvex", env_with_lib(libdir))
                          for name, libdir in libs]
            count_jobs += [("debian", bins + "debian", None), ("", bins + "plain", None)]
            for name, binary, env in count_jobs:
                sub = os.path.join(tmp, f"count-{name or 'plain'}")
                os.mkdir(sub)
                for (impl, row), v in callgrind_codec(binary, env, sub).items():
                    codec_ir[(impl or name, row)] = v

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

    # The codec rows in instructions per call: the same shape, one exact run.
    ir_rows = []
    for row in CODEC_ROWS:
        ref = codec_ir.get(("orvex", row))
        if ref is None:
            continue
        cells = {c: (codec_ir.get((c, row)),
                     codec_ir[(c, row)] / ref if (c, row) in codec_ir else None)
                 for c in columns}
        ir_rows.append((row, "", ref, cells))

    # Verdicts, stated as liborvex_proto / alternative against the bounds:
    # by time, and for the codec rows by instructions too.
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

    def verdict_cell(label, by_ir=False):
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

    def print_table(table_rows, by_ir=False):
        head = (["figure", "liborvex_proto"] + [f"{c} (x)" for c in columns] +
                ["verdict (liborvex_proto / alternative <= bound)"])
        lines = []
        for label, unit, ref, cells in table_rows:
            line = [label, fmt(ref, unit)]
            for c in columns:
                v, ratio = cells.get(c, (None, None))
                if v is None:
                    line.append("-")
                elif ratio is None:
                    line.append(fmt(v, unit))
                else:
                    line.append(f"{fmt(v, unit)} ({ratio:.2f})")
            line.append(verdict_cell(label, by_ir))
            lines.append(line)
        widths = [max(len(str(x)) for x in col) for col in zip(head, *lines)]
        print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for line in lines:
            print("| " + " | ".join(str(x).ljust(w) for x, w in zip(line, widths)) + " |")

    print(f"{cpu_model()}, cpu {cpu}, {args.rounds} rounds, {args.probes} fresh "
          f"processes per library and round; codec figures are CPU ns per call")
    print("(x) = alternative / liborvex_proto, median of per-round ratios")
    print_table(rows)
    if ir_rows:
        print(f"\ncodec rows in instructions per call (callgrind, {COUNTED_CALLS} "
              "calls between two dumps, exact; the same on any x86_64 CPU)")
        print("(x) = alternative / liborvex_proto")
        print_table(ir_rows, by_ir=True)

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

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cpu": cpu_model(),
                       "rows": [{"figure": l, "unit": u, "orvex": r,
                                 "others": {c: {"value": v, "ratio": x}
                                            for c, (v, x) in cells.items()}}
                                for l, u, r, cells in rows],
                       "codec_instructions": [
                           {"figure": l, "orvex": r,
                            "others": {c: {"value": v, "ratio": x}
                                       for c, (v, x) in cells.items()}}
                           for l, _, r, cells in ir_rows],
                       "targets": targets}, f, indent=1)


if __name__ == "__main__":
    main()
