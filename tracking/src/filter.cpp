// SPDX-License-Identifier: MIT
// The error-state Kalman filter: nominal state, 15 x 15 covariance with its
// prediction written block by block (the transition is the identity but for
// a few 3 x 3 blocks), and the scalar update of one angle.
#include <orthopose/tracking/filter.h>

#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>

#include <orthopose/linalg/rotation.h>

#include "model.h"

namespace orthopose::tracking {

using namespace linalg;

namespace {

constexpr int kN = 18;
// Offsets of the blocks of the error state.
constexpr int kP = 0, kV = 3, kTheta = 6, kW = 9, kBg = 12, kBa = 15;

using MatN = Matrix<kN>;
using VecN = Vector<kN>;

} // namespace

struct PoseFilter::Impl {
    const Room &room;
    const Body &body;
    FilterOptions options;

    bool started = false;
    double motion_scale = 1;
    double nis = 0;
    double time = 0;
    Vec3 p{}, v{}, w{}, b_g{}, b_a{}; // w: angular velocity, world frame
    Mat33 R = kIdentity3;
    MatN P{};

    // The inertial samples still needed: each stream in time order, from
    // the last one at or before the filter's time on.
    struct Sample {
        double time;
        Vec3 value;
    };
    std::deque<Sample> gyros, accels;
    bool gyro_seen = false, accel_seen = false;

    Impl(const Room &r, const Body &b, FilterOptions o) : room(r), body(b), options(o) {}

    // A stream's rate at time t: interpolated linearly between the samples
    // around t, or the newest sample's, held for max_imu_gap after it.
    // False where there is none.
    bool RateAt(const std::deque<Sample> &samples, double t, Vec3 &rate) const
    {
        if (samples.empty() || samples.front().time > t)
            return false;
        std::size_t i = 0;
        while (i + 1 < samples.size() && samples[i + 1].time <= t)
            ++i;
        if (i + 1 < samples.size()) {
            const Sample &a = samples[i], &b = samples[i + 1];
            const double s = (t - a.time) / (b.time - a.time);
            rate = a.value + s * (b.value - a.value);
            return b.time - a.time <= options.max_imu_gap;
        }
        rate = samples[i].value;
        return t - samples[i].time <= options.max_imu_gap;
    }

    // The next sample time of a stream after t, or +infinity.
    static double NextTime(const std::deque<Sample> &samples, double t)
    {
        for (const Sample &s : samples)
            if (s.time > t)
                return s.time;
        return std::numeric_limits<double>::infinity();
    }

    static void Trim(std::deque<Sample> &samples, double t)
    {
        while (samples.size() > 1 && samples[1].time <= t)
            samples.pop_front();
    }

    // P <- F P F^T for F = I + E, E's nonzero 3 x 3 blocks (row, column, B)
    // given; B = nullptr stands for dt I.
    struct Block {
        int row, col;
        Mat33 B;
    };

    void Transition(const Block *blocks, int count)
    {
        MatN FP = P; // F P = P + E P
        for (int k = 0; k < count; ++k) {
            const Block &b = blocks[k];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < kN; ++c)
                    FP[b.row + r][c] += b.B[r][0] * P[b.col][c] + b.B[r][1] * P[b.col + 1][c] + b.B[r][2] * P[b.col + 2][c];
        }
        P = FP; // (F P) F^T = F P + (F P) E^T
        for (int k = 0; k < count; ++k) {
            const Block &b = blocks[k];
            for (int r = 0; r < kN; ++r)
                for (int c = 0; c < 3; ++c)
                    P[r][b.row + c] += FP[r][b.col] * b.B[c][0] + FP[r][b.col + 1] * b.B[c][1] + FP[r][b.col + 2] * b.B[c][2];
        }
    }

    // Predicts to t in steps that end at each inertial sample, the rates of
    // each step taken at its middle.
    void Predict(double t)
    {
        if (!started)
            return;
        while (t > time) {
            const double next = std::fmin(t, std::fmin(NextTime(gyros, time), NextTime(accels, time)));
            const double middle = 0.5 * (time + next);
            Vec3 gyro{}, accel{};
            const bool use_gyro = RateAt(gyros, middle, gyro);
            const bool use_accel = use_gyro && RateAt(accels, middle, accel);
            Step(next, use_gyro, gyro, use_accel, accel);
        }
        Trim(gyros, time);
        Trim(accels, time);
    }

