// SPDX-License-Identifier: MIT
// The per-frame solve: the frame's angles gathered once, the starts, a
// Levenberg-Marquardt refinement with Huber's loss or least squares, the
// gate, and the pose's status and covariance.
#include <orthopose/tracking/frame_solver.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/solvers/mle_solve.h>

#include "model.h"
#include "rigid_fit.h"

namespace orthopose::tracking {

using namespace linalg;

namespace {

using Vec6 = Vector<6>;
using Mat6 = Matrix<6>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Below this Cholesky pivot ratio of the normal matrix scaled to a unit
// diagonal (about the reciprocal of its condition number) the parameters
// are not determined.
constexpr double kMinPivotRatio = 1e-12;
// A step whose Mahalanobis length squared (delta^T H delta, in units of
// the noise) is below this has converged: what is left moves the pose by a
// ten-thousandth of its standard deviation.
constexpr double kConvergedStep = 1e-8;
// At most this many steps of the Huber stage, which only has to come near
// enough for the gate: it ends once a step would change the cost by less
// than this (in units of the noise squared). Fewer steps lose the object
// where a station's pose is off by centimetres (every residual beyond the
// threshold, the loss linear, the steps short).
constexpr int kHuberIterations = 8;
constexpr double kHuberConvergedStep = 1e-2;
// A start that keeps fewer inliers than this share of the angles is
// doubted, and the stations' own proposals are tried beside it.
constexpr double kTrustedInlierShare = 0.5;
// So is one whose inliers' RMS residual exceeds this (in units of sigma,
// times the prior's RMS where that is above 1): it may have settled in a
// wrong minimum.
constexpr double kTrustedRms = 2.0;

enum class Mode { kFull, kPosition };

Pose Perturbed(const Pose &pose, const Vec3 &d, const Vec3 &dt)
{
    return {RotationFromVector(d) * pose.R, pose.t + dt};
}

} // namespace

double DefaultWindow(const Room &room)
{
    for (const TrackedStation &s : room.stations())
        if (s.model.generation == STATION_LH2)
            return 1.0 / 50;
    return 1.0 / 60;
}

namespace {
long long Key(const Measurement &m)
{
    return (static_cast<long long>(m.station) << 32) ^ (static_cast<long long>(m.sensor) << 1) ^ (m.sweep & 1) ^
           (static_cast<long long>(m.sweep >> 1) << 62);
}
} // namespace

FrameSplitter::FrameSplitter(double window) : window_(window)
{
    if (!(window > 0) || !std::isfinite(window))
        throw std::invalid_argument("the frame window must be positive and finite, not " + std::to_string(window));
}

bool FrameSplitter::Add(const Measurement &m)
{
    const long long key = Key(m);
    if (open_ && m.time < start_ + window_ && std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
        keys_.push_back(key);
        return false;
    }
    open_ = true;
    start_ = m.time;
    keys_.assign(1, key);
    return true;
}

std::vector<std::pair<std::size_t, std::size_t>> SplitFrames(std::span<const Measurement> measurements, double window)
{
    FrameSplitter splitter(window);
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        if (splitter.Add(measurements[i])) {
            if (!frames.empty())
                frames.back().second = i;
            frames.emplace_back(i, measurements.size());
        }
    }
    return frames;
}

struct FrameSolver::Impl {
    // One usable angle of the frame.
    struct Item {
        const TrackedStation *station = nullptr;
        Vec3 sensor{};
        int sensor_id = 0;
        int sweep = 0;
        double angle = 0;
        double inv_sigma = 0;
        double time = 0;
        std::size_t index = 0; // in the frame
        long long key = 0;     // station, sensor, sweep
        // The motion from the frame's time to the angle's: the sensor at
        // turn R s + t + shift.
        Mat33 turn = kIdentity3;
        Vec3 shift{};
        bool usable = false;   // valid at the start of the fit under way
        bool inlier = false;
        double e = 0, e_try = 0; // residual at the current pose, at the pose tried
        Vec6 J{}, J_try{};       // their rows of the Jacobian
    };

