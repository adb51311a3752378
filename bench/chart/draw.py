# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Draws the ratios liborvex_proto / alternative of one `make bench` run:
the host figures (bench/run-bench.py --json) above, the device instruction
counts (bench/device/run-device.py --json) below, a bar per operation and
alternative, the bounds as black marks on the bars they apply to (a red
figure above a bar: bound missed).

  /usr/bin/python3 bench/chart/draw.py HOST_JSON DEVICE_JSON OUT_SVG
"""

import json
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the backend)

HOST_ROWS = [
    "frame/SerializeToString", "frame/SerializeToArray", "frame/ParseFromArray",
    "frame/RoundTrip", "session/SerializeToString", "session/SerializeToArray",
    "session/ParseFromArray", "session/RoundTrip", "dlopen + first pool lookup",
    "first DebugString", "resident memory added by load",
    "library file, no debug info",
]
HOST_ALTERNATIVES = ["debian", "protozero", "nanopb", "floor"]
COLOURS = {"debian": "#4c72b0", "protozero": "#dd8452", "nanopb": "#55a868",
           "floor": "#8172b3", "debian arm64": "#4c72b0"}
SHORT = {"resident memory added by load": "memory at load",
         "library file, no debug info": "shipped file",
         "library file, as shipped": "shipped file",
         "dlopen + first pool lookup": "dlopen + lookup"}


def bars(ax, groups, title, log):
    """groups: [(label, [(alternative, ratio, bound or None)])]."""
    alternatives = []
    for _, entries in groups:
        for alt, _, _ in entries:
            if alt not in alternatives:
                alternatives.append(alt)
    width = 0.8 / len(alternatives)
    for g, (_, entries) in enumerate(groups):
        for alt, ratio, bound in entries:
            x = g - 0.4 + width * (alternatives.index(alt) + 0.5)
            ax.bar(x, ratio, width, color=COLOURS.get(alt, "grey"),
                   label=alt if g == next(i for i, (_, e) in enumerate(groups)
                                          if any(a == alt for a, _, _ in e)) else None)
            if bound is not None:
                ax.plot([x - width / 2, x + width / 2], [bound, bound], color="black",
                        linewidth=2.5, solid_capstyle="butt",
                        label="bound" if not ax.get_legend_handles_labels()[1].count("bound") else None)
                top = max(ratio, bound)
                ax.text(x, top * 1.04 if log else top + 0.02, f"{ratio:.2f}",
                        ha="center", va="bottom", fontsize=6,
                        color="red" if ratio > bound else "black")
    ax.axhline(1.0, color="grey", linewidth=0.8, linestyle=":")
    if log:
        ax.set_yscale("log")
    else:
        ax.set_ylim(0, 1.1 * max(max(r, b or 0) for _, e in groups for _, r, b in e) + 0.1)
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels([SHORT.get(label, label) for label, _ in groups],
                       rotation=30, ha="right", fontsize=7)
    ax.set_ylabel("liborvex_proto / alternative" + (" (log)" if log else ""))
    ax.set_title(title, fontsize=9)
    ax.legend(fontsize=7, ncol=len(alternatives) + 1, loc="upper left")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: draw.py HOST_JSON DEVICE_JSON OUT_SVG")
    with open(sys.argv[1]) as f:
        host = json.load(f)
    with open(sys.argv[2]) as f:
        device = json.load(f)

    bounds = {(t["figure"], t["alternative"]): t["bound"] for t in host.get("targets", [])}
    by_figure = {r["figure"]: r for r in host["rows"]}
    host_groups = []
    for label in HOST_ROWS:
        row = by_figure.get(label)
        if row is None:
            continue
        entries = []
        for alt in HOST_ALTERNATIVES:
            ratio = row["others"].get(alt, {}).get("ratio")
            if ratio:  # alternative / liborvex_proto in the host results
                entries.append((alt, 1 / ratio, bounds.get((label, alt))))
        if entries:
            host_groups.append((label, entries))
    device_groups = [(r["figure"], [("debian arm64", r["ratio"], r["bound"])])
                     for r in device["rows"] if r["figure"] != "dlopen"]

    matplotlib.rcParams["svg.hashsalt"] = "orvex-bench"
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 8.5))
    bars(top, host_groups, "host x86_64: time, memory and size (same-run medians)",
         log=True)
    bars(bottom, device_groups,
         "device aarch64: instructions and code pages under qemu, shipped size (exact counts)",
         log=False)
    fig.tight_layout()
    fig.savefig(sys.argv[3], format="svg", metadata={"Date": None})
    print(f"chart: {sys.argv[3]}")


if __name__ == "__main__":
    main()
