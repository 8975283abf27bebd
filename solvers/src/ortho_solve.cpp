// SPDX-License-Identifier: MIT
#include <orthopose/solvers/ortho_solve.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <orthopose/fixmat.h>
#include <orthopose/linmath.h>

// Every value is single precision except where a comment names double; a
// double result is rounded to single before it is used further. Sums over the
// points run in column order from 0, and a dot product with a matrix row adds
// its terms in column order, so that the results reproduce bit for bit.

namespace {

constexpr int kMax = ORTHO_MAX_POINTS;

// Fixed third row of AffAug. It only keeps AffAug invertible: the length it
// gives the view axis is normalised away and its sign cancels in u and w.
constexpr float kAugRow[3] = {3.14567f, -1.2345f, 4.32567f};

float dot_row(const float row[3], float x, float y, float z)
{
    return row[0] * x + row[1] * y + row[2] * z;
}

void print_matrix(const char *label, const float m[4][4])
{
    std::printf("%s\n", label);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            std::printf("%f\t", static_cast<double>(m[r][c]));
        std::printf("\n");
    }
}

// The mean position and the mean angles of the first n points. The
// reciprocal of the count is formed in double.
struct Means {
    float position[3];
    float angle[2];
};

Means means(const float S_in[2][kMax], const float X_in[3][kMax], int n)
{
    const float r = static_cast<float>(1.0 / n);
    float sum[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k)
            sum[k] = sum[k] + X_in[k][i];
        for (int k = 0; k < 2; ++k)
            sum[3 + k] = sum[3 + k] + S_in[k][i];
    }
    return {{sum[0] * r, sum[1] * r, sum[2] * r}, {sum[3] * r, sum[4] * r}};
}

// Aff, the least-squares solution of Sc ~ Aff Xc on the centred data: the
// angle change per unit displacement, one row per axis.
void affine_fit(float (&Aff)[2][3], const Means &m, const float S_in[2][kMax],
                const float X_in[3][kMax], int n)
{
    float Xc[3][kMax];
    float Sc[2][kMax];
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k)
            Xc[k][i] = X_in[k][i] - m.position[k];
        for (int k = 0; k < 2; ++k)
            Sc[k][i] = S_in[k][i] - m.angle[k];
    }
    float XcT[kMax][3];
    float XXt[3][3];
    float SXt[2][3];
    fixmat_transpose(XcT, Xc, 3, n);
    fixmat_multiply(XXt, Xc, XcT, 3, n, 3);
    fixmat_multiply(SXt, Sc, XcT, 2, n, 3);
    float XXtInv[3][3];
    fixmat_invert<3>(XXtInv, XXt);
    fixmat_multiply(Aff, SXt, XXtInv, 2, 3, 3);
}

// The unit view axis v: the direction that both rows of Aff map to zero,
// taken as the third column of AffAug's inverse and divided by its length.
void view_axis(Vec3 v, const float Aff[2][3])
{
    const float AffAug[3][3] = {{Aff[0][0], Aff[0][1], Aff[0][2]},
                                {Aff[1][0], Aff[1][1], Aff[1][2]},
                                {kAugRow[0], kAugRow[1], kAugRow[2]}};
    const float e2[3][1] = {{0.0f}, {0.0f}, {1.0f}};
    float AffAugInv[3][3];
    float vcol[3][1];
    fixmat_invert<3>(AffAugInv, AffAug);
    fixmat_multiply(vcol, AffAugInv, e2, 3, 3, 1);
    const float vlen =
        std::sqrt(vcol[0][0] * vcol[0][0] + vcol[1][0] * vcol[1][0] + vcol[2][0] * vcol[2][0]);
    v[0] = vcol[0][0] / vlen;
    v[1] = vcol[1][0] / vlen;
    v[2] = vcol[2][0] / vlen;
}

