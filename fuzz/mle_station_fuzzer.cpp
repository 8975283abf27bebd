// SPDX-License-Identifier: MIT
// MleSolveStation and MleSolveStationEx on arbitrary input, checked against
// the contract of their header.
//
// Input, front to back (missing bytes read as zero):
//   uint8   mode: bit 0 set takes what follows as raw bits; clear builds a
//           scene from it (see below), so that the solver's success paths
//           are reached as often as its failures; bit 1 asks for frame E;
//           bit 2 calls MleSolveStationEx with the options at the end
//   raw:    int32 the generation, 14 doubles of calibration (sweep 0, then
//           1: phase, tilt, curve, gibmag, gibphase, ogeemag, ogeephase),
//           int32 the measurement count (any value), then up to 80
//           measurements of int32 sensor, int32 sweep and float angle, and
//           X_in, 3 rows of 32 floats
//   scene:  uint8 the generation (LH1 when even), int8 x 14 the calibration
//           (each within twice the ranges of real units), uint8 the sensor
//           count (up to 32), int8 x 96 the sensors in a box of +-0.2 m,
//           int8 x 3 a rotation vector (up to pi per axis), int8 x 3 the
//           translation (within +-1 m sideways, 0.2 to 6 m ahead), then per
//           sensor a byte of which sweeps are measured (bits 0 and 1; both
//           where neither is set) and two int8 angle errors, each a tiny
//           noise or, beyond +-100, a gross error
//   options (bit 2): as fuzz/mle_solve_fuzzer.cpp reads them
//           (fuzz::read_options)
//
// Properties beyond the sanitizers' own:
//   - in scenes, the columns of X_in beyond the sensors measured are not read
//     (they are fenced);
//   - the status is one of MleStatus and is also in result->status;
//   - on any status that returns no pose: T is the identity, rms and every
//     covariance entry NaN (MleSolveStationEx: also cost, the second pose's
//     numbers, and no measurement or sensor used or rejected);
//   - on MLE_SUCCESS and MLE_AMBIGUOUS (and MleSolveStationEx's
//     MLE_POOR_FIT): T is finite, its rotation proper and orthonormal (to
//     float rounding), its bottom row (0, 0, 0, 1); rms is finite and not
//     negative; the covariance is finite and symmetric (to rounding) with a
//     diagonal that is not negative; at least MLE_MIN_POINTS sensors entered,
//     no more than were measured; and in frame S every sensor measured lies
//     in front of the station;
//   - MleSolveStationEx: on MLE_AMBIGUOUS T2 is a proper transform too, with
//     cost <= cost2; the used and rejected measurements are measurements
//     given with their angle inside (-pi/2, pi/2), apart, the sensors of
//     used are ex.used and nUsed of them, and none is rejected without
//     robust estimation.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "mle_fuzz_support.h"
#include <orthopose/solvers/mle_station.h>

