#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The cost of the per-station solver from Python against C, on the same
scenes: 256 scenes of 16 sensors of a 20 cm object 1 to 5 m from the
station, up to 40 degrees off its axis, with 1e-4 rad of angle noise.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench_solve.py

prints the time per call of orthopose.solve (timeit, best of --repeat), of
the call path alone (no sensor: the solver returns at once), of the call
reading the result's status and matrix, and of MleSolveEx on the same scenes
from C (python_solve_scenes of the same build tree, best of its rounds), and
their difference: what the Python layer costs per call. On a busy machine
the difference varies by a microsecond from run to run; the call path's
figure does not. With the build's
mle_solve_bench, also Google Benchmark's BM_MleSolve/16 on its own scenes.
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import timeit

import numpy as np

import orthopose


def scenes(count, n, rng):
    out = []
    while len(out) < count:
        X = rng.uniform(-0.1, 0.1, size=(n, 3)).astype(np.float32)
        q = rng.normal(size=4)
        w, x, y, z = q / np.linalg.norm(q)
        R = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                      [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                      [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])
        distance = rng.uniform(1, 5)
        off = np.radians(rng.uniform(0, 40))
        direction = rng.uniform(0, 2 * np.pi)
        t = distance * np.array([np.sin(off) * np.cos(direction), np.cos(off), np.sin(off) * np.sin(direction)])
        p = X.astype(np.float64) @ R.T + t
        angles = np.stack([np.arctan2(p[:, 0], p[:, 1]), np.arctan2(p[:, 2], p[:, 1])], 1)
        angles += rng.normal(scale=1e-4, size=angles.shape)
        out.append((angles.astype(np.float32), X))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sensors", type=int, default=16)
    parser.add_argument("--repeat", type=int, default=25, help="timeit repeats; the best is reported")
    parser.add_argument("--build", type=pathlib.Path,
                        help="the build tree (default: the one the module was imported from)")
    args = parser.parse_args()
    build = args.build or pathlib.Path(orthopose.__file__).resolve().parents[2]

    rng = np.random.default_rng(7)
    set_ = scenes(256, args.sensors, rng)
    solve = orthopose.solve

    def calls():
        for angles, X in set_:
            solve(angles, X)

    def calls_reading():
        for angles, X in set_:
            r = solve(angles, X)
            r.status, r.matrix

    def best(f):
        number = 4
        return min(timeit.repeat(f, number=number, repeat=args.repeat)) / (number * len(set_)) * 1e9

    # The call path alone: no sensor, so the solver returns at once.
    empty = (np.zeros((0, 2), np.float32), np.zeros((0, 3), np.float32))
    number = 100000
    path_ns = min(timeit.repeat(lambda: solve(*empty), number=number, repeat=5)) / number * 1e9
    python_ns = best(calls)
    reading_ns = best(calls_reading)
    print(f"orthopose.solve, {args.sensors} sensors:                 {python_ns:8.1f} ns per call")
    print(f"orthopose.solve, no sensor (the call path):  {path_ns:8.1f} ns per call")
    print(f"orthopose.solve + result.status, .matrix:    {reading_ns:8.1f} ns per call")

    program = build / "python" / "bench" / "python_solve_scenes"
    if not program.exists():
        print(f"(no {program}: build the target python_solve_scenes for the C figure)")
        return 0
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for angles, X in set_:
            f.write(f"{len(X)}\n")
            for a, x in zip(angles, X):
                f.write(" ".join(float(v).hex() for v in (*a, *x)) + "\n")
        path = f.name
    try:
        out = subprocess.run([str(program), path, "2"], capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(path)
    c_ns = float(out.split()[0])
    print(f"MleSolveEx from C, same scenes:              {c_ns:8.1f} ns per call")
    print(f"Python's overhead per call:                  {python_ns - c_ns:8.1f} ns "
          f"({reading_ns - c_ns:.1f} ns with the two fields read)")

    bench = build / "bench" / "mle_solve_bench"
    if bench.exists():
        out = subprocess.run([str(bench), f"--benchmark_filter=BM_MleSolve/{args.sensors}$",
                              "--benchmark_min_time=0.5"], capture_output=True, text=True).stdout
        match = re.search(rf"BM_MleSolve/{args.sensors}\s+([\d.]+) ns", out)
        if match:
            print(f"BM_MleSolve/{args.sensors} (its own scenes, 1 to 5 m):     {float(match.group(1)):8.1f} ns per call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
