# SPDX-License-Identifier: MIT
"""The tracker on a simulated capture against its truth and against the C++
API bit for bit, the pose files, the room and the comparison."""
import numpy as np
import pytest

import orthopose
from conftest import assert_bits_equal, assert_records_equal, numbers
from simulate import BODY, capture, rotation, room_config

pytestmark = pytest.mark.skipif(not orthopose.HAS_SYSTEM_CONFIG, reason="built without yaml-cpp")


@pytest.fixture(scope="module")
def recording():
    rng = np.random.default_rng(11)
    config = room_config(rng)
    measurements, truth = capture(config, BODY, duration=2.0, rng=rng)
    return config, measurements, truth


@pytest.fixture(scope="module")
def tracked(recording):
    config, measurements, _ = recording
    return orthopose.track(orthopose.Room.from_config(config), BODY, measurements)


def test_track_follows_the_truth(recording, tracked):
    _, measurements, truth = recording
    counts = tracked.counts
    assert counts.measurements == len(measurements) and counts.frames == len(tracked.frames) > 90
    assert counts.frames_ok >= 0.95 * counts.frames and counts.restarts == 1
    frames, filtered = tracked.frames, tracked.filtered
    assert frames.dtype == orthopose.POSE_ESTIMATE_DTYPE and len(filtered) > 0.9 * len(frames)
    assert (frames["status"] == orthopose.PoseStatus.OK).mean() > 0.95
    assert tracked.flags.shape == (len(measurements),) and tracked.flags.dtype == np.uint8
    for poses in (frames, filtered):
        comparison = orthopose.compare(truth, poses, alignment=orthopose.Alignment.NONE)
        assert comparison.position.count > 0.9 * len(poses)
        assert comparison.position.rms < 0.003, comparison.describe()
        assert comparison.rotation.median < 0.01
    ok = frames[frames["status"] == orthopose.PoseStatus.OK]
    # The rotation, the quaternion and the position sigmas describe one pose.
    w, x, y, z = ok["orientation"][0]
    np.testing.assert_allclose(ok["rotation"][0][0], [1 - 2 * (y * y + z * z), 2 * (x * y - w * z),
                                                      2 * (x * z + w * y)], atol=1e-7)
    np.testing.assert_allclose(ok["sigma"], np.sqrt(np.diagonal(ok["covariance"], axis1=1, axis2=2)[:, 3:]))
    assert (ok["used"] <= ok["measurements"]).all() and (ok["stations"] == 2).all()


def test_track_equals_the_cpp_api(c_reference, recording, tracked, tmp_path):
    config, measurements, _ = recording
    orthopose.write_system_config(tmp_path / "config.yaml", config)
    orthopose.write_capture(tmp_path / "capture.csv", measurements)
    np.savetxt(tmp_path / "layout.txt", BODY)
    # The files hold exactly what the module was given.
    assert_records_equal(orthopose.read_capture(tmp_path / "capture.csv"), measurements)
    np.testing.assert_array_equal(orthopose.read_body_layout(tmp_path / "layout.txt"), BODY)

    lines = c_reference.run(f"track {tmp_path}/config.yaml {tmp_path}/capture.csv {tmp_path}/layout.txt\n")
    n_frames, n_filtered = map(int, lines[0])
    assert (n_frames, n_filtered) == (len(tracked.frames), len(tracked.filtered))
    for poses, rows in ((tracked.frames, lines[1:1 + n_frames]), (tracked.filtered, lines[1 + n_frames:])):
        expected = np.array([numbers(row) for row in rows])
        np.testing.assert_array_equal(poses["status"], expected[:, 0])
        assert_bits_equal(poses["time"], expected[:, 1], "time")
        assert_bits_equal(poses["rotation"].reshape(-1, 9), expected[:, 2:11], "R")
        assert_bits_equal(poses["position"], expected[:, 11:14], "t")
        assert_bits_equal(poses["rms"], expected[:, 14], "rms")
        np.testing.assert_array_equal(np.stack([poses[f] for f in ("measurements", "used", "rejected", "stations")], 1),
                                      expected[:, 15:19])


