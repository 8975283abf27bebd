// The angle residuals of the maximum-likelihood refinement, two at a time.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_ANGLE_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_ANGLE_H

#include <cmath>

namespace orthopose::mle {

// The two residuals of a point share their arithmetic, so they travel
// together as the two lanes of a vector: lane 0 for axis 0 (x'), lane 1 for
// axis 1 (z').
using Lanes = double __attribute__((vector_size(16)));

// atan2(num, den) per lane, within a unit in the last place of double
// precision: where |num| < 1e-2 den in both lanes (so den > 0) the arc
// tangent of z = num / den is the series z - z^3 (1/3 - z^2/5 + z^4/7 -
// z^6/9), its sum taken in two halves side by side to shorten the chain of
// dependent operations.
inline Lanes angle(Lanes num, Lanes den)
{
    const Lanes limit = 1e-2 * den;
    const auto near = (num < limit) & (-num < limit);
    if (!(near[0] && near[1]))
        return Lanes{std::atan2(num[0], den[0]), std::atan2(num[1], den[1])};
    const Lanes z = num / den, z2 = z * z, z4 = z2 * z2;
    return z - (z * z2) * ((1.0 / 3.0 - z2 * (1.0 / 5.0)) + z4 * (1.0 / 7.0 - z2 * (1.0 / 9.0)));
}

} // namespace orthopose::mle

#endif