    // A refined pose and what its inliers say.
    struct Fit {
        bool valid = false;
        Pose pose;
        Mat6 H{};         // J^T J over the inliers, in units of the noise
        double chi2 = kInf;
        int inliers = 0;
        std::vector<std::uint8_t> inlier; // per item
    };

    const Room &room;
    const Body &body;
    FrameOptions options;
    std::vector<Item> items;
    std::vector<std::uint8_t> rejected;
    std::vector<double> scratch;

    Impl(const Room &r, const Body &b, FrameOptions o) : room(r), body(b), options(o) {}

    // The residual of an item at a pose in units of its sigma, and its row of
    // the Jacobian with respect to (d, dt). False where the sensor is not in
    // front of the station.
    static bool Residual(const Item &item, const Pose &pose, double &e, Vec6 &J)
    {
        const Vec3 Rs = item.turn * (pose.R * item.sensor);
        double f;
        Vec3 g;
        if (!detail::PredictAngle(*item.station, item.sweep, Rs + pose.t + item.shift, f, g))
            return false;
        e = detail::WrapAngle(f - item.angle) * item.inv_sigma;
        const Vec3 c = Cross(Rs, g);
        J = {c[0] * item.inv_sigma, c[1] * item.inv_sigma, c[2] * item.inv_sigma,
             g[0] * item.inv_sigma, g[1] * item.inv_sigma, g[2] * item.inv_sigma};
        return true;
    }

    // The residuals and Jacobian rows of the usable items at a pose, kept in
    // e_try and J_try (e_try infinite where the sensor is not in front of
    // its station); with mark_unusable such items are left out instead.
    // This is the model's evaluation: every cost below is summed from it.
    void Evaluate(const Pose &pose, bool mark_unusable = false)
    {
        for (Item &item : items) {
            if (!item.usable)
                continue;
            if (!Residual(item, pose, item.e_try, item.J_try)) {
                item.e_try = kInf;
                if (mark_unusable)
                    item.usable = item.inlier = false;
            }
        }
    }

    // Cost, gradient and Gauss-Newton matrix over the usable items (only
    // the inliers when `inliers_only`), with Huber's loss at threshold
    // `huber` (0: least squares), from the residuals tried (e_try) or the
    // current ones (e). False where an item in use is not in front of its
    // station.
    bool Sum(bool tried, double huber, bool inliers_only, double &cost, Vec6 &grad, Mat6 &H) const
    {
        cost = 0;
        grad.fill(0);
        for (auto &row : H)
            row.fill(0);
        for (const Item &item : items) {
            if (!item.usable || (inliers_only && !item.inlier))
                continue;
            const double e = tried ? item.e_try : item.e;
            const Vec6 &J = tried ? item.J_try : item.J;
            if (!std::isfinite(e))
                return false;
            double w = 1;
            const double a = std::fabs(e);
            if (huber > 0 && a > huber) {
                w = huber / a;
                cost += huber * a - 0.5 * huber * huber;
            } else {
                cost += 0.5 * e * e;
            }
            for (int r = 0; r < 6; ++r) {
                grad[r] += w * e * J[r];
                for (int c = 0; c <= r; ++c)
                    H[r][c] += w * J[r] * J[c];
            }
        }
        for (int r = 0; r < 6; ++r)
            for (int c = r + 1; c < 6; ++c)
                H[r][c] = H[c][r];
        return true;
    }

    // The residuals of the pose just accepted become the current ones.
    void Commit()
    {
        for (Item &item : items) {
            item.e = item.e_try;
            item.J = item.J_try;
        }
    }

