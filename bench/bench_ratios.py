#!/usr/bin/env python3
"""Ratios to the fastest, from Google Benchmark JSON output.

    bench_ratios.py [--peers REGEX] RESULT.json...

Benchmarks are compared within a group: those of one file that share the
argument after the name ("BM_OrthoSolveQuiet/16" and "BM_SolvePnP_EPnP/16"
are group 16; names without an argument form one group). Each row gives the
CPU time and its ratio to the fastest of its group, as a markdown table. Of
repeated runs (--benchmark_repetitions) the median is used.

With --peers, a last column gives each benchmark's ratio to the fastest of
its group whose name matches REGEX (re.search), the peers it is measured
against ("-" in a group without one).

A file that cannot be read, or is not such JSON, is named in one line on
standard error, and the exit status is 1; nothing is printed then.
"""
import argparse
import json
import re
import sys


class InputError(Exception):
    """A results file that cannot be read or is not Google Benchmark JSON."""


def rows(path):
    """The (argument, family, CPU ns) of each benchmark in the file, read whole."""
    try:
        with open(path) as f:
            runs = json.load(f)["benchmarks"]
        medians = [r for r in runs if r.get("aggregate_name") == "median"]
        chosen = medians or [r for r in runs if r.get("run_type", "iteration") == "iteration"]
        out = []
        for r in chosen:
            name = r.get("run_name", r["name"])
            family, _, argument = name.partition("/")
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[r.get("time_unit", "ns")]
            out.append((argument, family, float(r["cpu_time"]) * scale))
        return out
    except OSError as e:
        raise InputError(f"{path}: cannot read it: {e.strerror or e}") from None
    except UnicodeDecodeError:
        raise InputError(f"{path}: not JSON (not UTF-8 text)") from None
    except json.JSONDecodeError as e:
        raise InputError(f"{path}: not JSON (line {e.lineno}: {e.msg})") from None
    except (KeyError, TypeError, ValueError, AttributeError) as e:
        raise InputError(f"{path}: not Google Benchmark output (JSON with a \"benchmarks\" list of runs "
                         f"that have a name and a cpu_time in ns, us, ms or s; {type(e).__name__}: {e})") from None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--peers", type=re.compile, help="names of the benchmarks to compare against")
    parser.add_argument("results", nargs="+", help="Google Benchmark JSON files")
    args = parser.parse_args()
    # Every file is read before anything is printed, so that a bad one leaves
    # no half table behind.
    try:
        files = [rows(path) for path in args.results]
    except InputError as e:
        print(f"{parser.prog}: {e}", file=sys.stderr)
        return 1
    header = "| group | benchmark | CPU time (ns) | ratio to fastest |"
    rule = "|---|---|---|---|"
    if args.peers:
        header += " ratio to fastest peer |"
        rule += "---|"
    print(header)
    print(rule)
    for runs in files:
        groups = {}
        for argument, family, ns in runs:
            groups.setdefault(argument, []).append((family, ns))
        for argument, members in groups.items():
            fastest = min(ns for _, ns in members)
            peers = [ns for family, ns in members if args.peers and args.peers.search(family)]
            for family, ns in members:
                time = f"{ns:.0f}" if ns >= 100 else f"{ns:.3g}"
                line = f"| {argument or '-'} | {family} | {time} | {ns / fastest:.3g} |"
                if args.peers:
                    line += f" {ns / min(peers):.3g} |" if peers else " - |"
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
