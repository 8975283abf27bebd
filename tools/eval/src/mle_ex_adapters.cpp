// SPDX-License-Identifier: MIT
#include <orthopose/eval/mle_ex_adapters.h>

#include <orthopose/eval/mle_adapter.h>

namespace orthopose::eval {
namespace {

// Template parameters make each combination a function of its own that takes only the Problem, as
// an adapter's solve function must.
template <bool Robust, bool Sigma>
Estimate SolveEx(const Problem& p) {
    MleOptions options;
    // Must come before the assignments below, which it would otherwise overwrite; it also fills
    // the options not set here.
    MleOptionsInit(&options);
    options.robust = Robust;
    if (Sigma) options.sigma = p.noise_sigma;
    MleResultEx result;
    const double seconds = TimeCall([&] { MleSolveEx(&result, &options, p.S_in, p.X_in, p.n); });
    // Tests the value rather than Sigma: on a noise-free problem sigma is 0 even when Sigma is
    // true, and the noise then does not count as known.
    return FromResult(result, seconds, options.sigma > 0);
}

} // namespace

const SolverAdapter kMleSolveExRobustAdapter{"MleSolveEx robust", true, SolveEx<true, false>, "#8b0000"};
const SolverAdapter kMleSolveExSigmaAdapter{"MleSolveEx sigma", true, SolveEx<false, true>, "#f0e442"};
const SolverAdapter kMleSolveExRobustSigmaAdapter{"MleSolveEx robust sigma", true, SolveEx<true, true>,
                                                  "#000000"};

} // namespace orthopose::eval
