// SPDX-License-Identifier: MIT
// RANSAC over an estimator that knows the geometry, the loop knowing none:
// minimal samples, models fitted to them, each scored on every measurement
// with a threshold (MSAC: the sum of the squared residuals, truncated at the
// threshold), the best kept; local optimisation of each new best model when
// the estimator offers it (LO-RANSAC), repeated while it improves the score
// up to Options::max_refinements times; an iteration count that adapts to the
// best inlier ratio and a confidence, capped; an early exit when a model
// explains every measurement (at once, without its local optimisation: a
// caller refines the result anyway, and clean data then cost one sample).
// Deterministic: the samples come from the SplitMix64 generator of this
// file seeded by the caller, drawn by a rule of this file (no standard
// distribution, whose output differs between libraries).
//
// The estimator provides
//   using Model = ...;                 copyable
//   static constexpr int kSampleSize;  measurements in a minimal sample
//   static constexpr int kMaxModels;   models one sample may give
//   int size() const;                  the number of measurements
//   int fit(const int (&sample)[kSampleSize], Model (&models)[kMaxModels]) const;
//                                      the models of the sample (distinct
//                                      indices in [0, size())); their number
//   Score score(const Model &) const;  on every measurement
// and optionally
//   bool refine(Model &) const;        a local optimisation from the model on
//                                      its inliers; false when it did nothing
// Nothing here allocates.
#ifndef ORTHOPOSE_SOLVERS_SRC_RANSAC_H
#define ORTHOPOSE_SOLVERS_SRC_RANSAC_H

#include <cmath>
#include <concepts>
#include <cstdint>

namespace orthopose::ransac {

// A model's fit to every measurement: how many are inliers, and the MSAC
// cost, the sum over measurements of min(r^2, threshold^2) in the
// estimator's units.
struct Score {
    int inliers = 0;
    double cost = INFINITY;
};

// a fits better than b: lower cost, or as low and more inliers.
inline bool better(const Score &a, const Score &b)
{
    return a.cost < b.cost || (a.cost == b.cost && a.inliers > b.inliers);
}

struct Options {
    std::uint64_t seed = 0x6c6f4f7261736e63; // any fixed value
    int max_iterations = 1000;               // samples drawn at most
    double confidence = 0.999; // that some sample was all inliers, when stopping early
    bool local_optimisation = true;
    // Local optimisations of one new best model at most (more when the
    // estimator's refine does not itself iterate to a stable inlier set).
    int max_refinements = 1;
};

template <class Model>
struct Result {
    Model model{};
    Score score;         // of model; inliers 0 and cost infinite when none found
    int iterations = 0;  // samples drawn
    int refinements = 0; // local optimisations run
    bool found = false;  // a sample gave a model
};

template <class E>
concept Estimator = requires(const E &estimator, typename E::Model &model,
                             const int (&sample)[E::kSampleSize],
                             typename E::Model (&models)[E::kMaxModels]) {
    { estimator.size() } -> std::convertible_to<int>;
    { estimator.fit(sample, models) } -> std::convertible_to<int>;
    { estimator.score(model) } -> std::convertible_to<Score>;
};

template <class E>
concept RefiningEstimator = Estimator<E> && requires(const E &estimator, typename E::Model &model) {
    { estimator.refine(model) } -> std::convertible_to<bool>;
};

// The number of samples after which one of them was all inliers with the
// given confidence, when inliers of the n measurements are: log(1 -
// confidence) / log(1 - w^s) with w = inliers / n and s the sample size,
// rounded up; 0 when every measurement is an inlier, cap when the bound
// exceeds it or no sample can be all inliers.
inline int iterations_needed(int inliers, int n, int sample_size, double confidence, int cap)
{
    if (inliers >= n)
        return 0;
    if (inliers < sample_size)
        return cap;
    const double all_inliers = std::pow(static_cast<double>(inliers) / n, sample_size);
    const double k = std::ceil(std::log1p(-confidence) / std::log1p(-all_inliers));
    return k < cap ? static_cast<int>(k) : cap;
}

// SplitMix64 (Steele, Lea and Flood, "Fast splittable pseudorandom number
// generators", OOPSLA 2014): a 64-bit state advanced by a fixed odd
// constant and mixed; cheap to seed, which matters when every solve starts
// a new sequence, and ample for drawing samples.
class SplitMix64 {
public:
    using result_type = std::uint64_t;
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }
    result_type operator()()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// A uniform integer in [0, n) from the generator, n >= 1: the largest
// multiple of n not above 2^64 bounds the draws that are kept.
inline int uniform_below(SplitMix64 &rng, int n)
{
    const std::uint64_t range = static_cast<std::uint64_t>(n);
    const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % range + 1) % range;
    std::uint64_t x;
    do
        x = rng();
    while (x > limit);
    return static_cast<int>(x % range);
}

// k distinct indices in [0, n), k <= n, each k-subset equally likely (in
// the order drawn).
template <int K>
void draw_sample(int (&sample)[K], SplitMix64 &rng, int n)
{
    for (int i = 0; i < K; ++i) {
        bool repeated;
        do {
            sample[i] = uniform_below(rng, n);
            repeated = false;
            for (int j = 0; j < i; ++j)
                repeated = repeated || sample[j] == sample[i];
        } while (repeated);
    }
}

template <Estimator E>
Result<typename E::Model> ransac(const E &estimator, const Options &options)
{
    using Model = typename E::Model;
    Result<Model> result;
    const int n = estimator.size();
    if (n < E::kSampleSize)
        return result;
    SplitMix64 rng(options.seed);
    int needed = options.max_iterations;
    int sample[E::kSampleSize];
    Model models[E::kMaxModels];
    while (result.iterations < needed) {
        draw_sample(sample, rng, n);
        ++result.iterations;
        const int count = estimator.fit(sample, models);
        for (int m = 0; m < count; ++m) {
            const Score score = estimator.score(models[m]);
            if (!better(score, result.score))
                continue;
            result.model = models[m];
            result.score = score;
            result.found = true;
            if (score.inliers == n)
                return result;
            if constexpr (RefiningEstimator<E>) {
                // Refined on its inliers, a model may gain inliers, so the
                // refinement is repeated while it improves the score.
                for (int round = 0; options.local_optimisation && round < options.max_refinements;
                     ++round) {
                    Model refined = result.model;
                    if (!estimator.refine(refined))
                        break;
                    ++result.refinements;
                    const Score refined_score = estimator.score(refined);
                    if (!better(refined_score, result.score))
                        break;
                    result.model = refined;
                    result.score = refined_score;
                }
            }
            if (result.score.inliers == n)
                return result;
            needed = iterations_needed(result.score.inliers, n, E::kSampleSize,
                                       options.confidence, options.max_iterations);
        }
    }
    return result;
}

} // namespace orthopose::ransac

#endif
