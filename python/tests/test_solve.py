# SPDX-License-Identifier: MIT
"""The per-station solvers: solves on simulated angles against their truth,
the results equal to the C API's bit for bit on the same input, the
statuses, and the checks of the arguments."""
import numpy as np
import pytest

import orthopose
from conftest import assert_bits_equal, hex_line, numbers
from simulate import calibrated_model, layout, random_rotation, scene

STATIONS = [orthopose.Generation.LH1, orthopose.Generation.LH2]


def c_solve(c_reference, angles, positions, sigma=0.0, robust=False, plain=False):
    head = f"solve_plain {len(angles)}" if plain else f"solve {len(angles)} {float(sigma).hex()} {int(robust)}"
    rows = "\n".join(hex_line(list(a) + list(x)) for a, x in zip(angles, positions))
    return numbers(c_reference.run(f"{head}\n{rows}\n")[0])


def assert_result_equals_c(result, c):
    """c: status, T (16), rms, cov (36), iterations, nUsed[, cost, sigma,
    fitProbability, used, rejected, T2 (16), cost2, rms2, samples]."""
    assert int(result.status) == int(c[0])
    assert_bits_equal(result.matrix, c[1:17], "T")
    assert_bits_equal(result.rms, c[17], "rms")
    assert_bits_equal(result.covariance, c[18:54], "cov")
    assert result.iterations == c[54] and result.n_used == c[55]
    if len(c) > 56:
        assert_bits_equal([result.cost, result.sigma, result.fit_probability], c[56:59], "cost, sigma, fitProbability")
        used, rejected = int(c[59]), int(c[60])
        n = len(result.inliers)
        np.testing.assert_array_equal(result.inliers, [(used >> i) & 1 == 1 for i in range(n)])
        np.testing.assert_array_equal(result.rejected, [(rejected >> i) & 1 == 1 for i in range(n)])
        if result.status == orthopose.MleStatus.AMBIGUOUS:
            assert_bits_equal(result.second_matrix, c[61:77], "T2")
        else:
            assert result.second_matrix is None
        assert_bits_equal([result.second_cost, result.second_rms], c[77:79], "cost2, rms2")
        assert result.samples == c[79]


