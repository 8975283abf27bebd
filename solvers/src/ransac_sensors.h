// SPDX-License-Identifier: MIT
// The pieces that RANSAC's pose estimators over sensors share (pose_ransac.h
// on an ideal station's angles, mle_station_ransac.h through a station's
// model): the MSAC score, the inliers, the choice among a sample's poses by
// its fourth sensor, and the local optimisation on the sensors within a
// gate of the threshold. Each takes the squared residual of sensor i at a
// pose as a function, r2(pose, i), infinity for a sensor behind the
// station.
#ifndef ORTHOPOSE_SOLVERS_SRC_RANSAC_SENSORS_H
#define ORTHOPOSE_SOLVERS_SRC_RANSAC_SENSORS_H

#include <cstdint>

#include "ransac.h"

namespace orthopose::ransac {

// The MSAC score of the pose on sensors 0 to n - 1: the sum of min(r2,
// threshold2), and the inliers (r2 <= threshold2) among the first
// `counted`.
template <class Model, class R2>
Score msac_score(const Model &pose, int n, int counted, double threshold2, R2 &&r2)
{
    Score s;
    s.cost = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = r2(pose, i);
        if (r <= threshold2) {
            s.inliers += i < counted;
            s.cost += r;
        } else {
            s.cost += threshold2;
        }
    }
    return s;
}

// Fills inlier[0 .. n - 1]; returns their number.
template <class Model, class R2>
int mark_inliers(bool inlier[], const Model &pose, int n, double threshold2, R2 &&r2)
{
    int count = 0;
    for (int i = 0; i < n; ++i) {
        inlier[i] = r2(pose, i) <= threshold2;
        count += inlier[i];
    }
    return count;
}

// The pose among poses[0 .. count - 1] whose squared residual on the
// sample's fourth sensor is the lowest and at most bound; -1 when none is.
template <class Model, class R2>
int by_fourth_sensor(const Model poses[], int count, int fourth, double bound, R2 &&r2)
{
    int best = -1;
    double best_residual = bound;
    for (int k = 0; k < count; ++k) {
        const double r = r2(poses[k], fourth);
        if (r <= best_residual) {
            best = k;
            best_residual = r;
        }
    }
    return best;
}

// The refinements of a local optimisation from the pose on the sensors
// within a gate of the threshold (these factors of it, in angle) at the
// pose so far: the wide gate until the gated sensors no longer change, then
// the narrower one until they no longer change, `rounds` refinements at
// most, none on fewer than min_sensors. refine(gated, trial) refines trial
// on the sensors of the bit mask `gated` (bit i for sensor i) and returns
// false when it took no step, which ends the optimisation. Updates the pose
// and returns true when a refinement took a step.
template <class Model, class R2, class Refine>
bool gated_refinement(Model &pose, int n, double threshold2, double wide_gate, double gate, int rounds,
                      int min_sensors, R2 &&r2, Refine &&refine)
{
    Model current = pose;
    bool moved = false, wide = true;
    std::uint64_t previous = 0;
    for (int round = 0; round < rounds;) {
        const double factor = wide ? wide_gate : gate;
        const double gate2 = factor * factor * threshold2;
        std::uint64_t gated = 0;
        int count = 0;
        for (int i = 0; i < n; ++i)
            if (r2(current, i) <= gate2) {
                gated |= std::uint64_t{1} << i;
                ++count;
            }
        if (count < min_sensors)
            break;
        if (gated == previous) {
            // Settled at this gate: narrow it, or stop.
            if (!wide)
                break;
            wide = false;
            continue;
        }
        previous = gated;
        ++round;
        Model trial = current;
        if (!refine(gated, trial))
            break;
        current = trial;
        moved = true;
    }
    if (moved)
        pose = current;
    return moved;
}

} // namespace orthopose::ransac

#endif
