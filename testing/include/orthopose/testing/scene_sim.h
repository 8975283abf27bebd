// SPDX-License-Identifier: MIT
/*
 * Scene simulator, the one that the tools, tests, benchmarks and fuzz
 * targets share: a rigid object carrying up to kMaxSensors photosensors (the
 * headset, a flat plate, a random box of points, or a layout file), base
 * stations placed around it or at random poses in a cone, and the sweep
 * angles at which each station sees the sensors, written as a recorded scene
 * or packed as a solver's input.
 *
 * Frames and the measurement model. A station's frame has the station at its
 * origin, looking along +y, with +x to its right and +z up. A point p of the
 * object frame lies at p' = R p + t in a station's frame; Pose holds that
 * station_from_object transform. The station sees p' = (x', y', z') at the
 * axis-0 angle atan2(x', y') and the axis-1 angle atan2(z', y'), in radians.
 *
 * Relation to OrthoSolve: OrthoSolve returns station_from_object in the same
 * row-major 4x4 form on column vectors, but with row 1 of the rotation
 * negated (determinant -1); its translation column is the same. OrthoSolveForm
 * gives the true pose in that form, so the two compare entry by entry.
 *
 * Solver input. PackSeen turns what a station saw into the arrays OrthoSolve
 * and MleSolve read (SolverPoints); PoseError, RotationErrorDeg,
 * PositionError and ReprojectionRms tell how far a solver's answer is from
 * the truth, and FromMatrix / FromOrthoSolveForm read its 4x4 back.
 *
 * Everything is double precision and in metres and radians. Results are the
 * same on every machine: every random number (noise, dropout, random poses
 * and point sets) comes from std::mt19937_64 (whose output the C++ standard
 * fixes) through NoiseSource, which writes out its uniform and Gaussian
 * transforms, never from std::*_distribution, whose algorithms vary between
 * libraries.
 *
 * Invalid arguments throw std::invalid_argument; file failures throw
 * std::runtime_error with the file name (and line) in the message.
 */
#ifndef ORTHOPOSE_TESTING_SCENE_SIM_H
#define ORTHOPOSE_TESTING_SCENE_SIM_H

#include <array>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace orthopose::sim {

inline constexpr int kMaxSensors = 32;

using Vec3 = std::array<double, 3>;
using Mat33 = std::array<Vec3, 3>;    // rows
using Mat44 = std::array<double, 16>; // row-major, element (r, c) at 4r + c

// ---- Random numbers ------------------------------------------------------

// Portable random numbers: noise, dropout, random poses and point sets.
class NoiseSource {
public:
    explicit NoiseSource(std::uint64_t seed) : engine_(seed) {}
    // (engine() >> 11) * 2^-53, uniform in [0, 1).
    double Uniform();
    // Box-Muller: with u1 = 1 - Uniform() and u2 = Uniform() (drawn in that
    // order), r = sqrt(-2 ln u1) and the pair (r cos 2 pi u2, r sin 2 pi u2)
    // of independent standard normal numbers.
    std::array<double, 2> GaussianPair();

private:
    std::mt19937_64 engine_;
};

// ---- Sensor layouts ------------------------------------------------------

struct Sensor {
    Vec3 position; // object frame, metres
    Vec3 normal;   // outward unit normal, object frame
};

// At most kMaxSensors sensors; index i is sensor i of the scene files.
using Layout = std::vector<Sensor>;

// A headset visor of 17 x 10 x 9 cm (x right, y forward, z up; origin at the
// centre of the box): 16 sensors on the curved front, 5 on each side and 6 on
// top, 32 in all.
Layout HeadsetLayout();

// Reads a layout file: one sensor per line, six numbers "x y z nx ny nz"
// separated by blanks or tabs (metres; the normal need not be unit length).
// Blank lines and lines starting with '#' are skipped. Throws
// std::runtime_error on a missing file, a malformed line, a zero normal or
// more than kMaxSensors sensors.
Layout ReadLayout(const std::string& path);