// The unit pair across the line of sight: u = v x (1, 0, 0) in double,
// scaled to unit length by a reciprocal formed in double; w = v x u.
void axes_across(Vec3 u, Vec3 w, const Vec3 v)
{
    const double x_axis[3] = {1.0, 0.0, 0.0};
    u[0] = static_cast<float>(double(v[1]) * x_axis[2] - double(v[2]) * x_axis[1]);
    u[1] = static_cast<float>(double(v[2]) * x_axis[0] - double(v[0]) * x_axis[2]);
    u[2] = static_cast<float>(double(v[0]) * x_axis[1] - double(v[1]) * x_axis[0]);
    const float ulen2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const float urecip = static_cast<float>(1.0 / std::sqrt(double(ulen2)));
    for (int k = 0; k < 3; ++k)
        u[k] = u[k] * urecip;
    cross3d(w, v, u);
}

// ydist: the reciprocal of the mean angle change per unit length across the
// line of sight.
float distance(const float Aff[2][3], const Vec3 u, const Vec3 w)
{
    const float au0 = dot_row(Aff[0], u[0], u[1], u[2]);
    const float au1 = dot_row(Aff[1], u[0], u[1], u[2]);
    const float aw0 = dot_row(Aff[0], w[0], w[1], w[2]);
    const float aw1 = dot_row(Aff[1], w[0], w[1], w[2]);
    const float a = std::sqrt(au0 * au0 + au1 * au1);
    const float b = std::sqrt(aw0 * aw0 + aw1 * aw1);
    return 1.0f / (0.5f * (a + b));
}

// T as fitted. Rows 0 and 2 of the rotation are the scaled fit. Row 1 is
// completed column by column to unit length with fixed signs (+, -, +); it
// serves only the translation and the first trace, and is rebuilt later.
// The translation puts the centroid at distance ydist along the direction
// of the mean angles, (k t0, k, k t1) in the station's frame.
void fitted_transform(float T[4][4], const float Aff[2][3], float ydist, const Means &m)
{
    for (int j = 0; j < 3; ++j) {
        T[0][j] = ydist * Aff[0][j];
        T[2][j] = ydist * Aff[1][j];
    }
    float s[3];
    for (int j = 0; j < 3; ++j) {
        const float a2 = T[0][j] * T[0][j];
        const float c2 = T[2][j] * T[2][j];
        s[j] = static_cast<float>(std::sqrt((1.0 - double(a2)) - double(c2)));
        if (std::isnan(s[j]))
            s[j] = 0.0f;
    }
    T[1][0] = s[0];
    T[1][1] = -s[1];
    T[1][2] = s[2];

    const float *const mean = m.position;
    const float t0 = static_cast<float>(std::tan(double(m.angle[0])));
    const float t1 = static_cast<float>(std::tan(double(m.angle[1])));
    const float k = static_cast<float>(double(ydist) / std::sqrt(double(t0 * t0 + 1.0f + t1 * t1)));
    T[0][3] = k * t0 - dot_row(T[0], mean[0], mean[1], mean[2]);
    T[1][3] = k - dot_row(T[1], mean[0], mean[1], mean[2]);
    T[2][3] = k * t1 - dot_row(T[2], mean[0], mean[1], mean[2]);
    T[3][0] = 0.0f;
    T[3][1] = 0.0f;
    T[3][2] = 0.0f;
    T[3][3] = 1.0f;
}

// Orthonormalisation of the 3x3 block: row 1 := row 0 x row 2, then
// row 2 := row 1 x row 0, all rows to unit length, and row 1 negated,
// which leaves the proper rotation with rows r0, r2 x r0, r2.
void orthonormalise(float T[4][4])
{
    float *const t = &T[0][0]; // T as the sixteen floats of a Mat44
    Mat44 scratch;
    matrix44copy(scratch, t);
    cross3d(scratch + 4, scratch + 0, scratch + 8);
    cross3d(scratch + 8, scratch + 4, scratch + 0);
    matrix44copy(t, scratch);
    normalize3d(t + 0, t + 0);
    normalize3d(t + 4, t + 4);
    normalize3d(t + 8, t + 8);
    t[4] = -t[4];
    t[5] = -t[5];
    t[6] = -t[6];
}

