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

void rotation_from_vector(double R[3][3], const double v[3])
{
    const double theta = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double k[3] = {1, 0, 0};
    if (theta > 0)
        for (int i = 0; i < 3; ++i)
            k[i] = v[i] / theta;
    const double c = std::cos(theta), s = std::sin(theta), C = 1 - c;
    const double M[3][3] = {
        {c + k[0] * k[0] * C, k[0] * k[1] * C - k[2] * s, k[0] * k[2] * C + k[1] * s},
        {k[1] * k[0] * C + k[2] * s, c + k[1] * k[1] * C, k[1] * k[2] * C - k[0] * s},
        {k[2] * k[0] * C - k[1] * s, k[2] * k[1] * C + k[0] * s, c + k[2] * k[2] * C}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            R[r][col] = M[r][col];
}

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
    for (int i = 0; i < MLE_MAX_POINTS; ++i)
        for (int k = 0; k < 3; ++k)
            positions.X_in[k][i] = float(0.2 * in.take<std::int8_t>() / 127.0);
    double v[3], t[3];
    for (double &x : v)
        x = M_PI * in.take<std::int8_t>() / 127.0;
    t[0] = in.take<std::int8_t>() / 127.0;
    t[1] = 0.2 + 5.8 * (in.take<std::int8_t>() + 128) / 255.0;
    t[2] = in.take<std::int8_t>() / 127.0;
    double R[3][3];
    rotation_from_vector(R, v);
    for (int i = 0; i < n; ++i) {
        double p[3];
        for (int r = 0; r < 3; ++r)
            p[r] = R[r][0] * positions.X_in[0][i] + R[r][1] * positions.X_in[1][i] +
                   R[r][2] * positions.X_in[2][i] + t[r];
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

bool all_nan(const double (&cov)[6][6])
{
    for (const auto &row : cov)
        for (double x : row)
            if (!std::isnan(x))
                return false;
    return true;
}

void check_success(const MleResult &r, const Case &c, int frame)
{
    const float(&T)[4][4] = r.T;
    for (const auto &row : T)
        for (float x : row)
            FUZZ_CHECK(std::isfinite(x));
    FUZZ_CHECK(T[3][0] == 0 && T[3][1] == 0 && T[3][2] == 0 && T[3][3] == 1);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double dot = double(T[0][a]) * T[0][b] + double(T[1][a]) * T[1][b] +
                               double(T[2][a]) * T[2][b];
            FUZZ_CHECK(std::abs(dot - (a == b)) < 1e-5);
        }
    const double det = T[0][0] * (double(T[1][1]) * T[2][2] - double(T[1][2]) * T[2][1]) -
                       T[0][1] * (double(T[1][0]) * T[2][2] - double(T[1][2]) * T[2][0]) +
                       T[0][2] * (double(T[1][0]) * T[2][1] - double(T[1][1]) * T[2][0]);
    FUZZ_CHECK(det > 0);
    FUZZ_CHECK(std::isfinite(r.rms) && r.rms >= 0);
    for (int i = 0; i < 6; ++i) {
        FUZZ_CHECK(r.cov[i][i] >= 0);
        for (int j = 0; j < 6; ++j) {
            FUZZ_CHECK(std::isfinite(r.cov[i][j]));
            const double bound = 1e-9 * std::sqrt(r.cov[i][i] * r.cov[j][j]);
            FUZZ_CHECK(std::abs(r.cov[i][j] - r.cov[j][i]) <= bound);
        }
    }
    bool measured[MLE_MAX_POINTS] = {};
    int sensors = 0;
    for (const StationMeasurement &m : c.measurements)
        if (!measured[m.sensor]) {
            measured[m.sensor] = true;
            ++sensors;
        }
    FUZZ_CHECK(r.nUsed >= MLE_MIN_POINTS && r.nUsed <= sensors);
    if (frame != MLE_FRAME_S)
        return;
    // Every sensor with an angle in the fit lies in front of the station, to
    // the float rounding of T.
    const double scale = 1 + std::abs(T[0][3]) + std::abs(T[1][3]) + std::abs(T[2][3]);
    for (const StationMeasurement &m : c.measurements) {
        if (!(std::abs(m.angle) < M_PI / 2))
            continue;
        const double y = T[1][0] * double(positions.X_in[0][m.sensor]) + T[1][1] * double(positions.X_in[1][m.sensor]) +
                         T[1][2] * double(positions.X_in[2][m.sensor]) + T[1][3];
        FUZZ_CHECK(y > -1e-5 * scale);
    }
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
    if (status == MLE_SUCCESS) {
        check_success(r, c, frame);
    } else {
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                FUZZ_CHECK(r.T[a][b] == (a == b ? 1.0f : 0.0f));
        FUZZ_CHECK(std::isnan(r.rms));
        FUZZ_CHECK(all_nan(r.cov));
    }
    return 0;
}