// Every layout below holds its positions at single precision (rounded to
// the nearest float), the precision of the scene file and of the solvers'
// input, so the simulated angles belong to exactly the points a reader of
// HMD_points.csv or a solver gets.

// A sensor at `position`, rounded, with the unit normal along `normal`,
// which must not be zero.
Sensor MakeSensor(const Vec3& position, const Vec3& normal);

// A flat square plate 20 cm across: 5 x 5 sensors 5 cm apart in the x-z
// plane, centred on the origin, all facing +y (the headset's front).
Layout PlateLayout();

// The receiver board that small drones carry: four sensors at (+-15,
// +-7.5, 0) mm, all facing +z (up), in the order (-, -), (+, -), (-, +),
// (+, +) of (x, y).
Layout ReceiverBoardLayout();

// A puck 7 cm across, its top face in the z = 0 plane: 8 sensors on a
// 2.5 cm circle of the top face, leaning 20 degrees outward from +z, and 10
// around the rim (radius 3.5 cm, 1 cm below the top), facing outward and 15
// degrees up; 18 in all, the top ones first, each ring starting at +x and
// going counterclockwise about +z.
Layout PuckLayout();

// A hand controller: a ring of 5 cm radius about the z axis at z = 10 cm
// carrying 16 sensors that face outward, tilted alternately 30 degrees up
// and down, and below it a handle (a cylinder of 1.8 cm radius from z = 0 to
// z = 8 cm) carrying 8 sensors facing outward at four angles and two
// heights; 24 in all, the ring first.
Layout ControllerLayout();

// A frame 1 m square in the x-z plane, facing +y (as the plate does): 8
// sensors at its corners and the middles of its sides, then with count 9 or
// 10 one or two more on a post at its centre, 0.15 m and 0.3 m in front of
// it (+y), facing +y. count is 8, 9 or 10; 8 sensors are coplanar.
Layout FrameLayout(int count = 8);

// `count` sensors (at most kMaxSensors) at positions uniform in the box
// [-half_size, half_size]^3, drawn x, y, z for each sensor in turn; each
// faces away from the box's centre.
Layout RandomBoxLayout(int count, double half_size, NoiseSource& rng);

// The layout with every sensor moved by `offset`, so that the object's
// origin lies away from its sensors; positions are rounded again.
Layout Shifted(Layout layout, const Vec3& offset);

// Mean sensor position of a non-empty layout.
Vec3 Centroid(const Layout& layout);

// ---- Rotations and station poses -----------------------------------------

// The right-handed turn by `angle` radians about the direction of `axis`
// (any length but zero).
Mat33 RotationAbout(const Vec3& axis, double angle);

// A rotation drawn uniformly over all rotations: the unit quaternion of four
// standard normal numbers (two GaussianPair draws).
Mat33 RandomRotation(NoiseSource& rng);

// The unit vector `off_axis` radians away from a station's +y axis, toward
// `around` radians about it (0: toward +x, pi/2: toward +z). Its SweepAngles
// are the aim0 and aim1 of a Placement that puts the target there.
Vec3 ConeDirection(double off_axis, double around);

// A direction drawn uniformly over the cone of half-angle max_off_axis about
// a station's +y axis: cos(off-axis) uniform in [cos(max_off_axis), 1], then
// `around` uniform in [-pi, pi).
Vec3 RandomConeDirection(NoiseSource& rng, double max_off_axis);

// station_from_object: p_station = R p_object + t.
struct Pose {
    Mat33 R;
    Vec3 t;
};

Vec3 Apply(const Pose& pose, const Vec3& p_object);
// The station's origin in the object frame, -R^T t.
Vec3 StationPosition(const Pose& pose);
Mat44 Matrix44(const Pose& pose);
// Matrix44 with row 1 of the rotation negated: the form OrthoSolve returns.
Mat44 OrthoSolveForm(const Pose& pose);

