// SPDX-License-Identifier: MIT
// Two doubles side by side, for the two residuals of a point, which share
// all their arithmetic: lane 0 for axis 0, lane 1 for axis 1.
//
// With GCC and Clang the lanes are the compiler's vector extension, which
// does both in one instruction; elsewhere, or when ORTHOPOSE_PORTABLE_SIMD
// is defined (the CMake option of that name), a struct of two doubles whose
// operators work lane by lane. Both do the same operations on the same
// values in each lane, so their results are identical to the bit; with the
// struct, MleSolve took 7 to 16 % longer (8 to 32 sensors, GCC 12, x86-64).
//
// Both support: Lanes{a, b} and Lanes{} (zeros), lane subscripts for
// reading, +, -, *, / between lanes and with a double on either side (the
// double goes to both lanes), unary -, +=, within(x, limit): whether
// -limit < x < limit in both lanes, positive(x): whether x > 0 in both
// lanes, and sqrt(x) of each lane.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_LANES_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_LANES_H

#include <cmath>

#include <orthopose/compiler.h>

#if ORTHOPOSE_HAVE_VECTOR_EXTENSION && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orthopose::mle {

// In a namespace of their own, where argument-dependent lookup finds them,
// so that they hide no other operator of the solver.
namespace portable {

struct PortableLanes {
    double lane[2];

    constexpr double operator[](int i) const { return lane[i]; }
};

#define ORTHOPOSE_MLE_LANE_OPERATOR(op)                                                   \
    constexpr PortableLanes operator op(PortableLanes a, PortableLanes b)                 \
    {                                                                                      \
        return {a.lane[0] op b.lane[0], a.lane[1] op b.lane[1]};                           \
    }                                                                                      \
    constexpr PortableLanes operator op(double a, PortableLanes b)                        \
    {                                                                                      \
        return PortableLanes{a, a} op b;                                                   \
    }                                                                                      \
    constexpr PortableLanes operator op(PortableLanes a, double b)                        \
    {                                                                                      \
        return a op PortableLanes{b, b};                                                   \
    }
ORTHOPOSE_MLE_LANE_OPERATOR(+)
ORTHOPOSE_MLE_LANE_OPERATOR(-)
ORTHOPOSE_MLE_LANE_OPERATOR(*)
ORTHOPOSE_MLE_LANE_OPERATOR(/)
#undef ORTHOPOSE_MLE_LANE_OPERATOR

constexpr PortableLanes operator-(PortableLanes a) { return {-a.lane[0], -a.lane[1]}; }

constexpr PortableLanes &operator+=(PortableLanes &a, PortableLanes b)
{
    a = a + b;
    return a;
}

constexpr bool within(PortableLanes x, PortableLanes limit)
{
    return x[0] < limit[0] && -x[0] < limit[0] && x[1] < limit[1] && -x[1] < limit[1];
}

constexpr bool positive(PortableLanes x) { return x[0] > 0.0 && x[1] > 0.0; }

} // namespace portable

using portable::PortableLanes;

#if ORTHOPOSE_HAVE_VECTOR_EXTENSION
using VectorLanes = double __attribute__((vector_size(16)));

inline bool within(VectorLanes x, VectorLanes limit)
{
#if defined(__SSE2__)
    // Both comparisons' masks and their lanes' sign bits at once, without
    // taking the lanes apart (the masks as integer lanes would be).
    const __m128d inside = _mm_and_pd(_mm_cmplt_pd(x, limit), _mm_cmplt_pd(-x, limit));
    return _mm_movemask_pd(inside) == 3;
#else
    const auto inside = (x < limit) & (-x < limit);
    return inside[0] && inside[1];
#endif
}

inline bool positive(VectorLanes x)
{
#if defined(__SSE2__)
    return _mm_movemask_pd(_mm_cmpgt_pd(x, _mm_setzero_pd())) == 3;
#else
    return x[0] > 0.0 && x[1] > 0.0;
#endif
}
#endif

// The square root of each lane, correctly rounded as std::sqrt is: one
// instruction for both lanes where the target has it. Lanes below 0 give
// NaN.
inline PortableLanes sqrt(PortableLanes x) { return {std::sqrt(x[0]), std::sqrt(x[1])}; }

#if ORTHOPOSE_HAVE_VECTOR_EXTENSION
inline VectorLanes sqrt(VectorLanes x)
{
#if defined(__SSE2__)
    return __builtin_ia32_sqrtpd(x);
#else
    return VectorLanes{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}
#endif

#if ORTHOPOSE_HAVE_VECTOR_EXTENSION && !defined(ORTHOPOSE_PORTABLE_SIMD)
using Lanes = VectorLanes;
#else
using Lanes = PortableLanes;
#endif

} // namespace orthopose::mle

#endif