def test_pose_files_round_trip(tracked, tmp_path):
    track = orthopose.to_track(tracked.frames)
    assert track.dtype == orthopose.POSE_RECORD_DTYPE
    orthopose.write_pose_csv(tmp_path / "poses.csv", tracked.frames)
    text = (tmp_path / "poses.csv").read_text()
    assert text.startswith("time,x,y,z,qw,qx,qy,qz,sigma_x,sigma_y,sigma_z,status\n")
    assert text == orthopose.format_pose_csv(track)
    assert_records_equal(orthopose.read_pose_csv(tmp_path / "poses.csv"), track)
    assert_records_equal(orthopose.read_track_file(tmp_path / "poses.csv"), track)
    assert_records_equal(orthopose.parse_pose_csv(text), track)
    with pytest.raises(orthopose.PoseCsvError, match="bad.csv: line 2") as caught:
        orthopose.parse_pose_csv(text.splitlines()[0] + "\n1,2,3\n", "bad.csv")
    assert caught.value.line == 2
    with pytest.raises(orthopose.FormatError, match="cannot open") as caught:
        orthopose.read_pose_csv(tmp_path / "missing.csv")
    assert caught.value.file == str(tmp_path / "missing.csv")
    (tmp_path / "layout.txt").write_text("0 0 0\n1 2\n")
    with pytest.raises(orthopose.FormatError, match="line 2"):
        orthopose.read_body_layout(tmp_path / "layout.txt")
    bad = track.copy()
    bad["status"][0] = 12
    with pytest.raises(ValueError, match="poses: pose 0 has status 12, which is no PoseStatus"):
        orthopose.format_pose_csv(bad)


def test_room_and_options():
    room = orthopose.Room()
    model = orthopose.StationModel(orthopose.Generation.LH1)
    room.add(3, model, [0, 0, 2], np.eye(3))
    assert len(room) == 1 and room.find(3).id == 3 and room.find(4) is None
    assert room.find(3).sigma == orthopose.LH1_ANGLE_SIGMA == orthopose.default_angle_sigma(orthopose.Generation.LH1)
    assert orthopose.default_window(room) == pytest.approx(1 / 60)
    with pytest.raises(ValueError, match="3"):
        room.add(3, model, [0, 0, 2], np.eye(3))
    with pytest.raises(ValueError):
        room.add(4, model, [0, 0, 2], 2 * np.eye(3))
    with pytest.raises(ValueError, match=r"world_from_E: expected an array of shape \(3, 3\)"):
        room.add(4, model, [0, 0, 2], np.eye(2))

    options = orthopose.TrackOptions(window=0.02, max_gap=0.25)
    options.frame.gate = 5
    assert options.window == 0.02 and options.frame.gate == 5 and options.filter.gate == 4
    assert "max_gap=0.25" in repr(options)
    with pytest.raises(AttributeError):
        orthopose.TrackOptions(windw=0.02)
    board = orthopose.receiver_board()
    np.testing.assert_array_equal(board[0], [-0.015, 0.0075, 0])


def test_track_refuses_bad_arguments(recording):
    config, measurements, _ = recording
    room = orthopose.Room.from_config(config)
    with pytest.raises(ValueError, match=r"body: expected an array of shape \(\.\.\., 3\), got shape \(6, 2\)"):
        orthopose.track(room, BODY[:, :2], measurements)
    with pytest.raises(TypeError, match="measurements: expected a structured array with the fields time, station"):
        orthopose.track(room, BODY, np.zeros((10, 5)))
    with pytest.raises(ValueError, match="Tracker: the room has no station"):
        orthopose.track(orthopose.Room(), BODY, measurements)


def test_compare_recovers_the_alignment_and_the_offset(recording):
    _, _, truth = recording
    R = rotation([0.2, 0.3, 1.0], 0.4)
    t = np.array([1.0, -2.0, 0.5])
    moved = truth.copy()
    moved["position"] = (truth["position"] - t) @ R  # track = R^T (truth - t)
    moved["time"] = truth["time"] - 0.013
    moved["orientation"] = np.nan
    comparison = orthopose.compare(truth, moved, time_offset=0.0, search=0.05)
    assert comparison.offset_searched and comparison.alignment is orthopose.Alignment.RIGID
    assert comparison.time_offset == pytest.approx(0.013, abs=1e-4)
    np.testing.assert_allclose(comparison.reference_from_track[:3, :3], R, atol=1e-4)
    np.testing.assert_allclose(comparison.reference_from_track[:3, 3], t, atol=1e-3)
    assert comparison.position.rms < 1e-3 and comparison.rotation.count == 0
    assert comparison.aligned.shape == comparison.reference.shape == (comparison.position.count, 3)
    assert comparison.svg("test").startswith("<svg") or "<svg" in comparison.svg("test")
    assert "offset" in comparison.describe()
    stats = orthopose.statistics(np.array([1.0, 2.0, np.nan, 3.0]))
    assert stats.count == 3 and stats.max == 3.0
    with pytest.raises(ValueError):
        far = moved.copy()
        far["time"] += 100
        orthopose.compare(truth, far)


def test_track_lets_other_threads_run(recording):
    """The tracker runs without the GIL: the main thread keeps counting while
    another thread tracks."""
    import threading
    config, measurements, _ = recording
    room = orthopose.Room.from_config(config)
    state = {"inside": False, "done": False}

    def work():
        state["inside"] = True
        for _ in range(3):
            orthopose.track(room, BODY, measurements)
        state["done"] = True

    worker = threading.Thread(target=work)
    worker.start()
    count = 0
    while not state["done"]:
        if state["inside"]:
            count += 1
    worker.join()
    assert count > 1000
