# SPDX-License-Identifier: MIT
"""The station models: the forward model and the correction against the C
API bit for bit, their consistency, the frames, and the checks of their
arguments."""
import numpy as np
import pytest

import orthopose
from conftest import assert_bits_equal, hex_line, numbers
from simulate import calibrated_model

GENERATIONS = [orthopose.Generation.LH1, orthopose.Generation.LH2]


def calibration_line(model):
    return hex_line([getattr(s, f) for s in model.sweeps
                     for f in ("phase", "tilt", "curve", "gibmag", "gibphase", "ogeemag", "ogeephase")])


def points_in_view(rng, n):
    """Points of frame S in front of the station, up to about 50 degrees off its axis."""
    return np.stack([rng.uniform(-2, 2, n), rng.uniform(1, 4, n), rng.uniform(-2, 2, n)], axis=1)


@pytest.mark.parametrize("generation", GENERATIONS)
def test_forward_model_equals_the_c_api(c_reference, generation):
    rng = np.random.default_rng(int(generation))
    model = calibrated_model(rng, generation)
    points = points_in_view(rng, 40)
    text = f"angles {int(generation)} {len(points)}\n{calibration_line(model)}\n"
    text += "\n".join(hex_line(p) for p in points) + "\n"
    expected = numbers(c_reference.run(text)[0]).reshape(len(points), 16)

    angles, jacobian = model.angles(points, jacobian=True)
    assert angles.dtype == np.float64 and angles.shape == (40, 2) and jacobian.shape == (40, 2, 3)
    assert_bits_equal(angles, expected[:, 0:2], "angles")
    assert_bits_equal(jacobian, expected[:, 2:8], "jacobian")
    assert_bits_equal(model.angles(points), expected[:, 0:2], "angles without the Jacobian")

    anglesF, jacobianF = model.angles(points.astype(np.float32), jacobian=True)
    assert anglesF.dtype == np.float32
    assert_bits_equal(anglesF, expected[:, 8:10], "float angles")
    assert_bits_equal(jacobianF, expected[:, 10:16], "float jacobian")

    for sweep in range(2):
        angle, gradient = model.sweep_angle(sweep, points, gradient=True)
        assert_bits_equal(angle, expected[:, sweep], f"sweep {sweep}")
        assert_bits_equal(gradient, expected[:, 2 + 3 * sweep:5 + 3 * sweep], f"sweep {sweep} gradient")


@pytest.mark.parametrize("generation", GENERATIONS)
def test_correction_equals_the_c_api_and_undoes_the_calibration(c_reference, generation):
    rng = np.random.default_rng(10 + int(generation))
    model = calibrated_model(rng, generation)
    points = points_in_view(rng, 30)
    raw = model.angles(points)
    text = f"correct {int(generation)} {len(raw)}\n{calibration_line(model)}\n"
    text += "\n".join(hex_line(r) for r in raw) + "\n"
    expected = numbers(c_reference.run(text)[0]).reshape(len(raw), 6)

    ideal, converged = model.correct(raw)
    assert_bits_equal(ideal, expected[:, 0:2], "ideal")
    assert (converged == (expected[:, 2] == 1)).all()
    idealF, convergedF = model.correct(raw.astype(np.float32))
    assert_bits_equal(idealF, expected[:, 3:5], "float ideal")
    assert (convergedF == (expected[:, 5] == 1)).all()

    # The correction stops within its tolerance of the ideal model's angles.
    assert converged.all()
    truth = orthopose.StationModel.ideal(generation).angles(points)
    assert np.abs(ideal - truth).max() < orthopose.CORRECTION_TOLERANCE


def test_shapes_broadcast_over_leading_axes():
    model = orthopose.StationModel(orthopose.Generation.LH1)
    points = np.random.default_rng(3).uniform(0.5, 2, size=(4, 5, 3))
    angles = model.angles(points)
    assert angles.shape == (4, 5, 2)
    assert_bits_equal(angles.reshape(-1, 2), model.angles(points.reshape(-1, 3)))
    assert model.angles(points[0, 0]).shape == (2,)
    assert model.sweep_angle(1, points).shape == (4, 5)
    ideal, converged = model.correct(angles)
    assert ideal.shape == (4, 5, 2) and converged.shape == (4, 5)


def test_ideal_lh1_angles_are_the_station_frame_angles():
    p = np.array([[0.3, 2.0, -0.4], [-1.0, 1.5, 0.2]])
    angles = orthopose.StationModel.ideal(orthopose.Generation.LH1).angles(p)
    np.testing.assert_allclose(angles, np.stack([-np.arctan2(p[:, 0], p[:, 1]), np.arctan2(p[:, 2], p[:, 1])], 1),
                               rtol=0, atol=1e-15)


