# SPDX-License-Identifier: MIT
"""examples/python/track_and_plot.py on a simulated recording: it tracks,
compares and plots (the plot left out where matplotlib is missing)."""
import importlib.util
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import orthopose
from simulate import BODY, capture, room_config

EXAMPLE = pathlib.Path(os.environ.get("ORTHOPOSE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2])) \
    / "examples" / "python" / "track_and_plot.py"

pytestmark = pytest.mark.skipif(not orthopose.HAS_SYSTEM_CONFIG, reason="built without yaml-cpp")


def test_example_tracks_and_plots(tmp_path):
    rng = np.random.default_rng(3)
    config = room_config(rng)
    measurements, truth = capture(config, BODY, duration=1.5, rng=rng)
    orthopose.write_system_config(tmp_path / "system-config.yaml", config)
    orthopose.write_capture(tmp_path / "capture.csv", measurements)
    orthopose.write_pose_csv(tmp_path / "truth.csv", truth)
    np.savetxt(tmp_path / "layout.txt", BODY)

    have_matplotlib = importlib.util.find_spec("matplotlib") is not None
    command = [sys.executable, str(EXAMPLE), str(tmp_path / "system-config.yaml"), str(tmp_path / "capture.csv"),
               str(tmp_path / "truth.csv"), "--layout", str(tmp_path / "layout.txt"),
               "-o", str(tmp_path / "track.png")]
    if not have_matplotlib:
        command.append("--no-plot")
    out = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ), timeout=120)
    assert out.returncode == 0, out.stderr
    assert "position error: RMS" in out.stdout
    rms_mm = float(out.stdout.split("RMS ")[1].split()[0])
    assert rms_mm < 3
    if have_matplotlib:
        png = (tmp_path / "track.png").read_bytes()
        assert png.startswith(b"\x89PNG") and len(png) > 10000
