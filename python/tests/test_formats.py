# SPDX-License-Identifier: MIT
"""The file formats: captures and estimates round trips and errors, SD-card
event logs built here byte by byte, their import into a capture."""
import os
import pathlib
import struct
import zlib

import numpy as np
import pytest

import orthopose
from conftest import assert_records_equal


def measurements():
    rows = [(11.22422, 0, 0, 0, -0.23751108348369598), (11.224236, 0, 0, 1, 0.10093869268894196),
            (11.5, 15, 31, 1, 1e-300), (0.1 + 0.2, 3, 7, 0, -np.pi)]
    return np.array(rows, dtype=orthopose.MEASUREMENT_DTYPE)


def test_capture_round_trip_is_exact(tmp_path):
    m = measurements()
    path = tmp_path / "capture.csv"
    orthopose.write_capture(path, m, comments=["made by a test", "second line"])
    text = path.read_text()
    assert text.splitlines()[:3] == ["# made by a test", "# second line", "time,station,sensor,sweep,angle"]
    back = orthopose.read_capture(path)
    assert back.dtype == orthopose.MEASUREMENT_DTYPE
    assert_records_equal(back, m)
    assert orthopose.format_capture(back, ["made by a test", "second line"]) == text
    np.testing.assert_array_equal(orthopose.parse_capture(text)["angle"], m["angle"])


def test_capture_takes_any_structured_array_with_its_fields():
    m = measurements()
    other = np.zeros(len(m), dtype=[("angle", "<f8"), ("sweep", "<i8"), ("sensor", "u1"), ("station", "<i2"),
                                    ("time", "<f8"), ("extra", "<f4")])
    for field in orthopose.MEASUREMENT_DTYPE.names:
        other[field] = m[field]
    assert orthopose.format_capture(other) == orthopose.format_capture(m)


@pytest.mark.parametrize("value, error, message", [
    (np.zeros((3, 5)), TypeError, "measurements: expected a structured array with the fields time, station, sensor, "
                                  "sweep, angle, got dtype float64"),
    (np.zeros(3, dtype=[("time", "f8"), ("angle", "f8")]), TypeError,
     "measurements: expected a structured array with the fields time, station, sensor, sweep, angle"),
    (np.zeros((2, 2), dtype=orthopose.MEASUREMENT_DTYPE), ValueError,
     r"measurements: expected a one-dimensional array of records, got shape \(2, 2\)"),
])
def test_capture_refuses_other_arrays(value, error, message):
    with pytest.raises(error, match=message):
        orthopose.format_capture(value)


def test_capture_errors_keep_the_library_messages(tmp_path):
    m = measurements()
    m[1]["station"] = 16
    with pytest.raises(ValueError, match="station"):
        orthopose.write_capture(tmp_path / "bad.csv", m)
    assert not (tmp_path / "bad.csv").exists()
    with pytest.raises(orthopose.TextFileError) as caught:
        orthopose.parse_capture("time,station,sensor,sweep,angle\n1,0,0,0,0.5\n1,0,0,2,0.5\n", "cap.csv")
    assert str(caught.value).startswith("cap.csv: line 3: ")
    assert caught.value.file == "cap.csv" and caught.value.line == 3
    with pytest.raises(orthopose.TextFileError, match="cannot open") as caught:
        orthopose.read_capture(tmp_path / "missing.csv")
    assert caught.value.line is None and isinstance(caught.value, orthopose.FormatError)


def test_estimates_round_trip(tmp_path):
    e = np.array([(11.241023, orthopose.EstimateSource.CROSSING_BEAM, -1.15, -0.77, 0.73),
                  (11.217189, orthopose.EstimateSource.KALMAN, -1.153505802154541, -0.77, 0.735)],
                 dtype=orthopose.ESTIMATE_DTYPE)
    orthopose.write_estimates(tmp_path / "e.csv", e)
    back = orthopose.read_estimates(tmp_path / "e.csv")
    assert_records_equal(back, e)
    assert "crossing_beam" in orthopose.format_estimates(e)
    e[0]["source"] = 9
    with pytest.raises(ValueError, match="estimates: estimate 0 has source 9, which is no EstimateSource"):
        orthopose.format_estimates(e)


