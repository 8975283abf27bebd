// SPDX-License-Identifier: MIT
// The sweep models of both station generations in frame E, written once as
// templates over the precision, for the C entry points of station_model.cpp
// and for the solvers that evaluate a station many times: those know the
// point's arc tangents from a reference direction close to it, and pass
// them in.
#ifndef ORTHOPOSE_STATIONS_SRC_SWEEP_MODEL_H
#define ORTHOPOSE_STATIONS_SRC_SWEEP_MODEL_H

#include <cmath>
#include <numbers>

#include <orthopose/stations/station_model.h>

namespace orthopose::stations {

// The series of asin(u) and of its derivative w = 1 / sqrt(1 - u^2), to the
// last term that double precision sees below |u| = 1/32; S is the scalar
// type of T, which may be a pair of lanes.
template <class S, class T>
inline void asin_series(T &s, T &w, T u)
{
    const T u2 = u * u;
    s = u + u * u2 * (S(1) / 6 + u2 * (S(3) / 40 + u2 * (S(5) / 112 + u2 * (S(35) / 1152 + u2 * (S(63) / 2816)))));
    w = 1 + u2 * (S(1) / 2 + u2 * (S(3) / 8 + u2 * (S(5) / 16 + u2 * (S(35) / 128 + u2 * (S(63) / 256)))));
}

// asin(clip(u)) and its derivative w, 0 where the clip holds. Below 1/32
// in magnitude (the argument of every LH1 tilt) both are their series.
template <class T>
inline void clipped_asin(T &s, T &w, T u)
{
    if (std::fabs(u) < T(1) / 32) {
        asin_series<T>(s, w, u);
    } else if (std::fabs(u) < 1) {
        s = std::asin(u);
        w = 1 / std::sqrt(1 - u * u);
    } else {
        s = std::asin(std::fmin(T(1), std::fmax(T(-1), u)));
        w = 0;
    }
}

struct ClippedAsin {
    template <class T>
    void operator()(T &s, T &w, T u) const
    {
        clipped_asin(s, w, u);
    }
};

// f1 (lh1) or f2 of the sweep's own coordinates (x, y, z), given
// a = atan2(y, x), r2 = x^2 + y^2 and r = sqrt(r2) and, for f1,
// b = atan2(z, x) and xz2 = x^2 + z^2; g is the gradient with respect to (x, y, z). Where the
// clip holds the asin term is constant and adds nothing to g.
// T may also be a pair of lanes, with asin(s, w, u) their clipped_asin.
template <class T, class Sweep, class Asin = ClippedAsin>
inline T sweep_model(T g[3], bool lh1, const Sweep &c, T x, T y, T z, T a, T b, T r2, T r, T xz2,
                     Asin asin = {})
{
    const T cos_a = x / r, sin_a = y / r;
    const T u = z * c.k / r;
    T s, w;
    asin(s, w, u);
    const T gu[3] = {-u * x / r2, -u * y / r2, c.k / r};
    const T sin_ag = sin_a * c.cos_gibphase + cos_a * c.sin_gibphase; // sin(a + gibphase)
    const T cos_ag = cos_a * c.cos_gibphase - sin_a * c.sin_gibphase; // cos(a + gibphase)
    if (lh1) {
        const T da = (1 + c.gibmag * cos_ag) / r2, db = -2 * c.curve * b / xz2;
        g[0] = -da * y - w * gu[0] - db * z;
        g[1] = da * x - w * gu[1];
        g[2] = -w * gu[2] + db * x;
        return a - s - c.phase + c.gibmag * sin_ag - c.curve * b * b;
    }
    const T da = (1 - c.gibmag * sin_ag) / r2;
    g[0] = -da * y + w * gu[0];
    g[1] = da * x + w * gu[1];
    g[2] = w * gu[2];
    return a + s - c.phase + c.gibmag * cos_ag;
}

// The sweeps `first` to `last` of a prepared station (PreparedStation or
// PreparedStationF) at the point (X, Y, Z) of frame E, with their gradients
// with respect to the point in frame E, given aY = atan2(Y, X) and, for LH1,
// aZ = atan2(Z, X) (LH2 does not read it). The sweeps share their arc
// tangents and radii: both LH2 planes see (X, Y, Z); an LH1 station's
// vertical rotor sees (X, Z, -Y), so its a and b are the horizontal rotor's
// b and -a, and its x^2 + y^2 and x^2 + z^2 the horizontal rotor's x^2 + z^2
// and x^2 + y^2.
template <class T, class Station>
void sweeps_at_angles(T angle[2], T grad[2][3], const Station &station, int first, int last, T X, T Y,
                      T Z, T aY, T aZ)
{
    const T rY2 = X * X + Y * Y, rY = std::sqrt(rY2);
    if (station.generation == STATION_LH2) {
        for (int k = first; k <= last; ++k)
            angle[k] = sweep_model(grad[k], false, station.sweep[k], X, Y, Z, aY, T(0), rY2, rY, T(1));
        return;
    }
    const T rZ2 = X * X + Z * Z;
    if (first == 0)
        angle[0] = sweep_model(grad[0], true, station.sweep[0], X, Y, Z, aY, aZ, rY2, rY, rZ2);
    if (last == 1) {
        T g[3];
        angle[1] = sweep_model(g, true, station.sweep[1], X, Z, -Y, aZ, -aY, rZ2, std::sqrt(rZ2), rY2);
        grad[1][0] = g[0];
        grad[1][1] = -g[2];
        grad[1][2] = g[1];
    }
}

// ---- Both sweeps side by side --------------------------------------------------

// A prepared station with each value of the calibration as a pair of lanes,
// lane k for sweep k, for solvers that evaluate both sweeps of a point in
// the two lanes of a type L of doubles: L{a, b} makes one, v[k] reads lane k,
// and +, -, *, / work lane by lane and with a double on either side.
// Also the products that the solver's model takes at every point:
// gib_cos = gibmag cos(gibphase), gib_sin = gibmag sin(gibphase) and
// minus_2curve = -2 curve.
template <class L>
struct LaneStation {
    StationGeneration generation;
    L k, phase, curve, gibmag, cos_gibphase, sin_gibphase;
    L gib_cos, gib_sin, minus_2curve;
};

template <class L>
LaneStation<L> in_lanes(const PreparedStation &p)
{
    const PreparedSweep &a = p.sweep[0], &b = p.sweep[1];
    LaneStation<L> out;
    out.generation = p.generation;
    out.k = L{a.k, b.k};
    out.phase = L{a.phase, b.phase};
    out.curve = L{a.curve, b.curve};
    out.gibmag = L{a.gibmag, b.gibmag};
    out.cos_gibphase = L{a.cos_gibphase, b.cos_gibphase};
    out.sin_gibphase = L{a.sin_gibphase, b.sin_gibphase};
    out.gib_cos = out.gibmag * out.cos_gibphase;
    out.gib_sin = out.gibmag * out.sin_gibphase;
    out.minus_2curve = -2.0 * out.curve;
    return out;
}

// asin_series of both lanes, each polynomial in u^2 summed in parts side
// by side (Estrin's scheme) to shorten the chain of dependent operations,
// its coefficients pairs of lanes, so that they load whole.
template <class L>
inline void asin_series_lanes(L &s, L &w, L u)
{
    const auto c = [](double v) { return L{v, v}; };
    const L u2 = u * u, u4 = u2 * u2;
    const L sp = (c(1.0 / 6) + u2 * c(3.0 / 40)) + u4 * ((c(5.0 / 112) + u2 * c(35.0 / 1152)) + u4 * c(63.0 / 2816));
    const L wp = (c(1.0 / 2) + u2 * c(3.0 / 8)) + u4 * ((c(5.0 / 16) + u2 * c(35.0 / 128)) + u4 * c(63.0 / 256));
    s = u + (u * u2) * sp;
    w = c(1.0) + u2 * wp;
}

// clipped_asin of each lane: the series in both at once where both are
// below 1/32.
struct ClippedAsinLanes {
    template <class L>
    void operator()(L &s, L &w, L u) const
    {
        if (std::fabs(u[0]) < 1.0 / 32 && std::fabs(u[1]) < 1.0 / 32) {
            asin_series_lanes(s, w, u);
            return;
        }
        double s0, w0, s1, w1;
        clipped_asin(s0, w0, u[0]);
        clipped_asin(s1, w1, u[1]);
        s = L{s0, s1};
        w = L{w0, w1};
    }
};

// The series parts of tan_after_step and turn_by_small, for a double or a
// pair of lanes: tan(a + d) from t = tan(a) by the series of tan d and the
// sum formula, and (sin p, cos p) turned by d through the series of sin d
// and cos d, each to the last term that double precision sees below 1/16.
template <class T>
inline T tan_after_small(T t, T d)
{
    const T d2 = d * d;
    const T td = d + d * d2 * (1.0 / 3 + d2 * (2.0 / 15 + d2 * (17.0 / 315 + d2 * (62.0 / 2835 +
                                                                                 d2 * (1382.0 / 155925)))));
    return (t + td) / (1.0 - t * td);
}

template <class T>
inline void turn_by_series(T &sin_p, T &cos_p, T d)
{
    const T d2 = d * d;
    const T sd = d - d * d2 * (1.0 / 6 - d2 * (1.0 / 120 - d2 * (1.0 / 5040 - d2 * (1.0 / 362880))));
    const T cd = 1.0 - d2 * (1.0 / 2 - d2 * (1.0 / 24 - d2 * (1.0 / 720 - d2 * (1.0 / 40320 - d2 * (1.0 / 3628800)))));
    const T s = sin_p * cd + cos_p * sd, c = cos_p * cd - sin_p * sd;
    sin_p = s;
    cos_p = c;
}

// tan(a + d) from t = tan(a), for the small step d of a correction: the
// series of tan d below 1/16, to the last term that double precision sees
// there, and the sum formula; std::tan(a + d) beyond.
template <class T>
inline T tan_after_step(T t, T a, T d)
{
    if (!(std::fabs(d) < T(1) / 16))
        return std::tan(a + d);
    return tan_after_small(t, d);
}

// (sin p, cos p) turned into (sin(p + d), cos(p + d)) for the small turn d
// of a correction: the series of sin d and cos d below 1/16, to the last
// term that double precision sees there, and the sum formulas; std::sin and
// std::cos of p + d beyond (p recovered by atan2).
template <class T>
inline void turn_by_small(T &sin_p, T &cos_p, T d)
{
    if (!(std::fabs(d) < T(1) / 16)) {
        const T p = std::atan2(sin_p, cos_p) + d;
        sin_p = std::sin(p);
        cos_p = std::cos(p);
        return;
    }
    turn_by_series(sin_p, cos_p, d);
}

// atan(z) for the small z of a correction: below 1/64 the series to the
// last term that double precision sees there; std::atan beyond.
template <class T>
inline T atan_small(T z)
{
    if (!(std::fabs(z) < T(1) / 64))
        return std::atan(z);
    const T z2 = z * z;
    return z - z * z2 * (T(1) / 3 - z2 * (T(1) / 5 - z2 * (T(1) / 7 - z2 * (T(1) / 9 - z2 * (T(1) / 11)))));
}

// sin p and cos p of both lanes of p where both lie within
// kSinCosSeriesLimit (the raw angles of a station plus their phases): their
// Taylor series to the last term that double precision sees there
// (x^23 / 23! and x^22 / 22!), within a few units in the last place of 1; no
// range reduction, so no call. Each polynomial in x^2 is summed in parts
// side by side (Estrin's scheme: pairs, then pairs of pairs) to shorten the
// chain of dependent operations; the coefficients are pairs of lanes, so
// that they load whole. std::sin and std::cos beyond the limit.
inline constexpr double kSinCosSeriesLimit = 1.6;

template <class L>
inline void sin_cos_lanes(L &sin_p, L &cos_p, L p)
{
    if (!(std::fabs(p[0]) <= kSinCosSeriesLimit && std::fabs(p[1]) <= kSinCosSeriesLimit)) {
        sin_p = L{std::sin(p[0]), std::sin(p[1])};
        cos_p = L{std::cos(p[0]), std::cos(p[1])};
        return;
    }
    const auto c = [](double v) { return L{v, v}; };
    const L x2 = p * p, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8;
    // sin p / p = sum of (-x^2)^k / (2k + 1)! and cos p = sum of (-x^2)^k / (2k)!, k = 0 to 11.
    const L s0 = c(1.0) - x2 * c(1.0 / 6.0), s1 = c(1.0 / 120.0) - x2 * c(1.0 / 5040.0);
    const L s2 = c(1.0 / 362880.0) - x2 * c(1.0 / 39916800.0);
    const L s3 = c(1.0 / 6227020800.0) - x2 * c(1.0 / 1307674368000.0);
    const L s4 = c(1.0 / 355687428096000.0) - x2 * c(1.0 / 121645100408832000.0);
    const L s5 = c(1.0 / 51090942171709440000.0) - x2 * c(1.0 / 25852016738884976640000.0);
    const L c0 = c(1.0) - x2 * c(1.0 / 2.0), c1 = c(1.0 / 24.0) - x2 * c(1.0 / 720.0);
    const L c2 = c(1.0 / 40320.0) - x2 * c(1.0 / 3628800.0);
    const L c3 = c(1.0 / 479001600.0) - x2 * c(1.0 / 87178291200.0);
    const L c4 = c(1.0 / 20922789888000.0) - x2 * c(1.0 / 6402373705728000.0);
    const L c5 = c(1.0 / 2432902008176640000.0) - x2 * c(1.0 / 1124000727777607680000.0);
    sin_p = p * (((s0 + x4 * s1) + x8 * (s2 + x4 * s3)) + x16 * (s4 + x4 * s5));
    cos_p = ((c0 + x4 * c1) + x8 * (c2 + x4 * c3)) + x16 * (c4 + x4 * c5);
}

// StationPrepare's station, both sweeps side by side in the lanes of L: the
// tangent of the tilt term from the sine and cosine series (sin_cos_lanes)
// and gibphase's sine and cosine from those of its half (sin 2x = 2 s c,
// cos 2x = (c - s)(c + s)), so that the library is called only beyond the
// series (a tilt term or half a gibphase beyond kSinCosSeriesLimit). Within
// a few units in the last place of StationPrepare's values (1e-15 for the
// gib terms' sine and cosine, whose half angles reach the series' limit).
template <class L>
void prepare_in_lanes(PreparedStation &out, const StationModel &model)
{
    const SweepCalibration &a = model.sweep[0], &b = model.sweep[1];
    constexpr double tilt = std::numbers::pi / 6; // of the LH2 planes
    const L t = model.generation == STATION_LH1 ? L{a.tilt, b.tilt} : L{-tilt - a.tilt, tilt - b.tilt};
    L sin_t, cos_t, sin_g, cos_g;
    sin_cos_lanes(sin_t, cos_t, t);
    sin_cos_lanes(sin_g, cos_g, 0.5 * L{a.gibphase, b.gibphase});
    const L k = sin_t / cos_t, sin_gibphase = 2.0 * sin_g * cos_g, cos_gibphase = (cos_g - sin_g) * (cos_g + sin_g);
    out.generation = model.generation;
    for (int s = 0; s < 2; ++s) {
        const SweepCalibration &c = model.sweep[s];
        out.sweep[s] = {k[s], c.phase, c.curve, c.gibmag, cos_gibphase[s], sin_gibphase[s]};
    }
}

// tan_after_step of both lanes, the series in both at once where both
// steps are below 1/16.
template <class L>
inline L tan_after_steps(L t, L a, L d)
{
    if (!(std::fabs(d[0]) < 1.0 / 16 && std::fabs(d[1]) < 1.0 / 16))
        return L{tan_after_step(t[0], a[0], d[0]), tan_after_step(t[1], a[1], d[1])};
    return tan_after_small(t, d);
}

// turn_by_small of both lanes, the series in both at once where both turns
// are below 1/16.
template <class L>
inline void turn_lanes_by_small(L &sin_p, L &cos_p, L d)
{
    if (!(std::fabs(d[0]) < 1.0 / 16 && std::fabs(d[1]) < 1.0 / 16)) {
        double s[2] = {sin_p[0], sin_p[1]}, c[2] = {cos_p[0], cos_p[1]};
        for (int k = 0; k < 2; ++k)
            turn_by_small(s[k], c[k], d[k]);
        sin_p = L{s[0], s[1]};
        cos_p = L{c[0], c[1]};
        return;
    }
    turn_by_series(sin_p, cos_p, d);
}

// A start for solvers: the direction (1, tan h, Z / X) of frame E at which
// the station's model without its small terms reports the raw angles, and
// its arc tangents h = atan2(Y, X) and, for LH1, v = atan2(Z, X) (LH2 leaves
// v at 0; for LH2, h and v may be null, and h is then not computed). LH1:
// from the raw angles plus the phases, off by up to about 0.03 rad on real
// units (tilt, gib and curve), one step of the receivers' correction (e +=
// raw - F(e), F the model at the direction of e), which leaves below 1e-3
// rad. LH2 keeps the planes' own slopes k0 and k1: with
// p = raw + phase, sin(p_k - h) = k_k Z / r for both planes, so
//   tan h = (k1 sin p0 - k0 sin p1) / (k1 cos p0 - k0 cos p1),
//   Z / r = (sin(p1 - h) - sin(p0 - h)) / (k1 - k0);
// the gib terms at that h are then taken off p and the planes solved again,
// which leaves an error of about gibmag^2, below 1e-4 rad on real units.
// The arc h itself needs no arc tangent of its own: with m and d the half
// sum and half difference of the planes' angles, the planes' slopes of
// nearly opposite sign put h a small e from m, tan e = tan d (k0 + k1) /
// (k0 - k1).
//
// For LH2, plane_references (when not null) receives sin p_k and cos p_k
// of each plane's p_k = raw_k + phase_k, as MleSolveStation's model keeps
// them.
//
// Both sweeps of a sensor go side by side in the two lanes of L (a pair of
// doubles, see LaneStation), lane k for sweep k, and take no call to the
// library on the raw angles of stations in use: sin p and cos p are their
// series (sin_cos_lanes), LH1's tangents their quotient and its
// 1 / sqrt(1 + tan^2 p) the cosine's magnitude.
template <class L, class Station>
void approximate_directions(int n, double (*dir_E)[3], double h[], double v[], const Station &station,
                            const double (*raw)[2], double (*plane_references)[2][2] = nullptr)
{
    // A batch of sensors at a time, each step over the whole batch in a loop
    // of its own, so that the sensors' chains of dependent operations (the
    // series, square roots and divisions) overlap.
    constexpr int kBatch = 32;
    const LaneStation<L> c = in_lanes<L>(station);
    L p[kBatch], sin_p[kBatch], cos_p[kBatch];
    // The raw angles plus the phases of `count` sensors from `first` on,
    // with their sines and cosines.
    const auto angles = [&](int first, int count) {
        for (int j = 0; j < count; ++j) {
            p[j] = L{raw[first + j][0], raw[first + j][1]} + c.phase;
            sin_cos_lanes(sin_p[j], cos_p[j], p[j]);
        }
    };
    if (station.generation == STATION_LH1) {
        for (int first = 0; first < n; first += kBatch) {
            const int count = n - first < kBatch ? n - first : kBatch;
            angles(first, count);
            L step[kBatch];
            for (int j = 0; j < count; ++j) {
                // The tangents t and 1 / sqrt(1 + t^2) in place of sin p and cos p.
                const L t = sin_p[j] / cos_p[j], inv_r = {std::fabs(cos_p[j][0]), std::fabs(cos_p[j][1])};
                // Both rotors' models (sweep_model) at the direction (1, t0,
                // t1), whose arc tangents are p0 and p1: the horizontal rotor
                // sees (1, t0, t1), the vertical one (1, t1, -t0).
                const L z = {t[1], -t[0]}, b = {p[j][1], p[j][0]};
                L s, unused;
                ClippedAsinLanes{}(s, unused, z * c.k * inv_r);
                const L f = p[j] - s - c.phase + c.gibmag * ((t * c.cos_gibphase + c.sin_gibphase) * inv_r) -
                            c.curve * b * b;
                step[j] = L{raw[first + j][0], raw[first + j][1]} - f;
                sin_p[j] = t;
            }
            for (int j = 0; j < count; ++j) {
                const int i = first + j;
                const L next = tan_after_steps(sin_p[j], p[j], step[j]);
                h[i] = p[j][0] + step[j][0];
                v[i] = p[j][1] + step[j][1];
                dir_E[i][0] = 1;
                dir_E[i][1] = next[0];
                dir_E[i][2] = next[1];
            }
        }
        return;
    }
    const double k0 = station.sweep[0].k, k1 = station.sweep[1].k;
    // The station's constants, once.
    const double slopes = (k0 + k1) / (k0 - k1), inv_dk = 1 / (k1 - k0);
    // (k1 sin p0 - k0 sin p1, k1 cos p0 - k0 cos p1), the numerator and
    // denominator of tan h.
    const auto solve = [k0, k1](L sin_p, L cos_p) {
        return k1 * L{sin_p[0], cos_p[0]} - k0 * L{sin_p[1], cos_p[1]};
    };
    for (int first = 0; first < n; first += kBatch) {
        const int count = n - first < kBatch ? n - first : kBatch;
        angles(first, count);
        // The first solve only for (cos h, sin h), at which the gib terms
        // are taken off.
        L gib[kBatch];
        for (int j = 0; j < count; ++j) {
            if (plane_references)
                for (int k = 0; k < 2; ++k) {
                    plane_references[first + j][k][0] = sin_p[j][k];
                    plane_references[first + j][k][1] = cos_p[j][k];
                }
            const L nd = solve(sin_p[j], cos_p[j]);
            const double inv_r = 1 / std::sqrt(nd[0] * nd[0] + nd[1] * nd[1]);
            const double cos_h = nd[1] * inv_r, sin_h = nd[0] * inv_r;
            gib[j] = -c.gibmag * (cos_h * c.cos_gibphase - sin_h * c.sin_gibphase);
        }
        L nd[kBatch], tangents[kBatch];
        for (int j = 0; j < count; ++j) {
            turn_lanes_by_small(sin_p[j], cos_p[j], gib[j]);
            p[j] += gib[j];
            const double s0 = sin_p[j][0], co0 = cos_p[j][0], s1 = sin_p[j][1], co1 = cos_p[j][1];
            nd[j] = solve(sin_p[j], cos_p[j]);
            // tan d = sin 2d / (1 + cos 2d), and tan h, in one division.
            tangents[j] = L{s1 * co0 - co1 * s0, nd[j][0]} / L{1 + (co1 * co0 + s1 * s0), nd[j][1]};
        }
        for (int j = 0; j < count; ++j) {
            const int i = first + j;
            const double s0 = sin_p[j][0], co0 = cos_p[j][0], s1 = sin_p[j][1], co1 = cos_p[j][1];
            if (h) {
                h[i] = 0.5 * (p[j][0] + p[j][1]) + atan_small(tangents[j][0] * slopes);
                v[i] = 0;
            }
            // Z / X = (Z / r) / cos h with Z / r = (sin(p1 - h) - sin(p0 - h)) / (k1 - k0).
            const double tan_h = tangents[j][1];
            dir_E[i][0] = 1;
            dir_E[i][1] = tan_h;
            dir_E[i][2] = ((s1 - s0) - (co1 - co0) * tan_h) * inv_dk;
        }
    }
}

// approximate_directions of one sensor.
template <class L, class Station>
void approximate_direction(double dir_E[3], double &h, double &v, const Station &station, const double raw[2],
                           double (*plane_references)[2] = nullptr)
{
    double dirs[1][3], raws[1][2] = {{raw[0], raw[1]}}, references[1][2][2];
    approximate_directions<L>(1, dirs, &h, &v, station, raws, plane_references ? references : nullptr);
    for (int k = 0; k < 3; ++k)
        dir_E[k] = dirs[0][k];
    if (plane_references)
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 2; ++c)
                plane_references[k][c] = references[0][k][c];
}

} // namespace orthopose::stations

#endif
