# SPDX-License-Identifier: MIT
"""Typing stubs of orthopose._orthopose, which the package orthopose re-exports."""
import enum
import os
from typing import Callable, Generic, Iterable, Iterator, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

PathLike = Union[str, bytes, os.PathLike]
FloatArray = npt.NDArray[np.floating]
ArrayLike = npt.ArrayLike
Records = npt.NDArray[np.void]

__version__: str
HAS_SYSTEM_CONFIG: bool
HAS_ROOM: bool

# ---- Errors ---------------------------------------------------------------------


class Error(Exception): ...


class FormatError(Error, ValueError):
    file: str


class TextFileError(FormatError):
    line: Optional[int]


class SystemConfigError(FormatError):
    line: Optional[int]
    column: Optional[int]


class EventLogError(FormatError):
    offset: Optional[int]


class NpyError(FormatError):
    offset: int


class PoseCsvError(FormatError):
    line: int


class RoomError(Error, RuntimeError): ...

# ---- Enumerations ---------------------------------------------------------------


class Generation(enum.IntEnum):
    LH1 = 1
    LH2 = 2


class Frame(enum.IntEnum):
    S = 0
    E = 1


class MleStatus(enum.IntEnum):
    SUCCESS = 0
    TOO_FEW_POINTS = 1
    DEGENERATE = 2
    NO_CONVERGENCE = 3
    NON_FINITE_INPUT = 4
    AMBIGUOUS = 5
    POOR_FIT = 6
    INVALID_OPTIONS = 7
    INVALID_INPUT = 8


class PoseStatus(enum.IntEnum):
    OK = 0
    POSITION_ONLY = 1
    TOO_FEW = 2
    DEGENERATE = 3
    NO_CONVERGENCE = 4


class EstimateSource(enum.IntEnum):
    CROSSING_BEAM = 0
    KALMAN = 1


class Alignment(enum.IntEnum):
    RIGID = 0
    NONE = 1


class SampleRole(enum.IntEnum):
    ORIGIN = 0
    X_AXIS = 1
    FLOOR = 2
    MOVING = 3


class StationStatus(enum.IntEnum):
    OK = 0
    WEAK = 1
    UNSEEN = 2


class SampleStatus(enum.IntEnum):
    USED = 0
    REJECTED = 1
    AMBIGUOUS = 2
    UNLINKED = 3

# ---- Station models -------------------------------------------------------------

CORRECTION_TOLERANCE: float
CORRECTION_MAX_STEPS: int
STATION_FROM_ECOSYSTEM: npt.NDArray[np.float64]


class SweepCalibration:
    phase: float
    tilt: float
    curve: float
    gibmag: float
    gibphase: float
    ogeemag: float
    ogeephase: float

    def __init__(self, *, phase: float = 0.0, tilt: float = 0.0, curve: float = 0.0, gibmag: float = 0.0,
                 gibphase: float = 0.0, ogeemag: float = 0.0, ogeephase: float = 0.0) -> None: ...


class StationModel:
    generation: Union[Generation, int]
    sweeps: Tuple[SweepCalibration, SweepCalibration]

    def __init__(self, generation: int = ..., sweeps: Optional[Sequence[SweepCalibration]] = None) -> None: ...
    @staticmethod
    def ideal(generation: int) -> StationModel: ...
    @overload
    def angles(self, points: ArrayLike) -> FloatArray: ...
    @overload
    def angles(self, points: ArrayLike, jacobian: bool) -> Union[FloatArray, Tuple[FloatArray, FloatArray]]: ...
    @overload
    def sweep_angle(self, sweep: int, points: ArrayLike) -> FloatArray: ...
    @overload
    def sweep_angle(self, sweep: int, points: ArrayLike,
                    gradient: bool) -> Union[FloatArray, Tuple[FloatArray, FloatArray]]: ...
    def correct(self, raw: ArrayLike) -> Tuple[FloatArray, npt.NDArray[np.bool_]]: ...


def station_from_ecosystem(p_E: ArrayLike) -> FloatArray: ...
def ecosystem_from_station(p_S: ArrayLike) -> FloatArray: ...
def lh2_planes_to_pair(planes: ArrayLike) -> FloatArray: ...
def lh2_pair_to_planes(pair: ArrayLike) -> FloatArray: ...
def ideal_direction(generation: int, ideal: ArrayLike) -> FloatArray: ...

# ---- System configuration -------------------------------------------------------


class StationCalibration:
    sweeps: Tuple[SweepCalibration, SweepCalibration]
    uid: int

    def __init__(self, sweeps: Optional[Sequence[SweepCalibration]] = None, uid: int = 0) -> None: ...


