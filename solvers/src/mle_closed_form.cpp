// SPDX-License-Identifier: MIT
// The closed-form starts of the maximum-likelihood solver, which need the
// object neither far nor near the middle of the view: P3P (Lambda Twist,
// pnp.h) on triples of well-spread sensors, and EPnP on all of them. Both
// work on unit rays, which every measured pair of angles inside (-pi/2,
// pi/2) gives, however far apart the rays are.
#include <cmath>

#include "mle_internal.h"
#include "mle_residuals.h"
#include "pnp.h"

namespace orthopose::mle {

using namespace linalg;

namespace {

Vec3 point(const Problem &P, int i) { return {P.q[0][i], P.q[1][i], P.q[2][i]}; }

// The unit ray (tan0, 1, tan1) / norm of point i.
Vec3 ray(const Problem &P, int i) { return Normalized({P.tan0[i], 1.0, P.tan1[i]}); }

// The index that maximises score(i) over the points, the first of equals.
template <class Score>
int argmax(const Problem &P, Score score)
{
    int best = 0;
    double best_score = score(0);
    for (int i = 1; i < P.n; ++i) {
        const double s = score(i);
        if (s > best_score) {
            best = i;
            best_score = s;
        }
    }
    return best;
}

// The triples of the spread points, as indices into SpreadPoints::index.
constexpr int kTriples[4][3] = {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}};
constexpr int kFourth[4] = {3, 0, 1, 2};

} // namespace

SpreadPoints spread_points(const Problem &P, bool with_fourth)
{
    // The extremes of the first principal coordinate, then the point that
    // spans the largest triangle with them.
    int a = 0, b = 0;
    for (int i = 1; i < P.n; ++i) {
        if (P.q[0][i] > P.q[0][a])
            a = i;
        if (P.q[0][i] < P.q[0][b])
            b = i;
    }
    const Vec3 pa = point(P, a), ab = point(P, b) - pa;
    const int c = argmax(P, [&](int i) {
        const Vec3 normal = Cross(ab, point(P, i) - pa);
        return Dot(normal, normal);
    });
    SpreadPoints out{{a, b, c, 0}};
    if (with_fourth) {
        const Vec3 pb = point(P, b), pc = point(P, c);
        out.index[3] = argmax(P, [&](int i) {
            const Vec3 p = point(P, i), da = p - pa, db = p - pb, dc = p - pc;
            return i == a || i == b || i == c ? -1.0 : Dot(da, da) + Dot(db, db) + Dot(dc, dc);
        });
    } else {
        while (out.index[3] == a || out.index[3] == b || out.index[3] == c)
            ++out.index[3];
    }
    return out;
}

int p3p_poses(Pose out[kMaxClosedFormStarts], int fourth[kMaxClosedFormStarts], const Problem &P,
              const SpreadPoints &spread, int triples)
{
    int count = 0;
    for (int t = 0; t < triples && t < 4; ++t) {
        double rays[3][3], points[3][3];
        for (int k = 0; k < 3; ++k) {
            const int i = spread.index[kTriples[t][k]];
            const Vec3 f = ray(P, i);
            for (int c = 0; c < 3; ++c) {
                rays[k][c] = f[c];
                points[k][c] = P.q[c][i];
            }
        }
        pnp::RigidPose poses[4];
        const int found = pnp::p3p(poses, rays, points);
        for (int k = 0; k < found; ++k) {
            fourth[count] = spread.index[kFourth[t]];
            out[count++] = {poses[k].R, poses[k].t};
        }
    }
    return count;
}

bool linear_start(Start &out, const Problem &P)
{
    double rays[MLE_MAX_POINTS][3], points[MLE_MAX_POINTS][3];
    for (int i = 0; i < P.n; ++i) {
        const Vec3 f = ray(P, i);
        for (int c = 0; c < 3; ++c) {
            rays[i][c] = f[c];
            points[i][c] = P.q[c][i];
        }
    }
    pnp::RigidPose pose;
    if (!pnp::epnp(pose, rays, points, P.n))
        return false;
    out.pose = {pose.R, pose.t};
    out.cost = cost<Lanes>(out.pose, P, INFINITY);
    return out.cost < INFINITY;
}

int candidate_starts(Start out[kMaxStarts], const Problem &P)
{
    int count = 0;
    Pose weak[2];
    const int wp = weak_perspective_starts(weak, P);
    for (int k = 0; k < wp; ++k) {
        const double c = cost<Lanes>(weak[k], P, INFINITY);
        if (c < INFINITY)
            out[count++] = {weak[k], c};
    }
    Pose closed_form[kMaxClosedFormStarts];
    int fourth[kMaxClosedFormStarts];
    const int found = p3p_poses(closed_form, fourth, P, spread_points(P, true), 4);
    for (int k = 0; k < found; ++k) {
        const double c = cost<Lanes>(closed_form[k], P, INFINITY);
        if (c < INFINITY)
            out[count++] = {closed_form[k], c};
    }
    if (linear_start(out[count], P))
        ++count;
    sort_by_cost(out, count);
    return count;
}

void sort_by_cost(Start starts[], int count)
{
    // Insertion sort: a handful of starts, the first of equal costs first.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && starts[j].cost < starts[j - 1].cost; --j) {
            const Start swap = starts[j];
            starts[j] = starts[j - 1];
            starts[j - 1] = swap;
        }
}

} // namespace orthopose::mle
