# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""What the benchmark drivers share: errors, running tools, pinning to a
core, the ELF question they all ask, medians and the table they print.

The drivers import it from bench/ (bench/device/ and bench/chart/ put bench/
on sys.path first), under any Python: it needs nothing but the standard
library.
"""

import os
import shutil
import statistics
import subprocess
import sys

# The Python whose python3-protobuf the SDK's modules are measured with.
SYSTEM_PYTHON = "/usr/bin/python3"


def program():
    """The running driver's name, for messages: run-bench, run-device, ..."""
    return os.path.splitext(os.path.basename(sys.argv[0]))[0]


def die(msg):
    print(f"{program()}: error: {msg}", file=sys.stderr)
    sys.exit(1)


def run(cmd, env=None, capture=True):
    """Runs cmd; its standard output, or the end of the driver with cmd's
    standard error when it fails."""
    res = subprocess.run(cmd, env=env, stdout=subprocess.PIPE if capture else None,
                         stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        die(f"{' '.join(cmd)} failed ({res.returncode}):\n{res.stderr}")
    return res.stdout


def require(name, fix):
    """The path of tool NAME on PATH, else the end of the driver with FIX."""
    path = shutil.which(name)
    if not path:
        die(f"{name} not found on PATH: {fix}")
    return path


def pin(cpu):
    """(core, command prefix) that pins a run to CPU, by default the last
    core this process may use: unpinned timings on shared machines wander."""
    require("taskset", "install util-linux")
    if cpu is None:
        cpu = max(os.sched_getaffinity(0))
    return cpu, ["taskset", "-c", str(cpu)]


def has_debug_info(lib):
    return ".debug_info" in run(["readelf", "-SW", lib])


def median(values):
    """The median of the measured values; None when nothing was measured."""
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def print_table(head, lines):
    """A Markdown table, each column as wide as its widest cell."""
    lines = [[str(x) for x in line] for line in lines]
    widths = [max(len(x) for x in col) for col in zip(head, *lines)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for line in lines:
        print("| " + " | ".join(x.ljust(w) for x, w in zip(line, widths)) + " |")
