#!/usr/bin/env python3
"""Ratios to the fastest, from Google Benchmark JSON output.

    bench_ratios.py RESULT.json...

Benchmarks are compared within a group: those of one file that share the
argument after the name ("BM_OrthoSolveQuiet/16" and "BM_SolvePnP_EPnP/16"
are group 16; names without an argument form one group). Each row gives the
CPU time and its ratio to the fastest of its group, as a markdown table. Of
repeated runs (--benchmark_repetitions) the median is used.
"""
import json
import sys


def rows(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = [r for r in runs if r.get("aggregate_name") == "median"]
    chosen = medians or [r for r in runs if r.get("run_type", "iteration") == "iteration"]
    for r in chosen:
        name = r.get("run_name", r["name"])
        family, _, argument = name.partition("/")
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[r.get("time_unit", "ns")]
        yield argument, family, r["cpu_time"] * scale


def main(paths):
    if not paths:
        sys.exit(__doc__)
    print("| group | benchmark | CPU time (ns) | ratio to fastest |")
    print("|---|---|---|---|")
    for path in paths:
        groups = {}
        for argument, family, ns in rows(path):
            groups.setdefault(argument, []).append((family, ns))
        for argument, members in groups.items():
            fastest = min(ns for _, ns in members)
            for family, ns in members:
                time = f"{ns:.0f}" if ns >= 100 else f"{ns:.3g}"
                print(f"| {argument or '-'} | {family} | {time} | {ns / fastest:.3g} |")


if __name__ == "__main__":
    main(sys.argv[1:])
