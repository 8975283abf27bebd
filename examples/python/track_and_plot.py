#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Track an object through a capture and plot its track beside a reference.

    track_and_plot.py SYSTEM_CONFIG CAPTURE REFERENCE [--layout FILE] [-o track.png]

SYSTEM_CONFIG  the drone tools' system-config.yaml: the stations' calibrations and poses.
CAPTURE        a capture (time,station,sensor,sweep,angle), or a receiver's SD-card log.
REFERENCE      the reference track: a pose file (time,x,y,z,qw,...) or a motion-capture .npy.
--layout       the object's sensors, one "x y z" a line (default: the receiver board).

Prints the comparison (alignment and position error) and draws the top view
and the height over time of both tracks with matplotlib; --no-plot leaves the
picture out (without matplotlib it is left out with a note).
"""
import argparse
import sys

import numpy as np

import orthopose


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("config")
    parser.add_argument("capture")
    parser.add_argument("reference")
    parser.add_argument("--layout", help="the object's sensor layout file")
    parser.add_argument("-o", "--output", default="track.png", help="the picture (default: track.png)")
    parser.add_argument("--no-plot", action="store_true", help="print the comparison only")
    args = parser.parse_args()

    # The stations, the object and its angles.
    room = orthopose.Room.from_config(orthopose.read_system_config(args.config))
    body = orthopose.read_body_layout(args.layout) if args.layout else orthopose.receiver_board()
    if args.capture.endswith(".csv"):
        angles = orthopose.read_capture(args.capture)
    else:
        angles = orthopose.import_event_log(orthopose.read_event_log(args.capture)).measurements

    # The track: per-frame poses and the Kalman filter's.
    result = orthopose.track(room, body, angles)
    poses = result.filtered
    print(f"{result.counts.frames} frames, {result.counts.frames_ok} with a full pose, "
          f"{len(poses)} filtered poses")

    # Against the reference, the two frames related by the best rigid motion.
    reference = orthopose.read_track_file(args.reference)
    comparison = orthopose.compare(reference, poses)
    print(comparison.describe())
    print(f"position error: RMS {1e3 * comparison.position.rms:.2f} mm, "
          f"95 % {1e3 * comparison.position.p95:.2f} mm over {comparison.position.count} poses")

    if args.no_plot:
        return 0
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed (Debian: apt-get install python3-matplotlib): no plot")
        return 0
    ref, ours = comparison.reference, comparison.aligned
    fig, (top, side) = plt.subplots(1, 2, figsize=(11, 4.5))
    top.plot(ref[:, 0], ref[:, 1], "k-", lw=1, label="reference")
    top.plot(ours[:, 0], ours[:, 1], "C1.", ms=2, label="orthopose")
    top.set(xlabel="x (m)", ylabel="y (m)", title="top view")
    top.axis("equal")
    top.legend()
    side.plot(comparison.time, ref[:, 2], "k-", lw=1, label="reference")
    side.plot(comparison.time, ours[:, 2], "C1.", ms=2, label="orthopose")
    side.set(xlabel="time (s)", ylabel="z (m)", title="height")
    fig.tight_layout()
    fig.savefig(args.output, dpi=120)
    print(f"wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
