// SPDX-License-Identifier: MIT
// EPnP on rays, with its planar case.
//
// Control points. The object's control points are its centroid c and, for
// each principal axis e_j with scatter w_j, the point c + s_j e_j at the RMS
// spread s_j = sqrt(w_j / n) (two axes when the object is planar). A point
// with principal coordinates q_i = E^T (p_i - c) is the affine combination
// c + sum_j (q_ij / s_j) (s_j e_j) of them, and so is its image in the
// station's frame:
//   p'_i = X + sum_j q_ij G_j,
// where X is the centroid's image and G_j = (image of c + s_j e_j - X) / s_j
// the image of the unit axis e_j. The G_j are the columns of the rotation
// R E (the pose in the principal frame), so the rigidity of the control
// points says: G_j . G_k = delta_jk.
//
// Linear constraints. p'_i lies on its ray f_i when P_i p'_i = 0 with P_i =
// I - f_i f_i^T, two independent equations per ray whatever its direction.
// Their sum of squares is quadratic in (X, G); minimised over X it leaves
// the Schur complement S = B - C^T A^-1 C in G (9 unknowns, 6 when planar):
//   A = sum_i P_i,  C_j = sum_i q_ij P_i,  B_jk = sum_i q_ij q_ik P_i,
//   X = -A^-1 sum_j C_j G_j.
// S is formed in the unknowns s_j G_j (the paper's control points less the
// centroid), whose coefficients q_ij / s_j have unit spread on every axis.
// On exact data the true G spans a null vector of S; with few rays the null
// space has more dimensions (a plate of 4: 1; n = 5: 2; n = 4: 4, where the
// linearisations below find the pose too rarely to be of use, and 4 rays
// are left to P3P with the fourth choosing). Far and narrow, the rays
// nearly parallel, S has four small eigenvalues whatever n: the depth row
// of the rotation and the scale are what the rigidity has to fix.
//
// Rigidity. G = sum_k beta_k v_k over the eigenvectors v_k of S with the
// four smallest eigenvalues (three on a plate). As in the paper, beta is
// found for N = 1, 2, 3 vectors (N = 3 not on a plate) by linearising the
// quadratic constraints in the products beta_k beta_l; a fourth start keeps
// the products beta_0 beta_k of all vectors with the first (the one that
// finds the far and narrow poses). Each is refined by Gauss-Newton on the
// rigidity over all vectors and tried with both signs.
//
// Pose. G is projected onto the nearest rotation G' (the polar factor of
// its SVD; a plate's third column is G_1 x G_2), R = G' E^T, and t is the
// translation that best fits R to the rays' constraints. The candidate whose
// points lie closest to their rays (sum of |f_i - p'_i / |p'_i||^2), all in
// front, wins.
#include <cmath>
#include <initializer_list>

#include "pnp.h"

