// MleSolveStation on arbitrary input, checked against the contract of its
// header.
//
// Input, front to back (missing bytes read as zero):
//   uint8   mode: bit 0 set takes what follows as raw bits; clear builds a
//           scene from it (see below), so that the solver's success paths
//           are reached as often as its failures; bit 1 asks for frame E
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
//
// Properties beyond the sanitizers' own:
//   - in scenes, the columns of X_in beyond the sensors measured are not read
//     (they are fenced);
//   - the status is one of MleStatus and is also in result->status;
//   - on any status but MLE_SUCCESS: T is the identity, rms and every
//     covariance entry NaN;
//   - on MLE_SUCCESS: T is finite, its rotation proper and orthonormal (to
//     float rounding), its bottom row (0, 0, 0, 1); rms is finite and not
//     negative; the covariance is finite and symmetric (to rounding) with a
//     diagonal that is not negative; at least MLE_MIN_POINTS sensors entered,
//     no more than were measured; and in frame S every sensor measured lies
//     in front of the station.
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

void check_success(const MleResult &r, const Case &c, int frame)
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
                if (std::abs(m.angle) < M_PI / 2)
                    in_front(positions.X_in[0][m.sensor], positions.X_in[1][m.sensor], positions.X_in[2][m.sensor]);
        });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const auto mode = in.take<std::uint8_t>();
    const Case c = mode & 1 ? raw_case(in) : scene_case(in);
    const int frame = mode & 2 ? MLE_FRAME_E : MLE_FRAME_S;

    MleResult r;
    MleStatus status;
    {
        fuzz::ColumnFence x_in(positions.X_in, c.fenced);
        status = MleSolveStation(&r, &c.model, c.measurements.data(), c.count, positions.X_in, frame);
    }
    FUZZ_CHECK(status == r.status);
    FUZZ_CHECK(status >= MLE_SUCCESS && status <= MLE_INVALID_INPUT);
    FUZZ_CHECK(r.iterations >= 0 && r.nUsed >= 0 && r.nUsed <= MLE_MAX_POINTS);
    if (status == MLE_SUCCESS)
        check_success(r, c, frame);
    else
        fuzz::check_failure_outputs(r);
    return 0;
}
