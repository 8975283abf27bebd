// SPDX-License-Identifier: MIT
#include "static_calibration.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <tuple>

#include <orthopose/linalg/rotation.h>
#include <orthopose/stations/station_model.h>

namespace orthopose::track_eval {

namespace {

using namespace linalg;

// Refines station poses and object poses together by damped least squares on averaged sweep
// angles. CalibrateStatic reduces the raw angles to Observations and gives them to Problem, which
// turns a parameter vector x into residuals, poses and a room; SolveDense solves for each step. x
// holds offsets from the start poses, so x = 0 is the start itself. Each pose takes six numbers, a
// rotation vector and then a translation, with the stations after the first ahead of the places.
struct Observation {
    int place;
    std::size_t station; // index in the room
    int sensor, sweep;
    double angle, sigma;
};

// A dense symmetric positive definite solve (Cholesky); false when the
// matrix is not positive definite.
bool SolveDense(std::vector<double> A, std::vector<double> &x, std::size_t n)
{
    // Factors the by-value copy in place, column by column, into its lower triangle; the upper one
    // is never read. x enters as the right-hand side and is untouched on failure.
    for (std::size_t j = 0; j < n; ++j) {
        double d = A[j * n + j];
        for (std::size_t k = 0; k < j; ++k)
            d -= A[j * n + k] * A[j * n + k];
        // Written as a negation so that a NaN pivot fails too.
        if (!(d > 0))
            return false;
        d = std::sqrt(d);
        A[j * n + j] = d;
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = A[i * n + j];
            for (std::size_t k = 0; k < j; ++k)
                s -= A[i * n + k] * A[j * n + k];
            A[i * n + j] = s / d;
        }
    }
    // Forward substitution with L, overwriting x.
    for (std::size_t i = 0; i < n; ++i) {
        double s = x[i];
        for (std::size_t k = 0; k < i; ++k)
            s -= A[i * n + k] * x[k];
        x[i] = s / A[i * n + i];
    }
    // Back substitution with L transposed, read as A[k * n + i]. The test before the decrement
    // lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        double s = x[i];
        for (std::size_t k = i + 1; k < n; ++k)
            s -= A[k * n + i] * x[k];
        x[i] = s / A[i * n + i];
    }
    return true;
}

// Holds the room and body by reference, so both must outlive it. The methods take x as an argument
// and change no member, so trial steps need no undoing.
class Problem {
public:
    Problem(const tracking::Room &room, const tracking::Body &body, std::span<const StaticPlace> places,
            std::vector<Observation> observations)
        : room_(room), body_(body), observations_(std::move(observations))
    {
        for (const StaticPlace &p : places)
            place_starts_.push_back(p.start);
        stations_ = room.stations().size();
        // Two stations and three places give 6 * 1 + 6 * 3 = 24. The subtraction is unsigned and
        // needs at least one station; CalibrateStatic refuses fewer than two.
        parameters_ = 6 * (stations_ - 1) + 6 * place_starts_.size();
    }

    std::size_t parameters() const { return parameters_; }
    std::size_t residuals() const { return observations_.size(); }

    // Station k's origin and world_from_E at x.
    std::pair<Vec3, Mat33> Station(const std::vector<double> &x, std::size_t k) const
    {
        const tracking::TrackedStation &s = room_.stations()[k];
        // The first station has no block in x, and k - 1 would wrap here.
        if (k == 0)
            return {s.origin, s.world_from_E};
        const double *q = &x[6 * (k - 1)];
        // The turn multiplies from the world side and leaves the origin alone, so rotation and
        // translation offsets stay separate.
        return {s.origin + Vec3{q[3], q[4], q[5]}, RotationFromVector({q[0], q[1], q[2]}) * s.world_from_E};
    }

    tracking::Pose Place(const std::vector<double> &x, std::size_t p) const
    {
        // Place blocks follow the station blocks: with two stations, place 1 starts at 6 + 6 = 12.
        const double *q = &x[6 * (stations_ - 1) + 6 * p];
        return {RotationFromVector({q[0], q[1], q[2]}) * place_starts_[p].R, place_starts_[p].t + Vec3{q[3], q[4], q[5]}};
    }

