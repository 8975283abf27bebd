// SPDX-License-Identifier: MIT
// Number formatting and file writing shared by the room's outputs.
#ifndef ORTHOPOSE_ROOM_OUTPUT_H
#define ORTHOPOSE_ROOM_OUTPUT_H

#include <filesystem>
#include <string>

namespace orthopose::room::detail {

// The fewest digits that read back to v; "nan" for NaN.
std::string Shortest(double v);
// v with the digits given after the point; "-" for NaN.
std::string Fixed(double v, int digits);
// Writes text beside path and renames it over path; std::runtime_error
// naming the file when that fails.
void WriteWhole(const std::filesystem::path &path, const std::string &text);

} // namespace orthopose::room::detail

#endif
