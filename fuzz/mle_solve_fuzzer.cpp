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

void build_scene(fuzz::Input &in)
{
    const fuzz::BuiltScene scene = fuzz::build_scene_pose(in, points.X_in);
    for (int i = 0; i < MLE_MAX_POINTS; ++i) {
        double p[3];
        scene.point(p, i);
        const double angle[2] = {std::atan2(p[0], p[1]), std::atan2(p[2], p[1])};
        for (int a = 0; a < 2; ++a) {
            const int e = in.take<std::int8_t>();
            const double error = std::abs(e) > 100 ? 0.005 * e : 1e-6 * e;
            points.S_in[a][i] = float(angle[a] + error);
        }
    }
}

void check_success(const MleResult &r, int nPoints)
{
    fuzz::check_success_outputs(r);
    FUZZ_CHECK(r.nUsed >= MLE_MIN_POINTS && r.nUsed <= nPoints);
}

// Every point that entered (bit i of used) lies in front of the station.
void check_in_front(const MleResult &r, int nPoints, std::uint32_t used)
{
    fuzz::check_in_front(r, [&](auto &&in_front) {
        for (int i = 0; i < nPoints; ++i)
            if (used >> i & 1u)
                in_front(points.X_in[0][i], points.X_in[1][i], points.X_in[2][i]);
    });
}

bool returns_a_pose(MleStatus s) { return s == MLE_SUCCESS || s == MLE_AMBIGUOUS || s == MLE_POOR_FIT; }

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
            fuzz::check_failure_outputs(r.result);
            FUZZ_CHECK(std::isnan(r.cost) && std::isnan(r.cost2) && r.used == 0 && r.rejected == 0);
            return 0;
        }
        check_success(r.result, used);
        check_in_front(r.result, used, r.used);
        FUZZ_CHECK(std::isfinite(r.cost) && r.cost >= 0);
        FUZZ_CHECK((r.used & r.rejected) == 0);
        FUZZ_CHECK(((r.used | r.rejected) & ~usable_columns(used)) == 0);
        FUZZ_CHECK(__builtin_popcount(r.used) == r.result.nUsed);
        FUZZ_CHECK(options.robust || r.rejected == 0);
        if (status == MLE_AMBIGUOUS) {
            fuzz::check_transform(r.T2);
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
        check_in_front(r, used, usable_columns(used));
    } else {
        fuzz::check_failure_outputs(r);
    }
    return 0;
}
