// SPDX-License-Identifier: MIT
// Solver input packed from an observation, the solvers' 4x4 read back, how
// far an answer is from the truth, and the far scene.
#include <cmath>
#include <numbers>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers/ortho_solve.h>
#include <orthopose/testing/scene_sim.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/vector_ops.h>

namespace orthopose::sim {

static_assert(kMaxSensors == ORTHO_MAX_POINTS && kMaxSensors == MLE_MAX_POINTS,
              "SolverPoints holds the arrays both solvers read");

// Keeps the sensors seen on both axes and packs them without gaps, so a point's index is in
// general not its sensor's index. The observation needs a reading for each sensor of the layout,
// in the same order. Packing stops once kMaxSensors points are in.
SolverPoints PackSeen(const Layout& layout, const Observation& observation) {
    SolverPoints p;
    for (std::size_t i = 0; i < layout.size() && p.n < kMaxSensors; ++i) {
        const Reading& r = observation[i];
        if (!r.seen[0] || !r.seen[1]) continue;
        for (int axis = 0; axis < 2; ++axis) p.S_in[axis][p.n] = static_cast<float>(r.angle[axis]);
        for (int k = 0; k < 3; ++k) p.X_in[k][p.n] = static_cast<float>(layout[i].position[k]);
        ++p.n;
    }
    return p;
}

// Root mean square over the 2n angles, in radians, against the ideal SweepAngles. It needs at
// least one point.
double ReprojectionRms(const Pose& pose, const SolverPoints& points) {
    double sum = 0;
    for (int i = 0; i < points.n; ++i) {
        const Vec3 p = Apply(pose, {points.X_in[0][i], points.X_in[1][i], points.X_in[2][i]});
        const std::array<double, 2> predicted = SweepAngles(p);
        for (int axis = 0; axis < 2; ++axis) {
            // Wraps the difference into -pi..pi: 3.1 against -3.1 counts as about -0.08, not 6.2.
            const double d = std::remainder(predicted[axis] - points.S_in[axis][i], 2 * std::numbers::pi);
            sum += d * d;
        }
    }
    return std::sqrt(sum / (2.0 * points.n));
}

Pose FromMatrix(const float T[4][4]) {
    Pose pose;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) pose.R[r][c] = T[r][c];
        pose.t[r] = T[r][3];
    }
    return pose;
}

// Undoes OrthoSolveForm: the second row of the rotation changes sign, the translation does not.
Pose FromOrthoSolveForm(const float T[4][4]) {
    Pose pose = FromMatrix(T);
    pose.R[1] = -1.0 * pose.R[1];
    return pose;
}

// The rotation part is the turn that, applied on the left of the estimate, gives the truth, as a
// rotation vector in the station's frame. Both halves point from the estimate to the truth.
std::array<double, 6> PoseError(const Pose& estimate, const Pose& truth) {
    const Vec3 d = linalg::RotationVector(truth.R * Transposed(estimate.R));
    const Vec3 dt = truth.t - estimate.t;
    return {d[0], d[1], d[2], dt[0], dt[1], dt[2]};
}

double RotationErrorDeg(const Pose& estimate, const Pose& truth) {
    return linalg::RotationAngle(estimate.R * Transposed(truth.R)) * (180 / std::numbers::pi);
}

double PositionError(const Pose& estimate, const Pose& truth) { return Norm(estimate.t - truth.t); }

Pose FarPose(double distance) { return {RotationAbout({0.3, -0.8, 0.5}, 0.9), {0.12, distance, -0.07}}; }

SolverPoints FarScene(int count, std::uint64_t seed, double distance) {
    // One generator draws the object first and then serves Simulate, so the seed fixes the whole
    // scene.
    NoiseSource rng(seed);
    const Layout object = RandomBoxLayout(count, 0.1, rng);
    return PackSeen(object, Simulate(object, FarPose(distance), kSeeEverything, rng));
}

} // namespace orthopose::sim
