#include "driver_steps.h"

#include <memory>

#include <orthopose/driver/pose_report.h>
#include <orthopose/driver/scene_assembly.h>
#include <orthopose/driver/scene_files.h>
#include "fuzz_support.h"
#include <orthopose/solvers/ortho_solve.h>

namespace fuzz {

namespace {

struct alignas(16) SolverInput {
    float S_in[2][ORTHO_MAX_POINTS];
    float X_in[3][ORTHO_MAX_POINTS];
};

// Static, so that no fenced bytes are left on the stack.
SolverInput input;

} // namespace

std::FILE *open_bytes(const std::uint8_t *data, std::size_t size)
{
    // A stream opened for reading never writes to its buffer.
    std::FILE *f = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
    FUZZ_CHECK(f != nullptr);
    return f;
}

void run_driver_steps()
{
    int present = 0;
    int both = 0;
    for (const auto &a : hmd_angle) {
        present += (a[0] != ANGLE_MISSING) + (a[1] != ANGLE_MISSING);
        both += a[0] != ANGLE_MISSING && a[1] != ANGLE_MISSING;
    }

    // On the heap at its exact size, so that a plane stored past the list's
    // room is reported.
    const auto planes = std::make_unique<PlaneList>();
    FUZZ_CHECK(ListSweepPlanes(*planes, hmd_pos, hmd_angle) == present);
    PrintTcalc();

    int nPoints;
    {
        ColumnFence s_in(input.S_in, both);
        ColumnFence x_in(input.X_in, both);
        nPoints = PackSolverInput(input.S_in, input.X_in, hmd_pos, hmd_angle);
    }
    FUZZ_CHECK(nPoints == both);
    std::printf("OrthoSolve nPoints %d\n", nPoints);

    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    OrthoSolve(T, S_out, input.S_in, input.X_in, nPoints);
    PrintPoseReport(T);
}

} // namespace fuzz
