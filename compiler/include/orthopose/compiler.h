// SPDX-License-Identifier: MIT
// What the project asks of the compiler beyond standard C++, each with a
// fallback where the compiler offers no such thing. Nothing here changes a
// result: unrolling and vector lanes keep every operation and its order.
#ifndef ORTHOPOSE_COMPILER_H
#define ORTHOPOSE_COMPILER_H

#define ORTHOPOSE_STRINGIFY_(text) #text

// ORTHOPOSE_UNROLL(n), written on the line before a loop: unroll it n times,
// completely when its trip count is known and at most n. n must be a literal
// (GCC takes no template parameter there). GCC and Clang both read
// "#pragma GCC unroll" (GCC from version 8); other compilers get nothing.
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
#define ORTHOPOSE_UNROLL(n) _Pragma(ORTHOPOSE_STRINGIFY_(GCC unroll n))
#else
#define ORTHOPOSE_UNROLL(n)
#endif

// 1 when the compiler has the GCC/Clang vector extension
// (__attribute__((vector_size(N))) with element-wise operators, lane
// subscripts and comparisons that give lane masks), else 0.
#if defined(__GNUC__) || defined(__clang__)
#define ORTHOPOSE_HAVE_VECTOR_EXTENSION 1
#else
#define ORTHOPOSE_HAVE_VECTOR_EXTENSION 0
#endif

// ORTHOPOSE_ALWAYS_INLINE, in place of `inline` on a small function that a
// loop calls per point: inline it whatever the compiler's heuristics say
// (GCC and Clang); elsewhere plain `inline`.
#if defined(__GNUC__) || defined(__clang__)
#define ORTHOPOSE_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ORTHOPOSE_ALWAYS_INLINE inline
#endif

#endif