// The rotation of T through a quaternion of its transpose and back, with
// the quaternion's length, the rebuilt matrix and the Euler angles in the
// trace; the rebuilt rotation is written back with row 1 negated, and the
// translation and the bottom row stay.
void quaternion_round_trip(float T[4][4], OrthoSolveTrace &tr)
{
    Mat44 scratch;
    Quat q;
    Quat qn;
    Vec3 e;
    matrix44transpose(scratch, &T[0][0]);
    quatfrommatrix(q, scratch);
    tr.qm = quatmagnitude(q);
    quatnormalize(qn, q);
    quattoeuler(e, qn);
    quattomatrix(scratch, qn);
    std::memcpy(tr.T2, scratch, sizeof tr.T2);
    std::memcpy(tr.euler, e, sizeof tr.euler);

    Mat44 R;
    matrix44transpose(R, scratch);
    for (int j = 0; j < 3; ++j) {
        T[0][j] = R[j];
        T[1][j] = -R[4 + j];
        T[2][j] = R[8 + j];
    }
}

// The angles that T predicts for the first n points.
void reproject(float S_out[2][kMax], const float T[4][4], const float X_in[3][kMax], int n)
{
    for (int i = 0; i < n; ++i) {
        const float px = X_in[0][i];
        const float py = X_in[1][i];
        const float pz = X_in[2][i];
        const float x = T[0][0] * px + T[0][1] * py + T[0][2] * pz + T[0][3];
        const float y = T[1][0] * px + T[1][1] * py + T[1][2] * pz + T[1][3];
        const float z = T[2][0] * px + T[2][1] * py + T[2][2] * pz + T[2][3];
        S_out[0][i] = static_cast<float>(std::atan2(double(x), double(y)));
        S_out[1][i] = static_cast<float>(std::atan2(double(z), double(y)));
    }
}

} // namespace

extern "C" void OrthoSolveQuiet(float T[4][4], float S_out[2][ORTHO_MAX_POINTS],
                                const float S_in[2][ORTHO_MAX_POINTS],
                                const float X_in[3][ORTHO_MAX_POINTS], int nPoints,
                                OrthoSolveTrace *trace)
{
    OrthoSolveTrace own;
    OrthoSolveTrace &tr = trace ? *trace : own;
    // The arrays hold kMax points; a larger count uses the first kMax.
    const int n = nPoints > kMax ? kMax : nPoints;

    const Means m = means(S_in, X_in, n);
    float Aff[2][3];
    affine_fit(Aff, m, S_in, X_in, n);
    Vec3 v, u, w;
    view_axis(v, Aff);
    axes_across(u, w, v);
    tr.ydist = distance(Aff, u, w);
    fitted_transform(T, Aff, tr.ydist, m);
    std::memcpy(tr.T_fit, T, sizeof tr.T_fit);
    orthonormalise(T);
    quaternion_round_trip(T, tr);
    reproject(S_out, T, X_in, n);
}

extern "C" void OrthoSolvePrintTrace(const OrthoSolveTrace *trace)
{
    std::printf("ydist %f\n", static_cast<double>(trace->ydist));
    print_matrix("T", trace->T_fit);
    std::printf("QM: %f\n", static_cast<double>(trace->qm));
    print_matrix("T2", trace->T2);
    std::printf("rot %f %f %f len %f\n", static_cast<double>(trace->euler[0]),
                static_cast<double>(trace->euler[1]), static_cast<double>(trace->euler[2]),
                static_cast<double>(trace->qm));
}

extern "C" void OrthoSolve(float T[4][4], float S_out[2][ORTHO_MAX_POINTS],
                           const float S_in[2][ORTHO_MAX_POINTS],
                           const float X_in[3][ORTHO_MAX_POINTS], int nPoints)
{
    OrthoSolveTrace trace;
    OrthoSolveQuiet(T, S_out, S_in, X_in, nPoints, &trace);
    OrthoSolvePrintTrace(&trace);
}
