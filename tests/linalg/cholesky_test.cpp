// SPDX-License-Identifier: MIT
// Cholesky factorisation: solves and the inverse of positive definite
// matrices, and the report on the hard ones: semidefinite, indefinite,
// nearly singular, not finite.
#include <orthopose/linalg/cholesky.h>

#include <limits>

#include "support.h"

namespace {

using namespace linalg_test;

// Sums into a zeroed result, so the checks multiply independently of the matrix operators of the
// library.
template <std::size_t N>
Matrix<N> product(const Matrix<N> &A, const Matrix<N> &B)
{
    Matrix<N> out{};
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t c = 0; c < N; ++c)
            for (std::size_t k = 0; k < N; ++k)
                out[r][c] += A[r][k] * B[k][c];
    return out;
}

template <std::size_t N>
Vector<N> product(const Matrix<N> &A, const Vector<N> &x)
{
    Vector<N> out{};
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t k = 0; k < N; ++k)
            out[r] += A[r][k] * x[k];
    return out;
}

template <std::size_t N>
Matrix<N> identity()
{
    Matrix<N> I{};
    for (std::size_t k = 0; k < N; ++k)
        I[k][k] = 1;
    return I;
}

// J^T J + shift I for a random m x 6 J.
Matrix<6> gram(Random &random, int m, double shift)
{
    Matrix<6> A{};
    for (int row = 0; row < m; ++row) {
        Vector<6> j;
        for (double &x : j)
            x = random.uniform(-1, 1);
        // Each row adds its outer product, which raises the rank by at most one: 3 rows leave a 6
        // x 6 matrix singular, while 12 random rows practically always give full rank.
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b)
                A[a][b] += j[a] * j[b];
    }
    // A shift raises every eigenvalue by the same amount, so with 0.01 the smallest stays at about
    // 0.01 or above however the rows fall.
    for (int k = 0; k < 6; ++k)
        A[k][k] += shift;
    return A;
}

TEST(Cholesky, FactorsTheTextbookMatrix)
{
    // L = [[2, 0, 0], [6, 1, 0], [-8, 5, 3]]: pivots 4, 1 and 9.
    const Matrix<3> A = {{{4, 12, -16}, {12, 37, -43}, {-16, -43, 98}}};
    const Cholesky<3> f(A);
    ASSERT_TRUE(f.PositiveDefinite());
    EXPECT_EQ(f.Rank(), 3);
    // Each pivot is measured against its own diagonal entry: 4/4, 1/37 and 9/98. The second is the
    // smallest, although the matrix is far from singular.
    EXPECT_DOUBLE_EQ(f.SmallestPivotRatio(), 1.0 / 37);
    // The right side is A times (1, 2, 3); its first entry is 4 + 24 - 48 = -20.
    EXPECT_TRUE(near(f.Solve({-20, -43, 192}), {1, 2, 3}, 1e-13));
    EXPECT_TRUE(near(product(A, f.Inverse()), identity<3>(), 1e-12));
}

TEST(Cholesky, SolvesAndInvertsRandomPositiveDefiniteMatrices)
{
    Random random(13);
    for (int i = 0; i < 1000; ++i) {
        const Matrix<6> A = gram(random, 12, 0.01);
        const Cholesky<6> f(A);
        ASSERT_TRUE(f.PositiveDefinite()) << "case " << i;
        ASSERT_GT(f.SmallestPivotRatio(), 0.0);
        // A pivot is the diagonal entry less a sum of squares, so it cannot exceed that entry.
        ASSERT_LE(f.SmallestPivotRatio(), 1.0);
        Vector<6> x;
        for (double &v : x)
            v = random.uniform(-1, 1);
        // The solution is drawn first and the right side computed from it, so the expected answer
        // needs no second solver.
        ASSERT_TRUE(near(f.Solve(product(A, x)), x, 1e-9)) << "case " << i;
        ASSERT_TRUE(near(product(A, f.Inverse()), identity<6>(), 1e-9)) << "case " << i;
    }
}

TEST(Cholesky, ReadsOnlyTheLowerTriangle)
{
    Random random(19);
    Matrix<6> A = gram(random, 8, 0.1);
    const Cholesky<6> full(A);
    // NaN spreads through arithmetic, so a factorisation that used an entry above the diagonal
    // would fail or give a different inverse.
    for (int r = 0; r < 6; ++r)
        for (int c = r + 1; c < 6; ++c)
            A[r][c] = std::numeric_limits<double>::quiet_NaN();
    const Cholesky<6> lower(A);
    ASSERT_TRUE(lower.PositiveDefinite());
    // Exact equality is fair here: both factorisations do the same operations on the same lower
    // entries.
    EXPECT_EQ(lower.Inverse(), full.Inverse());
}

TEST(Cholesky, ReportsAPositiveSemidefiniteMatrixAsSingular)
{
    // J^T J of 3 rows has rank 3: the fourth pivot is 0 up to rounding, so
    // either it fails or it is a vanishing part of its diagonal entry.
    Random random(37);
    for (int i = 0; i < 500; ++i) {
        const Cholesky<6> f(gram(random, 3, 0.0));
        ASSERT_GE(f.Rank(), 3) << "case " << i;
        ASSERT_TRUE(f.Rank() == 3 || f.SmallestPivotRatio() < 1e-12)
            << "case " << i << ": rank " << f.Rank() << ", smallest pivot ratio " << f.SmallestPivotRatio();
    }
}

TEST(Cholesky, MeasuresHowNearlySingularAPositiveDefiniteMatrixIs)
{
    // Dividing by the expected ratio makes the check relative, so one tolerance serves all three
    // sizes. For 1e-2 the ratio is 0.01 * 1.99 = 0.0199; for 1e-10 rounding in 1 - c^2 already
    // costs a few parts in 1e7, which 1e-5 leaves room for.
    for (const double delta : {1e-2, 1e-6, 1e-10}) {
        const double c = 1 - delta;
        const Cholesky<2> f(Matrix<2>{{{1, c}, {c, 1}}});
        ASSERT_TRUE(f.PositiveDefinite()) << delta;
        // The second pivot is 1 - c^2 = delta (2 - delta).
        EXPECT_NEAR(f.SmallestPivotRatio() / (delta * (2 - delta)), 1, 1e-5) << delta;
    }
    EXPECT_EQ(Cholesky<3>(identity<3>()).SmallestPivotRatio(), 1);
}

TEST(Cholesky, StopsAtTheFirstPivotThatIsNotPositiveAndFinite)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The rank counts the pivots accepted before the factorisation stops. The NaN lies below the
    // diagonal in the last row and spoils only the third pivot, giving rank 2; the infinite second
    // pivot is positive but still refused, giving rank 1.
    const struct {
        const char *what;
        Matrix<3> A;
        int rank;
    } cases[] = {
        {"zero", {}, 0},
        {"negative first", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0},
        {"indefinite", {{{1, 2, 0}, {2, 1, 0}, {0, 0, 1}}}, 1},   // second pivot 1 - 4
        {"semidefinite", {{{1, 1, 0}, {1, 1, 0}, {0, 0, 1}}}, 1}, // second pivot exactly 0
        {"NaN", {{{1, 0, 0}, {0, 1, 0}, {0, nan, 1}}}, 2},
        {"infinite", {{{1, 0, 0}, {0, inf, 0}, {0, 0, 1}}}, 1},
    };
    for (const auto &c : cases) {
        const Cholesky<3> f(c.A);
        EXPECT_FALSE(f.PositiveDefinite()) << c.what;
        EXPECT_EQ(f.Rank(), c.rank) << c.what;
    }
}

} // namespace