def test_frames_and_plane_pairs():
    rng = np.random.default_rng(4)
    p_E = rng.normal(size=(10, 3))
    p_S = orthopose.station_from_ecosystem(p_E)
    np.testing.assert_array_equal(orthopose.STATION_FROM_ECOSYSTEM, [[0, -1, 0], [1, 0, 0], [0, 0, 1]])
    np.testing.assert_array_equal(p_S, p_E @ orthopose.STATION_FROM_ECOSYSTEM.T)
    np.testing.assert_array_equal(orthopose.ecosystem_from_station(p_S), p_E)
    with pytest.raises(ValueError):
        orthopose.STATION_FROM_ECOSYSTEM[0, 0] = 2  # read-only

    pair = rng.uniform(-0.5, 0.5, size=(10, 2))
    planes = orthopose.lh2_pair_to_planes(pair)
    np.testing.assert_allclose(orthopose.lh2_planes_to_pair(planes), pair, atol=1e-14)
    for generation, ideal in [(orthopose.Generation.LH1, pair), (orthopose.Generation.LH2, planes)]:
        direction = orthopose.ideal_direction(generation, ideal)
        np.testing.assert_allclose(direction[:, 1], 1)
        np.testing.assert_allclose(orthopose.StationModel.ideal(generation).angles(direction), ideal, atol=1e-14)


def test_invalid_generation_and_sweep_give_nan():
    model = orthopose.StationModel(orthopose.Generation.LH2)
    assert np.isnan(model.sweep_angle(2, np.array([0.1, 2.0, 0.1])))
    model.generation = 7
    assert model.generation == 7 and not isinstance(model.generation, orthopose.Generation)
    assert np.isnan(model.angles(np.array([0.1, 2.0, 0.1]))).all()


def test_model_sweeps_are_views_and_models_compare_by_value():
    model = orthopose.StationModel(orthopose.Generation.LH2)
    assert model == orthopose.StationModel.ideal(orthopose.Generation.LH2)
    assert model.generation is orthopose.Generation.LH2
    model.sweeps[1].tilt = 0.25
    assert model.sweeps[1].tilt == 0.25
    assert model != orthopose.StationModel.ideal(orthopose.Generation.LH2)
    sweep = model.sweeps[1]
    del model  # the view keeps the model alive
    assert sweep.tilt == 0.25
    other = orthopose.StationModel(orthopose.Generation.LH1, [orthopose.SweepCalibration(phase=0.1),
                                                              orthopose.SweepCalibration(gibmag=0.2)])
    assert other.sweeps[0].phase == 0.1 and other.sweeps[1].gibmag == 0.2
    assert "Generation.LH1" in repr(other) and "gibmag=0.2" in repr(other)
    with pytest.raises(ValueError, match="sweeps: expected two SweepCalibration, got 1"):
        orthopose.StationModel(orthopose.Generation.LH1, [orthopose.SweepCalibration()])


@pytest.mark.parametrize("call, message, error", [
    (lambda m: m.angles(np.zeros((5, 2))), r"points: expected an array of shape \(\.\.\., 3\), got shape \(5, 2\)",
     ValueError),
    (lambda m: m.angles(np.zeros((5, 3), dtype=np.int64)), "points: expected a float32 or float64 array, got dtype int64",
     TypeError),
    (lambda m: m.angles(None), "points: expected an array, got None", TypeError),
    (lambda m: m.correct(np.zeros(3)), r"raw: expected an array of shape \(\.\.\., 2\), got shape \(3,\)", ValueError),
    (lambda m: m.sweep_angle(0, np.zeros((2, 3), dtype=np.complex128)),
     "points: expected a float32 or float64 array, got dtype complex128", TypeError),
    (lambda m: orthopose.lh2_planes_to_pair(np.zeros((4, 3))),
     r"planes: expected an array of shape \(\.\.\., 2\), got shape \(4, 3\)", ValueError),
])
def test_bad_arrays_are_refused_naming_the_argument(call, message, error):
    with pytest.raises(error, match=message):
        call(orthopose.StationModel(orthopose.Generation.LH2))


def test_lists_are_taken_as_arrays():
    model = orthopose.StationModel(orthopose.Generation.LH2)
    assert_bits_equal(model.angles([[0.1, 2.0, 0.3]]), model.angles(np.array([[0.1, 2.0, 0.3]])))