    // One step of the prediction to t with the rates given.
    void Step(double t, bool use_gyro, const Vec3 &gyro, bool use_accel, const Vec3 &accel)
    {
        const double dt = t - time;
        const Mat33 dtI{{{dt, 0, 0}, {0, dt, 0}, {0, 0, dt}}};
        Block blocks[5];
        int count = 0;
        blocks[count++] = {kP, kV, dtI};
        if (!use_gyro) {
            // The angular velocity is a state of its own again, from what it
            // was, where the gyroscope has gone quiet.
            if (P[kW][kW] == 0)
                for (int i = 0; i < 3; ++i)
                    P[kW + i][kW + i] = options.initial_angular_velocity_sigma * options.initial_angular_velocity_sigma;
            blocks[count++] = {kTheta, kW, dtI};
        }
        Vec3 a_world{};
        if (use_accel) {
            // The specific force turned by the orientation at the middle of
            // the step.
            const Mat33 R_middle = R * RotationFromVector((0.5 * dt) * (gyro - b_g));
            const Vec3 f = accel - b_a;
            const Vec3 Rf = R_middle * f;
            a_world = Rf + Vec3{0, 0, -options.gravity};
            const Mat33 S = Skew(Rf);
            Mat33 A, B;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    A[r][c] = -S[r][c] * dt;
                    B[r][c] = -R[r][c] * dt;
                }
            blocks[count++] = {kV, kTheta, A};
            blocks[count++] = {kV, kBa, B};
        }
        if (use_gyro) {
            Mat33 B;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    B[r][c] = -R[r][c] * dt;
            blocks[count++] = {kTheta, kBg, B};
        }
        // The nominal state.
        p = p + dt * v + (0.5 * dt * dt) * a_world;
        v = v + dt * a_world;
        if (use_gyro) {
            R = R * RotationFromVector(dt * (gyro - b_g));
            w = R * (gyro - b_g);
        } else {
            R = RotationFromVector(dt * w) * R;
        }
        Transition(blocks, count);
        // Process noise: a white acceleration of spectral density q drives
        // (p, v) with q (dt^3/3, dt^2/2; dt^2/2, dt) per axis.
        const double m2 = motion_scale * motion_scale;
        const double qa = use_accel ? options.accel_noise * options.accel_noise
                                    : m2 * options.acceleration_noise * options.acceleration_noise;
        const double qr = use_gyro ? options.gyro_noise * options.gyro_noise
                                   : m2 * options.rotation_noise * options.rotation_noise;
        if (use_gyro)
            for (int i = 0; i < kN; ++i)
                for (int k = 0; k < 3; ++k)
                    P[i][kW + k] = P[kW + k][i] = 0; // the gyroscope measures it
        for (int i = 0; i < 3; ++i) {
            P[kP + i][kP + i] += qa * dt * dt * dt / 3;
            P[kP + i][kV + i] += qa * dt * dt / 2;
            P[kV + i][kP + i] += qa * dt * dt / 2;
            P[kV + i][kV + i] += qa * dt;
            P[kTheta + i][kTheta + i] += qr * dt;
            if (!use_gyro)
                P[kW + i][kW + i] += m2 * options.angular_acceleration_noise * options.angular_acceleration_noise * dt;
            if (gyro_seen)
                P[kBg + i][kBg + i] += options.gyro_bias_walk * options.gyro_bias_walk * dt;
            if (accel_seen)
                P[kBa + i][kBa + i] += options.accel_bias_walk * options.accel_bias_walk * dt;
        }
        time = t;
    }

    void Start(const PoseEstimate &pose, const Motion *motion)
    {
        if (!HasPosition(pose.status))
            throw std::invalid_argument("PoseFilter::Start: the pose's status is " +
                                        std::string(StatusWord(pose.status)) + ", not ok or position_only");
        for (const auto &row : pose.covariance)
            for (double x : row)
                if (!std::isfinite(x))
                    throw std::invalid_argument("PoseFilter::Start: the pose's covariance is not finite");
        MatN old = P;
        P = MatN{};
        // PoseEstimate orders (d, dt); the filter (dp, dv, d, ...).
        const int map[6] = {kTheta, kTheta + 1, kTheta + 2, kP, kP + 1, kP + 2};
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
                P[map[r]][map[c]] = pose.covariance[r][c];
        const double sv = motion ? std::fmax(motion->velocity_sigma, 0.01) : options.initial_velocity_sigma;
        const double sw = motion ? std::fmax(motion->angular_velocity_sigma, 0.01) : options.initial_angular_velocity_sigma;
        for (int i = 0; i < 3; ++i) {
            P[kV + i][kV + i] = sv * sv;
            P[kW + i][kW + i] = sw * sw;
        }
        // The biases keep their estimates and variances across restarts
        // (0 for a part of the IMU not seen yet).
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 6; ++k)
                P[kBg + j][kBg + k] = old[kBg + j][kBg + k];
        R = pose.pose.R;
        p = pose.pose.t;
        v = motion ? motion->velocity : Vec3{};
        w = motion ? motion->angular_velocity : Vec3{};
        time = pose.time;
        started = true;
    }

    void AddImu(const ImuSample &s)
    {
        if (!std::isfinite(s.time))
            return;
        const auto add = [&](std::deque<Sample> &samples, const Vec3 &value) {
            if (samples.empty() || s.time > samples.back().time)
                samples.push_back({s.time, value});
        };
        if (s.has_gyro) {
            add(gyros, s.gyro);
            if (!gyro_seen) {
                gyro_seen = true;
                for (int i = 0; i < 3; ++i)
                    P[kBg + i][kBg + i] = options.initial_gyro_bias_sigma * options.initial_gyro_bias_sigma;
            }
        }
        if (s.has_accel) {
            add(accels, s.accel);
            if (!accel_seen) {
                accel_seen = true;
                for (int i = 0; i < 3; ++i)
                    P[kBa + i][kBa + i] = options.initial_accel_bias_sigma * options.initial_accel_bias_sigma;
            }
        }
    }

    // The update with one angle measured tau = m.time - time from the
    // filter's time: the object moved on at its velocity and angular
    // velocity over tau (for the short tau of a frame), so H also has
    // tau g on dv and tau (R s x g) on dw.
    // The variance that the process noise adds to an angle taken tau away
    // from the state's time, its sensor moved there by the state's
    // velocities: the white acceleration over |tau| moves the position by
    // q |tau|^3 / 3 per axis, the angular acceleration (or the gyroscope's
    // noise) turns the body; g is the angle's gradient with respect to the
    // position, c with respect to the rotation. Each angle takes it on its
    // own, as if the motion's errors of a frame's angles were independent:
    // predicting to every angle's time instead would put the pose at the
    // frame's last angle, not amid its angles, where it is known best.
    double ExtrapolationVariance(double tau, bool w_state, const Vec3 &g, const Vec3 &c) const
    {
        const double at = std::fabs(tau), at3 = at * at * at / 3;
        const double m2 = motion_scale * motion_scale;
        const double var_p = w_state ? m2 * options.acceleration_noise * options.acceleration_noise * at3
                                     : options.accel_noise * options.accel_noise * at3;
        const double var_r =
            w_state ? m2 * (options.angular_acceleration_noise * options.angular_acceleration_noise * at3 +
                            options.rotation_noise * options.rotation_noise * at)
                    : options.gyro_noise * options.gyro_noise * at;
        return Dot(g, g) * var_p + Dot(c, c) * var_r;
    }

    UpdateResult UpdateAt(const Measurement &m, double noise_scale)
    {
        const TrackedStation *station = room.Find(m.station);
        if (!station || m.sensor < 0 || std::size_t(m.sensor) >= body.sensors.size() ||
            (m.sweep != 0 && m.sweep != 1) || !std::isfinite(m.angle) || !std::isfinite(m.time))
            return UpdateResult::kUnusable;
        const double tau = m.time - time;
        const bool w_state = P[kW][kW] > 0; // without a gyroscope
        const Vec3 Rs = RotationFromVector(tau * w) * (R * body.sensors[std::size_t(m.sensor)]);
        double f;
        Vec3 g;
        if (!detail::PredictAngle(*station, m.sweep, Rs + p + tau * v, f, g))
            return UpdateResult::kUnusable;
        const double y = detail::WrapAngle(m.angle - f);
        const Vec3 c = Cross(Rs, g);
        VecN H{};
        for (int k = 0; k < 3; ++k) {
            H[kP + k] = g[k];
            H[kV + k] = tau * g[k];
            H[kTheta + k] = c[k];
            H[kW + k] = w_state ? tau * c[k] : 0.0;
        }
        VecN PH;
        for (int r = 0; r < kN; ++r) {
            double sum = 0;
            for (int k = 0; k < 12; ++k) // H is zero on the biases
                sum += P[r][k] * H[k];
            PH[r] = sum;
        }
        const double sigma = station->sigma * noise_scale;
        double S = sigma * sigma + ExtrapolationVariance(tau, w_state, g, c);
        for (int k = 0; k < 12; ++k)
            S += H[k] * PH[k];
        nis = y * y / S;
        if (!(y * y <= options.gate * options.gate * S))
            return UpdateResult::kRejected;
        const double inv_S = 1 / S;
        VecN dx;
        for (int r = 0; r < kN; ++r)
            dx[r] = PH[r] * inv_S * y;
        for (int r = 0; r < kN; ++r)
            for (int col = 0; col < kN; ++col)
                P[r][col] -= PH[r] * PH[col] * inv_S;
        p = p + Vec3{dx[kP], dx[kP + 1], dx[kP + 2]};
        v = v + Vec3{dx[kV], dx[kV + 1], dx[kV + 2]};
        w = w + Vec3{dx[kW], dx[kW + 1], dx[kW + 2]};
        R = RotationFromVector({dx[kTheta], dx[kTheta + 1], dx[kTheta + 2]}) * R;
        b_g = b_g + Vec3{dx[kBg], dx[kBg + 1], dx[kBg + 2]};
        b_a = b_a + Vec3{dx[kBa], dx[kBa + 1], dx[kBa + 2]};
        return UpdateResult::kAccepted;
    }

    UpdateResult Update(const Measurement &m, double noise_scale)
    {
        if (!started)
            return UpdateResult::kUnusable;
        if (std::isfinite(m.time))
            Predict(m.time);
        return UpdateAt(m, noise_scale);
    }

    PoseEstimate Estimate() const
    {
        PoseEstimate e;
        e.time = time;
        e.pose = {R, p};
        const int map[6] = {kTheta, kTheta + 1, kTheta + 2, kP, kP + 1, kP + 2};
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
                e.covariance[r][c] = started ? P[map[r]][map[c]] : PoseEstimate::kNaN;
        e.status = started ? PoseStatus::kOk : PoseStatus::kTooFew;
        return e;
    }
};