    void Evaluate(const std::vector<double> &x, std::vector<double> &r) const
    {
        r.resize(observations_.size());
        std::vector<std::pair<Vec3, Mat33>> stations;
        // Poses are built once per evaluation because many observations share them.
        for (std::size_t k = 0; k < stations_; ++k)
            stations.push_back(Station(x, k));
        std::vector<tracking::Pose> poses;
        for (std::size_t p = 0; p < place_starts_.size(); ++p)
            poses.push_back(Place(x, p));
        for (std::size_t i = 0; i < observations_.size(); ++i) {
            const Observation &o = observations_[i];
            const auto &[origin, world_from_E] = stations[o.station];
            const Vec3 p_world = poses[std::size_t(o.place)].Apply(body_.sensors[std::size_t(o.sensor)]);
            const Vec3 p_E = Transposed(world_from_E) * (p_world - origin);
            Vec3 p_S;
            StationFromEcosystem(p_S.data(), p_E.data());
            double angle;
            StationSweepAngle(&angle, nullptr, &room_.stations()[o.station].model, o.sweep, p_S.data());
            // Dividing by sigma makes the residual unitless, so precise means weigh more in the
            // cost.
            r[i] = (angle - o.angle) / o.sigma;
        }
    }

    tracking::Room RoomAt(const std::vector<double> &x) const
    {
        tracking::Room out;
        for (std::size_t k = 0; k < stations_; ++k) {
            const auto [origin, R] = Station(x, k);
            const tracking::TrackedStation &s = room_.stations()[k];
            // Re-orthonormalised through the quaternion, so that Room::Add
            // takes it after many small turns.
            out.Add(s.id, s.model, origin, RotationFromQuaternion(QuaternionFromRotation(R)), s.sigma);
        }
        return out;
    }

private:
    const tracking::Room &room_;
    const tracking::Body &body_;
    std::vector<Observation> observations_;
    std::vector<tracking::Pose> place_starts_;
    std::size_t stations_ = 0, parameters_ = 0;
};

double Cost(const std::vector<double> &r)
{
    double c = 0;
    for (double v : r)
        c += v * v;
    return c;
}

} // namespace

