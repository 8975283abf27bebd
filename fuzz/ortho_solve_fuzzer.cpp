// SPDX-License-Identifier: MIT
// OrthoSolve on arbitrary input: any point count, any float bits.
//
// Input, front to back (missing bytes read as zero):
//   uint8   mode; bit 0 also runs the printing OrthoSolve on the same data
//   int32   nPoints, any value: negative, 0 to 32, above 32
//   float   S_in, 2 rows of 32; X_in, 3 rows of 32 (raw bits)
//
// Properties beyond the sanitizers' own:
//   - only columns 0 to nPoints - 1 of S_in, X_in and S_out are touched (the
//     others are fenced, so a read or write there is reported);
//   - the bottom row of T is (0, 0, 0, 1) whatever the data;
//   - OrthoSolve stores bit for bit what OrthoSolveQuiet stores.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include <orthopose/solvers/ortho_solve.h>

namespace {

struct alignas(16) Points {
    float S_in[2][ORTHO_MAX_POINTS];
    float X_in[3][ORTHO_MAX_POINTS];
};

struct alignas(16) Result {
    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
};

// Static, so that no fenced bytes are left on the stack.
Points points;
Result quiet, printed;

void solve(Result &out, bool print, int nPoints)
{
    fuzz::ColumnFence s_in(points.S_in, nPoints);
    fuzz::ColumnFence x_in(points.X_in, nPoints);
    fuzz::ColumnFence s_out(out.S_out, nPoints);
    if (print)
        OrthoSolve(out.T, out.S_out, points.S_in, points.X_in, nPoints);
    else
        OrthoSolveQuiet(out.T, out.S_out, points.S_in, points.X_in, nPoints, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const auto mode = in.take<std::uint8_t>();
    const auto nPoints = in.take<std::int32_t>();
    in.fill(&points, sizeof points);

    solve(quiet, false, nPoints);
    FUZZ_CHECK(quiet.T[3][0] == 0.0f && quiet.T[3][1] == 0.0f && quiet.T[3][2] == 0.0f &&
               quiet.T[3][3] == 1.0f);

    if (mode & 1) {
        printed = quiet;
        solve(printed, true, nPoints);
        FUZZ_CHECK(fuzz::same_bits(printed, quiet));
    }
    return 0;
}
