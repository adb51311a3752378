#!/usr/bin/env python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Stream rows of `make bench`: orvex-meta --delimited against Python.

For each stream length, record_stream (examples/record_stream) writes a
stream of frames; then, in interleaved rounds on one core, orvex-meta and
/usr/bin/python3 with Debian's python3-protobuf over the SDK's Python modules
(bench/stream-python.py) each decode it to text and to JSON Lines and encode
both forms back. Every run's wall time is taken here, its maximum resident
set size by GNU time. Every encode must give back the stream's bytes and every
decode one line per frame, or the run fails. Two rows of the tool alone
follow: stats and decode to CSV, with their time and instruction count
(callgrind, over the first 10^5 frames) against decode to text; stats must
not cost more instructions than decode to text.

  bench/stream-bench.py --tool BIN --writer BIN --python-dir DIR --work DIR
      [--counts N[xROUNDS] ...] [--cpu N] [--json FILE]

The default, 100000x3 1000000x1, runs the long stream once: its Python rows
take about three and a half minutes.
"""

import argparse
import filecmp
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
from benchlib import SYSTEM_PYTHON, die, pin, require  # noqa: E402

GNU_TIME = "/usr/bin/time"
HERE = os.path.dirname(os.path.abspath(__file__))
# (row, tool arguments, stream-python.py mode, input, output)
ROWS = [
    ("decode to text", ["decode", "--delimited"], "decode-text", "bin", "txt"),
    ("decode to JSON Lines", ["decode", "--delimited", "--json"], "decode-json",
     "bin", "jsonl"),
    ("encode text back", ["encode", "--delimited"], "encode-text", "txt", "back"),
    ("encode JSON Lines back", ["encode", "--delimited", "--json"], "encode-json",
     "jsonl", "back"),
]
# Rows of the tool alone (no Python counterpart): the summary and the table
# form. (row, tool arguments, check of the output)
TOOL_ROWS = [
    ("stats", ["stats", "--delimited"], "stats"),
    ("decode to CSV", ["decode", "--delimited", "--csv"], "csv"),
]
RSS_LIMIT_MIB = 32
SPEEDUP = 5
# stats must cost no more than decode to text; the verdict is by
# instruction count (callgrind), over this many frames of the stream.
COUNTED_FRAMES = 100000


def measure(cmd, stdout_path, env=None):
    """Runs cmd with stdout into a file; returns (seconds, max RSS in KiB).

    The maximum RSS comes from GNU time, not from this process's wait4(): a
    child forked from this Python process starts with its resident set and
    keeps that high-water mark through exec, so every figure would be at
    least this driver's size. time is small, and reports its own child's.
    """
    rss_file = stdout_path + ".rss"
    with open(stdout_path, "wb") as out:
        start = time.monotonic()
        res = subprocess.run([GNU_TIME, "-f", "%M", "-o", rss_file] + cmd,
                             stdout=out, stderr=subprocess.PIPE, env=env)
        wall = time.monotonic() - start
    if res.returncode != 0:
        err = res.stderr.decode(errors="replace")
        die(f"{' '.join(cmd)} exited with {res.returncode}:\n{err}")
    with open(rss_file) as f:
        rss_kib = int(f.read().split()[-1])
    os.unlink(rss_file)
    return wall, rss_kib


def instructions(cmd):
    """Instructions that cmd runs, counted by callgrind (exact on re-runs)."""
    res = subprocess.run(["valgrind", "--tool=callgrind",
                          "--callgrind-out-file=/dev/null"] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True)
    if res.returncode != 0:
        die(f"callgrind of {' '.join(cmd)} exited with {res.returncode}")
    for line in res.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    die(f"callgrind of {' '.join(cmd)} printed no instruction count")


def python_env(python_dir):
    # No __pycache__ in the SDK: it must stay what the build installed.
    return dict(os.environ, PYTHONPATH=python_dir, PYTHONDONTWRITEBYTECODE="1")


def check_tool(tool):
    # An empty stream is valid input and gives no output.
    res = subprocess.run([tool, "decode", "--delimited", "frame", "/dev/null"],
                         capture_output=True, text=True)
    if res.returncode != 0:
        return (res.stderr.strip().splitlines() or ["(no message)"])[0]
    return None


def check_python(python_dir):
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        return f"{SYSTEM_PYTHON} not found; run scripts/deps.sh host"
    for module, fix in (("google.protobuf", "run scripts/deps.sh host"),
                        ("meta_frame_pb2, orvex_stream", f"no SDK modules in {python_dir}; run make")):
        res = subprocess.run([SYSTEM_PYTHON, "-c", f"import {module}"],
                             env=python_env(python_dir), capture_output=True, text=True)
        if res.returncode != 0:
            return f"{res.stderr.strip().splitlines()[-1]}; {fix}"
    return None


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def parse_count(spec):
    count, _, rounds = spec.partition("x")
    try:
        count, rounds = int(count), int(rounds or 1)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not N or NxROUNDS: '{spec}'")
    if count < 1 or rounds < 1:
        raise argparse.ArgumentTypeError(f"not N or NxROUNDS: '{spec}'")
    return count, rounds


def run_length(args, pin, count, rounds):
    work = os.path.join(args.work, str(count))
    os.makedirs(work, exist_ok=True)
    files = {"bin": os.path.join(work, "frames.bin")}
    subprocess.run([args.writer, "write", files["bin"], str(count)], check=True)
    py_env = python_env(args.python_dir)
    # Per row: lists over rounds of (tool s, tool KiB, python s, python KiB).
    runs = {row[0]: [] for row in ROWS}
    # Per tool-only row: lists over rounds of (tool s, tool KiB).
    tool_runs = {row[0]: [] for row in TOOL_ROWS}
    for _ in range(rounds):
        for name, tool_args, check in TOOL_ROWS:
            out = os.path.join(work, "tool.only")
            tool_runs[name].append(measure(
                pin + [args.tool] + tool_args + ["frame", files["bin"]], out))
            with open(out, "rb") as f:
                first = f.readline()
            if check == "stats" and first != f"records: {count}\n".encode():
                die(f"orvex-meta {name}: first line {first!r} for {count} frames")
            if check == "csv" and count_lines(out) != count + 1:
                die(f"orvex-meta {name}: {count_lines(out)} lines for "
                    f"{count} frames and a header")
        for name, tool_args, mode, src, dst in ROWS:
            tool_out = os.path.join(work, f"tool.{dst}")
            py_out = os.path.join(work, f"python.{dst}")
            # Both sides encode the forms the tool printed.
            src_path = files.get(src) or os.path.join(work, f"tool.{src}")
            t_s, t_kib = measure(pin + [args.tool] + tool_args + ["frame", src_path],
                                 tool_out)
            p_s, p_kib = measure(pin + [SYSTEM_PYTHON,
                                        os.path.join(HERE, "stream-python.py"),
                                        mode, src_path, py_out], os.devnull, env=py_env)
            runs[name].append((t_s, t_kib, p_s, p_kib))
            for who, out in (("orvex-meta", tool_out), ("python", py_out)):
                if dst == "back":
                    if not filecmp.cmp(out, files["bin"], shallow=False):
                        die(f"{who} {name}: the bytes differ from the stream")
                elif count_lines(out) != count:
                    die(f"{who} {name}: {count_lines(out)} lines for {count} frames")
    same_json = filecmp.cmp(os.path.join(work, "tool.jsonl"),
                            os.path.join(work, "python.jsonl"), shallow=False)
    size = os.path.getsize(files["bin"])
    counted = min(count, COUNTED_FRAMES)
    counts = {}
    for name, tool_args in (("decode to text", ["decode", "--delimited"]),
                            ("stats", ["stats", "--delimited"]),
                            ("decode to CSV", ["decode", "--delimited", "--csv"])):
        cmd = [args.tool] + tool_args[:1] + ["--count", str(counted)] + \
            tool_args[1:] + ["frame", files["bin"]]
        counts[name] = instructions(cmd)
    shutil.rmtree(work)
    return runs, tool_runs, counts, counted, size, same_json


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--writer", required=True)
    ap.add_argument("--python-dir", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--counts", type=parse_count, nargs="+",
                    default=[(100000, 3), (1000000, 1)],
                    help="stream lengths, each with its number of rounds")
    ap.add_argument("--cpu", type=int, default=None, help="core to pin to")
    ap.add_argument("--json", help="also write the figures here")
    args = ap.parse_args()

    missing = check_tool(args.tool)
    if missing:
        die(f"{args.tool} cannot read a delimited stream ({missing}); "
            "the stream rows need orvex-meta with --delimited")
    missing = check_python(args.python_dir)
    if missing:
        die(f"the Python rows cannot run: {missing}")
    require("valgrind", "run scripts/deps.sh bench")
    if not os.access(GNU_TIME, os.X_OK):
        die(f"{GNU_TIME} not found (package time); run scripts/deps.sh bench")
    cpu, pinned = pin(args.cpu)

    results = []
    print(f"\nrecord streams: camera.MetaFrame from record_stream, "
          f"orvex-meta --delimited vs {SYSTEM_PYTHON} + python3-protobuf; "
          f"median of the rounds, on cpu {cpu}")
    print(f"targets: orvex-meta max RSS < {RSS_LIMIT_MIB} MiB, "
          f"python/orvex-meta >= {SPEEDUP}x; stats no more instructions "
          f"than decode to text (callgrind)")
    header = (f"{'frames':>9}  {'row':<24}{'orvex-meta':>11}{'RSS MiB':>9}"
              f"{'python':>10}{'RSS MiB':>9}{'python/tool':>13}  target")
    print(header)
    print("-" * len(header))
    for count, rounds in args.counts:
        runs, tool_runs, counts, counted, size, same_json = run_length(
            args, pinned, count, rounds)
        for name, *_ in ROWS:
            r = runs[name]
            tool_s = statistics.median(x[0] for x in r)
            py_s = statistics.median(x[2] for x in r)
            tool_mib = max(x[1] for x in r) / 1024
            py_mib = max(x[3] for x in r) / 1024
            ratio = statistics.median(x[2] / x[0] for x in r)
            met = tool_mib < RSS_LIMIT_MIB and ratio >= SPEEDUP
            print(f"{count:>9}  {name:<24}{tool_s:>10.2f}s{tool_mib:>9.1f}"
                  f"{py_s:>9.2f}s{py_mib:>9.1f}{ratio:>12.2f}x  "
                  f"{'met' if met else 'MISSED'}")
            results.append({"frames": count, "rounds": rounds,
                            "stream_bytes": size, "row": name,
                            "tool_s": tool_s, "tool_max_rss_kib": max(x[1] for x in r),
                            "python_s": py_s, "python_max_rss_kib": max(x[3] for x in r),
                            "python_over_tool": ratio, "target_met": met})
        text_s = statistics.median(x[0] for x in runs["decode to text"])
        for name, *_ in TOOL_ROWS:
            r = tool_runs[name]
            tool_s = statistics.median(x[0] for x in r)
            tool_mib = max(x[1] for x in r) / 1024
            insns = counts[name] / counts["decode to text"]
            # stats must not cost more than decode to text, by instructions.
            met = tool_mib < RSS_LIMIT_MIB and (name != "stats" or insns <= 1)
            print(f"{count:>9}  {name:<24}{tool_s:>10.2f}s{tool_mib:>9.1f}"
                  f"{'':>19}{'':>13}  {'met' if met else 'MISSED'}")
            print(f"{'':>9}    {tool_s / text_s:.2f}x the time of decode to "
                  f"text, {insns:.2f}x its instructions ({counts[name]:,} "
                  f"against {counts['decode to text']:,} for {counted} frames)")
            results.append({"frames": count, "rounds": rounds,
                            "stream_bytes": size, "row": name,
                            "tool_s": tool_s,
                            "tool_max_rss_kib": max(x[1] for x in r),
                            "over_decode_text_s": tool_s / text_s,
                            "instructions": counts[name],
                            "decode_text_instructions":
                                counts["decode to text"],
                            "counted_frames": counted,
                            "target_met": met})
        print(f"{'':>9}  ({size / 1e6:.1f} MB stream, {rounds} round(s); "
              f"JSON Lines of the two {'identical' if same_json else 'differ'})")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
