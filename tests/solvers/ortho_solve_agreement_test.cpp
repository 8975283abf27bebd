// SPDX-License-Identifier: MIT
// The simulator's truth, in OrthoSolveForm, is what OrthoSolve recovers from
// the simulator's angles: the two share one convention.
#include <cmath>

#include <gtest/gtest.h>

#include <orthopose/solvers/ortho_solve.h>
#include <orthopose/testing/scene_sim.h>

namespace {

using namespace orthopose::sim;

// Places a simulated station for each case, turns its noisy angles into solver input, and compares
// the solved transform with the simulator's pose written in the solver's convention. Data runs
// from Placement to Pose to Observation to packed arrays to T. Each case carries its own
// tolerances, because the model's error depends on distance.
struct Case {
    const char* name;
    Placement placement;
    double noise;
    double rotation_tol, translation_tol; // orthographic model error grows as the station nears
};

TEST(OrthoSolveAgreement, RecoversTheTruePoseInOrthoSolveForm) {
    const Layout layout = HeadsetLayout();
    const Vec3 c = Centroid(layout);
    const Case cases[] = {
        {"far, ahead", {.target = c, .distance = 30, .height = 1}, 0, 2e-3, 2e-2},
        {"far, turned and rolled", {.target = c, .distance = 25, .height = 5, .azimuth = 0.5, .roll = 0.7}, 0, 2e-3, 2e-2},
        {"sample-like, on the floor",
         {.target = c, .up = {0, 1, 0}, .forward = {0, 0, 1}, .distance = 3, .height = 2, .azimuth = 0.61,
          .roll = 0.14, .aim0 = 0.07, .aim1 = -0.05},
         1e-4, 0.1, 0.04},
    };
    for (const Case& k : cases) {
        const Pose pose = PlaceStation(k.placement);
        // Seeded anew per case, so a case's noise does not depend on the cases before it.
        NoiseSource noise(4);
        const Observation obs = Simulate(layout, pose, {.noise_sigma = k.noise}, noise);
        float S_in[2][ORTHO_MAX_POINTS] = {}, X_in[3][ORTHO_MAX_POINTS] = {}, S_out[2][ORTHO_MAX_POINTS];
        int n = 0;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            // A sensor needs both angles to count. Since n advances only for kept sensors, columns
            // stay contiguous: if sensor 1 is skipped, sensor 2 lands in column 1.
            if (!obs[i].seen[0] || !obs[i].seen[1]) continue;
            for (int a = 0; a < 2; ++a) S_in[a][n] = float(obs[i].angle[a]);
            for (int d = 0; d < 3; ++d) X_in[d][n] = float(layout[i].position[d]);
            ++n;
        }
        // A failure here ends the whole test, later cases included.
        ASSERT_GE(n, 8) << k.name;
        float T[4][4];
        OrthoSolveQuiet(T, S_out, S_in, X_in, n, nullptr);
        const Mat44 want = OrthoSolveForm(pose);
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col)
                EXPECT_NEAR(T[r][col], want[4 * r + col], k.rotation_tol) << k.name << " R" << r << col;
            // want is flat and row-major, so row 1's translation is want[7].
            EXPECT_NEAR(T[r][3], want[4 * r + 3], k.translation_tol) << k.name << " t" << r;
        }
    }
}

} // namespace