namespace {

struct alignas(16) Positions {
    float X_in[3][MLE_MAX_POINTS];
};

// Static, so that no fenced bytes are left on the stack.
Positions positions;

constexpr int kMaxMeasurements = 80;

struct Case {
    StationModel model{};
    std::vector<StationMeasurement> measurements;
    int count = 0;
    int fenced = MLE_MAX_POINTS; // columns of X_in from here on are not read
};

Case raw_case(fuzz::Input &in)
{
    Case c;
    c.model.generation = StationGeneration(in.take<std::int32_t>() & 3);
    for (SweepCalibration &s : c.model.sweep)
        in.fill(&s, sizeof s);
    const auto count = in.take<std::int32_t>();
    const int stored = count < 0 ? 0 : count > kMaxMeasurements ? kMaxMeasurements : count;
    c.count = count < 0 ? count : stored; // a negative count as it came; no more than are stored
    for (int i = 0; i < stored; ++i) {
        StationMeasurement m;
        m.sensor = in.take<std::int32_t>();
        m.sweep = in.take<std::int32_t>();
        m.angle = in.take<float>();
        c.measurements.push_back(m);
    }
    in.fill(&positions, sizeof positions);
    return c;
}

Case scene_case(fuzz::Input &in)
{
    Case c;
    c.model.generation = in.take<std::uint8_t>() % 2 ? STATION_LH2 : STATION_LH1;
    const bool lh2 = c.model.generation == STATION_LH2;
    for (SweepCalibration &s : c.model.sweep) {
        const auto value = [&](double range) { return 2 * range * in.take<std::int8_t>() / 127.0; };
        s.phase = value(lh2 ? 0.008 : 0.055);
        s.tilt = value(lh2 ? 0.052 : 0.007);
        s.curve = value(lh2 ? 0.45 : 0.007);
        s.gibmag = value(lh2 ? 0.008 : 0.017);
        s.gibphase = value(M_PI / 2);
        s.ogeemag = value(0.25);
        s.ogeephase = value(1.25);
    }
    const int n = in.take<std::uint8_t>() % (MLE_MAX_POINTS + 1);
    const fuzz::BuiltScene scene = fuzz::build_scene_pose(in, positions.X_in);
    for (int i = 0; i < n; ++i) {
        double p[3];
        scene.point(p, i);
        double angle[2];
        StationAngles(angle, nullptr, &c.model, p);
        const int seen = in.take<std::uint8_t>() & 3;
        for (int sweep = 0; sweep < 2; ++sweep) {
            const int e = in.take<std::int8_t>();
            const double error = std::abs(e) > 100 ? 0.005 * e : 1e-6 * e;
            if (seen == 0 || (seen >> sweep & 1))
                c.measurements.push_back({i, sweep, float(angle[sweep] + error)});
        }
    }
    c.count = static_cast<int>(c.measurements.size());
    c.fenced = n;
    return c;
}

// `used`: the measurements in the fit, as bits 2 sensor + sweep (all of
// them for MleSolveStation).
void check_success(const MleResult &r, const Case &c, int frame, std::uint64_t used = ~std::uint64_t{0})
{
    fuzz::check_success_outputs(r);
    bool measured[MLE_MAX_POINTS] = {};
    int sensors = 0;
    for (const StationMeasurement &m : c.measurements)
        if (!measured[m.sensor]) {
            measured[m.sensor] = true;
            ++sensors;
        }
    FUZZ_CHECK(r.nUsed >= MLE_MIN_POINTS && r.nUsed <= sensors);
    // In frame S every sensor with an angle in the fit lies in front.
    if (frame == MLE_FRAME_S)
        fuzz::check_in_front(r, [&](auto &&in_front) {
            for (const StationMeasurement &m : c.measurements)
                if (std::abs(m.angle) < M_PI / 2 && (used >> (2 * m.sensor + m.sweep) & 1))
                    in_front(positions.X_in[0][m.sensor], positions.X_in[1][m.sensor], positions.X_in[2][m.sensor]);
        });
}

// The measurements given with their angle inside (-pi/2, pi/2), as bits
// 2 sensor + sweep; only for inputs that MleSolveStationEx reads whole.
std::uint64_t usable_measurements(const Case &c)
{
    std::uint64_t out = 0;
    for (int i = 0; i < c.count && i < static_cast<int>(c.measurements.size()); ++i) {
        const StationMeasurement &m = c.measurements[static_cast<std::size_t>(i)];
        if (m.sensor >= 0 && m.sensor < MLE_MAX_POINTS && (m.sweep == 0 || m.sweep == 1) &&
            std::abs(m.angle) < M_PI / 2)
            out |= std::uint64_t{1} << (2 * m.sensor + m.sweep);
    }
    return out;
}

std::uint32_t sensors_of(std::uint64_t measurements)
{
    std::uint32_t out = 0;
    for (int s = 0; s < MLE_MAX_POINTS; ++s)
        out |= (measurements >> (2 * s) & 3u) ? std::uint32_t{1} << s : 0u;
    return out;
}

int check_ex(const Case &c, const MleOptions &options, int frame)
{
    MleStationResultEx r;
    MleStatus status;
    {
        fuzz::ColumnFence x_in(positions.X_in, c.fenced);
        status = MleSolveStationEx(&r, &options, &c.model, c.measurements.data(), c.count, positions.X_in, frame);
    }
    const MleResult &result = r.ex.result;
    FUZZ_CHECK(status == result.status);
    FUZZ_CHECK(status >= MLE_SUCCESS && status <= MLE_INVALID_INPUT);
    FUZZ_CHECK(result.iterations >= 0 && result.nUsed >= 0 && result.nUsed <= MLE_MAX_POINTS);
    FUZZ_CHECK(r.ex.samples >= 0 && (options.robust || r.ex.samples == 0));
    if (status != MLE_SUCCESS && status != MLE_AMBIGUOUS && status != MLE_POOR_FIT) {
        fuzz::check_failure_outputs(result);
        FUZZ_CHECK(std::isnan(r.ex.cost) && std::isnan(r.ex.cost2) && r.ex.used == 0 && r.ex.rejected == 0);
        FUZZ_CHECK(r.usedMeasurements == 0 && r.rejectedMeasurements == 0);
        return 0;
    }
    check_success(result, c, frame, r.usedMeasurements);
    FUZZ_CHECK(std::isfinite(r.ex.cost) && r.ex.cost >= 0);
    FUZZ_CHECK((r.usedMeasurements & r.rejectedMeasurements) == 0);
    FUZZ_CHECK(((r.usedMeasurements | r.rejectedMeasurements) & ~usable_measurements(c)) == 0);
    FUZZ_CHECK(options.robust || r.rejectedMeasurements == 0);
    FUZZ_CHECK(r.ex.used == sensors_of(r.usedMeasurements) && r.ex.rejected == sensors_of(r.rejectedMeasurements));
    FUZZ_CHECK(__builtin_popcount(r.ex.used) == result.nUsed);
    if (status == MLE_AMBIGUOUS) {
        MleResult second = result;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                second.T[a][b] = r.ex.T2[a][b];
        fuzz::check_success_outputs(second);
        FUZZ_CHECK(r.ex.cost <= r.ex.cost2 && std::isfinite(r.ex.cost2));
    } else {
        FUZZ_CHECK(std::isnan(r.ex.cost2));
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const auto mode = in.take<std::uint8_t>();
    const Case c = mode & 1 ? raw_case(in) : scene_case(in);
    const int frame = mode & 2 ? MLE_FRAME_E : MLE_FRAME_S;
    if (mode & 4)
        return check_ex(c, fuzz::read_options(in), frame);

    MleResult r;
    MleStatus status;
    {
        fuzz::ColumnFence x_in(positions.X_in, c.fenced);
        status = MleSolveStation(&r, &c.model, c.measurements.data(), c.count, positions.X_in, frame);
    }
    FUZZ_CHECK(status == r.status);
    FUZZ_CHECK(status >= MLE_SUCCESS && status <= MLE_INVALID_INPUT);
    FUZZ_CHECK(r.iterations >= 0 && r.nUsed >= 0 && r.nUsed <= MLE_MAX_POINTS);
    if (status == MLE_SUCCESS || status == MLE_AMBIGUOUS)
        check_success(r, c, frame);
    else
        fuzz::check_failure_outputs(r);
    return 0;
}
