// SPDX-License-Identifier: MIT
// An error-state Kalman filter of the object's pose, updated with each raw
// sweep angle through the station's model.
//
// State: the position p, velocity v and angular velocity w in the world,
// the orientation R = world_from_object, and the gyroscope and
// accelerometer biases b_g and b_a of an IMU in the object's frame. The
// error state (18 values) is (dp, dv, d, dw, db_g, db_a), with
// R_true = exp([d]x) R as in PoseEstimate.
//
// Prediction to a time t, dt after the filter's:
//   without a gyroscope   constant angular velocity: R <- exp([w dt]x) R,
//                         w driven by a white angular acceleration of
//                         `angular_acceleration_noise` (rad/s^2/sqrt(Hz))
//                         and R's error by `rotation_noise` (rad/s/sqrt(Hz));
//   with a gyroscope      R <- R exp([(w_m - b_g) dt]x), the error driven
//                         by `gyro_noise` and b_g a random walk of
//                         `gyro_bias_walk`; w is then R (w_m - b_g);
//   without accelerometer constant velocity, driven by a white
//                         acceleration of `acceleration_noise`
//                         (m/s^2/sqrt(Hz));
//   with an accelerometer a = R (f_m - b_a) + g, g = (0, 0, -gravity)
//                         (the world's z axis up), p <- p + v dt + a dt^2/2,
//                         v <- v + a dt, driven by `accel_noise` and b_a a
//                         random walk of `accel_bias_walk`.
// A gyroscope or accelerometer counts as present between two of its samples
// at most `max_imu_gap` apart, and for `max_imu_gap` after its newest; its
// rate is interpolated linearly between samples and held after the newest.
// The accelerometer is used only with the gyroscope.
//
// Update with one angle z of sweep k of a station at sensor s: the
// innovation y = z - f(S_from_world (R s + p - origin)), wrapped, with the
// model's analytic Jacobian (for an angle measured tau from the filter's
// time, the sensor at exp([w tau]x) R s + p + v tau); its variance S = H P H^T + (scale sigma)^2,
// sigma the station's angle noise and scale what the caller passes (the
// tracker passes the square root of the per-frame fits' recent reduced
// chi-square, when above 1). An angle with y^2 > gate^2 S is rejected
// (Mahalanobis gate); otherwise the error is estimated with the Kalman gain
// and injected into the state.
#ifndef ORTHOPOSE_TRACKING_FILTER_H
#define ORTHOPOSE_TRACKING_FILTER_H

#include <memory>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/tracking/measurement.h>
#include <orthopose/tracking/pose.h>
#include <orthopose/tracking/room.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

// The settings and how they were chosen (docs/tracking.md has the runs):
//   acceleration_noise, angular_acceleration_noise: the values that gave the
//     smallest error of the filter on the simulated board and headset paths
//     (ortho_track_eval sim --tune), 0.2 m/s^2/sqrt(Hz) and 0.5
//     rad/s^2/sqrt(Hz); larger ones follow faster motion and let more of
//     the noise through.
//   gyro_noise, accel_noise: the white-noise densities measured on the
//     receivers' IMU standing still, rounded up (per-sample standard
//     deviations 2.6e-3 rad/s and 1.15e-2 m/s^2 at 100 Hz, times
//     sqrt(1/100 s)).
//   The bias walks and initial sigmas: the sizes the bias estimates of those
//     recordings took, with room to spare.
struct FilterOptions {
    double gate = 4; // standard deviations of the innovation

    // Without an IMU.
    double acceleration_noise = 0.2;         // m/s^2/sqrt(Hz)
    double angular_acceleration_noise = 0.5; // rad/s^2/sqrt(Hz)
    double rotation_noise = 0.01;            // rad/s/sqrt(Hz)

    // With an IMU.
    double gyro_noise = 3e-4;       // rad/s/sqrt(Hz)
    double accel_noise = 1.2e-3;    // m/s^2/sqrt(Hz)
    double gyro_bias_walk = 1e-5;   // rad/s^2/sqrt(Hz)
    double accel_bias_walk = 1e-4;  // m/s^3/sqrt(Hz)
    double max_imu_gap = 0.1;       // seconds
    double gravity = 9.80665;       // m/s^2

    // At a start, beside the pose's own covariance.
    double initial_velocity_sigma = 0.5;     // m/s
    double initial_angular_velocity_sigma = 1; // rad/s
    double initial_gyro_bias_sigma = 5e-3;   // rad/s
    double initial_accel_bias_sigma = 0.2;   // m/s^2
};

enum class UpdateResult {
    kAccepted,
    kRejected, // outside the gate
    kUnusable, // unknown station, sensor or sweep, not finite, not in front, or the filter not started
};

class ORTHOPOSE_TRACKING_EXPORT PoseFilter {
public:
    // Keeps references to room and body, which must outlive the filter.
    PoseFilter(const Room &room, const Body &body, FilterOptions options = {});
    ~PoseFilter();
    PoseFilter(PoseFilter &&) noexcept;
    PoseFilter &operator=(PoseFilter &&) noexcept;

    // (Re)starts at a pose of status ok, or position_only with the held
    // orientation's covariance: its pose and covariance, and the
    // velocity and angular velocity of `motion` with its sigmas (at least
    // 0.01 m/s and 0.01 rad/s), or 0 with initial_velocity_sigma and
    // initial_angular_velocity_sigma without one. The biases keep what they
    // were (0 at first). std::invalid_argument for a pose without a
    // position or whose covariance is not finite.
    void Start(const PoseEstimate &pose, const Motion *motion = nullptr);
    bool started() const;
    // The filter's time: of its start or its latest prediction.
    double time() const;

    // Keeps an inertial sample for the predictions (before or after a
    // start; one no later than the stream's newest is left out). The filter
    // integrates each stream's rates interpolated linearly between its
    // samples, stepping at each sample, and holds the newest beyond it.
    void AddImu(const ImuSample &sample);

    // Predicts to the angle's time and updates with it. An angle earlier
    // than the filter's time is taken as UpdateNear takes it.
    UpdateResult Update(const Measurement &measurement, double noise_scale = 1);

    // Updates with an angle measured tau seconds from the filter's time
    // (either way) without predicting: the object is taken to have moved on
    // at its velocity and angular velocity over tau, exactly and without
    // process noise, as within the frame of a per-frame solve. For the
    // angles of one frame about its mean time.
    UpdateResult UpdateNear(const Measurement &measurement, double noise_scale = 1);

    // Predicts to time t (nothing for an earlier one).
    void Predict(double t);

    // Scales the process noise of the motion without an IMU
    // (acceleration_noise, angular_acceleration_noise, rotation_noise) from
    // now on: the tracker's still mode. The IMU's noises are the sensor's
    // and are not scaled.
    void SetMotionNoiseScale(double scale);
    // y^2 / S of the latest Update or UpdateNear that reached the gate.
    double last_nis() const;

    // The state as a pose of status ok at the filter's time (time, pose and
    // covariance; the counts are 0).
    PoseEstimate Estimate() const;
    linalg::Vec3 velocity() const;
    // World frame, rad/s.
    linalg::Vec3 angular_velocity() const;
    // The largest variance of a component of the velocity (m^2/s^2) and of
    // the angular velocity (rad^2/s^2; 0 while a gyroscope measures it).
    double velocity_variance() const;
    double angular_velocity_variance() const;
    linalg::Vec3 gyro_bias() const;
    linalg::Vec3 accel_bias() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orthopose::tracking

#endif