def test_solve_finds_the_true_pose():
    rng = np.random.default_rng(1)
    angles, X, R, t = scene(rng, n=16, distance=2.0, noise=1e-4)
    result = orthopose.solve(angles, X, sigma=1e-4)
    assert result.status is orthopose.MleStatus.SUCCESS and result.ok and result.has_pose
    error = result.position - t
    # Within 5 standard deviations of the covariance's position block.
    assert error @ np.linalg.solve(result.covariance[3:, 3:], error) < 25
    assert np.degrees(np.arccos(np.clip((np.trace(result.rotation.T @ R) - 1) / 2, -1, 1))) < 0.5
    np.testing.assert_allclose(result.matrix[:3, :3], result.rotation)
    np.testing.assert_allclose(result.matrix[:3, 3], result.position)
    np.testing.assert_array_equal(result.matrix[3], [0, 0, 0, 1])
    w, x, y, z = result.quaternion
    assert w >= 0 and abs(np.linalg.norm(result.quaternion) - 1) < 1e-12
    np.testing.assert_allclose(result.rotation, [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                                                 [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                                                 [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]],
                               atol=1e-6)
    assert result.inliers.all() and not result.rejected.any() and result.inliers.shape == (16,)
    assert result.n_used == 16 and result.rms < 3e-4 and result.sigma == 1e-4
    assert result.second_matrix is None
    assert "SUCCESS" in repr(result)


def test_robust_solve_rejects_the_outliers():
    rng = np.random.default_rng(2)
    angles, X, R, t = scene(rng, n=16, distance=2.0, noise=5e-5)
    angles[[3, 11]] += np.float32(0.03)  # two reflections
    result = orthopose.solve(angles, X, robust=True)
    assert result.ok
    np.testing.assert_array_equal(np.nonzero(result.rejected)[0], [3, 11])
    np.testing.assert_array_equal(result.inliers, ~result.rejected)
    assert np.linalg.norm(result.position - t) < 0.01 and result.samples >= 1


def ambiguous_scene():
    """A flat board of four sensors 3 cm across, 3 m away: ambiguous nearly always."""
    rng = np.random.default_rng(5)
    board = np.array([[-0.015, 0.0075, 0], [-0.015, -0.0075, 0], [0.015, 0.0075, 0], [0.015, -0.0075, 0]],
                     dtype=np.float32)
    for _ in range(50):
        R = random_rotation(rng)
        t = np.array([0.1, 3.0, -0.2])
        p = board @ R.T + t
        angles = np.stack([np.arctan2(p[:, 0], p[:, 1]), np.arctan2(p[:, 2], p[:, 1])], 1)
        angles = (angles + rng.normal(scale=5e-5, size=angles.shape)).astype(np.float32)
        result = orthopose.solve(angles, board, sigma=5e-5)
        if result.status == orthopose.MleStatus.AMBIGUOUS:
            return angles, board
    pytest.fail("no ambiguous scene among 50")


def test_ambiguous_scene_gives_the_second_pose():
    angles, board = ambiguous_scene()
    result = orthopose.solve(angles, board, sigma=5e-5)
    assert result.has_pose and not result.ok
    second = result.second_matrix
    assert second.shape == (4, 4)
    np.testing.assert_allclose(second[:3, :3] @ second[:3, :3].T, np.eye(3), atol=1e-5)
    assert not np.allclose(second, result.matrix) and result.second_cost >= result.cost


def solver_cases():
    rng = np.random.default_rng(3)
    cases = []
    for n, distance, noise in [(16, 2.0, 1e-4), (6, 1.0, 1e-4), (32, 4.0, 3e-5), (4, 2.0, 0)]:
        angles, X, _, _ = scene(rng, n=n, distance=distance, noise=noise)
        cases.append((f"{n} sensors at {distance} m", angles, X))
    angles, X, _, _ = scene(rng, n=12)
    angles[5] += np.float32(0.05)
    cases.append(("an outlier", angles, X))
    angles, board = ambiguous_scene()
    cases.append(("ambiguous", angles, board))
    return cases


@pytest.mark.parametrize("name, angles, X", solver_cases(), ids=lambda v: v if isinstance(v, str) else "")
@pytest.mark.parametrize("sigma, robust", [(0.0, False), (1e-4, False), (0.0, True), (5e-5, True)])
def test_solve_equals_the_c_api(c_reference, name, angles, X, sigma, robust):
    expected = c_solve(c_reference, angles, X, sigma, robust)
    assert_result_equals_c(orthopose.solve(angles, X, sigma=sigma, robust=robust), expected)
    # The same bits from every layout and type the module takes.
    for a, x in [(angles.T, X.T), (angles.astype(np.float64), X.astype(np.float64)),
                 (np.asfortranarray(angles), X[:, ::-1][:, ::-1]), (angles.T.copy(), X)]:
        assert_result_equals_c(orthopose.solve(a, x, sigma=sigma, robust=robust), expected)
    if sigma == 0 and not robust:
        # MleSolveEx with the defaults is MleSolve.
        plain = c_solve(c_reference, angles, X, plain=True)
        assert_result_equals_c(orthopose.solve(angles, X), plain)


def test_statuses_of_bad_scenes():
    rng = np.random.default_rng(4)
    angles, X, _, _ = scene(rng, n=8)
    assert orthopose.solve(angles[:3], X[:3]).status is orthopose.MleStatus.TOO_FEW_POINTS
    bad = angles.copy()
    bad[2, 1] = np.nan
    result = orthopose.solve(bad, X)
    assert result.status is orthopose.MleStatus.NON_FINITE_INPUT and not result.has_pose
    assert np.isnan(result.rms) and np.isnan(result.covariance).all()
    np.testing.assert_array_equal(result.matrix, np.eye(4))
    assert orthopose.solve(angles, X, sigma=5.0).status is orthopose.MleStatus.INVALID_OPTIONS
    assert orthopose.solve(angles, X, fit_level=1.0).status is orthopose.MleStatus.INVALID_OPTIONS
    line = np.stack([np.linspace(0, 0.1, 8), np.zeros(8), np.zeros(8)], 1).astype(np.float32)
    assert orthopose.solve(angles, line).status is orthopose.MleStatus.DEGENERATE


@pytest.mark.parametrize("angles, positions, error, message", [
    (np.zeros((8, 3)), np.zeros((8, 3)), ValueError, r"angles: expected an array of shape \(N, 2\) or \(2, N\), "
                                                     r"got shape \(8, 3\)"),
    (np.zeros((8, 2)), np.zeros((8, 4)), ValueError, r"positions: expected an array of shape \(N, 3\) or \(3, N\), "
                                                     r"got shape \(8, 4\)"),
    (np.zeros(16), np.zeros((8, 3)), ValueError, r"angles: expected an array of shape \(N, 2\) or \(2, N\), "
                                                 r"got shape \(16,\)"),
    (np.zeros((8, 2), dtype=np.int32), np.zeros((8, 3)), TypeError,
     "angles: expected a float32 or float64 array, got dtype int32"),
    (np.zeros((8, 2)), np.zeros((8, 3), dtype=np.float16), TypeError,
     "positions: expected a float32 or float64 array, got dtype float16"),
    (np.zeros((8, 2)), np.zeros((7, 3)), ValueError,
     "angles and positions: one row per sensor each, got 8 angle pairs and 7 positions"),
    (np.zeros((33, 2)), np.zeros((33, 3)), ValueError, r"angles: at most 32 points, got 33 \(shape \(33, 2\)\)"),
    ("no", np.zeros((8, 3)), TypeError, "angles: expected a float32 or float64 array, got dtype <U2"),
])
def test_solve_refuses_bad_arrays(angles, positions, error, message):
    with pytest.raises(error, match=message):
        orthopose.solve(angles, positions)


def station_scene(rng, generation, n=10, noise=3e-5, drop=()):
    """Raw angles of n sensors through a calibrated station: (model,
    sensors, sweeps, angles, layout, R, t), frame S."""
    model = calibrated_model(rng, generation)
    X = layout(rng, n, 0.2)
    R = random_rotation(rng)
    t = np.array([0.2, 2.5, -0.1])
    raw = model.angles(X.astype(np.float64) @ R.T + t)
    sensors, sweeps, angles = [], [], []
    for s in range(n):
        for k in range(2):
            if (s, k) not in drop:
                sensors.append(s)
                sweeps.append(k)
                angles.append(raw[s, k] + rng.normal(scale=noise))
    return model, np.array(sensors), np.array(sweeps), np.array(angles, dtype=np.float32), X, R, t


def c_station(c_reference, model, sensors, sweeps, angles, X, frame):
    calib = hex_line([getattr(s, f) for s in model.sweeps
                      for f in ("phase", "tilt", "curve", "gibmag", "gibphase", "ogeemag", "ogeephase")])
    text = f"station {int(model.generation)} {int(frame)} {len(sensors)} {len(X)}\n{calib}\n"
    text += "\n".join(f"{s} {k} {float(a).hex()}" for s, k, a in zip(sensors, sweeps, angles)) + "\n"
    text += "\n".join(hex_line(x) for x in X) + "\n"
    return numbers(c_reference.run(text)[0])


@pytest.mark.parametrize("generation", STATIONS)
def test_solve_station_finds_the_pose_and_equals_the_c_api(c_reference, generation):
    rng = np.random.default_rng(20 + int(generation))
    model, sensors, sweeps, angles, X, R, t = station_scene(rng, generation, drop={(2, 1), (7, 0)})
    S = orthopose.solve_station(model, sensors, sweeps, angles, X)
    assert S.ok and S.frame is orthopose.Frame.S
    assert np.linalg.norm(S.position - t) < 0.01
    assert np.abs(S.rotation - R).max() < 0.01
    assert_result_equals_c(S, c_station(c_reference, model, sensors, sweeps, angles, X, orthopose.Frame.S))

    E = orthopose.solve_station(model, sensors, sweeps, angles, X, frame=orthopose.Frame.E)
    assert E.frame is orthopose.Frame.E
    assert_result_equals_c(E, c_station(c_reference, model, sensors, sweeps, angles, X, orthopose.Frame.E))
    M = orthopose.STATION_FROM_ECOSYSTEM
    np.testing.assert_allclose(E.rotation, M.T @ S.rotation, atol=1e-6)
    np.testing.assert_allclose(E.position, M.T @ S.position, atol=1e-6)
    # Without robust estimation every measurement enters and none is rejected.
    assert S.inliers.all() and not S.rejected.any() and S.cost > 0


@pytest.mark.parametrize("generation", STATIONS)
def test_solve_station_rejects_a_reflection(generation):
    rng = np.random.default_rng(40 + int(generation))
    model, sensors, sweeps, angles, X, R, t = station_scene(rng, generation, n=12)
    angles[5] += np.float32(0.1)  # one raw angle bounced off a wall
    plain = orthopose.solve_station(model, sensors, sweeps, angles, X)
    robust = orthopose.solve_station(model, sensors, sweeps, angles, X, robust=True, sigma=3e-5)
    assert robust.ok, robust.status
    assert np.flatnonzero(robust.rejected).tolist() == [5]
    assert robust.inliers.sum() == len(angles) - 1
    assert np.linalg.norm(robust.position - t) < 0.2 * np.linalg.norm(plain.position - t)
    assert np.linalg.norm(robust.position - t) < 2e-3


def test_solve_station_statuses_and_refusals():
    rng = np.random.default_rng(30)
    model, sensors, sweeps, angles, X, _, _ = station_scene(rng, orthopose.Generation.LH2)
    bad = sensors.copy()
    bad[0] = 40
    assert orthopose.solve_station(model, bad, sweeps, angles, X).status is orthopose.MleStatus.INVALID_INPUT
    bad_sweeps = sweeps.copy()
    bad_sweeps[0] = 2
    assert orthopose.solve_station(model, sensors, bad_sweeps, angles, X).status is orthopose.MleStatus.INVALID_INPUT
    assert orthopose.solve_station(model, sensors, sweeps, angles, X, frame=3).status is \
        orthopose.MleStatus.INVALID_INPUT
    with pytest.raises(ValueError, match=r"sensors: measurement 0 names sensor 12, which has no row in layout "
                                         r"\(10 sensors\)"):
        bad[0] = 12
        orthopose.solve_station(model, bad, sweeps, angles, X)
    with pytest.raises(ValueError, match="sensors, sweeps and angles: one entry per measurement each, got 20, 19 and 20"):
        orthopose.solve_station(model, sensors, sweeps[1:], angles, X)
    with pytest.raises(TypeError, match="sensors: expected an integer array, got dtype float64"):
        orthopose.solve_station(model, sensors.astype(float), sweeps, angles, X)
    with pytest.raises(TypeError, match="angles: expected a float32 or float64 array, got dtype int64"):
        orthopose.solve_station(model, sensors, sweeps, sensors, X)
    # Any integer type names the sensors and sweeps.
    a = orthopose.solve_station(model, sensors.astype(np.uint8), sweeps.astype(np.int16), angles, X)
    b = orthopose.solve_station(model, sensors, sweeps, angles.astype(np.float64), X.T)
    assert_bits_equal(a.matrix, b.matrix)


def test_call_arguments_are_checked_as_python_checks_them():
    angles, X, _, _ = scene(np.random.default_rng(6), n=8)
    cases = [
        (lambda: orthopose.solve(angles), "solve\\(\\) missing required argument 'positions'"),
        (lambda: orthopose.solve(angles, X, 1e-4), "solve\\(\\) takes 2 positional arguments but 3 were given"),
        (lambda: orthopose.solve(angles, X, sgima=1e-4), "solve\\(\\) got an unexpected keyword argument 'sgima'"),
        (lambda: orthopose.solve(angles, X, sigma="big"), "sigma: expected a number, got str"),
        (lambda: orthopose.solve(angles, positions=X, angles=angles),
         "solve\\(\\) got multiple values for argument 'angles'"),
        (lambda: orthopose.solve_station("LH2", [0], [0], [0.1], X), "model: expected a StationModel, got str"),
        (lambda: orthopose.solve_station(orthopose.StationModel(), [0], [0], [0.1], X, frame=0.5),
         "frame: expected an integer, got float"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError, match=message):
            call()
    # Keywords may name the positional arguments; numbers of any kind are taken.
    a = orthopose.solve(positions=X, angles=angles, sigma=np.float32(1e-4), robust=np.True_)
    b = orthopose.solve(angles, X, sigma=1e-4, robust=True)
    assert_bits_equal(a.matrix, b.matrix)
    assert orthopose.solve(angles, X, sigma=0).status == orthopose.solve(angles, X).status
