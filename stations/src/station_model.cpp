// The sweep models of both station generations in frame E, written once as
// templates over the precision, and the C entry points in frame S.
#include <orthopose/stations/station_model.h>

#include <cmath>
#include <limits>
#include <numbers>

extern "C" const double StationFromEcosystemRotation[3][3] = {
    {0.0, -1.0, 0.0}, // x' = -Y
    {1.0, 0.0, 0.0},  // y' =  X
    {0.0, 0.0, 1.0},  // z' =  Z
};

namespace {

template <class T>
constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();

// The tilt of the LH2 planes, pi/6, and its tangent 1/sqrt(3).
template <class T>
constexpr T kPlaneTilt = std::numbers::pi_v<T> / 6;
template <class T>
constexpr T kTanPlaneTilt = std::numbers::inv_sqrt3_v<T>;

template <class T>
void rotate(T out[3], const double (&R)[3][3], const T p[3], bool transpose)
{
    for (int r = 0; r < 3; ++r) {
        T sum = 0;
        for (int c = 0; c < 3; ++c)
            sum += T(transpose ? R[c][r] : R[r][c]) * p[c];
        out[r] = sum;
    }
}

template <class T>
void station_from_ecosystem(T p_S[3], const T p_E[3])
{
    rotate(p_S, StationFromEcosystemRotation, p_E, false);
}

template <class T>
void ecosystem_from_station(T p_E[3], const T p_S[3])
{
    rotate(p_E, StationFromEcosystemRotation, p_S, true);
}

// One sweep's calibration in the working precision.
template <class T>
struct Calibration {
    T phase, tilt, curve, gibmag, gibphase;
    explicit Calibration(const SweepCalibration &c)
        : phase(T(c.phase)), tilt(T(c.tilt)), curve(T(c.curve)), gibmag(T(c.gibmag)),
          gibphase(T(c.gibphase))
    {
    }
};

// The azimuth a = atan2(y, x) of (x, y, z) and its gradient.
template <class T>
T azimuth(T grad[3], T x, T y)
{
    const T r2 = x * x + y * y;
    grad[0] = -y / r2;
    grad[1] = x / r2;
    grad[2] = 0;
    return std::atan2(y, x);
}

// asin(clip(u)) for u = z k / r, r = sqrt(x^2 + y^2), and its gradient with
// respect to (x, y, z); zero where the clip holds.
template <class T>
T clipped_asin(T grad[3], T x, T y, T z, T k)
{
    const T r2 = x * x + y * y;
    const T r = std::sqrt(r2);
    const T u = z * k / r;
    if (!(std::fabs(u) < 1)) {
        grad[0] = grad[1] = grad[2] = 0;
        return std::asin(std::fmin(T(1), std::fmax(T(-1), u)));
    }
    const T w = 1 / std::sqrt(1 - u * u);
    grad[0] = -w * u * x / r2;
    grad[1] = -w * u * y / r2;
    grad[2] = w * k / r;
    return std::asin(u);
}

// f1(x, y, z; c) and its gradient with respect to (x, y, z).
template <class T>
T lh1_rotor(T grad[3], T x, T y, T z, const Calibration<T> &c)
{
    T ga[3], gs[3];
    const T a = azimuth(ga, x, y);
    const T s = clipped_asin(gs, x, y, z, std::tan(c.tilt));
    const T xz2 = x * x + z * z;
    const T b = std::atan2(z, x);
    const T da = 1 + c.gibmag * std::cos(a + c.gibphase);
    const T db = -2 * c.curve * b;
    grad[0] = da * ga[0] - gs[0] + db * (-z / xz2);
    grad[1] = da * ga[1] - gs[1];
    grad[2] = -gs[2] + db * (x / xz2);
    return a - s - c.phase + c.gibmag * std::sin(a + c.gibphase) - c.curve * b * b;
}

// f2(x, y, z, t; c) and its gradient with respect to (x, y, z).
template <class T>
T lh2_plane(T grad[3], T x, T y, T z, T t, const Calibration<T> &c)
{
    T ga[3], gs[3];
    const T a = azimuth(ga, x, y);
    const T s = clipped_asin(gs, x, y, z, std::tan(t - c.tilt));
    const T da = 1 - c.gibmag * std::sin(a + c.gibphase);
    for (int k = 0; k < 3; ++k)
        grad[k] = da * ga[k] + gs[k];
    return a + s - c.phase + c.gibmag * std::cos(a + c.gibphase);
}

// Sweep `sweep` of the station at the point p of frame E, with the gradient
// with respect to p in frame E.
template <class T>
T sweep_angle_E(T grad[3], const StationModel &model, int sweep, const T p[3])
{
    if (sweep != 0 && sweep != 1) {
        grad[0] = grad[1] = grad[2] = kNaN<T>;
        return kNaN<T>;
    }
    const Calibration<T> c(model.sweep[sweep]);
    const T X = p[0], Y = p[1], Z = p[2];
    switch (model.generation) {
    case STATION_LH1:
        if (sweep == 0)
            return lh1_rotor(grad, X, Y, Z, c);
        {
            // The vertical rotor sees (x, y, z) = (X, Z, -Y).
            T g[3];
            const T angle = lh1_rotor(g, X, Z, -Y, c);
            grad[0] = g[0];
            grad[1] = -g[2];
            grad[2] = g[1];
            return angle;
        }
    case STATION_LH2:
        return lh2_plane(grad, X, Y, Z, sweep == 0 ? -kPlaneTilt<T> : kPlaneTilt<T>, c);
    }
    grad[0] = grad[1] = grad[2] = kNaN<T>;
    return kNaN<T>;
}

template <class T>
void sweep_angle(T *angle, T gradient[3], const StationModel *model, int sweep, const T p_S[3])
{
    T p_E[3], g_E[3];
    ecosystem_from_station(p_E, p_S);
    *angle = sweep_angle_E(g_E, *model, sweep, p_E);
    if (gradient)
        station_from_ecosystem(gradient, g_E);
}

template <class T>
void angles(T out[2], T jacobian[2][3], const StationModel *model, const T p_S[3])
{
    for (int k = 0; k < 2; ++k)
        sweep_angle(&out[k], jacobian ? jacobian[k] : nullptr, model, k, p_S);
}

template <class T>
void planes_to_pair(T pair[2], const T planes[2])
{
    const T p0 = planes[0], p1 = planes[1];
    pair[0] = (p0 + p1) / 2;
    pair[1] = std::atan2(std::sin(p1 - p0), kTanPlaneTilt<T> * (std::cos(p0) + std::cos(p1)));
}

template <class T>
void pair_to_planes(T planes[2], const T pair[2])
{
    const T th = std::tan(pair[0]);
    const T q = std::tan(pair[1]) / std::sqrt(1 + th * th);
    const T s = std::asin(std::fmin(T(1), std::fmax(T(-1), q * kTanPlaneTilt<T>)));
    planes[0] = pair[0] - s;
    planes[1] = pair[0] + s;
}

// The direction of frame E at which the generation's ideal model reports e.
template <class T>
void ideal_direction(T p_E[3], StationGeneration generation, T e0, T e1)
{
    p_E[0] = 1;
    if (generation == STATION_LH1) {
        p_E[1] = std::tan(e0);
        p_E[2] = std::tan(e1);
    } else {
        p_E[1] = std::tan((e0 + e1) / 2);
        p_E[2] = std::sin(e1 - e0) / (kTanPlaneTilt<T> * (std::cos(e0) + std::cos(e1)));
    }
}

template <class T>
int correct_angles(T ideal[2], const StationModel *model, const T raw[2])
{
    if (model->generation != STATION_LH1 && model->generation != STATION_LH2) {
        ideal[0] = ideal[1] = kNaN<T>;
        return 0;
    }
    const T tolerance = T(STATION_CORRECTION_TOLERANCE);
    T e0 = raw[0], e1 = raw[1];
    for (int step = 0; step < STATION_CORRECTION_MAX_STEPS; ++step) {
        T p_E[3], unused[3];
        ideal_direction(p_E, model->generation, e0, e1);
        const T d0 = raw[0] - sweep_angle_E(unused, *model, 0, p_E);
        const T d1 = raw[1] - sweep_angle_E(unused, *model, 1, p_E);
        e0 += d0;
        e1 += d1;
        if (std::fabs(d0) < tolerance && std::fabs(d1) < tolerance) {
            ideal[0] = e0;
            ideal[1] = e1;
            return 1;
        }
    }
    ideal[0] = e0;
    ideal[1] = e1;
    return 0;
}

} // namespace