class StationGeometry:
    origin: npt.NDArray[np.float64]
    rotation: npt.NDArray[np.float64]

    def __init__(self, origin: ArrayLike, rotation: ArrayLike) -> None: ...


_V = TypeVar("_V")


class _IdMap(Generic[_V]):
    """Station id to a value, in id order; a value read is a view into the map."""
    def __getitem__(self, id: int) -> _V: ...
    def __setitem__(self, id: int, value: _V) -> None: ...
    def __delitem__(self, id: int) -> None: ...
    def __contains__(self, id: object) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[int]: ...
    def keys(self) -> Iterable[int]: ...
    def values(self) -> Iterable[_V]: ...
    def items(self) -> Iterable[Tuple[int, _V]]: ...


class CalibrationMap(_IdMap[StationCalibration]): ...


class GeometryMap(_IdMap[StationGeometry]): ...


class SystemConfig:
    system_type: Union[Generation, int]
    calibs: CalibrationMap
    geos: GeometryMap

    def __init__(self, system_type: int = ...) -> None: ...
    def model(self, id: int) -> StationModel: ...


def read_system_config(path: PathLike) -> SystemConfig: ...
def parse_system_config(text: str, source: str = "<string>") -> SystemConfig: ...
def format_system_config(config: SystemConfig) -> str: ...
def write_system_config(path: PathLike, config: SystemConfig) -> None: ...

# ---- Per-station solvers --------------------------------------------------------

MAX_POINTS: int
MIN_POINTS: int
DEFAULT_FIT_LEVEL: float
DEFAULT_AMBIGUITY_LEVEL: float
DEFAULT_INLIER_THRESHOLD: float


