# SPDX-License-Identifier: MIT
"""The room calibration on simulated samples: the stations found where they
stand, the reports, the progress, and the errors."""
import numpy as np
import pytest

import orthopose
from simulate import BODY, random_rotation, raw_angles, room_config

pytestmark = pytest.mark.skipif(not orthopose.HAS_ROOM, reason="built without the room calibration")


def static_capture(config, R, position, rng, repeats=10, noise=3e-5):
    rows = []
    for r in range(repeats):
        for sid in config.geos.keys():
            angles = raw_angles(config, sid, BODY @ R.T + position)
            for sensor in range(len(BODY)):
                for sweep in range(2):
                    rows.append((0.01 * r, sid, sensor, sweep, angles[sensor, sweep] + rng.normal(scale=noise)))
    return np.array(rows, dtype=orthopose.MEASUREMENT_DTYPE)


def moving_sample(config, R, position, rng, time, noise=3e-5):
    rows = []
    for sid in sorted(config.geos.keys()):
        angles = raw_angles(config, sid, BODY @ R.T + position)
        for sensor in range(len(BODY)):
            for sweep in range(2):
                rows.append((sid, sensor, sweep, angles[sensor, sweep] + rng.normal(scale=noise), 1))
    return orthopose.Sample(orthopose.SampleRole.MOVING, f"moving at {time:.1f} s", time,
                            np.array(rows, dtype=orthopose.SAMPLE_ANGLE_DTYPE))


@pytest.fixture(scope="module")
def room():
    rng = np.random.default_rng(21)
    truth = room_config(rng)
    samples = [
        orthopose.sample_from_static_capture(static_capture(truth, np.eye(3), np.zeros(3), rng),
                                             orthopose.SampleRole.ORIGIN, "origin"),
        orthopose.sample_from_static_capture(static_capture(truth, np.eye(3), np.array([1.0, 0, 0]), rng),
                                             orthopose.SampleRole.X_AXIS, "x-axis"),
        orthopose.sample_from_static_capture(static_capture(truth, np.eye(3), np.array([0.3, 1.0, 0]), rng),
                                             orthopose.SampleRole.FLOOR, "floor"),
    ]
    for k in range(16):
        R = random_rotation(rng)
        position = np.array([rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(0.3, 1.5)])
        samples.append(moving_sample(truth, R, position, rng, 0.5 * k))
    system = orthopose.SystemConfig(truth.system_type)
    for sid, calib in truth.calibs.items():
        system.calibs[sid] = calib
    lines = []
    result = orthopose.calibrate_room(system, BODY, samples, x_axis_distance=1.0,
                                      options=orthopose.RoomOptions(progress=lines.append))
    return truth, samples, result, lines


def test_calibration_finds_the_stations(room):
    truth, samples, result, lines = room
    assert len(result.stations) == 2 and result.samples_used >= 15
    for report in result.stations:
        geo = truth.geos[report.id]
        assert report.status in (orthopose.StationStatus.OK, orthopose.StationStatus.WEAK)
        assert np.linalg.norm(report.position - geo.origin) < 0.005, report.position
        assert np.abs(report.rotation - geo.rotation).max() < 0.005
        assert report.covariance.shape == (6, 6) and (report.position_sigma > 0).all()
        np.testing.assert_array_equal(result.system.geos[report.id].origin, report.position)
    assert result.layout_scale == pytest.approx(1, abs=0.01)
    assert [s.role for s in result.samples[:3]] == [orthopose.SampleRole.ORIGIN, orthopose.SampleRole.X_AXIS,
                                                    orthopose.SampleRole.FLOOR]
    assert result.samples[0].status is orthopose.SampleStatus.USED
    np.testing.assert_allclose(result.samples[1].position, [1, 0, 0], atol=0.005)
    assert lines and all(isinstance(line, str) for line in lines)
    assert result.world_frame and result.seconds > 0


def test_reports_and_the_configuration(room, tmp_path):
    _, _, result, _ = room
    assert result.stations_csv().startswith(
        "station,x,y,z,sigma_x,sigma_y,sigma_z,sigma_rotation_deg,residual_rms_rad,samples,status\n")
    assert "#" in result.report() and "<svg" in result.picture()
    result.write_report(tmp_path / "room.md")
    result.write_stations_csv(tmp_path / "stations.csv")
    result.write_picture(tmp_path / "room.svg")
    assert (tmp_path / "stations.csv").read_text() == result.stations_csv()
    orthopose.write_system_config(tmp_path / "system-config.yaml", result.system)
    assert orthopose.read_system_config(tmp_path / "system-config.yaml") == result.system


def test_samples_from_captures(room):
    truth, samples, _, _ = room
    origin = samples[0]
    assert origin.role is orthopose.SampleRole.ORIGIN and origin.station_count() == 2
    angles = origin.angles
    assert angles.dtype == orthopose.SAMPLE_ANGLE_DTYPE and len(angles) == 2 * len(BODY) * 2
    assert ((angles["count"] >= 5) & (angles["count"] <= 10)).all() and np.median(angles["count"]) == 10
    rng = np.random.default_rng(5)
    moving = np.concatenate([static_capture(truth, np.eye(3), np.array([0, 0, 1.0]), rng, repeats=1)
                             for _ in range(3)])
    moving["time"] = np.repeat([0.0, 0.03, 0.06], len(moving) // 3)
    assert len(orthopose.samples_from_moving_capture(moving, "walk", window=0.02)) == 3
    mean, kept = orthopose.robust_mean(np.array([1.0, 1.1, 0.9, 1.0, 50.0]))
    assert kept == 4 and mean == pytest.approx(1.0)
    with pytest.raises(ValueError, match="role: expected a SampleRole, got 9"):
        orthopose.sample_from_static_capture(moving, 9)


def test_calibration_errors(room):
    truth, samples, _, _ = room
    system = orthopose.SystemConfig(truth.system_type)
    for sid, calib in truth.calibs.items():
        system.calibs[sid] = calib
    with pytest.raises(ValueError):
        orthopose.calibrate_room(system, BODY, [samples[1]] + samples[3:])  # an x-axis sample without an origin
    one_station = []
    for sample in samples[3:]:
        angles = sample.angles
        one_station.append(orthopose.Sample(orthopose.SampleRole.MOVING, "", 0.0, angles[angles["station"] == 0]))
    with pytest.raises(orthopose.RoomError) as caught:
        orthopose.calibrate_room(system, BODY, one_station)
    assert isinstance(caught.value, RuntimeError) and str(caught.value)
    with pytest.raises(ValueError, match=r"layout: expected an array of shape \(\.\.\., 3\)"):
        orthopose.calibrate_room(system, BODY[:, :2], samples)
