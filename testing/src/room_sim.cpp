// SPDX-License-Identifier: MIT
// Simulated rooms: stations on the walls, a board in the wizard's places
// and carried around, the raw angles they report.
#include <orthopose/testing/room_sim.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <orthopose/formats/text_file.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/vector_ops.h>

namespace orthopose::sim {

namespace {

// Builds a synthetic room with known truth and passes it on as solver input or files. Run settles
// the size, board and stations first, because the captures read stations_ and board_; static
// captures follow if asked for, then the moving one. In a capture, sweep drops sensors that face
// away, report adds noise or a reflection, and angles_of asks the station's model for the raw
// angles. The random numbers come from seeded streams, so adding or reordering a draw changes what
// is drawn after it. RoomInputOf and WriteRoomFiles separate the true station poses from what a
// solver may read.
constexpr double kDegree = std::numbers::pi / 180;
constexpr double kStaticRate = 50; // sweeps of each kind per second

double between(NoiseSource &rng, double lo, double hi) { return lo + (hi - lo) * rng.Uniform(); }
double within(NoiseSource &rng, double bound) { return between(rng, -bound, bound); }

// Parameters not assigned here keep the zero of model{}, such as the curve of an LH2 station. The
// two LH2 tilts take opposite signs, and the phase of LH2 sweep 0 is fixed at 0 without a draw, so
// that sweep uses three random numbers and sweep 1 uses four.
StationModel draw_calibration(NoiseSource &rng, StationGeneration generation)
{
    StationModel model{};
    model.generation = generation;
    for (int k = 0; k < 2; ++k) {
        SweepCalibration &c = model.sweep[k];
        if (generation == STATION_LH2) {
            const double tilt = between(rng, 0.040, 0.052);
            c.tilt = k == 0 ? -tilt : tilt;
            c.phase = k == 0 ? 0.0 : within(rng, 0.008);
            c.gibmag = within(rng, 0.008);
        } else {
            c.phase = within(rng, 0.055);
            c.tilt = within(rng, 0.007);
            c.curve = within(rng, 0.007);
            c.gibmag = within(rng, 0.017);
        }
        c.gibphase = within(rng, std::numbers::pi);
    }
    return model;
}

// prepared is computed from model by StationPrepare, so a later change to model needs another call
// before angles_of sees it.
struct TrueStation {
    Mat33 R; // world_from_station, frame E
    Vec3 o;
    StationModel model;
    PreparedStation prepared;
};

struct BoardPose {
    Mat33 R;
    Vec3 t;
};

// position and normal run in parallel with the layout's sensor index; max_incidence is in radians.
struct Board {
    std::vector<Vec3> position; // true, frame B
    std::vector<Vec3> normal;
    double max_incidence;
};

// The raw angles of a point of the world, or false when the station cannot
// see it (behind it, outside its field of view or range).
bool angles_of(double out[2], const TrueStation &s, const Vec3 &p, StationGeneration generation, double max_range)
{
    const Vec3 d = p - s.o;
    if (Norm(d) > max_range)
        return false;
    // The columns of R are the station's axes in the world, so its transpose takes a world offset
    // into frame E: x out of the front, y left, z up.
    const Vec3 pE = Transposed(s.R) * d;
    // The negated comparison also rejects NaN, which a plain test for x <= 0 would let through.
    if (!(pE[0] > 0))
        return false;
    const double azimuth = std::atan2(pE[1], pE[0]);
    const double elevation = std::atan2(pE[2], std::hypot(pE[0], pE[1]));
    const double half_h = generation == STATION_LH2 ? 65 * kDegree : 60 * kDegree;
    const double half_v = generation == STATION_LH2 ? 50 * kDegree : 60 * kDegree;
    if (std::fabs(azimuth) > half_h || std::fabs(elevation) > half_v)
        return false;
    double pS[3];
    StationFromEcosystem(pS, pE.data());
    PreparedAngles(out, nullptr, &s.prepared, pS);
    // A point without two finite angles counts as unseen. The model has been given out by then, so
    // callers may read it only after true.
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

class Simulator {
public:
    // With a nonzero noise_seed, noise and reflections draw from their own stream, so the same
    // seed gives the same stations and board poses under different noise. With 0 they share rng_,
    // and each noise draw shifts the geometry drawn later.
    Simulator(const RoomSimOptions &options, SimRoom &out)
        : o_(options), out_(out), rng_(options.seed), own_noise_(options.noise_seed),
          noise_rng_(options.noise_seed ? own_noise_ : rng_)
    {
    }

    void Run()
    {
        if (o_.stations < 1 || o_.stations > room::kMaxStations)
            throw std::invalid_argument("SimulateRoom: 1 to 16 stations");
        // Sizes that are not positive are chosen from the station count: 2 stations get 4 by 4 m,
        // 4 get 6 by 6, 8 get 8 by 8 and 16 get 8 by 16. The length may copy width_, so the width
        // is settled first.
        width_ = o_.width > 0 ? o_.width : o_.stations <= 2 ? 4 : o_.stations <= 4 ? 6 : 8;
        length_ = o_.length > 0 ? o_.length : o_.stations <= 8 ? width_ : 16;
        // Zero also selects the generation's default, so a noise-free room cannot be requested
        // with 0.
        noise_ = o_.noise > 0 ? o_.noise : o_.generation == STATION_LH2 ? 3e-5 : 6.5e-5;
        make_board();
        make_stations();
        if (o_.world_samples) {
            out_.origin = static_capture(flat({0, 0, 0}), 0.0);
            out_.x_axis = static_capture(flat({o_.x_axis_distance, 0, 0}), 10.0);
            for (int f = 0; f < o_.floor_samples; ++f) {
                const Vec3 at{within(rng_, width_ / 2 - 1), within(rng_, length_ / 2 - 1), 0};
                out_.floor.push_back(static_capture(flat(at), 20.0 + 10.0 * f));
            }
        }
        moving();
    }

private:
    void make_board()
    {
        if (o_.board == RoomBoard::kDeck) {
            for (double x : {-0.015, 0.015})
                for (double y : {0.0075, -0.0075}) {
                    out_.layout.push_back({x, y, 0});
                    board_.normal.push_back({0, 0, 1});
                }
            board_.max_incidence = 80 * kDegree;
        } else {
            for (const Sensor &s : HeadsetLayout()) {
                out_.layout.push_back(s.position);
                board_.normal.push_back(s.normal);
            }
            board_.max_incidence = 70 * kDegree;
        }
        // The published layout stays nominal while the simulated board is scaled about its origin.
        // With scale_error 0.01, a sensor listed at x = 0.015 is really at 0.01515, and the
        // measurements follow the latter.
        out_.true_scale = 1 + o_.scale_error;
        for (const Vec3 &p : out_.layout)
            board_.position.push_back(out_.true_scale * p);
    }

    // Spreads the stations evenly along a rectangle 0.2 m inside the walls, aims each at a random
    // point near the middle of the room, and records its true pose and calibration in out_.system.
    void make_stations()
    {
        out_.system.systemType = o_.generation;
        const double w = width_ / 2 - 0.2, l = length_ / 2 - 0.2;
        const double perimeter = 4 * (w + l);
        const double offset = rng_.Uniform();
        for (int i = 0; i < o_.stations; ++i) {
            // Along the walls, counter-clockwise from the middle of the
            // south wall.
            double u = std::fmod((i + offset) / o_.stations, 1.0) * perimeter;
            Vec3 at;
            // Each failed test subtracts the wall just passed, so u becomes the distance along the
            // current wall. In a 6 by 6 m room w = l = 2.8 and the perimeter is 22.4; with 4
            // stations and offset 0.5, station 1 has u = 8.4, fails the first test, continues with
            // 2.8 and lands at (2.8, 0).
            if (u < 2 * w) {
                at = {-w + u, -l, 0};
            } else if ((u -= 2 * w) < 2 * l) {
                at = {w, -l + u, 0};
            } else if ((u -= 2 * l) < 2 * w) {
                at = {w - u, l, 0};
            } else {
                u -= 2 * w;
                at = {-w, l - u, 0};
            }
            at[2] = 3.0 + within(rng_, 0.15);
            // Draws inside braces are evaluated left to right, so x is drawn before y on any
            // compiler.
            const Vec3 target{within(rng_, 1.0), within(rng_, 1.0), 0.8};
            const Vec3 X = Normalized(target - at);
            // Y0 is horizontal and points left of the viewing direction. It needs X not to be
            // vertical: in a 4 m room the station is 1.8 m out and the target at most 1 m, which
            // leaves at least 0.8 m of horizontal distance.
            const Vec3 Y0 = Normalized(Cross({0, 0, 1}, X));
            const Vec3 Z0 = Cross(X, Y0);
            // The roll turns Y0 and Z0 about the viewing direction, so the station still looks at
            // its target.
            const double roll = within(rng_, 5 * kDegree);
            const Vec3 Y = std::cos(roll) * Y0 + std::sin(roll) * Z0;
            const Vec3 Z = Cross(X, Y);
            TrueStation s;
            s.R = {{{X[0], Y[0], Z[0]}, {X[1], Y[1], Z[1]}, {X[2], Y[2], Z[2]}}};
            s.o = at;
            s.model = draw_calibration(rng_, o_.generation);
            StationPrepare(&s.prepared, &s.model);
            formats::StationCalibration calib;
            calib.sweeps = {s.model.sweep[0], s.model.sweep[1]};
            // Uniform() is below 1, so the product stays below 2^32 and fits the 32-bit uid.
            calib.uid = static_cast<std::uint32_t>(rng_.Uniform() * 4294967296.0);
            out_.system.calibs[i] = calib;
            out_.system.geos[i] = {s.o, s.R};
            stations_.push_back(s);
        }
        seen_moving_.assign(o_.stations, 0);
    }

    // The board lying level with its origin at the given point, turned about z by up to 10 degrees
    // either way.
    BoardPose flat(const Vec3 &at)
    {
        return {linalg::RotationFromVector({0, 0, within(rng_, 10 * kDegree)}), at};
    }

    // Uses one number of the Gaussian pair and discards the other, so each noisy angle takes two
    // uniform draws.
    double noisy(double angle) { return angle + noise_ * noise_rng_.GaussianPair()[0]; }

    // One sweep of one sensor, as the station reports it: noise, or a
    // reflection.
    bool report(double *angle, const TrueStation &s, int sweep, const Vec3 &p)
    {
        double a[2];
        // This number is drawn even when reflections is 0 or the sensor turns out to be unseen.
        if (noise_rng_.Uniform() < o_.reflections) {
            // Mirrors the sensor in the floor z = 0: one at height 1.0 is seen as if at -1.0. If
            // the station cannot see the mirror image, the direct angle is shifted by up to 0.2
            // rad instead.
            const Vec3 mirrored{p[0], p[1], -p[2]};
            if (angles_of(a, s, mirrored, o_.generation, o_.max_range)) {
                *angle = noisy(a[sweep]);
            } else {
                double b[2];
                if (!angles_of(b, s, p, o_.generation, o_.max_range))
                    return false;
                *angle = noisy(b[sweep]) + within(noise_rng_, 0.2);
            }
            return true;
        }
        if (!angles_of(a, s, p, o_.generation, o_.max_range))
            return false;
        *angle = noisy(a[sweep]);
        return true;
    }

    // Whether sensor i of the board at pose faces station s.
    bool faces(const BoardPose &pose, int i, const TrueStation &s) const
    {
        const Vec3 p = pose.R * board_.position[i] + pose.t;
        const Vec3 n = pose.R * board_.normal[i];
        const Vec3 to = Normalized(s.o - p);
        // Compares cosines, which fall as the angle grows: at 80 degrees the dot product must be
        // at least about 0.174.
        return Dot(n, to) >= std::cos(board_.max_incidence);
    }

    // The board at pose seen by station `station` over [start, start + span):
    // `repeats` sweeps of each kind, evenly spread.
    void sweep(std::vector<formats::Measurement> &out, const BoardPose &pose, int station, double start, double span,
               int repeats)
    {
        const TrueStation &s = stations_[station];
        for (int r = 0; r < repeats; ++r)
            for (int k = 0; k < 2; ++k) {
                // Each repeat has a slot of span / repeats, and station and sweep set the place in
                // it. Station 8, sweep 1 is at 0.1 + 0.35 + 0.25 = 0.7 of the slot, 14 ms into one
                // of 20 ms. The largest fraction, for station 15, is about 0.919, so a sweep
                // starts within its own slot.
                const double t = start + span * (r + 0.1 + 0.35 * k + 0.5 * station / 16.0) / repeats;
                for (int i = 0; i < static_cast<int>(board_.position.size()); ++i) {
                    if (!faces(pose, i, s))
                        continue;
                    const Vec3 p = pose.R * board_.position[i] + pose.t;
                    double angle;
                    if (report(&angle, s, k, p))
                        out.push_back({t + 1e-6 * i, station, i, k, angle});
                }
            }
    }

    std::vector<formats::Measurement> static_capture(const BoardPose &pose, double start)
    {
        std::vector<formats::Measurement> out;
        // Each repeat holds both sweeps, so 2 seconds give 100 repeats. The sparse station is left
        // out of static captures and can appear only in the moving one.
        const int repeats = static_cast<int>(o_.static_seconds * kStaticRate);
        for (int s = 0; s < o_.stations; ++s)
            if (s != o_.sparse_station)
                sweep(out, pose, s, start, o_.static_seconds, repeats);
        // Measurements were added station by station, so they must be put in time order.
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.time < b.time; });
        return out;
    }

