// SPDX-License-Identifier: MIT
// Helpers for checking that an operation stays inside the block it was given:
// fill a wider array with a sentinel, run the operation on its top-left
// block, then check that everything outside still holds the sentinel.
#ifndef ORTHOPOSE_TESTS_FIXMAT_BLOCK_H
#define ORTHOPOSE_TESTS_FIXMAT_BLOCK_H

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>

inline constexpr float kSentinel = -777.25f;

inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

template <std::size_t R, std::size_t C>
void fill(float (&M)[R][C], float v)
{
    for (auto &row : M)
        for (float &e : row)
            e = v;
}

// Every element of M outside its top-left rows x cols block is the sentinel.
template <std::size_t R, std::size_t C>
void expect_sentinel_outside(const float (&M)[R][C], int rows, int cols)
{
    for (int i = 0; i < int(R); ++i)
        for (int j = 0; j < int(C); ++j)
            if (i >= rows || j >= cols) {
                EXPECT_EQ(bits(M[i][j]), bits(kSentinel)) << "element (" << i << ", " << j << ")";
            }
}

#endif
