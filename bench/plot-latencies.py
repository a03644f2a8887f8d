#!/usr/bin/env python3
"""Draws the distribution of tap latencies of one or more bench runs into one PNG.

    plot-latencies.py OUT.png LABEL=FILE [LABEL=FILE ...]

Each FILE holds one latency in milliseconds a line (velmora_bench --latencies). The upper panel
shows each run's histogram on a logarithmic time axis, the lower one its cumulative share, so a
run before a change and one after it can be told apart at a glance.
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402


def main(argv):
    if len(argv) < 3 or any("=" not in run for run in argv[2:]):
        sys.stderr.write(__doc__)
        return 2
    runs = []
    for run in argv[2:]:
        label, path = run.split("=", 1)
        with open(path) as file:
            values = sorted(float(line) for line in file if line.strip())
        if values:
            runs.append((label, numpy.array(values)))
    if not runs:
        sys.stderr.write("no latencies to plot\n")
        return 1
    low = max(min(values.min() for _, values in runs) * 0.8, 0.01)
    high = max(values.max() for _, values in runs) * 1.25
    bins = numpy.geomspace(low, high, 60)
    figure, (histogram, cumulative) = plt.subplots(2, 1, figsize=(9, 7), sharex=True)
    for label, values in runs:
        median = numpy.median(values)
        p99 = numpy.percentile(values, 99)
        name = f"{label}: median {median:.2f} ms, p99 {p99:.2f} ms, n={len(values)}"
        histogram.hist(values, bins=bins, alpha=0.55, label=name)
        cumulative.step(values, numpy.arange(1, len(values) + 1) / len(values), where="post", label=label)
    histogram.set_xscale("log")
    histogram.set_ylabel("taps")
    histogram.set_title("Tap to CredentialsChanged latency under Wine: control pipe and USB reader")
    histogram.legend(fontsize="small")
    cumulative.set_xlabel("latency (ms, logarithmic)")
    cumulative.set_ylabel("share of taps at or below")
    cumulative.grid(True, which="both", alpha=0.3)
    cumulative.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(argv[1], dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
