// SPDX-License-Identifier: MIT
// The room simulator: stations in the corners, paths, and the recording of
// their angles with timing, visibility, noise, reflections and an IMU.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/tracking_sim.h>
#include <orthopose/testing/vector_ops.h>

namespace orthopose::sim {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kGravity = 9.80665;

double UniformIn(NoiseSource& rng, double lo, double hi) { return lo + (hi - lo) * rng.Uniform(); }

SweepCalibration DrawSweep(StationGeneration generation, NoiseSource& rng) {
    // Zeroed first, so an LH1 sweep, which draws no ogee terms, keeps them at zero.
    SweepCalibration c{};
    if (generation == STATION_LH1) {
        c.phase = UniformIn(rng, -0.05, 0.05);
        c.tilt = UniformIn(rng, -0.006, 0.006);
        c.curve = UniformIn(rng, -0.006, 0.006);
        c.gibmag = UniformIn(rng, -0.015, 0.015);
        c.gibphase = UniformIn(rng, -kPi, kPi);
    } else {
        c.phase = UniformIn(rng, -0.005, 0.005);
        c.tilt = UniformIn(rng, -0.05, 0.05);
        c.curve = UniformIn(rng, -0.4, 0.4);
        c.gibmag = UniformIn(rng, -0.005, 0.005);
        c.gibphase = UniformIn(rng, -kPi, kPi);
        c.ogeemag = UniformIn(rng, -0.4, 0.4);
        c.ogeephase = UniformIn(rng, -kPi, kPi);
    }
    return c;
}

// With the axes of a frame as columns, the matrix takes coordinates in that frame to world
// coordinates; its transpose goes back, as InStationE does.
Mat33 Columns(const Vec3& x, const Vec3& y, const Vec3& z) {
    return {{{x[0], y[0], z[0]}, {x[1], y[1], z[1]}, {x[2], y[2], z[2]}}};
}

// The point of frame E of a station.
Vec3 InStationE(const SimStation& s, const Vec3& p_world) { return Transposed(s.world_from_E) * (p_world - s.origin); }

// The raw angle of sweep j at a world point, or false where the station
// cannot see the point (behind it or outside its field of view).
bool SweepAngleAt(const SimStation& s, int sweep, const Vec3& p_world, double& angle) {
    const Vec3 e = InStationE(s, p_world);
    // The station looks along +x of this frame, so points with no positive x are behind it. The
    // negated test also refuses NaN.
    if (!(e[0] > 0)) return false;
    const double h = std::atan2(e[1], e[0]);
    const double max_side = 60 * kPi / 180;
    if (std::fabs(h) > max_side) return false;
    if (s.model.generation == STATION_LH1) {
        if (std::fabs(std::atan2(e[2], e[0])) > max_side) return false;
    } else {
        // Both planes must reach the point: the elevation above the
        // rotor's plane within what a plane tilted by 30 degrees covers.
        if (std::fabs(std::atan2(e[2], std::hypot(e[0], e[1]))) > 55 * kPi / 180) return false;
    }
    // The sweep model works in another frame than the visibility limits above, so the point is
    // converted first. The final test drops points for which the model gives no finite angle.
    Vec3 p_S;
    StationFromEcosystem(p_S.data(), e.data());
    StationSweepAngle(&angle, nullptr, &s.model, sweep, p_S.data());
    return std::isfinite(angle);
}

// The planes of the floor and the walls: a point on each and its normal
// into the room.
struct Surface {
    // The normal must have length 1, because ReflectionPoint uses the dot product with it as a
    // distance.
    Vec3 point, normal;
};
constexpr int kSurfaces = 5;
// The floor and four walls, without a ceiling. Record picks one by index, so the order decides
// which surface a given draw hits.
const Surface kRoomSurfaces[kSurfaces] = {
    {{0, 0, 0}, {0, 0, 1}},
    {{kRoomHalfWidth, 0, 0}, {-1, 0, 0}},
    {{-kRoomHalfWidth, 0, 0}, {1, 0, 0}},
    {{0, kRoomHalfWidth, 0}, {0, -1, 0}},
    {{0, -kRoomHalfWidth, 0}, {0, 1, 0}},
};

// Where the light of a station reaches a sensor off a surface: the point of
// the surface on the line from the station to the sensor's mirror image.
bool ReflectionPoint(const SimStation& s, const Surface& surface, const Vec3& sensor, Vec3& point) {
    // Signed distances of the sensor and the station from the plane; both must be on the room's
    // side for light to bounce between them.
    const double ds = Dot(sensor - surface.point, surface.normal);
    const double dl = Dot(s.origin - surface.point, surface.normal);
    if (!(ds > 0 && dl > 0)) return false;
    const Vec3 image = sensor - (2 * ds) * surface.normal;
    // The image lies ds behind the plane. With the station 2 m and the sensor 1 m above the floor,
    // f is 2/3, and the point's height is 2 + 2/3 * (-1 - 2) = 0.
    const double f = dl / (dl + ds); // the share of the way from the station to the image
    point = s.origin + f * (image - s.origin);
    return true;
}

// Moves a board within 0.6 m in x and 0.4 m in y of the centre, about 1 m above the floor. The
// sines have different periods, so position and tilt keep combining in new ways, and they are
// smooth, which the differences in StateAt rely on.
class BoardLoop : public Path {
public:
    tracking::Pose At(double t) const override {
        tracking::Pose pose;
        pose.t = {0.6 * std::sin(2 * kPi * t / 8), 0.4 * std::sin(2 * kPi * t / 5 + 0.7),
                  1.0 + 0.05 * std::sin(2 * kPi * t / 3)};
        pose.R = RotationAbout({0, 0, 1}, 0.52 * std::sin(2 * kPi * t / 7)) *
                 RotationAbout({1, 0, 0}, 0.16 * std::sin(2 * kPi * t / 3.3)) *
                 RotationAbout({0, 1, 0}, 0.1 * std::sin(2 * kPi * t / 4.1));
        return pose;
    }
};

// Walks a circle of radius 1 m in 12 seconds, about 0.52 m/s, at a height of 1.6 m with a 2 cm bob
// at 1.8 Hz. The head swings up to 0.7 rad to either side of the heading.
class HeadsetWalk : public Path {
public:
    tracking::Pose At(double t) const override {
        const double phi = 2 * kPi * t / 12;
        tracking::Pose pose;
        pose.t = {std::cos(phi), std::sin(phi), 1.6 + 0.02 * std::sin(2 * kPi * 1.8 * t)};
        // The headset's y is its front: Rz(phi) turns it along the walk.
        pose.R = RotationAbout({0, 0, 1}, phi + 0.7 * std::sin(2 * kPi * t / 3.7)) *
                 RotationAbout({1, 0, 0}, 0.26 * std::sin(2 * kPi * t / 2.9));
        return pose;
    }
};

// Gives the same pose at any time, so StateAt finds zero velocity and acceleration.
class Still : public Path {
public:
    explicit Still(const tracking::Pose& pose) : pose_(pose) {}
    tracking::Pose At(double) const override { return pose_; }

private:
    tracking::Pose pose_;
};

} // namespace