namespace orthopose::pnp {
namespace {


// Second (third) principal scatter below this fraction of the first: the
// points are collinear (coplanar).
constexpr double kFlatScatter = 1e-6;

constexpr int kGaussNewtonIterations = 8;

// x = A^-1 b by Gaussian elimination with partial pivoting; A and b are
// overwritten. False when a pivot vanishes.
template <int N>
bool solve(double x[N], double A[N][N], double b[N])
{
    for (int c = 0; c < N; ++c) {
        int pivot = c;
        for (int r = c + 1; r < N; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[pivot][c]))
                pivot = r;
        if (!(std::fabs(A[pivot][c]) > 0.0))
            return false;
        if (pivot != c) {
            for (int k = 0; k < N; ++k) {
                const double t = A[c][k];
                A[c][k] = A[pivot][k];
                A[pivot][k] = t;
            }
            const double t = b[c];
            b[c] = b[pivot];
            b[pivot] = t;
        }
        const double inv = 1.0 / A[c][c];
        for (int r = c + 1; r < N; ++r) {
            const double f = A[r][c] * inv;
            for (int k = c; k < N; ++k)
                A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int r = N - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < N; ++k)
            s -= A[r][k] * x[k];
        x[r] = s / A[r][r];
    }
    return true;
}

// Eigen-decomposition of the symmetric positive semi-definite A
// (overwritten) by cyclic Jacobi rotations: A = V diag(w) V^T with w
// ascending, the eigenvectors in the columns of V. An element is dropped
// once it no longer changes either diagonal element it couples, or once it
// is below 1e-15 of the trace, where it moves a null vector by less than
// the rounding of A does.
template <int N>
void jacobi_eigen(double w[N], double V[N][N], double A[N][N])
{
    double trace = 0.0;
    for (int r = 0; r < N; ++r) {
        trace += A[r][r];
        for (int c = 0; c < N; ++c)
            V[r][c] = r == c ? 1.0 : 0.0;
    }
    const double negligible = 1e-15 * trace;
    for (int sweep = 0; sweep < 50; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < N - 1; ++p)
            for (int q = p + 1; q < N; ++q) {
                const double apq = A[p][q];
                const double small = 1e3 * std::fabs(apq);
                if (!(std::fabs(apq) > negligible) ||
                    (std::fabs(A[p][p]) + small == std::fabs(A[p][p]) &&
                     std::fabs(A[q][q]) + small == std::fabs(A[q][q]))) {
                    A[p][q] = A[q][p] = 0.0;
                    continue;
                }
                rotated = true;
                // The rotation that zeroes A[p][q], applied as J^T A J to
                // the symmetric A: the pair's diagonal moves by -+ t apq,
                // and each other row k mixes its p and q entries.
                const double theta = (A[q][q] - A[p][p]) / (2.0 * apq);
                const double t = std::copysign(1.0, theta) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                A[p][p] -= t * apq;
                A[q][q] += t * apq;
                A[p][q] = A[q][p] = 0.0;
                for (int k = 0; k < N; ++k) {
                    if (k == p || k == q)
                        continue;
                    const double akp = A[k][p], akq = A[k][q];
                    A[k][p] = A[p][k] = c * akp - s * akq;
                    A[k][q] = A[q][k] = s * akp + c * akq;
                }
                for (int k = 0; k < N; ++k) {
                    const double vkp = V[k][p], vkq = V[k][q];
                    V[k][p] = c * vkp - s * vkq;
                    V[k][q] = s * vkp + c * vkq;
                }
            }
        if (!rotated)
            break;
    }
    for (int k = 0; k < N; ++k)
        w[k] = A[k][k];
    for (int i = 0; i < N - 1; ++i) {
        int m = i;
        for (int j = i + 1; j < N; ++j)
            if (w[j] < w[m])
                m = j;
        if (m == i)
            continue;
        const double tw = w[i];
        w[i] = w[m];
        w[m] = tw;
        for (int k = 0; k < N; ++k) {
            const double tv = V[k][i];
            V[k][i] = V[k][m];
            V[k][m] = tv;
        }
    }
}

// The rays' constraints in the principal frame of the points.
struct Setup {
    int n;
    double centroid[3];
    double E[3][3];    // principal axes, in columns
    double spread[3];  // s_j, the RMS spread along them
    double Ainv[3][3]; // (sum_i P_i)^-1
};

// The rigidity residuals of G (axes in the columns of the 3 x J matrix G):
// |G_j|^2 - 1 and G_j . G_k for j < k, 6 of them (3 for J = 2).
template <int J>
constexpr int kConstraints = J * (J + 1) / 2;

template <int J>
void rigidity(double r[kConstraints<J>], const double G[J][3])
{
    int e = 0;
    for (int j = 0; j < J; ++j)
        for (int k = j; k < J; ++k)
            r[e++] = dot(G[j], G[k]) - (j == k ? 1.0 : 0.0);
}

// G = sum_k beta_k v_k, with v_k the K columns of kernel (rows: the 3J
// unknowns, axis-major).
template <int J, int K>
void combine(double G[J][3], const double kernel[3 * J][K], const double beta[K])
{
    for (int j = 0; j < J; ++j)
        for (int c = 0; c < 3; ++c) {
            double s = 0.0;
            for (int k = 0; k < K; ++k)
                s += beta[k] * kernel[3 * j + c][k];
            G[j][c] = s;
        }
}

