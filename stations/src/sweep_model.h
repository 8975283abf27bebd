// The sweep models of both station generations in frame E, written once as
// templates over the precision, for the C entry points of station_model.cpp
// and for the solvers that evaluate a station many times: those know the
// point's arc tangents from a reference direction close to it, and pass
// them in.
#ifndef ORTHOPOSE_STATIONS_SRC_SWEEP_MODEL_H
#define ORTHOPOSE_STATIONS_SRC_SWEEP_MODEL_H

#include <cmath>

#include <orthopose/stations/station_model.h>

namespace orthopose::stations {

// f1 (lh1) or f2 of the sweep's own coordinates (x, y, z), given
// a = atan2(y, x) and, for f1, b = atan2(z, x) and x^2 + z^2; g is the
// gradient with respect to (x, y, z). Where the clip holds the asin term is
// constant and adds nothing to g.
template <class T, class Sweep>
T sweep_model(T g[3], bool lh1, const Sweep &c, T x, T y, T z, T a, T b, T xz2)
{
    const T r2 = x * x + y * y;
    const T r = std::sqrt(r2);
    const T cos_a = x / r, sin_a = y / r;
    const T u = z * c.k / r;
    T s, w; // asin(clip(u)) and its derivative
    if (std::fabs(u) < 1) {
        s = std::asin(u);
        w = 1 / std::sqrt(1 - u * u);
    } else {
        s = std::asin(std::fmin(T(1), std::fmax(T(-1), u)));
        w = 0;
    }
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
// aZ = atan2(Z, X) (LH2 does not read it). The two sweeps share their arc
// tangents: an LH1 station's vertical rotor sees (X, Z, -Y), so its a and b
// are the horizontal rotor's b and -a.
template <class T, class Station>
void sweeps_at_angles(T angle[2], T grad[2][3], const Station &station, int first, int last, T X, T Y,
                      T Z, T aY, T aZ)
{
    if (station.generation == STATION_LH2) {
        for (int k = first; k <= last; ++k)
            angle[k] = sweep_model(grad[k], false, station.sweep[k], X, Y, Z, aY, T(0), T(1));
        return;
    }
    if (first == 0)
        angle[0] = sweep_model(grad[0], true, station.sweep[0], X, Y, Z, aY, aZ, X * X + Z * Z);
    if (last == 1) {
        T g[3];
        angle[1] = sweep_model(g, true, station.sweep[1], X, Z, -Y, aZ, -aY, X * X + Y * Y);
        grad[1][0] = g[0];
        grad[1][1] = -g[2];
        grad[1][2] = g[1];
    }
}

} // namespace orthopose::stations

#endif
