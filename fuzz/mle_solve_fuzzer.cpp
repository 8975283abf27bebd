// SPDX-License-Identifier: MIT
// MleSolve on arbitrary input, checked against the contract of its header.
//
// Input, front to back (missing bytes read as zero):
//   uint8   mode: bit 0 set takes the floats that follow as raw bits;
//           clear builds a scene from them (see below), so that the
//           solver's success paths are reached as often as its failures;
//           bit 1 set calls MleSolveEx with the options at the end
//   int32   nPoints, any value: negative, 0 to 32, above 32
//   raw:    S_in, 2 rows of 32 floats; X_in, 3 rows of 32 floats
//   scene:  int8 x 96, the sensors in a box of +-0.2 m; int8 x 3 a rotation
//           vector (up to pi per axis); int8 x 3 the translation, within
//           +-1 m sideways and 0.2 to 6 m ahead; then per point two int8
//           angle errors, each a tiny noise or, beyond +-100, a gross error
//   options (bit 1): uint8 flags (bit 0 robust, bit 1 a size of 0, bit 2 a
//           raw double for sigma), uint8 k for sigma = 10^-k (0: unknown),
//           uint8 k for the inlier threshold 10^-k (0: the default),
//           uint8 k for each level 1 - 10^-k (0: off), then, with flag 2, a
//           raw double that replaces sigma
//
// Properties beyond the sanitizers' own:
//   - only columns 0 to min(nPoints, 32) - 1 of S_in and X_in are read (the
//     others are fenced);
//   - on any status that returns no pose: T is the identity, rms and every
//     covariance entry NaN (MleSolveEx: also cost, the second pose's
//     numbers, and no column used or rejected);
//   - on MLE_SUCCESS, MLE_AMBIGUOUS and MLE_POOR_FIT: T is finite, its rotation proper and orthonormal (to
//     float rounding), its bottom row (0, 0, 0, 1); rms is finite and not
//     negative; the covariance is finite and symmetric (to rounding) with a
//     diagonal that is not negative; at least MLE_MIN_POINTS points entered; and every point that
//     entered (both measured angles inside (-pi/2, pi/2)) lies in front of
//     the station; MleSolve returns no MLE_POOR_FIT or MLE_INVALID_OPTIONS;
//   - MleSolveEx: on MLE_AMBIGUOUS T2 is a proper transform too, with
//     cost <= cost2; the used and rejected columns are read columns, apart,
//     with nUsed used.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "mle_fuzz_support.h"
#include <orthopose/solvers/mle_solve.h>