// Gauss-Newton on the rigidity residuals over the K betas.
template <int J, int K>
void refine_betas(double beta[K], const double kernel[3 * J][K])
{
    constexpr int M = kConstraints<J>;
    double G[J][3], r[M];
    combine<J, K>(G, kernel, beta);
    rigidity<J>(r, G);
    double cost = 0.0;
    for (int e = 0; e < M; ++e)
        cost += r[e] * r[e];
    for (int iteration = 0; iteration < kGaussNewtonIterations; ++iteration) {
        // d(G_j . G_l) / d beta_k = v_kj . G_l + G_j . v_kl.
        double Jac[M][K];
        for (int k = 0; k < K; ++k) {
            double v[J][3];
            for (int j = 0; j < J; ++j)
                for (int c = 0; c < 3; ++c)
                    v[j][c] = kernel[3 * j + c][k];
            int e = 0;
            for (int j = 0; j < J; ++j)
                for (int l = j; l < J; ++l)
                    Jac[e++][k] = dot(v[j], G[l]) + dot(G[j], v[l]);
        }
        double H[K][K] = {}, g[K] = {};
        for (int e = 0; e < M; ++e)
            for (int a = 0; a < K; ++a) {
                g[a] -= Jac[e][a] * r[e];
                for (int b = 0; b < K; ++b)
                    H[a][b] += Jac[e][a] * Jac[e][b];
            }
        double step[K];
        if (!solve<K>(step, H, g))
            return;
        double trial[K], trial_G[J][3], trial_r[M];
        for (int k = 0; k < K; ++k)
            trial[k] = beta[k] + step[k];
        combine<J, K>(trial_G, kernel, trial);
        rigidity<J>(trial_r, trial_G);
        double trial_cost = 0.0;
        for (int e = 0; e < M; ++e)
            trial_cost += trial_r[e] * trial_r[e];
        if (!(trial_cost < cost))
            return;
        for (int k = 0; k < K; ++k)
            beta[k] = trial[k];
        for (int j = 0; j < J; ++j)
            for (int c = 0; c < 3; ++c)
                G[j][c] = trial_G[j][c];
        for (int e = 0; e < M; ++e)
            r[e] = trial_r[e];
        cost = trial_cost;
        if (cost < 1e-30)
            return;
    }
}

// The products beta_k beta_l for the P pairs (k, l) given, pairs[0] being
// (0, 0), that best satisfy the rigidity constraints linearised in them
// (least squares); then beta_0 = sqrt(beta_00) and beta_l = beta_0l /
// beta_0 for the pairs (0, l), the others 0. False when the linear system is
// singular or beta_00 is not positive.
template <int J, int K, int P>
bool linearised_betas(double beta[K], const double kernel[3 * J][K], const int (&pairs)[P][2])
{
    constexpr int M = kConstraints<J>;
    static_assert(P <= M, "more products than constraints");
    double v[K][J][3];
    for (int k = 0; k < K; ++k)
        for (int j = 0; j < J; ++j)
            for (int c = 0; c < 3; ++c)
                v[k][j][c] = kernel[3 * j + c][k];
    // Constraint G_j . G_m = delta_jm: sum over the pairs of beta_k beta_l
    // (v_kj . v_lm + v_lj . v_km), halved when k = l.
    double L[M][P], rho[M];
    int e = 0;
    for (int j = 0; j < J; ++j)
        for (int m = j; m < J; ++m, ++e) {
            rho[e] = j == m ? 1.0 : 0.0;
            for (int col = 0; col < P; ++col) {
                const int k = pairs[col][0], l = pairs[col][1];
                L[e][col] = k == l ? dot(v[k][j], v[k][m])
                                   : dot(v[k][j], v[l][m]) + dot(v[l][j], v[k][m]);
            }
        }
    double H[P][P] = {}, g[P] = {}, products[P];
    for (int row = 0; row < M; ++row)
        for (int a = 0; a < P; ++a) {
            g[a] += L[row][a] * rho[row];
            for (int b = 0; b < P; ++b)
                H[a][b] += L[row][a] * L[row][b];
        }
    if (!solve<P>(products, H, g) || !(products[0] > 0.0))
        return false;
    for (int k = 0; k < K; ++k)
        beta[k] = 0.0;
    beta[0] = std::sqrt(products[0]);
    for (int col = 1; col < P; ++col)
        if (pairs[col][0] == 0)
            beta[pairs[col][1]] = products[col] / beta[0];
    return true;
}