    void moving()
    {
        const double start = 100.0;
        int outliers = 0;
        for (int k = 0; k < o_.samples; ++k) {
            // The window's start on the grid of windows.
            const double t0 = (std::floor(start / o_.window) + k) * o_.window;
            const Vec3 at{within(rng_, width_ / 2 - 0.5), within(rng_, length_ / 2 - 0.5), between(rng_, 0.3, 1.8)};
            const Vec3 tilt_axis{std::cos(rng_.Uniform() * 2 * std::numbers::pi),
                                 std::sin(rng_.Uniform() * 2 * std::numbers::pi), 0};
            // The turn about z is drawn before the tilt, each in a statement
            // of its own: the operands of one expression may be evaluated in
            // either order, and compilers differ.
            const Mat33 turn = linalg::RotationFromVector({0, 0, within(rng_, std::numbers::pi)});
            const Mat33 tilt = linalg::RotationFromVector(within(rng_, 20 * kDegree) * tilt_axis);
            // The turn about the board's own z acts first, then the tilt about a horizontal world
            // axis.
            const Mat33 R = tilt * turn;
            const BoardPose pose{R, at};
            // Outliers fall on samples 5, 15, 25 and so on, until outlier_samples of them have
            // been made.
            const bool outlier = outliers < o_.outlier_samples && k % 10 == 5;
            if (outlier) {
                ++outliers;
                out_.outlier_times.push_back(t0);
            }
            for (int s = 0; s < o_.stations; ++s) {
                if (rng_.Uniform() < o_.occlusion)
                    continue;
                BoardPose seen = pose;
                if (outlier) {
                    const Vec3 away = Normalized({rng_.GaussianPair()[0], rng_.GaussianPair()[0],
                                                  rng_.GaussianPair()[0]});
                    // Each station gets its own shift of 0.3 to 0.6 m, so the stations disagree
                    // about where the board was.
                    seen.t = seen.t + between(rng_, 0.3, 0.6) * away;
                }
                // Checked after the draws from rng_ above, so skipping the sparse station does not
                // itself change how many of them are used.
                if (s == o_.sparse_station) {
                    if (seen_moving_[s] >= o_.sparse_samples)
                        continue;
                }
                const std::size_t before = out_.moving.size();
                sweep(out_.moving, seen, s, t0, o_.window, 1);
                // Eight angles are both sweeps of four sensors, the whole deck. Windows with fewer
                // stay in the capture but do not count towards sparse_samples.
                if (out_.moving.size() - before >= 8)
                    ++seen_moving_[s];
            }
        }
        std::stable_sort(out_.moving.begin(), out_.moving.end(),
                         [](const auto &a, const auto &b) { return a.time < b.time; });
    }

