// SPDX-License-Identifier: MIT
// Loading a full scene from memory streams and packing the solver's input:
// the driver's path up to the solve, without its printing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <orthopose/driver/scene_assembly.h>
#include <orthopose/driver/scene_files.h>

namespace {

struct SceneText {
    std::string hmd, ptinfo;

    // Writes one position line per sensor and two angle lines, one per axis. For i = 2 and axis 1
    // the angle line starts "2 0 1 1002 -0.4980000".
    SceneText()
    {
        char line[128];
        for (int i = 0; i < SCENE_SENSORS; ++i) {
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", 0.01 * i, -0.02 * i, 0.03 * i);
            hmd += line;
            for (int axis = 0; axis < 2; ++axis) {
                std::snprintf(line, sizeof line, "%d 0 %d %d %.7f 0.1 0.2 0.3 0.4 0.5\n", i, axis,
                              1000 + i, 0.001 * i - 0.5 * axis);
                ptinfo += line;
            }
        }
    }
};

// Opens a new stream on each call, so every read starts at the beginning of the text, and closes
// it after the reader returns. The text is not const because fmemopen takes a plain void pointer.
void read_from(void (*reader)(FILE *), std::string &text)
{
    FILE *f = fmemopen(text.data(), text.size(), "r");
    reader(f);
    std::fclose(f);
}

void BM_ReadAndPackScene(benchmark::State &state)
{
    SceneText text;
    float S_in[2][ORTHO_MAX_POINTS];
    float X_in[3][ORTHO_MAX_POINTS];
    for (auto _ : state) {
        // Both reads come before the packing, which takes its input from hmd_pos and hmd_angle
        // rather than from a value the readers return.
        read_from(ReadHmdPointsFrom, text.hmd);
        read_from(ReadPtinfoFrom, text.ptinfo);
        benchmark::DoNotOptimize(PackSolverInput(S_in, X_in, hmd_pos, hmd_angle));
        benchmark::ClobberMemory();
    }
    // Each iteration reads both texts in full, so their sizes are added.
    state.SetBytesProcessed(state.iterations() * int64_t(text.hmd.size() + text.ptinfo.size()));
}
BENCHMARK(BM_ReadAndPackScene);

} // namespace
