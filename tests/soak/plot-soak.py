#!/usr/bin/env python3
"""Draws a soak's results: each tap's latency over the run with the chaos events marked, and the
service's and the provider host's threads, handles and private bytes beneath.

    plot-soak.py RESULTS.json OUT.png
"""
import json
import sys
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

COLOURS = {"service_stop": "tab:red", "service_kill": "black", "quillon_restart": "tab:orange",
           "logonui_restart": "tab:purple", "com1_unplug": "tab:brown", "junk_flood": "tab:olive",
           "pcscd_restart": "tab:cyan"}
MARKERS = {"once": ("tab:blue", "o"), "not": ("lightgray", "x"), "missed": ("red", "X"), "late": ("red", "s"),
           "twice": ("red", "D"), "wrong": ("red", "P")}


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1]) as file:
        results = json.load(file)
    taps = [tap for tap in results["taps"] if tap["at"] is not None]
    figure, axes = plt.subplots(4, 1, figsize=(12, 11), sharex=True,
                                gridspec_kw={"height_ratios": [3, 1, 1, 1]})
    latency = axes[0]
    for verdict, (colour, marker) in MARKERS.items():
        chosen = [tap for tap in taps if tap["verdict"] == verdict]
        if not chosen:
            continue
        # A tap that never logged on is drawn at the bottom edge.
        ys = [max(tap["latencies"]) * 1000 if tap["latencies"] else 1 for tap in chosen]
        latency.scatter([tap["at"] for tap in chosen], ys, s=10, c=colour, marker=marker,
                        label="%s (%d)" % (verdict, len(chosen)))
    for limit, label in ((2000, "2 s: all up"), (10000, "10 s: outage")):
        latency.axhline(limit, color="gray", linestyle=":", linewidth=0.8)
        latency.text(0, limit, " " + label, fontsize=7, va="bottom", color="gray")
    latency.set_yscale("log")
    latency.set_ylabel("tap to logon (ms)")
    shown = set()
    for event in results["events"]:
        if event["start"] is None:
            continue
        colour = COLOURS.get(event["kind"], "gray")
        for axis in axes:
            axis.axvspan(event["start"], event["end"], color=colour, alpha=0.15, linewidth=0)
        latency.axvline(event["start"], color=colour, linewidth=0.8,
                        label=None if event["kind"] in shown else event["kind"])
        shown.add(event["kind"])
    latency.legend(fontsize=7, ncol=4, loc="upper right")
    # The summary is wider than the figure: wrapped at a width the title's font fits.
    latency.set_title(textwrap.fill(results["summary"], 190), fontsize=7)

    for axis, count, label in ((axes[1], "threads", "threads"), (axes[2], "handles", "handles"),
                               (axes[3], "private_bytes", "private MiB")):
        for process, style in (("velmora_credential_service.exe", "-o"), ("logonui_standin.exe", "--s")):
            rows = [row for row in results["samples"] if row["process"] == process]
            scale = 1 / 1048576 if count == "private_bytes" else 1
            axis.plot([row["time"] for row in rows], [row[count] * scale for row in rows], style, markersize=3,
                      label="service" if process.startswith("velmora") else "provider host")
        axis.set_ylabel(label)
        axis.legend(fontsize=7, loc="upper right")
    axes[-1].set_xlabel("seconds into the run")
    figure.tight_layout()
    figure.savefig(argv[2], dpi=110)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