// The station at `station` (object frame) looking at `target`, its +z axis
// toward `up` as far as the line of sight allows, then turned by `roll`
// radians right-handed about its line of sight. Throws if the station is at
// the target or looks along `up`.
Pose LookAt(const Vec3& station, const Vec3& target, const Vec3& up, double roll = 0);

// A station placed around a target point of the object.
struct Placement {
    Vec3 target{};           // object-frame point the station is aimed at
    Vec3 up{0, 0, 1};        // object-frame direction of "up" in the room
    Vec3 forward{0, 1, 0};   // horizontal direction of azimuth 0 (projected off `up`)
    double distance = 2.5;   // straight line from station to target
    double height = 2.0;     // station above the target along `up`, |height| < distance
    double azimuth = 0;      // direction of the station from the target, right-handed
                             // about `up` from `forward`
    double roll = 0;         // right-handed turn about the line of sight
    double aim0 = 0;         // the station sees the target at these angles, not
    double aim1 = 0;         // straight ahead; each below pi/2 in magnitude
};

// The station at target + horizontal * h + height * up, where h is `forward`
// turned by `azimuth` and horizontal = sqrt(distance^2 - height^2): LookAt
// with the roll, then turned so that the target appears at (aim0, aim1).
Pose PlaceStation(const Placement& placement);

// The object turned by RandomRotation, its origin at a distance uniform in
// [near, far] from the station along RandomConeDirection: the rotation first,
// then the direction, then the distance.
Pose RandomPose(NoiseSource& rng, double near, double far, double max_off_axis);

// A uniformly random order of 0, 1, ..., n - 1: Fisher-Yates, position i
// (from 0) swapped with position i + floor(Uniform() * (n - i)).
std::vector<int> RandomOrder(int n, NoiseSource& rng);

// ---- Measurement ---------------------------------------------------------

// {atan2(x', y'), atan2(z', y')} of a point in a station's frame.
std::array<double, 2> SweepAngles(const Vec3& p_station);

// A max_incidence or field_of_view of pi or more sets no limit.
struct SimOptions {
    double max_incidence = 1.2217304763960306; // 70 degrees: normal vs. direction to the station
    double field_of_view = 1.0471975511965976; // 60 degrees: largest angle off the station's +y
    double noise_sigma = 0;                    // Gaussian angle noise, radians
    double axis_dropout = 0;                   // chance that a seen sensor misses one sweep
};

// Every sensor seen, whichever way it faces and wherever it lies, even
// behind the station: for solver inputs that want no visibility model.
inline constexpr SimOptions kSeeEverything{std::numbers::pi, std::numbers::pi};

struct Reading {
    std::array<bool, 2> seen{};     // per axis
    std::array<double, 2> angle{};  // true angles plus noise, filled for every sensor
    double incidence = 0;           // angle between normal and direction to the station
    double range = 0;               // distance from the station
};

// One reading per sensor of the layout.
using Observation = std::vector<Reading>;

// A sensor is seen when its incidence is at most max_incidence and its
// direction from the station is at most field_of_view off +y. Each axis of a
// seen sensor is then lost independently with probability axis_dropout; the
// angles kept get noise_sigma times a standard normal number. Every sensor
// draws the same numbers, in layout order, whether it is seen or not: one
// GaussianPair (axes 0 and 1), then one Uniform per axis for the dropout; so
// a change of visibility or dropout moves no other sensor's noise.
Observation Simulate(const Layout& layout, const Pose& pose, const SimOptions& options,
                     NoiseSource& noise);

// ---- Solver input and pose errors ----------------------------------------

// The point arrays OrthoSolve and MleSolve read, filled in columns 0 to n - 1:
// angles in radians and positions in metres, single precision as in a
// recorded scene.
struct SolverPoints {
    int n = 0;
    float S_in[2][kMaxSensors] = {};
    float X_in[3][kMaxSensors] = {};
};

