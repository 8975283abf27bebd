// SPDX-License-Identifier: MIT
// The objects the evaluation draws scenes of, by name: the simulator's
// layouts (<orthopose/testing/scene_sim.h>).
#ifndef ORTHOPOSE_EVAL_FAMILIES_H
#define ORTHOPOSE_EVAL_FAMILIES_H

#include <string>
#include <string_view>
#include <vector>

#include <orthopose/testing/scene_sim.h>

namespace orthopose::eval {

struct Family {
    std::string name;
    sim::Layout layout;
};

// "headset" (32 sensors), "controller" (24 on a 5 cm ring and a handle),
// "puck" (18 on a 7 cm disc and its rim), "frame" (1 m, 10 sensors, two of
// them on a post in front), "frame8" (its 8 coplanar ones) and "board" (the
// 4-sensor receiver board of drones).
const std::vector<std::string>& FamilyNames();

// The family of that name; throws std::invalid_argument naming the known
// ones for any other.
Family FamilyNamed(std::string_view name);

} // namespace orthopose::eval

#endif
