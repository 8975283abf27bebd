// What ortho_pose_driver's main runs once its readers have filled hmd_pos and
// hmd_angle, for the reader fuzz targets to carry arbitrary tables through.
#ifndef ORTHOPOSE_FUZZ_DRIVER_STEPS_H
#define ORTHOPOSE_FUZZ_DRIVER_STEPS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fuzz {

// A read-only stream over the input bytes, as the readers' stream forms take
// it; every byte is content, NULs included.
std::FILE *open_bytes(const std::uint8_t *data, std::size_t size);

// Lists the sweep planes, prints the Tcalc block, packs the solver input,
// solves and prints the report, as the driver's main does. Checks that the
// listing counts every present angle and that packing writes exactly one
// column per sensor with both angles present and nothing beyond.
void run_driver_steps();

} // namespace fuzz

#endif