// Each station takes its draws in turn, sweep 0, sweep 1, then phase. With the same seed, a room
// of two is therefore the start of a room of four.
std::vector<SimStation> MakeRoom(StationGeneration generation, int count, NoiseSource& rng) {
    if (count < 1 || count > 4) throw std::invalid_argument("MakeRoom: 1 to 4 stations");
    if (generation != STATION_LH1 && generation != STATION_LH2)
        throw std::invalid_argument("MakeRoom: the generation must be LH1 or LH2");
    const double c = 2.2;
    // The second corner is diagonally opposite the first, so two stations look at the room from
    // opposite sides.
    const Vec3 corners[4] = {{c, c, 2.6}, {-c, -c, 2.6}, {-c, c, 2.6}, {c, -c, 2.6}};
    std::vector<SimStation> stations;
    for (int i = 0; i < count; ++i) {
        SimStation s;
        s.id = i;
        s.model.generation = generation;
        s.model.sweep[0] = DrawSweep(generation, rng);
        s.model.sweep[1] = DrawSweep(generation, rng);
        s.origin = corners[i];
        // x aims at a point 1 m above the middle of the floor, z is world up with its part along x
        // removed, and y = z cross x makes the frame right-handed. The corners are well off the
        // centre line, so x is never vertical.
        const Vec3 x = Normalized(Vec3{0, 0, 1} - s.origin);
        const Vec3 z = Normalized(Vec3{0, 0, 1} - Dot(Vec3{0, 0, 1}, x) * x);
        s.world_from_E = Columns(x, Cross(z, x), z);
        // LH1 stations all turn at 60 Hz. LH2 stations get slightly different rates, 50, 49.65,
        // 49.3 and 48.95 Hz, so their sweeps drift past each other.
        s.period = generation == STATION_LH1 ? 1.0 / 60 : 1.0 / (50.0 - 0.35 * i);
        s.phase = s.period * rng.Uniform();
        stations.push_back(s);
    }
    return stations;
}

