// SPDX-License-Identifier: MIT
#include <orthopose/tracking/tracker.h>

#include <algorithm>
#include <deque>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>

namespace orthopose::tracking {

namespace {
// The filter's motion moves the frames' sensors only while it knows the
// motion this well: a filter that lost sight of the velocity along some
// axis (one station of a small board sees its range poorly) would make
// every angle of the frame uncertain.
constexpr double kMaxMotionVelocitySigma = 0.1; // m/s
constexpr double kMaxMotionAngularSigma = 1.0;  // rad/s
} // namespace

struct Tracker::Impl {
    const Room &room;
    const Body &body;
    TrackOptions options;
    double window;
    FrameSolver solver;
    PoseFilter filter;
    TrackCounts counts;

    FrameSplitter splitter;
    std::vector<Measurement> pending;
    double latest_time = -1e300;

    std::optional<PoseEstimate> previous; // the last frame with a position
    std::deque<PoseEstimate> recent;      // the last frames of status ok, oldest first
    double noise_ratio = 1;               // the averaged reduced chi-square
    bool noise_ratio_seen = false;
    double last_accepted = 0;
    int bad_frames = 0;
    bool still = false;
    double slow_since = 0; // when the filter's motion last exceeded the still limits
    int surprises = 0;     // frames in a row that surprised the filter

    Impl(const Room &r, const Body &b, TrackOptions o)
        : room(r), body(b), options(o), window(o.window != 0 ? o.window : DefaultWindow(r)), solver(r, b, o.frame),
          filter(r, b, o.filter), splitter(window)
    {
        if (room.empty())
            throw std::invalid_argument("Tracker: the room has no station");
        if (body.sensors.empty())
            throw std::invalid_argument("Tracker: the body has no sensor");
    }

    // The still mode: entered once the filter's speed has stayed below
    // still_speed, or below three standard deviations of its velocity, for
    // still_time, left at the first frame whose accepted
    // angles' mean y^2 / S exceeds still_nis or that had more angles refused
    // than accepted.
    void UpdateStill(double t, int accepted, int refused, double nis_sum)
    {
        const linalg::Vec3 v = filter.velocity();
        const bool slow = linalg::Norm(v) < options.still_speed ||
                          linalg::Dot(v, v) < 9 * filter.velocity_variance(); // not moving by 3 sigma

        if (!slow)
            slow_since = t;
        const bool surprised = refused > accepted || (accepted > 0 && nis_sum / accepted > options.still_nis);
        surprises = surprised ? surprises + 1 : 0;
        if (still && (surprises >= options.still_surprises || !slow)) {
            still = false;
            slow_since = t;
        } else if (!still && options.still_factor < 1 && t - slow_since >= options.still_time && !surprised) {
            still = true;
        }
        filter.SetMotionNoiseScale(still ? options.still_factor : 1.0);
    }

    // (Re)starts the filter at a frame's pose with the recent frames'
    // motion; false, leaving it as it was, while there is no such motion yet.
    bool Restart(const PoseEstimate &pose)
    {
        if (pose.stations < 2)
            for (int k = 3; k < 6; ++k)
                if (!(pose.covariance[k][k] <= options.start_max_sigma * options.start_max_sigma))
                    return false;
        const std::optional<Motion> motion = RecentMotion(pose.time);
        if (!motion)
            return false;
        filter.Start(pose, &*motion);
        filter.SetMotionNoiseScale(1);
        still = false;
        slow_since = pose.time;
        surprises = 0;
        last_accepted = pose.time;
        bad_frames = 0;
        ++counts.restarts;
        return true;
    }

    // The motion at time t from the recent frames of status ok: per
    // component, the slope at t of the weighted least-squares quadratic
    // through the positions (and the rotation vectors relative to the newest
    // orientation) of the frames of the last kMotionSpan seconds, weights
    // 1 / sigma^2 (a straight line for three frames); a component is kept
    // only where it exceeds twice its standard deviation. Nothing without
    // three such frames over at least kMotionBaseline.
    std::optional<Motion> RecentMotion(double t) const
    {
        using namespace linalg;
        constexpr double kMotionBaseline = 0.04, kMotionSpan = 0.16;
        if (recent.empty() || t - recent.back().time > options.prior_max_age)
            return std::nullopt;
        const PoseEstimate &newest = recent.back();
        std::size_t first = recent.size();
        while (first > 0 && newest.time - recent[first - 1].time <= kMotionSpan)
            --first;
        const std::size_t n = recent.size() - first;
        if (n < 3 || newest.time - recent[first].time < kMotionBaseline)
            return std::nullopt;
        const int order = n >= 5 ? 3 : 2; // coefficients
        const Mat33 newest_inverse = Transposed(newest.pose.R);
        std::vector<Vec3> phi;
        for (std::size_t i = first; i < recent.size(); ++i)
            phi.push_back(RotationVector(recent[i].pose.R * newest_inverse));
        Motion m;
        for (int k = 0; k < 6; ++k) {
            Matrix<3> N{};
            Vec3 b{};
            for (std::size_t i = first; i < recent.size(); ++i) {
                const double w = 1 / recent[i].covariance[k][k];
                const double y = k < 3 ? phi[i - first][k] : recent[i].pose.t[k - 3];
                const double tau = recent[i].time - t;
                const double basis[3] = {1, tau, tau * tau};
                for (int r = 0; r < order; ++r) {
                    b[r] += w * basis[r] * y;
                    for (int c = 0; c < order; ++c)
                        N[r][c] += w * basis[r] * basis[c];
                }
            }
            if (order == 2)
                N[2][2] = 1; // the quadratic term left out
            const Cholesky<3> chol(N);
            if (!chol.PositiveDefinite())
                return std::nullopt;
            const double slope = chol.Solve(b)[1];
            const double sigma = std::sqrt(chol.Inverse()[1][1]);
            const bool kept = std::fabs(slope) > 2 * sigma;
            (k < 3 ? m.angular_velocity[k] : m.velocity[k - 3]) = kept ? slope : 0.0;
            double &spread = k < 3 ? m.angular_velocity_sigma : m.velocity_sigma;
            spread = std::fmax(spread, kept ? sigma : std::fabs(slope));
        }
        return m;
    }

