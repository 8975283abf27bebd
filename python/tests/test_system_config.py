# SPDX-License-Identifier: MIT
"""The system configuration: round trips through YAML text and files,
edits through the views, and errors with the library's messages."""
import os
import pathlib

import numpy as np
import pytest

import orthopose
from simulate import room_config

pytestmark = pytest.mark.skipif(not orthopose.HAS_SYSTEM_CONFIG, reason="built without yaml-cpp")


def test_round_trip_through_text_and_file_is_exact(tmp_path):
    config = room_config(np.random.default_rng(1))
    text = orthopose.format_system_config(config)
    assert text.startswith("calibs:") and "systemType: 2" in text
    again = orthopose.parse_system_config(text)
    assert again == config
    assert orthopose.format_system_config(again) == text
    path = tmp_path / "system-config.yaml"
    orthopose.write_system_config(path, config)
    assert path.read_text() == text
    read = orthopose.read_system_config(str(path))
    assert read == config
    for sid in (0, 1):
        assert read.model(sid) == config.model(sid)
        np.testing.assert_array_equal(read.geos[sid].rotation, config.geos[sid].rotation)


def test_values_are_the_files_and_edits_change_the_config():
    config = orthopose.parse_system_config("""calibs:
  3:
    sweeps:
    - {curve: 0.1, gibmag: 0.2, gibphase: 0.3, ogeemag: 0.4, ogeephase: 0.5, phase: 0.6, tilt: 0.7}
    - {curve: 1.1, gibmag: 1.2, gibphase: 1.3, ogeemag: 1.4, ogeephase: 1.5, phase: 1.6, tilt: 1.7}
    uid: 4255386550
geos:
  3:
    origin: [1, 2, 3]
    rotation: [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
systemType: 1
type: lighthouse_system_configuration
version: '1'
""", "inline.yaml")
    assert config.system_type is orthopose.Generation.LH1
    assert list(config.calibs.keys()) == [3] and 3 in config.geos
    calib = config.calibs[3]
    assert calib.uid == 4255386550
    assert calib.sweeps[1].tilt == 1.7 and calib.sweeps[0].ogeephase == 0.5
    model = config.model(3)
    assert model.generation is orthopose.Generation.LH1 and model.sweeps[1].gibphase == 1.3
    np.testing.assert_array_equal(config.geos[3].origin, [1, 2, 3])

    calib.sweeps[0].phase = -0.25          # a view into the configuration
    config.geos[3].origin[2] = 2.5         # so is the array
    config.geos[4] = orthopose.StationGeometry([0, 0, 1], np.eye(3))
    config.calibs[4] = orthopose.StationCalibration(uid=7)
    text = orthopose.format_system_config(config)
    again = orthopose.parse_system_config(text)
    assert again.calibs[3].sweeps[0].phase == -0.25
    assert again.geos[3].origin[2] == 2.5 and again.calibs[4].uid == 7 and 4 in again.geos
    with pytest.raises(KeyError, match="5"):
        config.model(5)


def test_errors_name_the_file_line_and_column(tmp_path):
    bad = "calibs:\n  0:\n    sweeps: []\n    uid: 1\nsystemType: 2\ntype: lighthouse_system_configuration\nversion: '1'\n"
    with pytest.raises(orthopose.SystemConfigError) as caught:
        orthopose.parse_system_config(bad, "bad.yaml")
    error = caught.value
    assert isinstance(error, orthopose.FormatError) and isinstance(error, ValueError)
    assert isinstance(error, orthopose.Error)
    assert str(error).startswith("bad.yaml: line 3, column ")
    assert error.file == "bad.yaml" and error.line == 3 and error.column >= 1

    missing = tmp_path / "none.yaml"
    with pytest.raises(orthopose.SystemConfigError, match=f"{missing}: cannot open") as caught:
        orthopose.read_system_config(missing)
    assert caught.value.line is None and caught.value.column is None

    config = orthopose.SystemConfig(orthopose.Generation.LH2)
    config.calibs[0] = orthopose.StationCalibration()
    config.calibs[0].sweeps[0].tilt = float("nan")
    with pytest.raises(ValueError):
        orthopose.format_system_config(config)
    config.calibs[0].sweeps[0].tilt = 0.0
    if os.geteuid() != 0:
        locked = tmp_path / "locked"
        locked.mkdir(mode=0o500)
        with pytest.raises(OSError, match="cannot write"):
            orthopose.write_system_config(locked / "x.yaml", config)
    with pytest.raises(OSError, match="cannot write"):
        orthopose.write_system_config(tmp_path / "no" / "such" / "dir" / "x.yaml", config)


def test_geometry_arguments_are_checked():
    with pytest.raises(ValueError, match=r"origin: expected an array of shape \(3,\), got shape \(2,\)"):
        orthopose.StationGeometry([0, 0], np.eye(3))
    with pytest.raises(ValueError, match=r"rotation: expected an array of shape \(3, 3\), got shape \(3,\)"):
        orthopose.StationGeometry([0, 0, 0], [1, 0, 0])


@pytest.mark.skipif("ORTHOPOSE_REAL_DATA" not in os.environ,
                    reason="ORTHOPOSE_REAL_DATA does not name the real recordings")
def test_real_configurations_round_trip():
    for folder in sorted(pathlib.Path(os.environ["ORTHOPOSE_REAL_DATA"]).glob("lh*")):
        config = orthopose.read_system_config(folder / "system-config.yaml")
        assert orthopose.parse_system_config(orthopose.format_system_config(config)) == config
        assert sorted(config.calibs.keys()) == [0, 1]