// Builds the room as a tracker would be told it, with the exact calibrations but station poses
// that may be off. Each origin moves by exactly pose_error in a random direction, and each frame
// turns by a third of that number in radians: 0.03 gives 3 cm and 0.01 rad. Zero passes the true
// poses.
tracking::Room TrackerRoom(const std::vector<SimStation>& stations, double pose_error, std::uint64_t seed) {
    NoiseSource rng(seed);
    tracking::Room room;
    for (const SimStation& s : stations) {
        Vec3 origin = s.origin;
        Mat33 R = s.world_from_E;
        if (pose_error > 0) {
            // Six normal draws make two independent directions, three for the shift and three for
            // the axis; normalising leaves them uniform over the sphere.
            const auto a = rng.GaussianPair(), b = rng.GaussianPair(), c = rng.GaussianPair();
            origin = origin + pose_error * Normalized(Vec3{a[0], a[1], b[0]});
            // Multiplying on the left turns the frame about world axes, leaving the already
            // shifted origin alone.
            R = linalg::RotationFromVector((pose_error / 3) * Normalized(Vec3{b[1], c[0], c[1]})) * R;
        }
        room.Add(s.id, s.model, origin, R);
    }
    return room;
}

Layout BoardLayout() {
    Layout layout;
    for (const Vec3& p : tracking::ReceiverBoard().sensors) layout.push_back(MakeSensor(p, {0, 0, 1}));
    return layout;
}

// Keeps the order of the sensors, so the sensor index in a recorded measurement means the same in
// the body. The normals are dropped.
tracking::Body ToBody(const Layout& layout) {
    tracking::Body body;
    for (const Sensor& s : layout) body.sensors.push_back(s.position);
    return body;
}

// Derivatives by central differences over 1 ms either side. At is called at t - h and t + h, so a
// path must answer slightly before time 0 and after the end of a recording.
PathState Path::StateAt(double t) const {
    const double h = 1e-3;
    const tracking::Pose a = At(t - h), b = At(t), c = At(t + h);
    PathState s;
    s.pose = b;
    s.velocity = (1 / (2 * h)) * (c.t - a.t);
    s.acceleration = (1 / (h * h)) * (c.t - 2.0 * b.t + a.t);
    // The transpose of the earlier rotation times the later one is the turn seen in body axes,
    // which is what a gyro measures. Velocity and acceleration stay in world axes.
    s.angular_rate = (1 / (2 * h)) * linalg::RotationVector(Transposed(a.R) * c.R);
    return s;
}

std::unique_ptr<Path> BoardPath() { return std::make_unique<BoardLoop>(); }
std::unique_ptr<Path> HeadsetPath() { return std::make_unique<HeadsetWalk>(); }
std::unique_ptr<Path> StillPath(const tracking::Pose& pose) { return std::make_unique<Still>(pose); }

bool Occluded(const std::vector<Occlusion>& occlusions, int station, double t) {
    // Intervals include their begin and exclude their end, so two that meet at a moment cover it
    // once.
    for (const Occlusion& o : occlusions)
        if (o.station == station && t >= o.begin && t < o.end) return true;
    return false;
}