// The sensors seen on both axes, in layout order, at most kMaxSensors.
SolverPoints PackSeen(const Layout& layout, const Observation& observation);

// The root mean square, over every point and both axes, of the difference
// between the angles the pose predicts and the measured ones, in radians;
// each difference is wrapped into [-pi, pi]. NaN for no points.
double ReprojectionRms(const Pose& pose, const SolverPoints& points);

// The pose of a proper row-major 4x4 station_from_object (MleSolve's T), and
// of OrthoSolve's T, whose rotation has row 1 negated.
Pose FromMatrix(const float T[4][4]);
Pose FromOrthoSolveForm(const float T[4][4]);

// The error of `estimate` in the convention of MleResult::cov: the rotation
// vector d with R_true = exp([d]x) R_est (elements 0 to 2), then
// t_true - t_est (3 to 5).
std::array<double, 6> PoseError(const Pose& estimate, const Pose& truth);

// The angle of R_est R_true^T in degrees, in [0, 180]; taken with atan2 from
// both the skew part and the trace, so it stays accurate near 0 and 180.
double RotationErrorDeg(const Pose& estimate, const Pose& truth);

// |t_est - t_true| in metres: the error of the object's origin as the
// station sees it.
double PositionError(const Pose& estimate, const Pose& truth);

// ---- The far scene --------------------------------------------------------

// The scene the solver tests and benchmarks share: an object the size of a
// headset (RandomBoxLayout(count, 0.1, NoiseSource(seed))) `distance` metres
// in front of the station, slightly off its axis and turned arbitrarily,
// every sensor seen (kSeeEverything), without noise.
Pose FarPose(double distance = 2.5);
SolverPoints FarScene(int count, std::uint64_t seed = 7, double distance = 2.5);

// ---- Scene files ---------------------------------------------------------

// The views of base stations 0, 1, ...: index = station number.
struct StationView {
    Pose pose;
    Observation observation;
};

// Writes `directory` (created if missing) with three files:
//
// HMD_points.csv: kMaxSensors lines "x y z", sensor i on line i, 0 0 0 for
// sensors the layout lacks.
//
// ptinfo.csv: one line "sensor lh axis sweep angle t_hit pulse t_sweep
// strength 0" per seen reading, read by "%d %d %d %d %f %f %f %f %f %f\n".
// Station lh's axis-a sweep is sweep number 2 lh + a; sweeps follow each
// other every 1/120 s. Within a sweep the lines follow the time of the hit.
// The rotor turns at 60 Hz and crosses the +y axis a quarter turn after the
// sweep's sync flash, so t_hit = (1/4 + angle / 2 pi) / 60 s, written in
// microseconds. pulse: how long a beam 8 mm thick takes to cross the sensor,
// in microseconds (0.008 / (120 pi range) s). t_sweep: the time of the sync
// flash in seconds. strength: the cosine of the incidence angle. The last
// field is reserved and always 0.
//
// true_pose.txt: the truth, in the form ReadTruePoses reads.
//
// Numbers are the shortest decimal text that reads back as the float nearest
// to the value (true_pose.txt: as the double itself). Throws
// std::runtime_error when a file cannot be written.
void WriteScene(const std::string& directory, const Layout& layout,
                const std::vector<StationView>& stations);

// true_pose.txt: '#' comment lines, then for each station the line "lh N",
// four lines of the 4x4 station_from_object, "position x y z" (the station
// in the object frame) and "distance d" (from the object's origin, |t|).
struct TruePose {
    int lh = 0;
    Pose pose;
    Vec3 position{};
    double distance = 0;
};

void WriteTruePoses(const std::string& path, const std::vector<StationView>& stations);
std::vector<TruePose> ReadTruePoses(const std::string& path);

} // namespace orthopose::sim

#endif
