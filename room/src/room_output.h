// SPDX-License-Identifier: MIT
// Number formatting shared by the room's outputs.
#ifndef ORTHOPOSE_ROOM_OUTPUT_H
#define ORTHOPOSE_ROOM_OUTPUT_H

#include <string>

namespace orthopose::room::detail {

// The fewest digits that read back to v; "nan" for NaN.
std::string Shortest(double v);
// v with the digits given after the point; "-" for NaN.
std::string Fixed(double v, int digits);

} // namespace orthopose::room::detail

#endif
