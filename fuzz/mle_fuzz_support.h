// What both maximum-likelihood fuzz targets share: the sensors and the pose
// of the scenes they build, and the properties of an MleResult that they check: the
// outputs of a failure, and on success a finite proper transform with a
// finite, symmetric covariance.
#ifndef ORTHOPOSE_FUZZ_MLE_FUZZ_SUPPORT_H
#define ORTHOPOSE_FUZZ_MLE_FUZZ_SUPPORT_H

#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include <orthopose/solvers/mle_solve.h>

namespace fuzz {

// exp([v]x), by Rodrigues' formula.
inline void rotation_from_vector(double R[3][3], const double v[3])
{
    const double theta = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double k[3] = {1, 0, 0};
    if (theta > 0)
        for (int i = 0; i < 3; ++i)
            k[i] = v[i] / theta;
    const double c = std::cos(theta), s = std::sin(theta), C = 1 - c;
    const double M[3][3] = {
        {c + k[0] * k[0] * C, k[0] * k[1] * C - k[2] * s, k[0] * k[2] * C + k[1] * s},
        {k[1] * k[0] * C + k[2] * s, c + k[1] * k[1] * C, k[1] * k[2] * C - k[0] * s},
        {k[2] * k[0] * C - k[1] * s, k[2] * k[1] * C + k[0] * s, c + k[2] * k[2] * C}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            R[r][col] = M[r][col];
}


// A built scene: the sensors, int8 x 96 in a box of +-0.2 m, into X (all
// MLE_MAX_POINTS columns), then int8 x 3 a rotation vector (up to pi per
// axis) and int8 x 3 the translation, within +-1 m sideways and 0.2 to 6 m
// ahead; point(i) is sensor i in the station's frame.
struct BuiltScene {
    double R[3][3], t[3];
    const float (*X)[MLE_MAX_POINTS];

    void point(double p[3], int i) const
    {
        for (int r = 0; r < 3; ++r)
            p[r] = R[r][0] * X[0][i] + R[r][1] * X[1][i] + R[r][2] * X[2][i] + t[r];
    }
};

inline BuiltScene build_scene_pose(Input &in, float (&X)[3][MLE_MAX_POINTS])
{
    for (int i = 0; i < MLE_MAX_POINTS; ++i)
        for (int k = 0; k < 3; ++k)
            X[k][i] = float(0.2 * in.take<std::int8_t>() / 127.0);
    BuiltScene scene;
    scene.X = X;
    double v[3];
    for (double &x : v)
        x = M_PI * in.take<std::int8_t>() / 127.0;
    scene.t[0] = in.take<std::int8_t>() / 127.0;
    scene.t[1] = 0.2 + 5.8 * (in.take<std::int8_t>() + 128) / 255.0;
    scene.t[2] = in.take<std::int8_t>() / 127.0;
    rotation_from_vector(scene.R, v);
    return scene;
}

// T the identity, rms and every covariance entry NaN.
inline void check_failure_outputs(const MleResult &r)
{
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            FUZZ_CHECK(r.T[a][b] == (a == b ? 1.0f : 0.0f));
    FUZZ_CHECK(std::isnan(r.rms));
    for (const auto &row : r.cov)
        for (double x : row)
            FUZZ_CHECK(std::isnan(x));
}

// T finite, its rotation proper and orthonormal (to float rounding), its
// bottom row (0, 0, 0, 1).
inline void check_transform(const float (&T)[4][4])
{
    for (const auto &row : T)
        for (float x : row)
            FUZZ_CHECK(std::isfinite(x));
    FUZZ_CHECK(T[3][0] == 0 && T[3][1] == 0 && T[3][2] == 0 && T[3][3] == 1);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double dot = double(T[0][a]) * T[0][b] + double(T[1][a]) * T[1][b] +
                               double(T[2][a]) * T[2][b];
            FUZZ_CHECK(std::abs(dot - (a == b)) < 1e-5);
        }
    const double det = T[0][0] * (double(T[1][1]) * T[2][2] - double(T[1][2]) * T[2][1]) -
                       T[0][1] * (double(T[1][0]) * T[2][2] - double(T[1][2]) * T[2][0]) +
                       T[0][2] * (double(T[1][0]) * T[2][1] - double(T[1][1]) * T[2][0]);
    FUZZ_CHECK(det > 0);
}

// T a proper transform (check_transform); rms finite and not negative; the
// covariance finite and symmetric (to the rounding of the two paths that
// form it) with a diagonal that is not negative.
inline void check_success_outputs(const MleResult &r)
{
    check_transform(r.T);
    FUZZ_CHECK(std::isfinite(r.rms) && r.rms >= 0);
    for (int i = 0; i < 6; ++i) {
        FUZZ_CHECK(r.cov[i][i] >= 0);
        for (int j = 0; j < 6; ++j) {
            FUZZ_CHECK(std::isfinite(r.cov[i][j]));
            const double bound = 1e-9 * std::sqrt(r.cov[i][i] * r.cov[j][j]);
            FUZZ_CHECK(std::abs(r.cov[i][j] - r.cov[j][i]) <= bound);
        }
    }
}

// Every point of the object frame in `points` lies in front of the station
// of T (frame S), to the float rounding of T.
template <class Points>
void check_in_front(const MleResult &r, Points &&points)
{
    const float(&T)[4][4] = r.T;
    const double scale = 1 + std::abs(T[0][3]) + std::abs(T[1][3]) + std::abs(T[2][3]);
    points([&](double x, double y, double z) {
        const double depth = T[1][0] * x + T[1][1] * y + T[1][2] * z + T[1][3];
        FUZZ_CHECK(depth > -1e-5 * scale);
    });
}

// The options of MleSolveEx and MleSolveStationEx from the input: uint8
// flags (bit 0 robust, bit 1 a size of 0, bit 2 a raw double for sigma),
// uint8 k for sigma = 10^-k (0: unknown), uint8 k for the inlier threshold
// 10^-k (0: the default), uint8 k for each level 1 - 10^-k (0: off), then,
// with flag 2, a raw double that replaces sigma.
inline MleOptions read_options(fuzz::Input &in)
{
    MleOptions o;
    MleOptionsInit(&o);
    const auto flags = in.take<std::uint8_t>();
    const auto sigma = in.take<std::uint8_t>(), threshold = in.take<std::uint8_t>();
    const auto fit = in.take<std::uint8_t>(), ambiguity = in.take<std::uint8_t>();
    o.robust = flags & 1;
    if (flags & 2)
        o.size = 0;
    o.sigma = sigma ? std::pow(10.0, -(sigma % 16)) : 0.0;
    o.inlierThreshold = threshold ? std::pow(10.0, -(threshold % 16)) : 0.0;
    o.fitLevel = fit ? 1.0 - std::pow(10.0, -(fit % 8)) : 0.0;
    o.ambiguityLevel = ambiguity ? 1.0 - std::pow(10.0, -(ambiguity % 8)) : 0.0;
    if (flags & 4)
        o.sigma = in.take<double>();
    return o;
}

} // namespace fuzz

#endif