// For each station, rotation, sensor and sweep this finds the moment the plane crosses the moving
// sensor, drops what could not be seen, and adds noise and reflections. The measurements are then
// put in time order, and IMU samples follow if a rate is set.
Recording Record(const std::vector<SimStation>& stations, const Layout& layout, const Path& path,
                 const RecordingOptions& options) {
    NoiseSource rng(options.seed);
    Recording out;
    std::vector<tracking::Measurement> measurements;
    std::vector<std::uint8_t> reflected;
    for (const SimStation& s : stations) {
        // A negative noise_sigma selects the default for the station's generation; zero means no
        // noise.
        const double sigma = options.noise_sigma >= 0 ? options.noise_sigma : tracking::DefaultAngleSigma(s.model.generation);
        for (double t_k = s.phase; t_k < options.duration; t_k += s.period) {
            for (std::size_t i = 0; i < layout.size(); ++i) {
                for (int j = 0; j < 2; ++j) {
                    // The same draws for every sweep, seen or not.
                    const double noise = sigma * rng.GaussianPair()[0];
                    // Since the draws do not depend on the outcome, changing the dropout,
                    // reflections or occlusions leaves the noise of the other measurements as it
                    // was.
                    const double u_drop = rng.Uniform(), u_reflect = rng.Uniform(), u_surface = rng.Uniform();
                    // Starts in the middle of the sweep's half of the rotation, where an angle of
                    // zero falls.
                    double t = t_k + s.period * (0.5 * j + 0.25);
                    double angle = 0;
                    bool seen = true;
                    Vec3 p{};
                    tracking::Pose pose;
                    // The crossing time depends on the angle, and the angle on where the sensor is
                    // at that time, so the two are refined in turn. Motion within one rotation is
                    // small, so three rounds bring them close.
                    for (int step = 0; step < 3 && seen; ++step) {
                        pose = path.At(t);
                        p = pose.Apply(layout[i].position);
                        seen = SweepAngleAt(s, j, p, angle);
                        // Angles from -pi/2 to pi/2 spread over half a period. At 60 Hz, angle 0
                        // in sweep 1 comes 0.75 of a period, 12.5 ms, after t_k.
                        if (seen) t = t_k + s.period * (0.5 * j + (angle + kPi / 2) / (2 * kPi));
                    }
                    if (!seen || t < 0 || t >= options.duration || Occluded(options.occlusions, s.id, t)) continue;
                    const Vec3 normal = pose.R * layout[i].normal;
                    // Light must arrive within max_incidence of the sensor's normal; comparing
                    // cosines turns the inequality around.
                    if (Dot(normal, Normalized(s.origin - p)) < std::cos(options.max_incidence)) continue;
                    if (u_drop < options.dropout) continue;
                    bool is_reflection = false;
                    if (u_reflect < options.reflection_rate) {
                        // A draw of 0.5 picks surface 2. The min keeps the index in range even for
                        // a draw of 1.
                        const Surface& surface = kRoomSurfaces[std::min(kSurfaces - 1, int(u_surface * kSurfaces))];
                        Vec3 point;
                        double reflected_angle;
                        // The reflection replaces the direct angle only if the station sees the
                        // point on the surface and the sensor faces it. Otherwise the direct angle
                        // stays, so reflection_rate is an upper bound on the share of reflections.
                        if (ReflectionPoint(s, surface, p, point) && SweepAngleAt(s, j, point, reflected_angle) &&
                            Dot(normal, Normalized(point - p)) >= std::cos(options.max_incidence)) {
                            angle = reflected_angle;
                            is_reflection = true;
                        }
                    }
                    measurements.push_back({t, s.id, int(i), j, angle + noise});
                    // Pushed together with the measurement, so entry k of both lists belongs to
                    // the same hit.
                    reflected.push_back(is_reflection);
                }
            }
        }
    }
    // Sorting indices instead of the measurements lets both lists be reordered the same way. The
    // stable sort keeps measurements of equal time in the order they were made, which makes the
    // recording repeatable.
    std::vector<std::size_t> order(measurements.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return measurements[a].time < measurements[b].time; });
    for (std::size_t k : order) {
        out.measurements.push_back(measurements[k]);
        out.reflected.push_back(reflected[k]);
    }

    if (options.imu_rate > 0) {
        // With its own generator, the IMU noise depends on the seed and the sample number, not on
        // how many draws the stations took.
        NoiseSource imu_rng(options.seed + 0x9e3779b97f4a7c15ULL);
        for (long long n = 0;; ++n) {
            // Computed from the count rather than by adding up steps, so rounding errors do not
            // build up over a long recording.
            const double t = double(n) / options.imu_rate;
            if (t >= options.duration) break;
            const PathState state = path.StateAt(t);
            tracking::ImuSample sample;
            sample.time = t;
            sample.has_gyro = sample.has_accel = true;
            // An accelerometer senses acceleration minus gravity, in body axes. A board lying
            // still and level reads +9.80665 on z.
            const Vec3 f = Transposed(state.pose.R) * (state.acceleration - Vec3{0, 0, -kGravity});
            for (int k = 0; k < 3; ++k) {
                const auto g = imu_rng.GaussianPair();
                sample.gyro[k] = state.angular_rate[k] + options.gyro_bias[k] + options.gyro_noise * g[0];
                sample.accel[k] = f[k] + options.accel_bias[k] + options.accel_noise * g[1];
            }
            out.imu.push_back(sample);
        }
    }
    return out;
}

} // namespace orthopose::sim
