// The properties of an MleResult that both maximum-likelihood fuzz targets
// check: the outputs of a failure, and on success a finite proper transform
// with a finite, symmetric covariance.
#ifndef ORTHOPOSE_FUZZ_MLE_RESULT_CHECKS_H
#define ORTHOPOSE_FUZZ_MLE_RESULT_CHECKS_H

#include <cmath>

#include "fuzz_support.h"
#include <orthopose/solvers/mle_solve.h>

namespace fuzz {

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
// bottom row (0, 0, 0, 1); rms finite and not negative; the covariance finite
// and symmetric (to the rounding of the two paths that form it) with a
// diagonal that is not negative.
inline void check_success_outputs(const MleResult &r)
{
    const float(&T)[4][4] = r.T;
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

} // namespace fuzz

#endif