    const RoomSimOptions &o_;
    SimRoom &out_;
    NoiseSource rng_;
    NoiseSource own_noise_;
    // Refers to a member of this same object, so a copied Simulator would draw its noise from the
    // original's stream. It must stay declared after both generators, which are initialised first.
    NoiseSource &noise_rng_; // rng_ unless the noise has a seed of its own
    double width_ = 0, length_ = 0, noise_ = 0;
    Board board_;
    std::vector<TrueStation> stations_;
    std::vector<int> seen_moving_;
};

} // namespace

SimRoom SimulateRoom(const RoomSimOptions &options)
{
    SimRoom room;
    room.options = options;
    Simulator(options, room).Run();
    return room;
}

room::RoomInput RoomInputOf(const SimRoom &sim)
{
    room::RoomInput input;
    input.system = sim.system;
    // The true station poses are removed, so the solver gets calibrations but no answer.
    input.system.geos.clear();
    input.layout = sim.layout;
    // An empty origin capture stands for no static captures: the x-axis and floor samples are then
    // left out too, and x_axis_distance keeps its default.
    if (!sim.origin.empty()) {
        input.samples.push_back(room::SampleFromStaticCapture(sim.origin, room::SampleRole::kOrigin, "origin"));
        input.samples.push_back(room::SampleFromStaticCapture(sim.x_axis, room::SampleRole::kXAxis, "x-axis"));
        for (std::size_t f = 0; f < sim.floor.size(); ++f)
            input.samples.push_back(
                room::SampleFromStaticCapture(sim.floor[f], room::SampleRole::kFloor, "floor " + std::to_string(f)));
        input.x_axis_distance = sim.options.x_axis_distance;
    }
    for (room::Sample &s : room::SamplesFromMovingCapture(sim.moving, "moving", sim.options.window))
        input.samples.push_back(std::move(s));
    return input;
}