PoseFilter::PoseFilter(const Room &room, const Body &body, FilterOptions options)
    : impl_(std::make_unique<Impl>(room, body, options))
{
}
PoseFilter::~PoseFilter() = default;
PoseFilter::PoseFilter(PoseFilter &&) noexcept = default;
PoseFilter &PoseFilter::operator=(PoseFilter &&) noexcept = default;

void PoseFilter::Start(const PoseEstimate &pose, const Motion *motion) { impl_->Start(pose, motion); }
bool PoseFilter::started() const { return impl_->started; }
double PoseFilter::time() const { return impl_->time; }
void PoseFilter::AddImu(const ImuSample &sample) { impl_->AddImu(sample); }
UpdateResult PoseFilter::Update(const Measurement &m, double noise_scale) { return impl_->Update(m, noise_scale); }

UpdateResult PoseFilter::UpdateNear(const Measurement &m, double noise_scale)
{
    if (!impl_->started)
        return UpdateResult::kUnusable;
    return impl_->UpdateAt(m, noise_scale);
}
void PoseFilter::Predict(double t) { impl_->Predict(t); }
void PoseFilter::SetMotionNoiseScale(double scale) { impl_->motion_scale = scale; }
double PoseFilter::last_nis() const { return impl_->nis; }
PoseEstimate PoseFilter::Estimate() const { return impl_->Estimate(); }
Vec3 PoseFilter::velocity() const { return impl_->v; }
Vec3 PoseFilter::angular_velocity() const { return impl_->w; }

double PoseFilter::velocity_variance() const
{
    return std::fmax(impl_->P[kV][kV], std::fmax(impl_->P[kV + 1][kV + 1], impl_->P[kV + 2][kV + 2]));
}

double PoseFilter::angular_velocity_variance() const
{
    return std::fmax(impl_->P[kW][kW], std::fmax(impl_->P[kW + 1][kW + 1], impl_->P[kW + 2][kW + 2]));
}
Vec3 PoseFilter::gyro_bias() const { return impl_->b_g; }
Vec3 PoseFilter::accel_bias() const { return impl_->b_a; }

} // namespace orthopose::tracking