    FrameOutput Close()
    {
        FrameOutput out;
        double frame_time = 0;
        for (const Measurement &m : pending)
            frame_time += m.time;
        frame_time /= double(pending.size());
        std::optional<PoseEstimate> prior;
        if (previous && frame_time - previous->time <= options.prior_max_age) {
            prior = previous;
            // A held orientation grows less certain as the object turns on.
            const double grown = options.held_rotation_noise * options.held_rotation_noise *
                                 (frame_time - previous->time);
            for (int k = 0; k < 3; ++k)
                prior->covariance[k][k] += grown;
        }
        std::optional<Motion> motion;
        if (options.motion_compensation) {
            if (filter.started() && bad_frames == 0 && frame_time - last_accepted <= options.max_gap &&
                filter.velocity_variance() <= kMaxMotionVelocitySigma * kMaxMotionVelocitySigma &&
                filter.angular_velocity_variance() <= kMaxMotionAngularSigma * kMaxMotionAngularSigma) {
                // The filter's motion, and its uncertainty with what an
                // acceleration of the frame_acceleration sizes changes over a
                // window (nothing in the still mode).
                const double a = still ? 0.0 : options.frame_acceleration * window;
                const double alpha = still ? 0.0 : options.frame_angular_acceleration * window;
                motion = Motion{filter.velocity(), filter.angular_velocity(),
                                std::sqrt(filter.velocity_variance() + a * a),
                                std::sqrt(filter.angular_velocity_variance() + alpha * alpha)};
            } else
                motion = RecentMotion(frame_time);
        }
        if (prior && motion) {
            // The start moved on to the frame's time.
            using namespace linalg;
            const double dt = frame_time - previous->time;
            prior->pose.R = RotationFromVector(dt * motion->angular_velocity) * prior->pose.R;
            prior->pose.t = prior->pose.t + dt * motion->velocity;
        }
        out.frame = solver.Solve(pending, prior ? &*prior : nullptr, motion ? &*motion : nullptr);
        const std::span<const std::uint8_t> rejected = solver.rejected();
        out.flags.assign(rejected.begin(), rejected.end());
        ++counts.frames;
        counts.frame_rejected += std::size_t(out.frame.rejected);
        const PoseEstimate &frame = out.frame;
        if (frame.status == PoseStatus::kOk) {
            ++counts.frames_ok;
            const double ratio = std::fmax(1.0, frame.rms * frame.rms);
            noise_ratio = noise_ratio_seen ? (1 - options.noise_memory) * noise_ratio + options.noise_memory * ratio
                                           : ratio;
            noise_ratio_seen = true;
        } else if (frame.status == PoseStatus::kPositionOnly) {
            ++counts.frames_position_only;
        }
        if (HasPosition(frame.status))
            previous = frame;
        if (frame.status == PoseStatus::kOk) {
            recent.push_back(frame);
            if (recent.size() > 16)
                recent.pop_front();
        }

        if (!filter.started()) {
            if (HasPosition(frame.status) && Restart(frame))
                out.filtered = filter.Estimate();
            pending.clear();
            return out;
        }
        // The frame's angles about its time, as the frame was solved.
        const double scale = std::sqrt(noise_ratio);
        int accepted = 0, refused = 0;
        double nis_sum = 0;
        filter.Predict(frame_time);
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (HasPosition(frame.status) && (out.flags[i] & kFrameRejected)) {
                out.flags[i] |= kFilterSkipped;
                continue;
            }
            switch (filter.UpdateNear(pending[i], scale)) {
            case UpdateResult::kAccepted:
                ++accepted;
                out.flags[i] |= kFilterAccepted;
                nis_sum += filter.last_nis();
                last_accepted = pending[i].time;
                break;
            case UpdateResult::kRejected:
                ++refused;
                out.flags[i] |= kFilterRejected;
                break;
            case UpdateResult::kUnusable:
                break;
            }
        }
        counts.filter_accepted += std::size_t(accepted);
        counts.filter_rejected += std::size_t(refused);
        // Lost: the frame's angles refused, or the frame's position (status
        // ok) farther from the filter's than their sigmas allow while the
        // filter's accepted angles surprise it too (a frame can be off on
        // its own where the motion within it is not known well).
        bool disagrees = refused > accepted && refused >= 4;
        if (frame.status == PoseStatus::kOk && accepted > 0 && nis_sum / accepted > options.still_nis) {
            const PoseEstimate state = filter.Estimate();
            linalg::Matrix<3> S;
            linalg::Vec3 d;
            for (int r = 0; r < 3; ++r) {
                d[r] = state.pose.t[r] - frame.pose.t[r];
                for (int c = 0; c < 3; ++c)
                    S[r][c] = state.covariance[3 + r][3 + c] + frame.covariance[3 + r][3 + c];
            }
            const linalg::Cholesky<3> chol(S);
            if (chol.PositiveDefinite()) {
                const linalg::Vec3 x = chol.Solve(d);
                disagrees = disagrees || linalg::Dot(d, x) > options.restart_distance * options.restart_distance;
            }
        }
        bad_frames = disagrees ? bad_frames + 1 : 0;
        UpdateStill(frame_time, accepted, refused, nis_sum);
        const bool lost = pending.back().time - last_accepted > options.max_gap || bad_frames >= options.restart_frames;
        if (lost && HasPosition(frame.status))
            Restart(frame);
        out.filtered = filter.Estimate();
        pending.clear();
        return out;
    }