// The nearest rotation to the 3x3 matrix M (columns G_j): R = U V^T from M =
// U S V^T, with V from the eigenvectors of M^T M, U's first two columns M
// v_k / |M v_k| and the third their cross product, so that R is proper even
// when M has rank 2. False when M has rank below 2.
bool nearest_rotation(double R[3][3], const double M[3][3])
{
    double MtM[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            MtM[a][b] = M[0][a] * M[0][b] + M[1][a] * M[1][b] + M[2][a] * M[2][b];
    double w[3], V[3][3];
    symmetric_eigen3(w, V, MtM);
    double U[3][3]; // columns u_k as rows here
    for (int k = 0; k < 2; ++k) {
        for (int r = 0; r < 3; ++r)
            U[k][r] = M[r][0] * V[0][k] + M[r][1] * V[1][k] + M[r][2] * V[2][k];
        if (k == 1) {
            const double along = dot(U[1], U[0]);
            for (int r = 0; r < 3; ++r)
                U[1][r] -= along * U[0][r];
        }
        const double norm2 = dot(U[k], U[k]);
        if (!(norm2 > 0.0) || !std::isfinite(norm2))
            return false;
        const double inv = 1.0 / std::sqrt(norm2);
        for (int r = 0; r < 3; ++r)
            U[k][r] *= inv;
    }
    cross(U[2], U[0], U[1]);
    // V's third column is v_1 x v_2 (V is proper).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R[r][c] = U[0][r] * V[c][0] + U[1][r] * V[c][1] + U[2][r] * V[c][2];
    return true;
}

// The sum of |f_i - p'_i / |p'_i||^2 of the pose, or infinity when a point is
// not in front along its ray.
double ray_error(const RigidPose &pose, const double rays[][3], const double points[][3], int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double p[3];
        for (int r = 0; r < 3; ++r)
            p[r] = pose.R[r][0] * points[i][0] + pose.R[r][1] * points[i][1] +
                   pose.R[r][2] * points[i][2] + pose.t[r];
        const double along = dot(p, rays[i]);
        if (!(along > 0.0))
            return INFINITY;
        const double inv = 1.0 / std::sqrt(dot(p, p));
        for (int k = 0; k < 3; ++k) {
            const double d = rays[i][k] - p[k] * inv;
            sum += d * d;
        }
    }
    return sum;
}

// The pose of the principal-frame axes G (rows G[j], J of them, a plate's
// third one G_1 x G_2): projected onto a rotation, with the translation that
// best fits it.
template <int J>
bool pose_from_axes(RigidPose &pose, const double G[J][3], const Setup &setup,
                    const double rays[][3], const double points[][3])
{
    double M[3][3];
    for (int j = 0; j < J; ++j)
        for (int r = 0; r < 3; ++r)
            M[r][j] = G[j][r];
    if (J == 2) {
        double third[3];
        cross(third, G[0], G[1]);
        for (int r = 0; r < 3; ++r)
            M[r][2] = third[r];
    }
    double Rp[3][3]; // rotation in the principal frame
    if (!nearest_rotation(Rp, M))
        return false;
    // R = Rp E^T.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.R[r][c] = Rp[r][0] * setup.E[c][0] + Rp[r][1] * setup.E[c][1] +
                           Rp[r][2] * setup.E[c][2];
    // t minimises sum_i |P_i (R p_i + t)|^2: t = -A^-1 sum_i P_i R p_i.
    double s[3] = {};
    for (int i = 0; i < setup.n; ++i) {
        double p[3];
        for (int r = 0; r < 3; ++r)
            p[r] = pose.R[r][0] * points[i][0] + pose.R[r][1] * points[i][1] +
                   pose.R[r][2] * points[i][2];
        const double along = dot(rays[i], p);
        for (int r = 0; r < 3; ++r)
            s[r] += p[r] - along * rays[i][r];
    }
    for (int r = 0; r < 3; ++r)
        pose.t[r] = -(setup.Ainv[r][0] * s[0] + setup.Ainv[r][1] * s[1] + setup.Ainv[r][2] * s[2]);
    return true;
}