class PoseResult:
    @property
    def status(self) -> MleStatus: ...
    @property
    def ok(self) -> bool: ...
    @property
    def has_pose(self) -> bool: ...
    @property
    def matrix(self) -> npt.NDArray[np.float64]: ...
    @property
    def rotation(self) -> npt.NDArray[np.float64]: ...
    @property
    def position(self) -> npt.NDArray[np.float64]: ...
    @property
    def quaternion(self) -> npt.NDArray[np.float64]: ...
    @property
    def covariance(self) -> npt.NDArray[np.float64]: ...
    @property
    def rms(self) -> float: ...
    @property
    def iterations(self) -> int: ...
    @property
    def n_used(self) -> int: ...
    @property
    def cost(self) -> float: ...
    @property
    def sigma(self) -> float: ...
    @property
    def fit_probability(self) -> float: ...
    @property
    def second_matrix(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def second_cost(self) -> float: ...
    @property
    def second_rms(self) -> float: ...
    @property
    def samples(self) -> int: ...


class SolveResult(PoseResult):
    @property
    def inliers(self) -> npt.NDArray[np.bool_]: ...
    @property
    def rejected(self) -> npt.NDArray[np.bool_]: ...


class StationResult(PoseResult):
    @property
    def frame(self) -> Frame: ...
    @property
    def inliers(self) -> npt.NDArray[np.bool_]: ...
    @property
    def rejected(self) -> npt.NDArray[np.bool_]: ...


def solve(angles: ArrayLike, positions: ArrayLike, *, sigma: float = 0.0, robust: bool = False,
          inlier_threshold: float = 0.0, fit_level: float = ..., ambiguity_level: float = ...) -> SolveResult: ...


def solve_station(model: StationModel, sensors: ArrayLike, sweeps: ArrayLike, angles: ArrayLike, layout: ArrayLike,
                  *, frame: int = Frame.S, sigma: float = 0.0, robust: bool = False, inlier_threshold: float = 0.0,
                  fit_level: float = ..., ambiguity_level: float = ...) -> StationResult: ...

# ---- Formats ----------------------------------------------------------------------

MEASUREMENT_DTYPE: np.dtype
ESTIMATE_DTYPE: np.dtype
LH_ANGLE_DTYPE: np.dtype
LH_ANGLE_PAIR_DTYPE: np.dtype


def read_capture(path: PathLike) -> Records: ...
def parse_capture(text: str, source: str = "<string>") -> Records: ...
def format_capture(measurements: Records, comments: Union[str, Sequence[str]] = ()) -> str: ...
def write_capture(path: PathLike, measurements: Records, comments: Union[str, Sequence[str]] = ()) -> None: ...
def read_estimates(path: PathLike) -> Records: ...
def parse_estimates(text: str, source: str = "<string>") -> Records: ...
def format_estimates(estimates: Records, comments: Union[str, Sequence[str]] = ()) -> str: ...
def write_estimates(path: PathLike, estimates: Records, comments: Union[str, Sequence[str]] = ()) -> None: ...


class EventType:
    @property
    def id(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def fields(self) -> list[Tuple[str, str]]: ...
    @property
    def offset(self) -> int: ...
    @property
    def payload_size(self) -> int: ...


class EventLog:
    @property
    def version(self) -> int: ...
    @property
    def source(self) -> str: ...
    @property
    def types(self) -> list[EventType]: ...
    def __len__(self) -> int: ...
    def count(self, name: str) -> int: ...
    def events(self, name: str) -> dict[str, np.ndarray]: ...
    def lh_angles(self) -> Records: ...


class ImportedEventLog:
    @property
    def measurements(self) -> Records: ...
    @property
    def estimates(self) -> Records: ...
    lh_angles: int
    est_sweep_angles: int
    crossing_beams: int
    kalman: int
    non_finite_estimates: int


def read_event_log(path: PathLike) -> EventLog: ...
def parse_event_log(data: bytes, source: str = "<bytes>") -> EventLog: ...
def pair_sweeps(angles: Records) -> Records: ...
def crc32(data: bytes) -> int: ...
def import_event_log(log: EventLog) -> ImportedEventLog: ...

# ---- Tracking ---------------------------------------------------------------------

POSE_RECORD_DTYPE: np.dtype
POSE_ESTIMATE_DTYPE: np.dtype
IMU_DTYPE: np.dtype
LH1_ANGLE_SIGMA: float
LH2_ANGLE_SIGMA: float
FRAME_REJECTED: int
FILTER_REJECTED: int


class TrackedStation:
    @property
    def id(self) -> int: ...
    @property
    def model(self) -> StationModel: ...
    @property
    def origin(self) -> npt.NDArray[np.float64]: ...
    @property
    def world_from_E(self) -> npt.NDArray[np.float64]: ...
    @property
    def sigma(self) -> float: ...


class Room:
    def __init__(self) -> None: ...
    def add(self, id: int, model: StationModel, origin: ArrayLike, world_from_E: ArrayLike,
            sigma: float = 0.0) -> None: ...
    def find(self, id: int) -> Optional[TrackedStation]: ...
    @property
    def stations(self) -> list[TrackedStation]: ...
    def __len__(self) -> int: ...
    @staticmethod
    def from_config(config: SystemConfig) -> Room: ...


def default_angle_sigma(generation: int) -> float: ...
def default_window(room: Room) -> float: ...
def receiver_board() -> npt.NDArray[np.float64]: ...
def read_body_layout(path: PathLike) -> npt.NDArray[np.float64]: ...
def split_frames(measurements: Records, window: float) -> npt.NDArray[np.int64]: ...


class FrameOptions:
    huber: float
    gate: float
    max_iterations: int
    max_position_sigma: float
    max_orientation_sigma: float

    def __init__(self, **fields: float) -> None: ...


class FilterOptions:
    gate: float
    acceleration_noise: float
    angular_acceleration_noise: float
    rotation_noise: float
    gyro_noise: float
    accel_noise: float
    gyro_bias_walk: float
    accel_bias_walk: float
    max_imu_gap: float
    gravity: float
    initial_velocity_sigma: float
    initial_angular_velocity_sigma: float
    initial_gyro_bias_sigma: float
    initial_accel_bias_sigma: float

    def __init__(self, **fields: float) -> None: ...


class TrackOptions:
    window: float
    frame: FrameOptions
    filter: FilterOptions
    use_imu: bool
    motion_compensation: bool
    frame_acceleration: float
    frame_angular_acceleration: float
    prior_max_age: float
    held_rotation_noise: float
    max_gap: float
    restart_frames: int
    restart_distance: float
    start_max_sigma: float
    still_speed: float
    still_time: float
    still_factor: float
    still_nis: float
    noise_memory: float

    def __init__(self, **fields: object) -> None: ...


class TrackCounts:
    measurements: int
    frames: int
    frames_ok: int
    frames_position_only: int
    frame_rejected: int
    filter_accepted: int
    filter_rejected: int
    restarts: int


class TrackResult:
    @property
    def frames(self) -> Records: ...
    @property
    def filtered(self) -> Records: ...
    @property
    def flags(self) -> npt.NDArray[np.uint8]: ...
    @property
    def counts(self) -> TrackCounts: ...


def track(room: Room, body: ArrayLike, measurements: Records, imu: Optional[Records] = None,
          options: Optional[TrackOptions] = None) -> TrackResult: ...
def to_track(poses: Records) -> Records: ...
def format_pose_csv(poses: Records) -> str: ...
def write_pose_csv(path: PathLike, poses: Records) -> None: ...
def parse_pose_csv(text: str, source: str = "<string>") -> Records: ...
def read_pose_csv(path: PathLike) -> Records: ...
def read_mocap_track(path: PathLike) -> Records: ...
def read_track_file(path: PathLike) -> Records: ...
def measurements_from_log(log: EventLog) -> Records: ...
def imu_from_log(log: EventLog) -> Records: ...
def crossing_beams_from_log(log: EventLog) -> Records: ...
def state_estimates_from_log(log: EventLog) -> Records: ...
def marker_window(log: EventLog) -> Optional[Tuple[float, float]]: ...


class ErrorStats:
    count: int
    rms: float
    median: float
    p95: float
    max: float


def statistics(errors: ArrayLike) -> ErrorStats: ...


class Comparison:
    time_offset: float
    offset_searched: bool
    search: float
    @property
    def alignment(self) -> Alignment: ...
    @property
    def reference_from_track(self) -> npt.NDArray[np.float64]: ...
    track_poses: int
    position: ErrorStats
    rotation: ErrorStats
    @property
    def time(self) -> npt.NDArray[np.float64]: ...
    @property
    def aligned(self) -> npt.NDArray[np.float64]: ...
    @property
    def reference(self) -> npt.NDArray[np.float64]: ...
    @property
    def position_error(self) -> npt.NDArray[np.float64]: ...
    @property
    def rotation_error(self) -> npt.NDArray[np.float64]: ...
    def describe(self) -> str: ...
    def svg(self, title: str = "") -> str: ...


def compare(reference: Records, track: Records, *, time_offset: float = 0.0, search: float = 0.0,
            max_gap: float = 0.05, alignment: int = Alignment.RIGID) -> Comparison: ...

# ---- Room calibration (HAS_ROOM) ----------------------------------------------------

SAMPLE_ANGLE_DTYPE: np.dtype


class Sample:
    role: Union[SampleRole, int]
    source: str
    time: float
    angles: Records

    def __init__(self, role: int = SampleRole.MOVING, source: str = "", time: float = 0.0,
                 angles: Optional[Records] = None) -> None: ...
    def station_count(self) -> int: ...


def sample_from_static_capture(measurements: Records, role: int, source: str = "") -> Sample: ...
def samples_from_moving_capture(measurements: Records, source: str = "", window: float = 0.02) -> list[Sample]: ...
def robust_mean(values: ArrayLike) -> Tuple[float, int]: ...


class RoomOptions:
    angle_noise: float
    weak_position_sigma: float
    weak_rotation_sigma_deg: float
    min_samples: int
    max_iterations: int
    progress: Optional[Callable[[str], None]]

    def __init__(self, *, angle_noise: float = 0.0, weak_position_sigma: float = 0.005,
                 weak_rotation_sigma_deg: float = 0.1, min_samples: int = 10, max_iterations: int = 100,
                 progress: Optional[Callable[[str], None]] = None) -> None: ...


class StationReport:
    id: int
    @property
    def status(self) -> StationStatus: ...
    @property
    def position(self) -> npt.NDArray[np.float64]: ...
    @property
    def rotation(self) -> npt.NDArray[np.float64]: ...
    @property
    def position_sigma(self) -> npt.NDArray[np.float64]: ...
    rotation_sigma_deg: float
    @property
    def covariance(self) -> npt.NDArray[np.float64]: ...
    residual_rms: float
    angle_noise: float
    samples: int


class SampleReport:
    @property
    def role(self) -> SampleRole: ...
    @property
    def status(self) -> SampleStatus: ...
    source: str
    @property
    def position(self) -> npt.NDArray[np.float64]: ...
    @property
    def rotation(self) -> npt.NDArray[np.float64]: ...
    stations: int


class RoomResult:
    system: SystemConfig
    stations: list[StationReport]
    samples: list[SampleReport]
    samples_used: int
    samples_rejected: int
    samples_ambiguous: int
    samples_unlinked: int
    measurements_used: int
    measurements_rejected: int
    layout_scale: float
    layout_scale_sigma: float
    world_frame: str
    iterations: int
    converged: bool
    seconds: float

    def stations_csv(self) -> str: ...
    def report(self) -> str: ...
    def picture(self) -> str: ...
    def write_stations_csv(self, path: PathLike) -> None: ...
    def write_report(self, path: PathLike) -> None: ...
    def write_picture(self, path: PathLike) -> None: ...


def calibrate_room(system: SystemConfig, layout: ArrayLike, samples: Sequence[Sample], *,
                   x_axis_distance: Optional[float] = None, options: Optional[RoomOptions] = None) -> RoomResult: ...
