# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
"""orvex-meta over a stream that another implementation wrote.

Debian's python3-protobuf writes 10^5 frames through the SDK's
orvex_stream.py and remembers what it wrote; stats, --csv and
--skip/--count of the installed tool must agree with it.

  /usr/bin/python3 python_peer_stream.py --python-dir DIR --work-dir DIR
      -- [EMULATOR...] ORVEX_META
"""

import argparse
import csv
import io
import json
import os
import random
import subprocess
import sys

RECORDS = 100000


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--python-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("tool", nargs="+")
    args = parser.parse_args(argv[1:])
    sys.path.insert(0, args.python_dir)
    import meta_frame_pb2  # noqa: E402  (from the SDK)
    import orvex_stream  # noqa: E402

    os.makedirs(args.work_dir, exist_ok=True)
    path = os.path.join(args.work_dir, "peer-frames.bin")
    rng = random.Random(19)
    iso = []
    with open(path, "wb") as out:
        for i in range(RECORDS):
            frame = meta_frame_pb2.MetaFrame()
            frame.zoomRect.width = rng.randrange(64, 4096)
            frame.isoSpeed = rng.randrange(50, 6400)
            frame.expoTime = rng.randrange(1, 100000)
            iso.append(frame.isoSpeed)
            orvex_stream.write_delimited(out, frame)

    def tool(*words):
        run = subprocess.run(args.tool + list(words) + [path],
                             capture_output=True, check=False)
        if run.returncode != 0:
            sys.exit("%s: status %d: %s" % (" ".join(words), run.returncode,
                                            run.stderr.decode()))
        return run.stdout.decode()

    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    stats = tool("stats", "--delimited", "frame").splitlines()
    expect("stats count", stats[0], "records: %d" % RECORDS)
    line = [s for s in stats if s.startswith("isoSpeed: ")]
    expect("stats isoSpeed min and max",
           line[0].split(", ")[1:3] if line else None,
           ["min %d" % min(iso), "max %d" % max(iso)])
    summary = json.loads(tool("stats", "--delimited", "--json", "frame"))
    by_name = {f["field"]: f for f in summary["fields"]}
    expect("stats --json isoSpeed",
           (by_name["isoSpeed"]["min"], by_name["isoSpeed"]["max"]),
           (min(iso), max(iso)))

    table = tool("decode", "--delimited", "--csv", "frame")
    expect("csv lines", table.count("\n"), RECORDS + 1)
    rows = list(csv.reader(io.StringIO(table, newline="")))
    expect("csv header holds zoomRect.width", "zoomRect.width" in rows[0],
           True)
    column = rows[0].index("isoSpeed")
    expect("csv isoSpeed column", [int(r[column]) for r in rows[1:]], iso)

    picked = tool("decode", "--delimited", "--json", "--skip", "10",
                  "--count", "5", "frame").splitlines()
    expect("--skip 10 --count 5", [json.loads(p)["isoSpeed"] for p in picked],
           iso[10:15])

    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