extern "C" {

void StationFromEcosystem(double p_S[3], const double p_E[3]) { station_from_ecosystem(p_S, p_E); }
void EcosystemFromStation(double p_E[3], const double p_S[3]) { ecosystem_from_station(p_E, p_S); }
void StationFromEcosystemF(float p_S[3], const float p_E[3]) { station_from_ecosystem(p_S, p_E); }
void EcosystemFromStationF(float p_E[3], const float p_S[3]) { ecosystem_from_station(p_E, p_S); }

void StationModelIdeal(StationModel *model, StationGeneration generation)
{
    *model = StationModel{};
    model->generation = generation;
}

void StationSweepAngle(double *angle, double gradient[3], const StationModel *model, int sweep,
                       const double p_S[3])
{
    sweep_angle(angle, gradient, model, sweep, p_S);
}

void StationSweepAngleF(float *angle, float gradient[3], const StationModel *model, int sweep,
                        const float p_S[3])
{
    sweep_angle(angle, gradient, model, sweep, p_S);
}

void StationAngles(double out[2], double jacobian[2][3], const StationModel *model,
                   const double p_S[3])
{
    angles(out, jacobian, model, p_S);
}

void StationAnglesF(float out[2], float jacobian[2][3], const StationModel *model, const float p_S[3])
{
    angles(out, jacobian, model, p_S);
}

void Lh2PlanesToPair(double pair[2], const double planes[2]) { planes_to_pair(pair, planes); }
void Lh2PlanesToPairF(float pair[2], const float planes[2]) { planes_to_pair(pair, planes); }
void Lh2PairToPlanes(double planes[2], const double pair[2]) { pair_to_planes(planes, pair); }
void Lh2PairToPlanesF(float planes[2], const float pair[2]) { pair_to_planes(planes, pair); }

int StationCorrectAngles(double ideal[2], const StationModel *model, const double raw[2])
{
    return correct_angles(ideal, model, raw);
}

int StationCorrectAnglesF(float ideal[2], const StationModel *model, const float raw[2])
{
    return correct_angles(ideal, model, raw);
}

} // extern "C"