    // The Levenberg-Marquardt step of the free parameters: all six, or the
    // translation alone. Nothing where the damped matrix is not positive
    // definite.
    template <std::size_t N>
    static std::optional<Vec6> Step(const Mat6 &H, const Vec6 &grad, double lambda)
    {
        constexpr int off = 6 - int(N);
        Matrix<N> A;
        Vector<N> b;
        for (int r = 0; r < int(N); ++r) {
            for (int c = 0; c < int(N); ++c)
                A[r][c] = H[r + off][c + off];
            A[r][r] += lambda * std::fmax(H[r + off][r + off], 1e-12);
            b[r] = -grad[r + off];
        }
        const Cholesky<N> chol(A);
        if (!chol.PositiveDefinite())
            return std::nullopt;
        const Vector<N> x = chol.Solve(b);
        Vec6 delta{};
        for (int r = 0; r < int(N); ++r)
            delta[r + off] = x[r];
        return delta;
    }

    // Refines pose in place from the current residuals (those of pose),
    // leaving the current residuals and the Gauss-Newton matrix and cost of
    // the pose returned in H and cost; false when the start could not be
    // evaluated.
    bool Refine(Pose &pose, Mode mode, double huber, bool inliers_only, Mat6 &H, double &cost,
                int max_iterations = 0, double converged_step = kConvergedStep)
    {
        const int iterations = max_iterations > 0 ? std::min(max_iterations, options.max_iterations)
                                                  : options.max_iterations;
        Vec6 grad;
        if (!Sum(false, huber, inliers_only, cost, grad, H))
            return false;
        double lambda = 1e-4;
        for (int iteration = 0; iteration < iterations; ++iteration) {
            const std::optional<Vec6> delta = mode == Mode::kFull ? Step<6>(H, grad, lambda) : Step<3>(H, grad, lambda);
            if (!delta) {
                lambda *= 10;
                continue;
            }
            const Vec6 &d = *delta;
            double length = 0; // delta^T H delta
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c)
                    length += d[r] * H[r][c] * d[c];
            if (length < converged_step)
                break; // what is left to gain is far below the noise
            const Pose candidate = Perturbed(pose, {d[0], d[1], d[2]}, {d[3], d[4], d[5]});
            double new_cost;
            Vec6 new_grad;
            Mat6 new_H;
            Evaluate(candidate);
            if (Sum(true, huber, inliers_only, new_cost, new_grad, new_H) && new_cost <= cost) {
                Commit();
                const bool done = cost - new_cost <= 1e-14 * cost;
                pose = candidate;
                cost = new_cost;
                grad = new_grad;
                H = new_H;
                lambda = std::fmax(lambda * 0.1, 1e-10);
                if (done)
                    break;
            } else {
                lambda *= 10;
                if (lambda > 1e12)
                    break;
            }
        }
        return true;
    }

    // The larger of 1 and 1.4826 times the median magnitude of the usable
    // items' current residuals: their spread in units of sigma, robustly.
    double RobustScale()
    {
        scratch.clear();
        for (const Item &item : items)
            if (item.usable && std::isfinite(item.e))
                scratch.push_back(std::fabs(item.e));
        if (scratch.empty())
            return 1.0;
        const std::size_t mid = scratch.size() / 2;
        std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(mid), scratch.end());
        return std::fmax(1.0, 1.4826 * scratch[mid]);
    }

    // Marks each usable item an inlier or not by its current residual;
    // returns the count.
    int Gate(std::vector<std::uint8_t> &inlier)
    {
        inlier.assign(items.size(), 0);
        const double scale = RobustScale();
        int count = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].usable && std::fabs(items[i].e) <= options.gate * scale) {
                inlier[i] = 1;
                ++count;
            }
        return count;
    }

    // Huber refinement from a start, then gate and least squares until the
    // inliers stay the same.
    Fit RobustFit(const Pose &start, Mode mode)
    {
        Fit fit;
        for (Item &item : items)
            item.usable = item.inlier = true;
        const int needed = mode == Mode::kFull ? kMinPoseAngles : kMinPositionAngles;
        Pose pose = start;
        Mat6 H;
        double cost;
        Vec6 grad;
        Evaluate(pose, true);
        Commit();
        if (!Sum(false, 0, false, cost, grad, H))
            return fit;
        int usable = 0;
        for (const Item &item : items)
            usable += item.usable;
        if (usable < needed)
            return fit;
        // The Huber stage only needs to come near the robust solution for
        // the gate: its steps are capped (where the calibration is off,
        // every residual is large, the loss is linear almost everywhere, and
        // its refinement converges slowly).
        if (!Refine(pose, mode, options.huber, false, H, cost, kHuberIterations, kHuberConvergedStep))
            return fit;
        std::vector<std::uint8_t> inlier, again;
        int count = Gate(inlier);
        bool H_of_inliers = false; // H and cost are those of the inliers marked
        for (int round = 0; round < 3 && count >= needed; ++round) {
            for (std::size_t i = 0; i < items.size(); ++i)
                items[i].inlier = inlier[i];
            if (!Refine(pose, mode, 0, true, H, cost))
                return fit;
            const int new_count = Gate(again);
            H_of_inliers = again == inlier;
            inlier.swap(again);
            count = new_count;
            if (H_of_inliers)
                break;
        }
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i].inlier = inlier[i];
        if (!H_of_inliers) {
            Vec6 grad;
            if (!Sum(false, 0, true, cost, grad, H))
                return fit;
        }
        fit.valid = true;
        fit.pose = pose;
        fit.H = H;
        fit.chi2 = 2 * cost;
        fit.inliers = count;
        fit.inlier = std::move(inlier);
        return fit;
    }

    // The starts that the stations propose without a prior: each station's
    // own MleSolve on its corrected angles, and the rigid fit of the layout
    // to the sensors that two or more stations triangulate.
    std::vector<Pose> Proposals() const
    {
        std::vector<Pose> proposals;
        // Items are sorted by station, sensor and sweep: both sweeps of a
        // sensor are neighbours.
        struct Ray {
            int sensor;
            Vec3 origin, direction;
        };
        std::vector<Ray> rays;
        for (std::size_t begin = 0; begin < items.size();) {
            const TrackedStation *station = items[begin].station;
            std::size_t end = begin;
            while (end < items.size() && items[end].station == station)
                ++end;
            float S_in[2][MLE_MAX_POINTS] = {}, X_in[3][MLE_MAX_POINTS] = {};
            int n = 0;
            for (std::size_t i = begin; i + 1 < end; ++i) {
                const Item &a = items[i], &b = items[i + 1];
                if (a.sensor_id != b.sensor_id || a.sweep != 0 || b.sweep != 1)
                    continue;
                const double raw[2] = {a.angle, b.angle};
                double ideal[2];
                if (!StationCorrectAngles(ideal, &station->model, raw))
                    continue;
                Vec3 direction;
                if (detail::SensorRay(*station, raw, direction))
                    rays.push_back({a.sensor_id, station->origin, direction});
                double pair[2] = {ideal[0], ideal[1]};
                if (station->model.generation == STATION_LH2)
                    Lh2PlanesToPair(pair, ideal);
                if (n < MLE_MAX_POINTS) {
                    // MleSolve's station sees atan2(x', y') and atan2(z', y'):
                    // -h and v of the ideal pair.
                    S_in[0][n] = float(-pair[0]);
                    S_in[1][n] = float(pair[1]);
                    for (int k = 0; k < 3; ++k)
                        X_in[k][n] = float(a.sensor[k]);
                    ++n;
                }
            }
            if (n >= MLE_MIN_POINTS) {
                MleResult result;
                if (MleSolve(&result, S_in, X_in, n) == MLE_SUCCESS) {
                    Mat33 R_S;
                    Vec3 t_S;
                    for (int r = 0; r < 3; ++r) {
                        for (int c = 0; c < 3; ++c)
                            R_S[r][c] = result.T[r][c];
                        t_S[r] = result.T[r][3];
                    }
                    const Mat33 world_from_S = Transposed(station->S_from_world);
                    proposals.push_back({world_from_S * R_S, world_from_S * t_S + station->origin});
                }
            }
            begin = end;
        }
        // Sensors on rays of two or more stations.
        std::sort(rays.begin(), rays.end(), [](const Ray &a, const Ray &b) { return a.sensor < b.sensor; });
        std::vector<Vec3> from, to;
        for (std::size_t begin = 0; begin < rays.size();) {
            std::size_t end = begin;
            std::vector<Vec3> origins, directions;
            while (end < rays.size() && rays[end].sensor == rays[begin].sensor) {
                origins.push_back(rays[end].origin);
                directions.push_back(rays[end].direction);
                ++end;
            }
            if (const auto point = detail::ClosestPointOfLines(origins, directions)) {
                from.push_back(body.sensors[std::size_t(rays[begin].sensor)]);
                to.push_back(*point);
            }
            begin = end;
        }
        if (from.size() >= 3)
            if (const auto pose = detail::RigidFit(from, to))
                proposals.push_back(*pose);
        return proposals;
    }

    // Whether the fit's parameters are determined: the normal matrix of the
    // free parameters, scaled to a unit diagonal, is well conditioned.
    static bool Determined(const Mat6 &H, Mode mode)
    {
        const int off = mode == Mode::kFull ? 0 : 3;
        Mat6 scaled{};
        const int n = 6 - off;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const double d = std::sqrt(H[r + off][r + off] * H[c + off][c + off]);
                scaled[r][c] = d > 0 ? H[r + off][c + off] / d : (r == c ? 0.0 : 0.0);
            }
        if (mode == Mode::kFull) {
            const Cholesky<6> chol(scaled);
            return chol.PositiveDefinite() && chol.SmallestPivotRatio() >= kMinPivotRatio;
        }
        Matrix<3> s3;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                s3[r][c] = scaled[r][c];
        const Cholesky<3> chol(s3);
        return chol.PositiveDefinite() && chol.SmallestPivotRatio() >= kMinPivotRatio;
    }

    // Whether a pose's orientation is so uncertain (a standard deviation
    // above max_orientation_sigma about some axis) that the prior's, more
    // certain, is the better one to hold.
    bool HeldIsBetter(const PoseEstimate &full, const PoseEstimate &prior) const
    {
        const double limit = options.max_orientation_sigma * options.max_orientation_sigma;
        double worst_full = 0, worst_prior = 0;
        for (int k = 0; k < 3; ++k) {
            worst_full = std::fmax(worst_full, full.covariance[k][k]);
            worst_prior = std::fmax(worst_prior, std::isfinite(prior.covariance[k][k]) ? prior.covariance[k][k] : kInf);
        }
        return worst_full > limit && worst_prior < worst_full;
    }

    int DistinctInlierSensors(const Fit &fit) const
    {
        std::vector<int> sensors;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (fit.inlier[i])
                sensors.push_back(items[i].sensor_id);
        std::sort(sensors.begin(), sensors.end());
        return int(std::unique(sensors.begin(), sensors.end()) - sensors.begin());
    }

    // Better: more inliers, then a lower chi-square.
    static bool Better(const Fit &a, const Fit &b)
    {
        if (!b.valid)
            return a.valid;
        if (!a.valid)
            return false;
        return a.inliers != b.inliers ? a.inliers > b.inliers : a.chi2 < b.chi2;
    }

    PoseEstimate Finish(const Fit &fit, Mode mode, PoseEstimate out, const PoseEstimate *prior = nullptr)
    {
        const int p = mode == Mode::kFull ? 6 : 3;
        const int off = 6 - p;
        const double dof = double(fit.inliers - p);
        const double factor = dof > 0 ? std::fmax(1.0, fit.chi2 / dof) : 1.0;
        out.pose = fit.pose;
        out.covariance = PoseEstimate::NaNCovariance();
        if (mode == Mode::kFull) {
            const Cholesky<6> chol(fit.H);
            if (!chol.PositiveDefinite()) {
                out.status = PoseStatus::kDegenerate;
                return out;
            }
            const Mat6 inv = chol.Inverse();
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c)
                    out.covariance[r][c] = factor * inv[r][c];
        } else {
            Matrix<3> h;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    h[r][c] = fit.H[r + off][c + off];
            const Cholesky<3> chol(h);
            if (!chol.PositiveDefinite()) {
                out.status = PoseStatus::kDegenerate;
                return out;
            }
            const Matrix<3> inv = chol.Inverse();
            // The held orientation's error e moves the position by -A e,
            // A = H_pp^-1 H_pd.
            Mat33 hold{};
            if (prior)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        hold[r][c] = std::isfinite(prior->covariance[r][c]) ? prior->covariance[r][c] : 0.0;
            Mat33 A{};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 3; ++k)
                        A[r][c] += inv[r][k] * fit.H[k + off][c];
            const Mat33 A_hold = A * hold;
            const Mat33 moved = A_hold * Transposed(A);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    out.covariance[r + off][c + off] = factor * inv[r][c] + moved[r][c];
                    out.covariance[r][c] = hold[r][c];
                    out.covariance[r + off][c] = -A_hold[r][c];
                    out.covariance[c][r + off] = -A_hold[r][c];
                }
        }
        for (int k = 3; k < 6; ++k)
            if (!(out.covariance[k][k] <= options.max_position_sigma * options.max_position_sigma)) {
                out.covariance = PoseEstimate::NaNCovariance();
                out.status = PoseStatus::kDegenerate;
                return out;
            }
        out.status = mode == Mode::kFull ? PoseStatus::kOk : PoseStatus::kPositionOnly;
        out.used = fit.inliers;
        out.rms = std::sqrt(fit.chi2 / double(fit.inliers));
        std::vector<const TrackedStation *> stations;
        int rejected_count = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (fit.inlier[i]) {
                stations.push_back(items[i].station);
            } else if (items[i].usable) {
                rejected[items[i].index] = 1;
                ++rejected_count;
            }
        }
        std::sort(stations.begin(), stations.end());
        out.stations = int(std::unique(stations.begin(), stations.end()) - stations.begin());
        out.rejected = rejected_count;
        return out;
    }

    PoseEstimate Solve(std::span<const Measurement> frame, const PoseEstimate *prior, const Motion *motion)
    {
        PoseEstimate out;
        out.measurements = int(frame.size());
        rejected.assign(frame.size(), 0);
        items.clear();
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const Measurement &m = frame[i];
            const TrackedStation *station = room.Find(m.station);
            if (!station || m.sensor < 0 || std::size_t(m.sensor) >= body.sensors.size() ||
                (m.sweep != 0 && m.sweep != 1) || !std::isfinite(m.angle) || !std::isfinite(m.time))
                continue;
            Item item;
            item.station = station;
            item.sensor = body.sensors[std::size_t(m.sensor)];
            item.sensor_id = m.sensor;
            item.sweep = m.sweep;
            item.angle = m.angle;
            item.inv_sigma = 1 / station->sigma;
            item.time = m.time;
            item.index = i;
            item.key = ((long long)(m.station) << 32 | (long long)(m.sensor) << 1) | m.sweep;
            items.push_back(item);
        }
        out.time = frame.empty() ? kNaN : frame.front().time;
        // The latest angle of each station, sensor and sweep.
        std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (i + 1 == items.size() || items[i + 1].key != items[i].key)
                items[kept++] = items[i];
        items.resize(kept);
        if (!items.empty()) {
            double sum = 0;
            for (const Item &item : items)
                sum += item.time;
            out.time = sum / double(items.size());
        }
        if (motion)
            for (Item &item : items) {
                const double tau = item.time - out.time;
                item.turn = RotationFromVector(tau * motion->angular_velocity);
                item.shift = tau * motion->velocity;
                if (prior) {
                    const double range = Norm(prior->pose.t - item.station->origin);
                    const double off = std::fabs(tau) * (motion->velocity_sigma +
                                                         motion->angular_velocity_sigma * Norm(item.sensor)) / range;
                    item.inv_sigma = 1 / std::sqrt(item.station->sigma * item.station->sigma + off * off);
                }
            }

        int sensors = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            sensors += i == 0 || items[i].sensor_id != items[i - 1].sensor_id || items[i].station != items[i - 1].station;
        if (int(items.size()) < kMinPositionAngles) {
            out.status = PoseStatus::kTooFew;
            return out;
        }

        Fit best;
        bool any_start = false;
        if (int(items.size()) >= kMinPoseAngles) {
            if (prior) {
                any_start = true;
                best = RobustFit(prior->pose, Mode::kFull);
            }
            // The prior's own RMS tells how well the angles fit where the
            // model is off everywhere (a calibration error): a start is
            // doubted only for fitting clearly worse than that.
            const double trusted_rms = kTrustedRms * (prior && prior->rms > 1 ? prior->rms : 1.0);
            if (!prior || !best.valid || best.inliers < kTrustedInlierShare * double(items.size()) ||
                best.chi2 > trusted_rms * trusted_rms * double(best.inliers)) {
                for (const Pose &start : Proposals()) {
                    any_start = true;
                    Fit fit = RobustFit(start, Mode::kFull);
                    if (Better(fit, best))
                        best = std::move(fit);
                }
            }
            if (best.valid && best.inliers >= kMinPoseAngles && DistinctInlierSensors(best) >= 3 &&
                Determined(best.H, Mode::kFull)) {
                PoseEstimate full = Finish(best, Mode::kFull, out);
                // An orientation the frame barely fixes (a small body seen by
                // one station) is better held, where there is one to hold.
                if (full.status != PoseStatus::kOk || !prior || !HeldIsBetter(full, *prior))
                    return full;
                std::fill(rejected.begin(), rejected.end(), std::uint8_t(0));
            }
        }
        if (prior) {
            // Too few angles, or not enough to fix the orientation: the
            // position with the orientation held.
            const Fit fit = RobustFit(prior->pose, Mode::kPosition);
            if (fit.valid && fit.inliers >= kMinPositionAngles && Determined(fit.H, Mode::kPosition))
                return Finish(fit, Mode::kPosition, out, prior);
            out.status = fit.valid ? PoseStatus::kDegenerate : PoseStatus::kNoConvergence;
            return out;
        }
        if (int(items.size()) < kMinPoseAngles || sensors < 3)
            out.status = PoseStatus::kTooFew;
        else if (!any_start || !best.valid)
            out.status = PoseStatus::kNoConvergence;
        else
            out.status = PoseStatus::kDegenerate;
        return out;
    }
};

FrameSolver::FrameSolver(const Room &room, const Body &body, FrameOptions options)
    : impl_(std::make_unique<Impl>(room, body, options))
{
}

FrameSolver::~FrameSolver() = default;
FrameSolver::FrameSolver(FrameSolver &&) noexcept = default;
FrameSolver &FrameSolver::operator=(FrameSolver &&) noexcept = default;

PoseEstimate FrameSolver::Solve(std::span<const Measurement> frame, const PoseEstimate *prior, const Motion *motion)
{
    return impl_->Solve(frame, prior, motion);
}

std::span<const std::uint8_t> FrameSolver::rejected() const { return impl_->rejected; }

} // namespace orthopose::tracking
