// SPDX-License-Identifier: MIT
// The distributions that the maximum-likelihood solver's tests of fit and of
// ambiguity use, for even degrees of freedom, where both have closed forms:
// the solver's are 2 nUsed - 6, 6 and 2.
//
// Chi-square with k = 2m degrees of freedom has the upper tail
//   Q(x) = P(X > x) = exp(-x/2) sum_{j<m} (x/2)^j / j!,
// a sum of positive terms, accurate far into the tail. F with (2a, 2b)
// degrees of freedom has, at f, the upper tail
//   P(F > f) = sum_{j<a} C(a+b-1, j) z^j (1-z)^(a+b-1-j),  z = a f / (a f + b),
// the binomial form of the regularised incomplete beta function I_z(a, b)
// for integer a and b.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_STATISTICS_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_STATISTICS_H

#include <cmath>

namespace orthopose::mle {

// P(X > x) for X chi-square with dof degrees of freedom, dof even and
// positive; 1 for x <= 0.
inline double chi_square_upper_tail(double x, int dof)
{
    if (!(x > 0.0))
        return 1.0;
    const double h = 0.5 * x;
    // Beyond this the tail is below 1e-400000, and its terms would overflow.
    if (!(h < 1e6))
        return 0.0;
    double term = 1.0, sum = 1.0;
    for (int j = 1; j < dof / 2; ++j) {
        term *= h / j;
        sum += term;
    }
    return std::exp(-h) * sum;
}

// P(F > f) for F with (dof1, dof2) degrees of freedom, both even and
// positive; 1 for f <= 0.
inline double f_upper_tail(double f, int dof1, int dof2)
{
    if (!(f > 0.0))
        return 1.0;
    const int a = dof1 / 2, b = dof2 / 2, N = a + b - 1;
    const double z = a * f / (a * f + b);
    // Term j of the sum from its predecessor: times (N - j + 1) / j * z / (1 - z).
    const double w = 1.0 - z;
    if (!(w > 0.0))
        return 0.0;
    double term = std::pow(w, N), sum = term;
    for (int j = 1; j < a; ++j) {
        term *= static_cast<double>(N - j + 1) / j * z / w;
        sum += term;
    }
    return std::fmin(sum, 1.0);
}

} // namespace orthopose::mle

#endif
