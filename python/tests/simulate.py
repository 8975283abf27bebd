# SPDX-License-Identifier: MIT
"""Simulated scenes for the module's tests, made with numpy and the
module's own forward model: sensor layouts, poses, angles, rooms of
calibrated stations and captures of an object moving through them."""
import numpy as np

import orthopose


def rotation(axis, angle):
    """The rotation by angle (radians) about axis (Rodrigues)."""
    axis = np.asarray(axis, dtype=np.float64)
    axis = axis / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k


def random_rotation(rng):
    q = rng.normal(size=4)
    w, x, y, z = q / np.linalg.norm(q)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def layout(rng, n, size=0.1):
    """n sensors spread over a box `size` across, (n, 3) float32."""
    return (rng.uniform(-size / 2, size / 2, size=(n, 3))).astype(np.float32)


def scene(rng, n=16, distance=2.0, noise=1e-4, size=0.2):
    """One station's view of n sensors: (angles (n, 2) float32, positions
    (n, 3) float32, R, t) with the object `distance` metres in front of
    the station (frame S, looking along +y) and Gaussian angle noise."""
    X = layout(rng, n, size)
    R = random_rotation(rng)
    t = np.array([rng.uniform(-0.3, 0.3), distance, rng.uniform(-0.3, 0.3)])
    p = X.astype(np.float64) @ R.T + t
    angles = np.stack([np.arctan2(p[:, 0], p[:, 1]), np.arctan2(p[:, 2], p[:, 1])], axis=1)
    angles += rng.normal(scale=noise, size=angles.shape)
    return angles.astype(np.float32), X, R, t


def calibrated_model(rng, generation):
    """A station with a factory calibration of the sizes real ones have."""
    sweeps = [orthopose.SweepCalibration(phase=rng.normal(scale=0.02), tilt=rng.normal(scale=0.01),
                                         curve=rng.normal(scale=0.002), gibmag=rng.normal(scale=0.003),
                                         gibphase=rng.uniform(-3, 3), ogeemag=rng.normal(scale=0.01),
                                         ogeephase=rng.uniform(-3, 3)) for _ in range(2)]
    return orthopose.StationModel(generation, sweeps)


def look_at(origin, target):
    """world_from_E of a station at origin looking at target (E: X out of
    its front, Y left, Z up)."""
    x = np.asarray(target, dtype=np.float64) - origin
    x /= np.linalg.norm(x)
    y = np.cross([0.0, 0.0, 1.0], x)
    y /= np.linalg.norm(y)
    z = np.cross(x, y)
    return np.stack([x, y, z], axis=1)


def room_config(rng, generation=orthopose.Generation.LH2):
    """A system configuration of two calibrated stations high in opposite
    corners of a room, looking at (0, 0, 1)."""
    config = orthopose.SystemConfig(generation)
    for sid, origin in enumerate([np.array([-2.0, -2.0, 2.5]), np.array([2.0, 2.0, 2.5])]):
        model = calibrated_model(rng, generation)
        config.calibs[sid] = orthopose.StationCalibration(model.sweeps, uid=1000 + sid)
        config.geos[sid] = orthopose.StationGeometry(origin, look_at(origin, [0.0, 0.0, 1.0]))
    return config


def raw_angles(config, sid, points_world):
    """The raw angles station sid reports for world points (..., 3)."""
    geo = config.geos[sid]
    p_E = (np.asarray(points_world) - geo.origin) @ geo.rotation  # rotation^T (p - origin)
    return config.model(sid).angles(orthopose.station_from_ecosystem(p_E))


def path_pose(t):
    """world_from_object of an object carried along a loop at 1 m height."""
    position = np.array([0.6 * np.sin(2 * np.pi * t / 8), 0.4 * np.sin(2 * np.pi * t / 5), 1.0])
    R = rotation([0, 0, 1], 0.3 * np.sin(2 * np.pi * t / 6))
    return R, position


def capture(config, body, duration=2.0, noise=3e-5, rng=None, period=0.02):
    """The capture of body (n, 3) moving along path_pose, seen by every
    station of config: per turn of each station both sweeps of every
    sensor, each evaluated at its own time. Returns (measurements, truth),
    truth a POSE_RECORD_DTYPE array at the turns' times."""
    rows = []
    truth_times = np.arange(0.0, duration, period)
    for turn, t0 in enumerate(truth_times):
        for sid in config.geos.keys():
            for sweep in range(2):
                for sensor in range(len(body)):
                    t = t0 + 0.004 * sid + 0.008 * sweep + 1e-5 * sensor
                    R, position = path_pose(t)
                    angle = raw_angles(config, sid, body[sensor] @ R.T + position)[sweep]
                    if rng is not None:
                        angle += rng.normal(scale=noise)
                    rows.append((t, sid, sensor, sweep, angle))
    measurements = np.array(rows, dtype=orthopose.MEASUREMENT_DTYPE)
    truth = np.zeros(len(truth_times), dtype=orthopose.POSE_RECORD_DTYPE)
    for i, t in enumerate(truth_times):
        R, position = path_pose(t)
        truth[i]["time"] = t
        truth[i]["position"] = position
        truth[i]["orientation"] = quaternion(R)
        truth[i]["sigma"] = np.nan
        truth[i]["status"] = orthopose.PoseStatus.OK
    return measurements, truth


def quaternion(R):
    """The unit quaternion (w, x, y, z), w >= 0, of a rotation."""
    w = np.sqrt(max(0.0, 1 + np.trace(R))) / 2
    if w > 1e-3:
        q = np.array([w, (R[2, 1] - R[1, 2]) / (4 * w), (R[0, 2] - R[2, 0]) / (4 * w), (R[1, 0] - R[0, 1]) / (4 * w)])
    else:
        raise ValueError("rotation too close to 180 degrees for this helper")
    return q / np.linalg.norm(q)


# A rigid object of six sensors, not in one plane (metres).
BODY = np.array([[0.05, 0.0, 0.0], [-0.05, 0.0, 0.0], [0.0, 0.05, 0.0], [0.0, -0.05, 0.0],
                 [0.03, 0.03, 0.04], [-0.03, -0.03, 0.04]])
