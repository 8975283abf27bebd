// SPDX-License-Identifier: MIT
// Time per 3x3 inversion: fixmat_invert<3> against a plain inverse by
// cofactors (the adjugate times the reciprocal of the determinant) and, where
// Eigen is found, Eigen's fixed-size inverse, all on the same pool of random
// inputs, cycled so that no input is constant.
#include <orthopose/fixmat.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <random>

#ifdef ORTHOPOSE_BENCH_EIGEN
#include <Eigen/Dense>
#endif

namespace {

struct Mat3 {
    float m[3][3];
};

constexpr std::size_t kPool = 256; // a power of two, for the cycling mask

std::array<Mat3, kPool> random_inputs()
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
    std::array<Mat3, kPool> pool;
    for (Mat3 &a : pool)
        for (auto &row : a.m)
            for (float &e : row)
                e = entry(gen);
    return pool;
}

void invert_lu(float (&X)[3][3], const float (&A)[3][3]) { fixmat_invert<3>(X, A); }

void invert_cofactors(float (&X)[3][3], const float (&A)[3][3])
{
    const float c00 = A[1][1] * A[2][2] - A[1][2] * A[2][1];
    const float c01 = A[1][2] * A[2][0] - A[1][0] * A[2][2];
    const float c02 = A[1][0] * A[2][1] - A[1][1] * A[2][0];
    const float r = 1.0f / (A[0][0] * c00 + A[0][1] * c01 + A[0][2] * c02);
    X[0][0] = c00 * r;
    X[1][0] = c01 * r;
    X[2][0] = c02 * r;
    X[0][1] = (A[0][2] * A[2][1] - A[0][1] * A[2][2]) * r;
    X[1][1] = (A[0][0] * A[2][2] - A[0][2] * A[2][0]) * r;
    X[2][1] = (A[0][1] * A[2][0] - A[0][0] * A[2][1]) * r;
    X[0][2] = (A[0][1] * A[1][2] - A[0][2] * A[1][1]) * r;
    X[1][2] = (A[0][2] * A[1][0] - A[0][0] * A[1][2]) * r;
    X[2][2] = (A[0][0] * A[1][1] - A[0][1] * A[1][0]) * r;
}

#ifdef ORTHOPOSE_BENCH_EIGEN
void invert_eigen(float (&X)[3][3], const float (&A)[3][3])
{
    using RowMajor3f = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;
    Eigen::Map<RowMajor3f> x(&X[0][0]);
    x = Eigen::Map<const RowMajor3f>(&A[0][0]).inverse();
}
#endif

template <void (*Invert)(float (&)[3][3], const float (&)[3][3])>
void BM_Invert3(benchmark::State &state)
{
    const std::array<Mat3, kPool> pool = random_inputs();
    Mat3 X;
    std::size_t i = 0;
    for (auto _ : state) {
        Invert(X.m, pool[i].m);
        benchmark::DoNotOptimize(X);
        benchmark::ClobberMemory();
        i = (i + 1) & (kPool - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Invert3<invert_lu>)->Name("fixmat_invert<3>");
BENCHMARK(BM_Invert3<invert_cofactors>)->Name("cofactors_3x3");
#ifdef ORTHOPOSE_BENCH_EIGEN
BENCHMARK(BM_Invert3<invert_eigen>)->Name("Eigen_inverse_3x3");
#endif

} // namespace
