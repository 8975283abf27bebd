// SPDX-License-Identifier: MIT
// The C side of bench_solve.py: MleSolveEx (the default options, as the
// Python call uses them) on the scenes of a file, round robin, timed with a
// steady clock in rounds of a tenth of the time given; prints the
// nanoseconds per call of the fastest round (as timeit's best of its
// repeats: the least disturbed by other work on the machine). The file
// holds per scene a line "N" and N lines "a0 a1 x y z" (floats, hex
// allowed).
#include <orthopose/solvers/mle_solve.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Scene {
    float S[2][MLE_MAX_POINTS] = {};
    float X[3][MLE_MAX_POINTS] = {};
    int n = 0;
};

float Next(std::istream &in)
{
    std::string word;
    in >> word;
    return std::strtof(word.c_str(), nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCENES [SECONDS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<Scene> scenes;
    Scene scene;
    while (in >> scene.n) {
        for (int i = 0; i < scene.n; ++i) {
            scene.S[0][i] = Next(in);
            scene.S[1][i] = Next(in);
            for (int k = 0; k < 3; ++k)
                scene.X[k][i] = Next(in);
        }
        scenes.push_back(scene);
    }
    if (scenes.empty()) {
        std::fprintf(stderr, "%s: no scenes\n", argv[1]);
        return 1;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    MleOptions options;
    MleOptionsInit(&options);
    MleResultEx result;
    int statuses = 0;
    long long total = 0;
    double best = 1e300;
    using Clock = std::chrono::steady_clock;
    for (int round = 0; round < 10; ++round) {
        long long calls = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            for (const Scene &s : scenes)
                statuses += MleSolveEx(&result, &options, s.S, s.X, s.n);
            calls += static_cast<long long>(scenes.size());
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < seconds / 10);
        best = std::min(best, elapsed / double(calls));
        total += calls;
    }
    std::printf("%.1f ns per call (best of 10 rounds, %lld calls; status sum %d)\n", 1e9 * best, total, statuses);
    return 0;
}
