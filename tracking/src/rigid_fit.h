// SPDX-License-Identifier: MIT
// The rigid transform between two point sets in closed form; the
// least-squares point of rays.
#ifndef ORTHOPOSE_TRACKING_SRC_RIGID_FIT_H
#define ORTHOPOSE_TRACKING_SRC_RIGID_FIT_H

#include <cstddef>
#include <optional>
#include <span>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/tracking/pose.h>

namespace orthopose::tracking::detail {

// The R (proper) and t that minimise sum |R from_i + t - to_i|^2: the
// closed form of Umeyama (without scale) and Horn, by the singular value
// decomposition of the centred cross-covariance. Nothing for no pair or
// sizes that differ. For collinear points the rotation about their line is
// arbitrary, for coincident ones it is the identity (the positions still
// fit).
std::optional<Pose> RigidFit(std::span<const linalg::Vec3> from, std::span<const linalg::Vec3> to);

// The point closest, in the sum of squared distances, to the lines
// origin_i + s direction_i (unit directions); nothing for fewer than two
// lines or (nearly) parallel ones.
std::optional<linalg::Vec3> ClosestPointOfLines(std::span<const linalg::Vec3> origins,
                                                std::span<const linalg::Vec3> directions);

} // namespace orthopose::tracking::detail

#endif
