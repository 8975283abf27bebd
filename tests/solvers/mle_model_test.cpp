// The station's model as MleSolveStation evaluates it: both sweeps of a point
// side by side in the two lanes of either lane type, the same to the bit in
// both, within rounding of the model's own scalar form, on both sides of
// LH2's series from its plane references and at the clip; the start's rays close to
// the true directions; and the model's residuals' normal equations in both
// lane types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mle_model.h"
#include "sweep_model.h"
#include <orthopose/testing/station_sim.h>

namespace {

namespace sim = orthopose::sim;
using orthopose::mle::PortableLanes;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// sweep_residuals at p_E for sensor 0 of M against the model's own scalar
// form less the raw angles: within a few units in the last place of the
// angle and of the gradient's largest component.
template <class L>
void expect_lanes_match_the_model(L &le, L lg[3], const orthopose::mle::ModelProblem &M, const double p_E[3],
                                  const char *what)
{
    const double aY = std::atan2(p_E[1], p_E[0]), aZ = std::atan2(p_E[2], p_E[0]);
    double f[2], g[2][3];
    orthopose::stations::sweeps_at_angles(f, g, M.station, 0, 1, p_E[0], p_E[1], p_E[2], aY, aZ);
    orthopose::mle::sweep_residuals(le, lg, orthopose::stations::in_lanes<L>(M.station), p_E[0], p_E[1], p_E[2],
                                    aY, aZ, M, 0);
    for (int k = 0; k < 2; ++k) {
        ASSERT_NEAR(le[k], f[k] - M.raw[k][0], 1e-15 * (1 + std::fabs(f[k]))) << what << " sweep " << k;
        const double scale = std::fmax(std::fabs(g[k][0]), std::fmax(std::fabs(g[k][1]), std::fabs(g[k][2])));
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(lg[c][k], g[k][c], 1e-14 * scale) << what << " sweep " << k << " component " << c;
    }
}

// Real calibrations, and tilts large enough that LH1's asin argument leaves
// its series; points across the field of view and at the clip, their raw
// angles those of the model there, a little off (LH2's planes within their
// series from the references at the raw angles) and far off (beyond it).
// Both lane types give the same bits.
TEST(SweepResiduals, AreTheModel)
{
    sim::NoiseSource rng(17);
    for (const StationGeneration g : {STATION_LH1, STATION_LH2})
        for (int i = 0; i < 4000; ++i) {
            StationModel model = sim::RandomCalibration(g, rng);
            if (i % 3 == 0)
                for (SweepCalibration &c : model.sweep)
                    c.tilt *= 20; // |u| beyond 1/32 in one lane or both
            orthopose::mle::ModelProblem M;
            StationPrepare(&M.station, &model);
            const double h = 1.4 * (rng.Uniform() - 0.5), v = (i % 7 == 0 ? 2.6 : 1.2) * (rng.Uniform() - 0.5);
            const double d = 0.3 + 5 * rng.Uniform();
            const double p_E[3] = {d, d * std::tan(h), d * std::tan(v)};
            double f[2], unused[2][3];
            orthopose::stations::sweeps_at_angles(f, unused, M.station, 0, 1, p_E[0], p_E[1], p_E[2],
                                                  std::atan2(p_E[1], p_E[0]), std::atan2(p_E[2], p_E[0]));
            const double offs[3] = {0.0, 1e-3 * (rng.Uniform() - 0.5), 0.3 * (rng.Uniform() - 0.5)};
            for (const double off : offs) {
                for (int k = 0; k < 2; ++k) {
                    M.raw[k][0] = f[k] + (k == 0 ? off : -off);
                    M.seen[k][0] = 1.0;
                }
                orthopose::mle::set_plane_references<PortableLanes>(M, 0);
                const char *what = g == STATION_LH1 ? "LH1" : "LH2";
                PortableLanes pe, pg[3];
                expect_lanes_match_the_model(pe, pg, M, p_E, what);
#if ORTHOPOSE_HAVE_VECTOR_EXTENSION
                orthopose::mle::VectorLanes ve, vg[3];
                expect_lanes_match_the_model(ve, vg, M, p_E, what);
                for (int k = 0; k < 2; ++k) {
                    ASSERT_TRUE(same_bits(ve[k], pe[k])) << what;
                    for (int c = 0; c < 3; ++c)
                        ASSERT_TRUE(same_bits(vg[c][k], pg[c][k])) << what;
                }
#endif
            }
        }
}

// The start's sine and cosine series across their whole range and the
// library's functions beyond it: within a few units in the last place of
// 1 of std::sin and std::cos, the same bits in both lane types.
TEST(SinCosLanes, AreTheSineAndCosine)
{
    double worst = 0;
    for (int i = -4000; i <= 4000; ++i) {
        const double a = 1.7 * i / 4000, b = -0.37 * a + 1e-3;
        PortableLanes ps, pc;
        orthopose::stations::sin_cos_lanes(ps, pc, PortableLanes{a, b});
        const double p[2] = {a, b};
        for (int k = 0; k < 2; ++k)
            worst = std::fmax(worst, std::fmax(std::fabs(ps[k] - std::sin(p[k])), std::fabs(pc[k] - std::cos(p[k]))));
#if ORTHOPOSE_HAVE_VECTOR_EXTENSION
        orthopose::mle::VectorLanes vs, vc;
        orthopose::stations::sin_cos_lanes(vs, vc, orthopose::mle::VectorLanes{a, b});
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(same_bits(vs[k], ps[k]) && same_bits(vc[k], pc[k])) << a;
#endif
    }
    EXPECT_LT(worst, 4e-16);
}

// The solver's prepared station is StationPrepare's to a few units in the
// last place (the gib terms' sine and cosine, from those of half gibphase
// near pi/2 where the series is at its limit, within 1e-15), for real
// calibrations of both generations, tilts far beyond them and gibphases
// across the circle, and the same bits in both lane types.
TEST(PrepareInLanes, IsStationPrepare)
{
    sim::NoiseSource rng(31);
    for (const StationGeneration g : {STATION_LH1, STATION_LH2})
        for (int i = 0; i < 2000; ++i) {
            StationModel model = sim::RandomCalibration(g, rng);
            if (i % 5 == 0)
                for (SweepCalibration &c : model.sweep) {
                    c.tilt *= 100;
                    c.gibphase *= 2;
                }
            PreparedStation library, lanes;
            StationPrepare(&library, &model);
            orthopose::stations::prepare_in_lanes<PortableLanes>(lanes, model);
            ASSERT_EQ(lanes.generation, library.generation);
            for (int s = 0; s < 2; ++s) {
                const PreparedSweep &a = lanes.sweep[s], &b = library.sweep[s];
                EXPECT_NEAR(a.k, b.k, 4e-16 * std::fmax(1.0, std::fabs(b.k)));
                EXPECT_NEAR(a.cos_gibphase, b.cos_gibphase, 1e-15);
                EXPECT_NEAR(a.sin_gibphase, b.sin_gibphase, 1e-15);
                EXPECT_TRUE(a.phase == b.phase && a.curve == b.curve && a.gibmag == b.gibmag);
            }
#if ORTHOPOSE_HAVE_VECTOR_EXTENSION
            PreparedStation vector;
            orthopose::stations::prepare_in_lanes<orthopose::mle::VectorLanes>(vector, model);
            ASSERT_EQ(std::memcmp(&vector.sweep, &lanes.sweep, sizeof vector.sweep), 0);
#endif
        }
}

// The start's ray of a sensor seen on both sweeps lies within 1e-3 rad of
// the true direction on LH1 units and within 1e-4 rad on LH2 units, across
// the field of view; it is the direction itself on an ideal station; and
// its arc tangent h is the one of the ray it gives; LH2's plane references
// are the sine and cosine of the raw angles plus the phases. Both lane types
// give the same bits.
TEST(ApproximateDirection, LiesCloseToTheTrueDirection)
{
    sim::NoiseSource rng(29);
    for (const StationGeneration g : {STATION_LH1, STATION_LH2}) {
        double worst = 0, worst_ideal = 0;
        for (int i = 0; i < 20000; ++i) {
            const bool ideal = i % 10 == 0;
            StationModel model = sim::RandomCalibration(g, rng);
            if (ideal)
                StationModelIdeal(&model, g);
            PreparedStation station;
            StationPrepare(&station, &model);
            const double h = 1.5 * (rng.Uniform() - 0.5), v = 1.4 * (rng.Uniform() - 0.5);
            const double truth_E[3] = {1, std::tan(h), std::tan(v)};
            double truth_S[3], raw[2];
            StationFromEcosystem(truth_S, truth_E);
            StationAngles(raw, nullptr, &model, truth_S);
            double dir[3], ah, av, reference[2][2];
            orthopose::stations::approximate_direction<PortableLanes>(dir, ah, av, station, raw, reference);
            ASSERT_EQ(dir[0], 1.0);
            ASSERT_NEAR(std::atan(dir[1]), ah, 1e-15);
            if (g == STATION_LH2) {
                for (int k = 0; k < 2; ++k) {
                    const double p = raw[k] + station.sweep[k].phase;
                    ASSERT_NEAR(reference[k][0], std::sin(p), 1e-15);
                    ASSERT_NEAR(reference[k][1], std::cos(p), 1e-15);
                }
            }
#if ORTHOPOSE_HAVE_VECTOR_EXTENSION
            double vdir[3], vh, vv, vreference[2][2];
            orthopose::stations::approximate_direction<orthopose::mle::VectorLanes>(vdir, vh, vv, station, raw,
                                                                                    vreference);
            ASSERT_EQ(std::memcmp(dir, vdir, sizeof dir), 0);
            ASSERT_TRUE(same_bits(ah, vh) && same_bits(av, vv));
            if (g == STATION_LH2) {
                ASSERT_EQ(std::memcmp(reference, vreference, sizeof reference), 0);
            }
#endif
            const double cross[3] = {truth_E[1] * dir[2] - truth_E[2] * dir[1], truth_E[2] - dir[2],
                                     dir[1] - truth_E[1]};
            const double dot = 1 + truth_E[1] * dir[1] + truth_E[2] * dir[2];
            const double off = std::atan2(std::hypot(cross[0], cross[1], cross[2]), dot);
            (ideal ? worst_ideal : worst) = std::fmax(ideal ? worst_ideal : worst, off);
        }
        EXPECT_LT(worst, g == STATION_LH1 ? 1e-3 : 1e-4) << (g == STATION_LH1 ? "LH1" : "LH2");
        EXPECT_LT(worst_ideal, 1e-14) << (g == STATION_LH1 ? "LH1" : "LH2");
    }
}

#if ORTHOPOSE_HAVE_VECTOR_EXTENSION
// Whether two normal equations are the same to the bit.
bool same_normal(const orthopose::mle::Normal &a, const orthopose::mle::Normal &b)
{
    bool same = same_bits(a.cost, b.cost);
    for (int r = 0; r < 6; ++r) {
        same = same && same_bits(a.g[r], b.g[r]);
        for (int c = 0; c < 6; ++c)
            same = same && same_bits(a.H[r][c], b.H[r][c]);
    }
    return same;
}

// A problem of random sensors about the origin, in every other trial some
// seen on one sweep, with references at or near their rays (LH2's at random
// raw angles, most beyond the series): the normal
// equations of both lane types are the same to the bit, and so are the
// references they move; with every sweep seen, so are those with and
// without the weights.
TEST(EvaluateModel, IsTheSameInBothLaneTypes)
{
    using orthopose::mle::ModelProblem;
    using orthopose::mle::Normal;
    using orthopose::mle::Pose;
    sim::NoiseSource rng(23);
    for (const StationGeneration g : {STATION_LH1, STATION_LH2})
        for (int trial = 0; trial < 200; ++trial) {
            const StationModel model = sim::RandomCalibration(g, rng);
            ModelProblem M;
            StationPrepare(&M.station, &model);
            M.n = 4 + trial % 28;
            M.residuals = 0;
            const sim::Pose pose = sim::RandomPose(rng, 0.5, 6.0, 1.0);
            Pose at;
            at.R = pose.R;
            at.c = pose.t;
            for (int i = 0; i < M.n; ++i) {
                for (int k = 0; k < 3; ++k)
                    M.q[k][i] = 0.2 * (rng.Uniform() - 0.5);
                const sim::Vec3 p = sim::Apply(pose, {M.q[0][i], M.q[1][i], M.q[2][i]});
                // Every third sensor's reference far off its ray, beyond the
                // series; every other sensor's raw angles near the model's.
                const double off = i % 3 == 0 ? 0.05 : 1e-4 * (rng.Uniform() - 0.5);
                double f[2], unused[2][3];
                orthopose::stations::sweeps_at_angles(f, unused, M.station, 0, 1, p[1], -p[0], p[2],
                                                      std::atan2(-p[0], p[1]), std::atan2(p[2], p[1]));
                for (int k = 0; k < 2; ++k) {
                    M.tan[k][i] = (k == 0 ? p[0] : p[2]) / p[1] + off;
                    M.ref[k][i] = std::atan(M.tan[k][i]);
                    M.seen[k][i] = trial % 2 == 0 && i % 4 == 1 && k == 1 ? 0.0 : 1.0;
                    const double raw = i % 2 == 0 ? f[k] + 1e-4 * (rng.Uniform() - 0.5) : 0.3 * rng.Uniform() - 0.15;
                    M.raw[k][i] = M.seen[k][i] * raw;
                    M.residuals += M.seen[k][i] > 0;
                }
                orthopose::mle::set_plane_references<PortableLanes>(M, i);
            }
            ModelProblem P = M;
            Normal vector, portable;
            ASSERT_TRUE(orthopose::mle::evaluate_model<orthopose::mle::VectorLanes>(vector, at, M));
            ASSERT_TRUE(orthopose::mle::evaluate_model<PortableLanes>(portable, at, P));
            ASSERT_TRUE(same_normal(vector, portable)) << trial;
            EXPECT_EQ(std::memcmp(M.ref, P.ref, sizeof M.ref), 0) << trial;
            EXPECT_EQ(std::memcmp(M.tan, P.tan, sizeof M.tan), 0) << trial;
            if (M.residuals == 2 * M.n) {
                // The evaluation without the weights is the weighted one.
                using orthopose::mle::evaluate_model_of;
                Normal weighted;
                const bool in_front = g == STATION_LH1
                                          ? evaluate_model_of<STATION_LH1, PortableLanes, false>(weighted, at, P)
                                          : evaluate_model_of<STATION_LH2, PortableLanes, false>(weighted, at, P);
                ASSERT_TRUE(in_front);
                ASSERT_TRUE(orthopose::mle::evaluate_model<PortableLanes>(portable, at, M));
                ASSERT_TRUE(same_normal(weighted, portable)) << trial;
            }
        }
}
#endif

} // namespace