// The candidates for J axes and K kernel vectors of S (J = 3, K = 4; or a
// plate's J = 2, K = 3), S in the unknowns s_j G_j; the best into pose.
template <int J, int K>
bool solve_candidates(RigidPose &pose, const Setup &setup, double S[3 * J][3 * J],
                      const double rays[][3], const double points[][3])
{
    constexpr int U = 3 * J;
    double w[U], V[U][U];
    jacobi_eigen<U>(w, V, S);
    double kernel[U][K]; // in the unknowns G_j
    for (int r = 0; r < U; ++r)
        for (int k = 0; k < K; ++k)
            kernel[r][k] = V[r][k] / setup.spread[r / 3];

    // The starts: the paper's linearisations for one, two and (but on a
    // plate) three null vectors, and one over all of them that keeps only
    // the products with the first.
    constexpr int one[1][2] = {{0, 0}};
    constexpr int two[3][2] = {{0, 0}, {0, 1}, {1, 1}};
    constexpr int three[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    constexpr int with_first[4][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
    double starts[4][K];
    bool ok[4];
    ok[0] = linearised_betas<J, K>(starts[0], kernel, one);
    ok[1] = linearised_betas<J, K>(starts[1], kernel, two);
    if constexpr (J == 3) {
        ok[2] = linearised_betas<J, K>(starts[2], kernel, three);
        ok[3] = linearised_betas<J, K>(starts[3], kernel, with_first);
    } else {
        constexpr int plate_first[3][2] = {{0, 0}, {0, 1}, {0, 2}};
        ok[2] = false;
        ok[3] = linearised_betas<J, K>(starts[3], kernel, plate_first);
    }
    double best = INFINITY;
    for (int start = 0; start < 4; ++start) {
        if (!ok[start])
            continue;
        double *beta = starts[start];
        refine_betas<J, K>(beta, kernel);
        for (const double sign : {1.0, -1.0}) {
            double b[K], G[J][3];
            for (int k = 0; k < K; ++k)
                b[k] = sign * beta[k];
            combine<J, K>(G, kernel, b);
            RigidPose candidate;
            if (!pose_from_axes<J>(candidate, G, setup, rays, points))
                continue;
            const double error = ray_error(candidate, rays, points, setup.n);
            if (error < best) {
                best = error;
                pose = candidate;
            }
        }
    }
    return best < INFINITY;
}

} // namespace

bool epnp(RigidPose &pose, const double rays[][3], const double points[][3], int n)
{
    if (n < 4)
        return false;
    Setup setup;
    setup.n = n;
    double c[3] = {};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            c[k] += points[i][k];
    for (int k = 0; k < 3; ++k)
        setup.centroid[k] = c[k] / n;
    double scatter[3][3] = {};
    for (int i = 0; i < n; ++i) {
        double d[3];
        for (int k = 0; k < 3; ++k)
            d[k] = points[i][k] - setup.centroid[k];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                scatter[a][b] += d[a] * d[b];
    }
    double w[3];
    symmetric_eigen3(w, setup.E, scatter);
    if (!(w[1] > kFlatScatter * w[0]) || !std::isfinite(w[0]))
        return false;
    const bool planar = !(w[2] > kFlatScatter * w[0]);
    if (!planar && n < 5)
        return false;
    const int J = planar ? 2 : 3;
    for (int j = 0; j < 3; ++j)
        setup.spread[j] = std::sqrt(std::fmax(w[j], 0.0) / n);

    // A, C_j and B_jk of the rays' constraints, from the scaled principal
    // coordinates q_ij / s_j.
    double A[3][3] = {}, C[3][3][3] = {}, B[3][3][3][3] = {};
    for (int i = 0; i < n; ++i) {
        double d[3], q[3];
        for (int k = 0; k < 3; ++k)
            d[k] = points[i][k] - setup.centroid[k];
        for (int j = 0; j < J; ++j)
            q[j] = (setup.E[0][j] * d[0] + setup.E[1][j] * d[1] + setup.E[2][j] * d[2]) /
                   setup.spread[j];
        const double *f = rays[i];
        double P[3][3];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                P[a][b] = (a == b ? 1.0 : 0.0) - f[a] * f[b];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                A[a][b] += P[a][b];
                for (int j = 0; j < J; ++j) {
                    C[j][a][b] += q[j] * P[a][b];
                    for (int k = j; k < J; ++k)
                        B[j][k][a][b] += q[j] * q[k] * P[a][b];
                }
            }
    }
    // A^-1 by its adjugate; A is positive definite unless every ray is the
    // same line.
    double adj[3][3];
    cross(adj[0], A[1], A[2]);
    cross(adj[1], A[2], A[0]);
    cross(adj[2], A[0], A[1]);
    const double det = dot(A[0], adj[0]);
    if (!(det > 1e-12 * (A[0][0] + A[1][1] + A[2][2]) * (A[0][0] + A[1][1] + A[2][2]) *
                    (A[0][0] + A[1][1] + A[2][2])))
        return false;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            setup.Ainv[a][b] = adj[b][a] / det;

    // S_jk = B_jk - C_j A^-1 C_k (C_j symmetric), unknowns s_j G_j
    // axis-major.
    double S[9][9];
    for (int j = 0; j < J; ++j)
        for (int k = j; k < J; ++k) {
            double AC[3][3]; // A^-1 C_k
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    AC[a][b] = setup.Ainv[a][0] * C[k][0][b] + setup.Ainv[a][1] * C[k][1][b] +
                               setup.Ainv[a][2] * C[k][2][b];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    const double v = B[j][k][a][b] - (C[j][a][0] * AC[0][b] + C[j][a][1] * AC[1][b] +
                                                      C[j][a][2] * AC[2][b]);
                    S[3 * j + a][3 * k + b] = v;
                    S[3 * k + b][3 * j + a] = v;
                }
        }
    if (planar) {
        double S6[6][6];
        for (int r = 0; r < 6; ++r)
            for (int c2 = 0; c2 < 6; ++c2)
                S6[r][c2] = S[r][c2];
        return solve_candidates<2, 3>(pose, setup, S6, rays, points);
    }
    return solve_candidates<3, 4>(pose, setup, S, rays, points);
}

} // namespace orthopose::pnp