StaticCalibration CalibrateStatic(const tracking::Room &start, const tracking::Body &body,
                                  std::span<const StaticPlace> places, double floor)
{
    if (start.stations().size() < 2)
        throw std::invalid_argument("CalibrateStatic: needs two stations or more");
    // The mean angle of each station, sensor and sweep per place.
    std::vector<Observation> observations;
    for (std::size_t p = 0; p < places.size(); ++p) {
        // Grouped afresh for each place, so angles of different places are never averaged
        // together. The filter below also guarantees that Find succeeds again for every key.
        std::map<std::tuple<int, int, int>, std::vector<double>> groups;
        for (const tracking::Measurement &m : places[p].measurements)
            if (start.Find(m.station) && m.sensor >= 0 && std::size_t(m.sensor) < body.sensors.size() &&
                (m.sweep == 0 || m.sweep == 1) && std::isfinite(m.angle))
                groups[{m.station, m.sensor, m.sweep}].push_back(m.angle);
        for (const auto &[key, angles] : groups) {
            // Drops thinly seen groups, which also keeps the divisor of the variance above zero.
            if (angles.size() < 10)
                continue;
            double mean = 0;
            for (double a : angles)
                mean += a;
            mean /= double(angles.size());
            double var = 0;
            for (double a : angles)
                var += (a - mean) * (a - mean);
            var /= double(angles.size() - 1);
            const auto [station, sensor, sweep] = key;
            // Turns the pointer from Find into an index, which relies on it pointing into the
            // stations' own array.
            const std::size_t index = std::size_t(start.Find(station) - start.stations().data());
            // A scatter of 1e-4 rad over 100 angles gives 1e-5, which the default floor raises to
            // 2e-5.
            observations.push_back({int(p), index, sensor, sweep, mean,
                                    std::fmax(std::sqrt(var / double(angles.size())), floor)});
        }
    }
    Problem problem(start, body, places, observations);
    const std::size_t n = problem.parameters(), m = problem.residuals();
    if (m <= n)
        throw std::invalid_argument("CalibrateStatic: " + std::to_string(m) + " mean angles for " + std::to_string(n) +
                                    " unknowns");

    std::vector<double> x(n, 0.0), r, r_plus, r_minus;
    problem.Evaluate(x, r);
    double cost = Cost(r);
    double lambda = 1e-3;
    StaticCalibration out;
    std::vector<double> J(m * n);
    for (int iteration = 0; iteration < 100; ++iteration) {
        out.iterations = iteration + 1;
        const double h = 1e-7;
        // Two evaluations per parameter: 24 unknowns cost 48 per iteration. The same h serves
        // radians and metres.
        for (std::size_t j = 0; j < n; ++j) {
            std::vector<double> xp = x, xm = x;
            xp[j] += h;
            xm[j] -= h;
            problem.Evaluate(xp, r_plus);
            problem.Evaluate(xm, r_minus);
            for (std::size_t i = 0; i < m; ++i)
                J[i * n + j] = (r_plus[i] - r_minus[i]) / (2 * h);
        }
        // H is J^T J and g is J^T r, the normal equations of the linearised residuals.
        std::vector<double> H(n * n, 0.0), g(n, 0.0);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t a = 0; a < n; ++a) {
                g[a] += J[i * n + a] * r[i];
                for (std::size_t b = 0; b < n; ++b)
                    H[a * n + b] += J[i * n + a] * J[i * n + b];
            }
        bool improved = false;
        // Raises the damping tenfold until a step lowers the cost. H and g stay valid meanwhile
        // because x has not moved.
        while (lambda < 1e12) {
            std::vector<double> A = H, step(n);
            for (std::size_t a = 0; a < n; ++a) {
                // Scaling by the diagonal suits the damping to each parameter's units. The 1e-12
                // keeps a parameter that no observation touches from leaving a zero pivot.
                A[a * n + a] += lambda * std::fmax(H[a * n + a], 1e-12);
                step[a] = -g[a];
            }
            if (SolveDense(A, step, n)) {
                std::vector<double> candidate = x;
                for (std::size_t a = 0; a < n; ++a)
                    candidate[a] += step[a];
                std::vector<double> rc;
                problem.Evaluate(candidate, rc);
                const double c = Cost(rc);
                if (std::isfinite(c) && c < cost) {
                    // Must be computed before cost is overwritten.
                    const bool small = cost - c < 1e-10 * cost;
                    x = candidate;
                    r = rc;
                    cost = c;
                    lambda = std::fmax(lambda * 0.1, 1e-12);
                    // A tiny gain is still kept in x, but ends the outer loop.
                    improved = !small;
                    break;
                }
            }
            lambda *= 10;
        }
        if (!improved)
            break;
    }
    // x holds the best accepted parameters, whichever way the loop ended.
    out.room = problem.RoomAt(x);
    for (std::size_t p = 0; p < places.size(); ++p)
        out.places.push_back(problem.Place(x, p));
    out.rms = std::sqrt(cost / double(m));
    char text[512];
    std::string summary;
    // Starts at 1 because the first station cannot move.
    for (std::size_t k = 1; k < start.stations().size(); ++k) {
        const auto [origin, R] = problem.Station(x, k);
        const tracking::TrackedStation &s = start.stations()[k];
        std::snprintf(text, sizeof text, "station %d moved by %.1f mm and turned by %.3f deg; ", s.id,
                      1e3 * Norm(origin - s.origin),
                      RotationAngle(Transposed(s.world_from_E) * R) * 180 / 3.141592653589793);
        summary += text;
    }
    std::snprintf(text, sizeof text, "%zu mean angles, RMS %.2f sigma, %d iterations", m, out.rms, out.iterations);
    out.summary = summary + text;
    return out;
}

} // namespace orthopose::track_eval