    std::optional<FrameOutput> Add(const Measurement &m)
    {
        Measurement in = m;
        if (!(in.time >= latest_time))
            in.time = latest_time;
        latest_time = in.time;
        ++counts.measurements;
        std::optional<FrameOutput> out;
        if (splitter.Add(in) && !pending.empty())
            out = Close();
        pending.push_back(in);
        return out;
    }
};

Tracker::Tracker(const Room &room, const Body &body, TrackOptions options)
    : impl_(std::make_unique<Impl>(room, body, options))
{
}
Tracker::~Tracker() = default;
Tracker::Tracker(Tracker &&) noexcept = default;
Tracker &Tracker::operator=(Tracker &&) noexcept = default;

void Tracker::AddImu(const ImuSample &sample)
{
    if (impl_->options.use_imu)
        impl_->filter.AddImu(sample);
}

std::optional<FrameOutput> Tracker::Add(const Measurement &measurement) { return impl_->Add(measurement); }

std::optional<FrameOutput> Tracker::Flush()
{
    if (impl_->pending.empty())
        return std::nullopt;
    return impl_->Close();
}

const TrackCounts &Tracker::counts() const { return impl_->counts; }
double Tracker::window() const { return impl_->window; }

TrackResult Track(const Room &room, const Body &body, std::span<const Measurement> measurements,
                  std::span<const ImuSample> imu, const TrackOptions &options)
{
    std::vector<std::size_t> order(measurements.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return measurements[a].time < measurements[b].time; });
    std::vector<std::size_t> imu_order(imu.size());
    std::iota(imu_order.begin(), imu_order.end(), std::size_t(0));
    std::stable_sort(imu_order.begin(), imu_order.end(),
                     [&](std::size_t a, std::size_t b) { return imu[a].time < imu[b].time; });

    Tracker tracker(room, body, options);
    TrackResult result;
    result.flags.assign(measurements.size(), 0);
    std::size_t frame_begin = 0; // index into order of the open frame's first angle
    const auto take = [&](std::optional<FrameOutput> out, std::size_t frame_end) {
        if (!out)
            return;
        for (std::size_t i = 0; i < out->flags.size(); ++i)
            result.flags[order[frame_begin + i]] = out->flags[i];
        frame_begin = frame_end;
        result.frames.push_back(out->frame);
        if (out->filtered)
            result.filtered.push_back(*out->filtered);
    };
    std::size_t next_imu = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Measurement &m = measurements[order[k]];
        while (next_imu < imu_order.size() && imu[imu_order[next_imu]].time <= m.time)
            tracker.AddImu(imu[imu_order[next_imu++]]);
        take(tracker.Add(m), k);
        if (options.progress && options.progress_every > 0 && (k + 1) % options.progress_every == 0)
            options.progress(k + 1, order.size());
    }
    while (next_imu < imu_order.size())
        tracker.AddImu(imu[imu_order[next_imu++]]);
    take(tracker.Flush(), order.size());
    result.counts = tracker.counts();
    if (options.progress)
        options.progress(order.size(), order.size());
    return result;
}

} // namespace orthopose::tracking