def event_log(records, crc=None):
    """An SD-card log of lhAngle (id 1) and fixedFrequency (id 2) events."""
    header = bytes([0xBC]) + struct.pack("<HH", 2, 2)
    header += struct.pack("<H", 1) + b"lhAngle\0" + struct.pack("<H", 5)
    header += b"sensor(B)\0basestation(B)\0sweep(B)\0angle(f)\0correctedAngle(f)\0"
    header += struct.pack("<H", 2) + b"fixedFrequency\0" + struct.pack("<H", 3)
    header += b"stateEstimate.x(f)\0stateEstimate.y(f)\0stateEstimate.z(f)\0"
    body = b""
    for kind, timestamp, values in records:
        if kind == "lhAngle":
            body += struct.pack("<HQBBBff", 1, timestamp, *values)
        else:
            body += struct.pack("<HQfff", 2, timestamp, *values)
    data = header + body
    return data + struct.pack("<I", zlib.crc32(data) if crc is None else crc)


RECORDS = [("lhAngle", 1_000_000, (0, 1, 0, 0.25, 0.2501)), ("lhAngle", 1_000_100, (0, 1, 1, -0.125, -0.1249)),
           ("fixedFrequency", 1_005_000, (1.5, -0.5, 0.25)), ("lhAngle", 1_010_000, (3, 0, 0, 0.5, 0.5)),
           ("fixedFrequency", 1_015_000, (float("nan"), 0.0, 0.0))]


def test_event_log_is_read_generically_and_imported():
    log = orthopose.parse_event_log(event_log(RECORDS), "log00")
    assert len(log) == 5 and log.version == 2 and log.source == "log00"
    assert [t.name for t in log.types] == ["lhAngle", "fixedFrequency"]
    assert log.types[0].fields[3] == ("angle", "f") and log.types[0].payload_size == 11
    assert log.count("lhAngle") == 3 and log.count("nothing") == 0
    columns = log.events("fixedFrequency")
    np.testing.assert_array_equal(columns["timestamp"], [1_005_000, 1_015_000])
    assert columns["stateEstimate.x"][0] == 1.5 and np.isnan(columns["stateEstimate.x"][1])
    assert columns["timestamp"].dtype == np.uint64 and log.events("lhAngle")["sensor"].dtype == np.uint64
    with pytest.raises(KeyError, match='no event type "gyro" in log00'):
        log.events("gyro")

    angles = log.lh_angles()
    np.testing.assert_array_equal(angles["sweep"], [0, 1, 0])
    assert angles["angle"][1] == -0.125 and angles["correctedAngle"][0] == np.float32(0.2501)
    pairs = orthopose.pair_sweeps(angles)
    assert len(pairs) == 1 and pairs[0]["basestation"] == 1
    np.testing.assert_array_equal(pairs[0]["angle"], [0.25, -0.125])

    imported = orthopose.import_event_log(log)
    m = imported.measurements
    assert imported.lh_angles == 3 and imported.kalman == 1 and imported.non_finite_estimates == 1
    np.testing.assert_array_equal(m["time"], [1.0, 1.0001, 1.01])
    np.testing.assert_array_equal(m["station"], [1, 1, 0])
    assert imported.estimates[0]["source"] == orthopose.EstimateSource.KALMAN
    assert_records_equal(orthopose.measurements_from_log(log), m)
    kalman = orthopose.state_estimates_from_log(log)
    np.testing.assert_array_equal(kalman["position"][0], [1.5, -0.5, 0.25])
    assert orthopose.marker_window(log) is None
    assert len(orthopose.imu_from_log(log)) == 0


def test_event_log_errors_name_the_byte():
    data = event_log(RECORDS, crc=1234)
    with pytest.raises(orthopose.EventLogError) as caught:
        orthopose.parse_event_log(data, "log01")
    assert str(caught.value).startswith("log01: ") and "CRC" in str(caught.value)
    assert caught.value.file == "log01"
    truncated = event_log(RECORDS)[:-7]
    with pytest.raises(orthopose.EventLogError, match="byte"):
        orthopose.parse_event_log(truncated + struct.pack("<I", zlib.crc32(truncated)), "log02")
    assert orthopose.crc32(b"123456789") == zlib.crc32(b"123456789")


@pytest.mark.skipif("ORTHOPOSE_REAL_DATA" not in os.environ,
                    reason="ORTHOPOSE_REAL_DATA does not name the real recordings")
def test_real_log_imports():
    folder = pathlib.Path(os.environ["ORTHOPOSE_REAL_DATA"]) / "lh2_crossingBeam_jitter"
    log = orthopose.read_event_log(folder / "log00")
    imported = orthopose.import_event_log(log)
    assert imported.lh_angles > 1000 and imported.crossing_beams > 0
    assert set(np.unique(imported.measurements["station"])) == {0, 1}
    assert orthopose.marker_window(log) is not None
    mocap = orthopose.read_mocap_track(folder / "mocap00.npy")
    assert len(mocap) > 100 and np.isnan(mocap["orientation"]).all()
