// SPDX-License-Identifier: MIT
// AffineSolve on arbitrary input: any counts, step lengths, flags and float
// bits.
//
// Input, front to back (missing bytes read as zero):
//   uint8   mode; bit 0 also runs the printing AffineSolve on the same data
//   int8    nPoints, -128 to 127; int8 nIter, -128 to 127
//   int32   constrainRot
//   float   stepRot, stepPos, stepDecay; M, 16 floats
//   then per observation: O (4 floats), N (3 floats), D (1 float)
//
// O, N and D are heap arrays of exactly max(nPoints, 0) entries, so a read
// past the observations is reported. Properties:
//   - nIter <= 0 leaves M unchanged;
//   - AffineSolve leaves M bit for bit as AffineSolveQuiet does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include <orthopose/solvers/affine_solve.h>

namespace {

struct Transform {
    float M[4][4];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const auto mode = in.take<std::uint8_t>();
    const int nPoints = in.take<std::int8_t>();
    const int nIter = in.take<std::int8_t>();
    const auto constrainRot = in.take<std::int32_t>();
    const auto stepRot = in.take<float>();
    const auto stepPos = in.take<float>();
    const auto stepDecay = in.take<float>();
    const auto start = in.take<Transform>();

    const std::size_t n = std::size_t(std::max(nPoints, 0));
    const auto O = std::make_unique<float[][4]>(n);
    const auto N = std::make_unique<float[][3]>(n);
    const auto D = std::make_unique<float[]>(n);
    for (std::size_t i = 0; i < n; ++i) {
        in.fill(O[i], sizeof O[i]);
        in.fill(N[i], sizeof N[i]);
        in.fill(&D[i], sizeof D[i]);
    }

    Transform quiet = start;
    AffineSolveQuiet(quiet.M, O.get(), N.get(), D.get(), nPoints, nIter, stepRot, stepPos,
                     stepDecay, constrainRot);
    if (nIter <= 0)
        FUZZ_CHECK(fuzz::same_bits(quiet, start));

    if (mode & 1) {
        Transform printed = start;
        AffineSolve(printed.M, O.get(), N.get(), D.get(), nPoints, nIter, stepRot, stepPos,
                    stepDecay, constrainRot);
        FUZZ_CHECK(fuzz::same_bits(printed, quiet));
    }
    return 0;
}