namespace {

struct alignas(16) Points {
    float S_in[2][MLE_MAX_POINTS];
    float X_in[3][MLE_MAX_POINTS];
};

// Static, so that no fenced bytes are left on the stack.
Points points;

void rotation_from_vector(double R[3][3], const double v[3])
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

void build_scene(fuzz::Input &in)
{
    for (int i = 0; i < MLE_MAX_POINTS; ++i)
        for (int k = 0; k < 3; ++k)
            points.X_in[k][i] = float(0.2 * in.take<std::int8_t>() / 127.0);
    double v[3], t[3];
    for (double &x : v)
        x = M_PI * in.take<std::int8_t>() / 127.0;
    t[0] = in.take<std::int8_t>() / 127.0;
    t[1] = 0.2 + 5.8 * (in.take<std::int8_t>() + 128) / 255.0;
    t[2] = in.take<std::int8_t>() / 127.0;
    double R[3][3];
    rotation_from_vector(R, v);
    for (int i = 0; i < MLE_MAX_POINTS; ++i) {
        double p[3];
        for (int r = 0; r < 3; ++r)
            p[r] = R[r][0] * points.X_in[0][i] + R[r][1] * points.X_in[1][i] +
                   R[r][2] * points.X_in[2][i] + t[r];
        const double angle[2] = {std::atan2(p[0], p[1]), std::atan2(p[2], p[1])};
        for (int a = 0; a < 2; ++a) {
            const int e = in.take<std::int8_t>();
            const double error = std::abs(e) > 100 ? 0.005 * e : 1e-6 * e;
            points.S_in[a][i] = float(angle[a] + error);
        }
    }
}

bool all_nan(const double (&cov)[6][6])
{
    for (const auto &row : cov)
        for (double x : row)
            if (!std::isnan(x))
                return false;
    return true;
}

void check_transform(const float (&T)[4][4])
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

void check_success(const MleResult &r, int nPoints)
{
    check_transform(r.T);
    FUZZ_CHECK(std::isfinite(r.rms) && r.rms >= 0);
    for (int i = 0; i < 6; ++i) {
        FUZZ_CHECK(r.cov[i][i] >= 0);
        for (int j = 0; j < 6; ++j) {
            FUZZ_CHECK(std::isfinite(r.cov[i][j]));
            // Symmetric up to the rounding of the two paths that form it.
            const double bound = 1e-9 * std::sqrt(r.cov[i][i] * r.cov[j][j]);
            FUZZ_CHECK(std::abs(r.cov[i][j] - r.cov[j][i]) <= bound);
        }
    }
    FUZZ_CHECK(r.nUsed >= MLE_MIN_POINTS && r.nUsed <= nPoints);
}

// Every point that entered lies in front of the station at T; the
// transform is rounded to float, so "in front" holds to that rounding.
void check_in_front(const float (&T)[4][4], int nPoints, std::uint32_t used)
{
    const double scale = 1 + std::abs(T[0][3]) + std::abs(T[1][3]) + std::abs(T[2][3]);
    for (int i = 0; i < nPoints; ++i) {
        if (!(used >> i & 1u))
            continue;
        const double y = T[1][0] * double(points.X_in[0][i]) + T[1][1] * double(points.X_in[1][i]) +
                         T[1][2] * double(points.X_in[2][i]) + T[1][3];
        FUZZ_CHECK(y > -1e-5 * scale);
    }
}

bool returns_a_pose(MleStatus s) { return s == MLE_SUCCESS || s == MLE_AMBIGUOUS || s == MLE_POOR_FIT; }

void check_no_pose(const MleResult &r)
{
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            FUZZ_CHECK(r.T[a][b] == (a == b ? 1.0f : 0.0f));
    FUZZ_CHECK(std::isnan(r.rms));
    FUZZ_CHECK(all_nan(r.cov));
}

// The columns whose angles are both inside (-pi/2, pi/2).
std::uint32_t usable_columns(int used)
{
    std::uint32_t mask = 0;
    for (int i = 0; i < used; ++i)
        if (std::abs(points.S_in[0][i]) < M_PI / 2 && std::abs(points.S_in[1][i]) < M_PI / 2)
            mask |= std::uint32_t{1} << i;
    return mask;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const auto mode = in.take<std::uint8_t>();
    const auto nPoints = in.take<std::int32_t>();
    if (mode & 1)
        in.fill(&points, sizeof points);
    else
        build_scene(in);

    const int used = nPoints < 0 ? 0 : nPoints > MLE_MAX_POINTS ? MLE_MAX_POINTS : nPoints;
    if (mode & 2) {
        const MleOptions options = fuzz::read_options(in);
        MleResultEx r;
        MleStatus status;
        {
            fuzz::ColumnFence s_in(points.S_in, used);
            fuzz::ColumnFence x_in(points.X_in, used);
            status = MleSolveEx(&r, &options, points.S_in, points.X_in, nPoints);
        }
        FUZZ_CHECK(status == r.result.status);
        FUZZ_CHECK(status >= MLE_SUCCESS && status <= MLE_INVALID_OPTIONS);
        FUZZ_CHECK(r.result.iterations >= 0 && r.result.nUsed >= 0 && r.result.nUsed <= used);
        FUZZ_CHECK(r.samples >= 0);
        if (!returns_a_pose(status)) {
            check_no_pose(r.result);
            FUZZ_CHECK(std::isnan(r.cost) && std::isnan(r.cost2) && r.used == 0 && r.rejected == 0);
            return 0;
        }
        check_success(r.result, used);
        check_in_front(r.result.T, used, r.used);
        FUZZ_CHECK(std::isfinite(r.cost) && r.cost >= 0);
        FUZZ_CHECK((r.used & r.rejected) == 0);
        FUZZ_CHECK(((r.used | r.rejected) & ~usable_columns(used)) == 0);
        FUZZ_CHECK(__builtin_popcount(r.used) == r.result.nUsed);
        FUZZ_CHECK(options.robust || r.rejected == 0);
        if (status == MLE_AMBIGUOUS) {
            check_transform(r.T2);
            FUZZ_CHECK(r.cost <= r.cost2 && std::isfinite(r.cost2));
        } else {
            FUZZ_CHECK(std::isnan(r.cost2));
        }
        return 0;
    }

    MleResult r;
    MleStatus status;
    {
        fuzz::ColumnFence s_in(points.S_in, used);
        fuzz::ColumnFence x_in(points.X_in, used);
        status = MleSolve(&r, points.S_in, points.X_in, nPoints);
    }
    FUZZ_CHECK(status == r.status);
    FUZZ_CHECK(status >= MLE_SUCCESS && status <= MLE_AMBIGUOUS);
    FUZZ_CHECK(r.iterations >= 0 && r.nUsed >= 0 && r.nUsed <= used);
    if (status == MLE_SUCCESS || status == MLE_AMBIGUOUS) {
        check_success(r, used);
        check_in_front(r.T, used, usable_columns(used));
    } else {
        check_no_pose(r);
    }
    return 0;
}
