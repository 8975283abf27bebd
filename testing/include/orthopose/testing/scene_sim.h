/*
 * Scene simulator: a rigid object carrying up to kMaxSensors photosensors,
 * base stations placed around it, and the sweep angles at which each station
 * sees the sensors, written as a recorded scene.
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
 * Everything is double precision and in metres and radians. Results are the
 * same on every machine: noise comes from std::mt19937_64 (whose output the
 * C++ standard fixes) through the Box-Muller method written out below, never
 * from std::normal_distribution, whose algorithm varies between libraries.
 * Invalid arguments throw std::invalid_argument; file failures throw
 * std::runtime_error with the file name (and line) in the message.
 */
#ifndef ORTHOPOSE_TESTING_SCENE_SIM_H
#define ORTHOPOSE_TESTING_SCENE_SIM_H

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orthopose::sim {

inline constexpr int kMaxSensors = 32;

using Vec3 = std::array<double, 3>;
using Mat33 = std::array<Vec3, 3>;    // rows
using Mat44 = std::array<double, 16>; // row-major, element (r, c) at 4r + c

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

// Both layout sources hold positions at single precision (rounded to the
// nearest float), the precision of the scene file, so the simulated angles
// belong to exactly the points a reader of HMD_points.csv gets.

// Mean sensor position of a non-empty layout.
Vec3 Centroid(const Layout& layout);

// ---- Station poses -------------------------------------------------------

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

// ---- Measurement ---------------------------------------------------------

// {atan2(x', y'), atan2(z', y')} of a point in a station's frame.
std::array<double, 2> SweepAngles(const Vec3& p_station);

// Portable random numbers for noise and dropout.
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

struct SimOptions {
    double max_incidence = 1.2217304763960306; // 70 degrees: normal vs. direction to the station
    double field_of_view = 1.0471975511965976; // 60 degrees: largest angle off the station's +y
    double noise_sigma = 0;                    // Gaussian angle noise, radians
    double axis_dropout = 0;                   // chance that a seen sensor misses one sweep
};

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