RoomFiles WriteRoomFiles(const SimRoom &sim, const std::filesystem::path &folder)
{
    RoomFiles files;
    files.layout = folder / "layout.txt";
    files.system = folder / "system.yaml";
    files.truth = folder / "truth.yaml";
    files.moving = folder / "moving.csv";
    std::string layout;
    for (const Vec3 &p : sim.layout) {
        for (int k = 0; k < 3; ++k) {
            char text[32];
            // Shortest text that reads back as the same double; it needs at most 24 characters, so
            // the buffer suffices.
            const auto end = std::to_chars(text, text + sizeof text, p[k]).ptr;
            layout.append(text, end);
            layout += k < 2 ? ' ' : '\n';
        }
    }
    formats::WriteFileAtomically(files.layout, layout);
    formats::SystemConfig system = sim.system;
    // system.yaml goes out without station poses, while truth.yaml below is written from the
    // untouched sim.system and keeps them.
    system.geos.clear();
    formats::WriteSystemConfig(files.system, system);
    formats::WriteSystemConfig(files.truth, sim.system);
    const std::string comment = "simulated room, seed " + std::to_string(sim.options.seed);
    const auto capture = [&](const std::filesystem::path &path, const std::vector<formats::Measurement> &m) {
        formats::WriteCapture(path, m, {&comment, 1});
        return path;
    };
    if (!sim.origin.empty()) {
        files.origin = capture(folder / "origin.csv", sim.origin);
        files.x_axis = capture(folder / "x_axis.csv", sim.x_axis);
        for (std::size_t f = 0; f < sim.floor.size(); ++f)
            files.floor.push_back(capture(folder / ("floor_" + std::to_string(f) + ".csv"), sim.floor[f]));
    }
    capture(files.moving, sim.moving);
    return files;
}

} // namespace orthopose::sim
