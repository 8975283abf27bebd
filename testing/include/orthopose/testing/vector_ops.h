// SPDX-License-Identifier: MIT
// The double-precision vector operations of orthopose::linalg, visible in
// the simulator's namespace, where its Vec3 and Mat33 are the same types.
#ifndef ORTHOPOSE_TESTING_VECTOR_OPS_H
#define ORTHOPOSE_TESTING_VECTOR_OPS_H

#include <type_traits>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/testing/scene_sim.h>

namespace orthopose::sim {

static_assert(std::is_same_v<Vec3, linalg::Vec3> && std::is_same_v<Mat33, linalg::Mat33>);

using linalg::Cross;
using linalg::Dot;
using linalg::Norm;
using linalg::Normalized;
using linalg::Transposed;
using linalg::operator+;
using linalg::operator-;
using linalg::operator*;

} // namespace orthopose::sim

#endif
