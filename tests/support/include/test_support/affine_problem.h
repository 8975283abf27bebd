// SPDX-License-Identifier: MIT
// Inputs for AffineSolve: plane observations that a known pose satisfies
// and a start that misses the pose, the same on every platform.
#ifndef ORTHOPOSE_TEST_SUPPORT_AFFINE_PROBLEM_H
#define ORTHOPOSE_TEST_SUPPORT_AFFINE_PROBLEM_H

#include <cmath>
#include <random>

namespace orthopose::test {

// Draws in [-1, 1) from mt19937, whose output the standard fixes, by a
// mapping written here: the draws are the same with every standard library.
class Draw {
public:
    explicit Draw(unsigned seed) : gen_(seed) {}
    double operator()() { return double(gen_() >> 8) * 0x1p-23 - 1.0; }

private:
    std::mt19937 gen_;
};

inline void normalise(double v[], int n)
{
    double sq = 0.0;
    for (int k = 0; k < n; ++k)
        sq += v[k] * v[k];
    const double len = std::sqrt(sq);
    for (int k = 0; k < n; ++k)
        v[k] /= len;
}

struct AffineProblem {
    static constexpr int kCap = 32;
    float O[kCap][4] = {};
    float N[kCap][3] = {};
    float D[kCap] = {};
    int n = 0;
    float start[4][4] = {};
};

// nPoints (at most kCap) points within 10 cm of the origin on unit-normal
// planes that a pose drawn from the seed satisfies, a turn of up to about
// 80 degrees and a shift of a few metres; and a start that misses that pose
// by a few centimetres and hundredths (its rows not orthonormal, a bottom
// row that is not (0, 0, 0, 1)), so that every part of the descent acts.
// Nothing but arithmetic and square roots: the inputs do not depend on the
// math library either.
inline AffineProblem make_affine_problem(unsigned seed, int nPoints)
{
    Draw draw(seed);
    double q[4] = {1.0, 0.5 * draw(), 0.5 * draw(), 0.5 * draw()};
    normalise(q, 4);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    const double t[3] = {0.3 * draw(), 2.0 + draw(), 0.3 * draw()};

    AffineProblem pr;
    pr.n = nPoints;
    for (int i = 0; i < nPoints; ++i) {
        const double p[3] = {0.1 * draw(), 0.1 * draw(), 0.1 * draw()};
        double nn[3] = {draw(), draw(), draw() + 0.1};
        normalise(nn, 3);
        double d = 0.0;
        for (int a = 0; a < 3; ++a)
            d += nn[a] * (R[a][0] * p[0] + R[a][1] * p[1] + R[a][2] * p[2] + t[a]);
        for (int k = 0; k < 3; ++k) {
            pr.O[i][k] = float(p[k]);
            pr.N[i][k] = float(nn[k]);
        }
        pr.O[i][3] = 1.0f;
        pr.D[i] = float(d);
    }
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            pr.start[r][k] = float(R[r][k] + 0.05 * draw());
        pr.start[r][3] = float(t[r] + 0.05 * draw());
    }
    for (int k = 0; k < 3; ++k)
        pr.start[3][k] = float(0.1 * draw());
    pr.start[3][3] = 1.0f;
    return pr;
}

} // namespace orthopose::test

#endif
