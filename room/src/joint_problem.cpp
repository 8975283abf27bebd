// SPDX-License-Identifier: MIT
// The joint refinement of every station pose, every sample pose and the
// layout scale on the raw angles, with Ceres Solver.
//
// Parameter blocks, seven numbers each for a pose: a unit quaternion
// (w, x, y, z) then a position, both world_from_station (frame E) or
// world_from_board, on the product of Ceres' quaternion manifold (its
// tangent delta turns by the rotation vector 2 delta, on the left, in world
// axes) and a Euclidean space, or the subset of it that the sample's role
// leaves free. One more block holds the layout scale k. A sensor of layout
// point L is at p = R_b (k L) + t_b in the world and at
// p_E = R_s^T (p - o_s) in the station's frame, where the station's model
// (its factory calibration) gives the angles.
//
// Residuals, one block per sensor and view: (model - measured) / sigma,
// with sigma the station's angle noise over the square root of the number
// of measurements averaged, so that the residuals are whitened and the
// covariance comes out in units of the parameters.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <ceres/ceres.h>
#include <ceres/manifold.h>
#include <ceres/product_manifold.h>

#include "marginal_covariance.h"
#include "room_internal.h"

namespace orthopose::room::detail {

using namespace linalg;

namespace {

// A measurement further than this many noise deviations from the model
// after the first solve is a reflection; a view whose angles' RMS exceeds
// kViewOutlier deviations did not see the board where the others did.
constexpr double kMeasurementOutlier = 5.0;
constexpr double kViewOutlier = 4.0;
// Reflections strike single angles now and then; a view with more of its
// angles beyond kMeasurementOutlier than one in kViewReflections (and at
// least two) saw the board somewhere else, and is rejected whole rather
// than left with the few angles that happen to fit.
constexpr int kViewReflections = 4;
constexpr int kAveraged = 3;
// The Huber loss turns linear beyond this many deviations.
constexpr double kHuberScale = 3.0;

// ---- Solver configuration: the one place -------------------------------------

// The first solve only has to come near enough to tell the outliers; the
// final one stops when an iteration lowers the cost by less than a relative
// 1e-8. The cost is half the chi-square of 1e4 to 1e5 angles, so that it
// then lies within a few thousandths of its minimum: every parameter within
// a few hundredths of its standard deviation of it. Tighter, the last
// iterations only move the cost in its last digits.
ceres::Solver::Options solver_options(const Room &room, ceres::ParameterBlockOrdering *ordering, bool final)
{
    ceres::Solver::Options o;
    o.linear_solver_type = ceres::DENSE_SCHUR;
    o.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    o.linear_solver_ordering.reset(ordering);
    o.max_num_iterations = room.options->max_iterations;
    o.function_tolerance = final ? 1e-8 : 1e-4;
    o.gradient_tolerance = 1e-12;
    o.parameter_tolerance = 1e-9;
    o.num_threads = 1;
    o.logging_type = ceres::SILENT;
    o.minimizer_progress_to_stdout = false;
    return o;
}

// ---- Manifolds ----------------------------------------------------------------

// Quaternions of R_y(beta) R_z(alpha), q = q_y(beta) q_z(alpha)
// = (cb ca, sb sa, sb ca, cb sa) with ca = cos(alpha/2) and so on: the
// origin board's rotation when its z axis sets the floor's tilt. Tangent
// (d alpha, d beta).
class LevelledQuaternionManifold final : public ceres::Manifold {
public:
    int AmbientSize() const override { return 4; }
    int TangentSize() const override { return 2; }

    static void Angles(const double *q, double *alpha, double *beta)
    {
        const double half_alpha =
            q[0] * q[0] + q[3] * q[3] >= q[1] * q[1] + q[2] * q[2] ? std::atan2(q[3], q[0]) : std::atan2(q[1], q[2]);
        const double ca = std::cos(half_alpha), sa = std::sin(half_alpha);
        *alpha = 2 * half_alpha;
        *beta = 2 * std::atan2(q[2] * ca + q[1] * sa, q[0] * ca + q[3] * sa);
    }
    static void FromAngles(double alpha, double beta, double *q)
    {
        const double ca = std::cos(alpha / 2), sa = std::sin(alpha / 2);
        const double cb = std::cos(beta / 2), sb = std::sin(beta / 2);
        q[0] = cb * ca;
        q[1] = sb * sa;
        q[2] = sb * ca;
        q[3] = cb * sa;
    }
    bool Plus(const double *x, const double *delta, double *x_plus_delta) const override
    {
        double alpha, beta;
        Angles(x, &alpha, &beta);
        FromAngles(alpha + delta[0], beta + delta[1], x_plus_delta);
        return true;
    }
    bool PlusJacobian(const double *x, double *jacobian) const override
    {
        double alpha, beta;
        Angles(x, &alpha, &beta);
        const double ca = std::cos(alpha / 2), sa = std::sin(alpha / 2);
        const double cb = std::cos(beta / 2), sb = std::sin(beta / 2);
        const double d_alpha[4] = {-cb * sa, sb * ca, -sb * sa, cb * ca};
        const double d_beta[4] = {-sb * ca, cb * sa, cb * ca, -sb * sa};
        for (int r = 0; r < 4; ++r) {
            jacobian[2 * r] = 0.5 * d_alpha[r];
            jacobian[2 * r + 1] = 0.5 * d_beta[r];
        }
        return true;
    }
    bool Minus(const double *y, const double *x, double *y_minus_x) const override
    {
        double ax, bx, ay, by;
        Angles(x, &ax, &bx);
        Angles(y, &ay, &by);
        y_minus_x[0] = std::remainder(ay - ax, 2 * std::numbers::pi);
        y_minus_x[1] = std::remainder(by - bx, 2 * std::numbers::pi);
        return true;
    }
    bool MinusJacobian(const double *x, double *jacobian) const override
    {
        // The columns of the plus Jacobian are orthogonal, each of length 1/2.
        double plus[8];
        PlusJacobian(x, plus);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c)
                jacobian[4 * r + c] = 4 * plus[2 * c + r];
        return true;
    }
};

using PoseManifold = ceres::ProductManifold<ceres::QuaternionManifold, ceres::EuclideanManifold<3>>;
using ConstrainedPoseManifold = ceres::ProductManifold<ceres::QuaternionManifold, ceres::SubsetManifold>;
using LevelledPoseManifold = ceres::ProductManifold<LevelledQuaternionManifold, ceres::SubsetManifold>;

// ---- Residuals -------------------------------------------------------------------

// d omega / d q for a unit quaternion q, where omega is the rotation vector
// of a change of q along the sphere turning on the left: 2 [-u | w I + [u]x]
// with q = (w, u).
void rotation_by_quaternion(double E[3][4], const double *q)
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double rows[3][4] = {{-x, w, -z, y}, {-y, z, w, -x}, {-z, -y, x, w}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            E[r][c] = 2 * rows[r][c];
}

Mat33 rotation_of(const double *q) { return RotationFromQuaternion({q[0], q[1], q[2], q[3]}); }

const Mat33 &station_from_ecosystem()
{
    static const Mat33 M = [] {
        Mat33 m{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = StationFromEcosystemRotation[r][c];
        return m;
    }();
    return M;
}

// The angles of one sensor seen by one station in one sample, both sweeps;
// a sweep with weight 0 (not measured, or rejected) adds a residual of 0
// with no gradient. Parameters: the station's pose, the sample's pose, the
// layout scale. The weights change between solves; Ceres reads them at
// every evaluation.
class SensorAnglesCost final : public ceres::SizedCostFunction<2, 7, 7, 1> {
public:
    SensorAnglesCost(const PreparedStation *station, const Vec3 &point, const double angles[2])
        : station_(station), point_(point), angle_{angles[0], angles[1]}
    {
    }

    void SetWeights(double w0, double w1)
    {
        weight_[0] = w0;
        weight_[1] = w1;
    }

    // The unweighted residuals (model - measured) at the parameters.
    bool Residuals(double const *const *parameters, double r[2]) const
    {
        double g[2][3];
        Vec3 d, a, turned;
        return model(parameters, r, g, d, a, turned);
    }

    bool Evaluate(double const *const *parameters, double *residuals, double **jacobians) const override
    {
        double r[2], grad[2][3];
        Vec3 d, a, turned;
        if (!model(parameters, r, grad, d, a, turned))
            return false;
        for (int i = 0; i < 2; ++i)
            residuals[i] = weight_[i] * r[i];
        if (!jacobians)
            return true;
        const Mat33 Rs = rotation_of(parameters[0]);
        double Es[3][4], Eb[3][4];
        rotation_by_quaternion(Es, parameters[0]);
        rotation_by_quaternion(Eb, parameters[1]);
        const Mat33 &M = station_from_ecosystem();
        for (int i = 0; i < 2; ++i) {
            const Vec3 gS{grad[i][0], grad[i][1], grad[i][2]};
            const Vec3 gW = weight_[i] * (Rs * (Transposed(M) * gS)); // d residual / d p
            const Vec3 rot_s = Cross(gW, d), rot_b = Cross(a, gW);
            if (jacobians[0]) {
                double *row = jacobians[0] + 7 * i;
                for (int c = 0; c < 4; ++c)
                    row[c] = rot_s[0] * Es[0][c] + rot_s[1] * Es[1][c] + rot_s[2] * Es[2][c];
                for (int c = 0; c < 3; ++c)
                    row[4 + c] = -gW[c];
            }
            if (jacobians[1]) {
                double *row = jacobians[1] + 7 * i;
                for (int c = 0; c < 4; ++c)
                    row[c] = rot_b[0] * Eb[0][c] + rot_b[1] * Eb[1][c] + rot_b[2] * Eb[2][c];
                for (int c = 0; c < 3; ++c)
                    row[4 + c] = gW[c];
            }
            if (jacobians[2])
                jacobians[2][i] = Dot(gW, turned);
        }
        return true;
    }

private:
    // The model's angles minus the measured ones and their gradients with
    // respect to p_S; d = p - o_s, a = k R_b L and R_b L for the Jacobians.
    bool model(double const *const *parameters, double r[2], double grad[2][3], Vec3 &d, Vec3 &a,
               Vec3 &turned) const
    {
        if (weight_[0] == 0 && weight_[1] == 0) {
            // Left out: nothing to evaluate, wherever the poses are.
            r[0] = r[1] = 0;
            for (int i = 0; i < 2; ++i)
                grad[i][0] = grad[i][1] = grad[i][2] = 0;
            d = a = turned = Vec3{};
            return true;
        }
        const double *st = parameters[0], *sa = parameters[1];
        const double k = parameters[2][0];
        const Mat33 Rs = rotation_of(st), Rb = rotation_of(sa);
        const Vec3 os{st[4], st[5], st[6]}, tb{sa[4], sa[5], sa[6]};
        turned = Rb * point_;
        a = k * turned;
        d = a + tb - os;
        const Vec3 pE = Transposed(Rs) * d;
        if (!(pE[0] > 0))
            return false; // behind the station: outside every model's domain
        const Vec3 pS = station_from_ecosystem() * pE;
        double angles[2];
        PreparedAngles(angles, grad, station_, pS.data());
        for (int i = 0; i < 2; ++i) {
            r[i] = angles[i] - angle_[i];
            if (weight_[i] == 0) {
                r[i] = 0;
                grad[i][0] = grad[i][1] = grad[i][2] = 0;
            }
            if (!std::isfinite(r[i]))
                return false;
        }
        return true;
    }

    const PreparedStation *station_;
    Vec3 point_;
    double angle_[2];
    double weight_[2] = {1, 1};
};

// ---- The problem -------------------------------------------------------------

void to_block(double *block, const Pose &pose)
{
    const Quaternion q = QuaternionFromRotation(pose.R);
    for (int i = 0; i < 4; ++i)
        block[i] = q[i];
    for (int i = 0; i < 3; ++i)
        block[4 + i] = pose.t[i];
}

Pose from_block(const double *block)
{
    const double n = std::sqrt(block[0] * block[0] + block[1] * block[1] + block[2] * block[2] + block[3] * block[3]);
    Pose pose;
    pose.R = RotationFromQuaternion({block[0] / n, block[1] / n, block[2] / n, block[3] / n});
    pose.t = {block[4], block[5], block[6]};
    return pose;
}

// One residual block: a sensor of a view, its sweeps.
struct Observation {
    int view = 0;
    int sensor = 0;
    bool present[2] = {};
    double angle[2] = {}; // raw
    int count[2] = {};    // measurements averaged
    bool rejected[2] = {};
    SensorAnglesCost *cost = nullptr; // owned by the problem
    ceres::ResidualBlockId id = nullptr;
};

class Progress final : public ceres::IterationCallback {
public:
    Progress(const Room &room, std::string what) : room_(room), what_(std::move(what)) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary &summary) override
    {
        char line[160];
        std::snprintf(line, sizeof line, "%s: iteration %d, cost %.6g", what_.c_str(), summary.iteration,
                      summary.cost);
        room_.Progress(line);
        return ceres::SOLVER_CONTINUE;
    }

private:
    const Room &room_;
    std::string what_;
};

class JointProblem {
public:
    explicit JointProblem(Room &room) : room_(room)
    {
        const double nan = kNaN;
        station_blocks_.assign(room.stations.size(), {nan, nan, nan, nan, nan, nan, nan});
        sample_blocks_.assign(room.samples.size(), {nan, nan, nan, nan, nan, nan, nan});
        for (std::size_t s = 0; s < room.stations.size(); ++s)
            if (room.stations[s].linked)
                to_block(station_blocks_[s].data(), room.stations[s].world_from_station);
        for (std::size_t s = 0; s < room.samples.size(); ++s)
            to_block(sample_blocks_[s].data(), room.samples[s].world_from_board);
        scale_ = room.layout_scale;
        // A view whose board the consensus placed elsewhere is an outlier.
        for (View &view : room.views)
            if (view.candidates > 0 && !view.inlier)
                view.rejected = true;
        build();
    }

    ceres::Solver::Summary Solve(const std::string &what, bool final)
    {
        auto *ordering = new ceres::ParameterBlockOrdering;
        for (std::size_t s = 0; s < sample_blocks_.size(); ++s)
            if (problem_->HasParameterBlock(sample_blocks_[s].data()))
                ordering->AddElementToGroup(sample_blocks_[s].data(), 0);
        for (std::size_t s = 0; s < station_blocks_.size(); ++s)
            if (problem_->HasParameterBlock(station_blocks_[s].data()))
                ordering->AddElementToGroup(station_blocks_[s].data(), 1);
        ordering->AddElementToGroup(&scale_, 1);
        ceres::Solver::Options options = solver_options(room_, ordering, final);
        Progress progress(room_, what);
        if (room_.options->progress)
            options.callbacks.push_back(&progress);
        ceres::Solver::Summary summary;
        ceres::Solve(options, problem_.get(), &summary);
        return summary;
    }

    // Per station, the robust noise of its residuals; then the reflections,
    // the views that do not fit and the samples left with fewer than two
    // views are rejected, and the weights set anew.
    void Screen(double dof_factor)
    {
        std::vector<std::vector<double>> residuals(room_.stations.size());
        for_each_residual([&](const Observation &o, int k, const View &view, double r) {
            residuals[view.slot].push_back(std::fabs(r) * std::sqrt(static_cast<double>(o.count[k])));
        });
        for (std::size_t s = 0; s < room_.stations.size(); ++s) {
            Station &station = room_.stations[s];
            if (room_.options->angle_noise > 0) {
                station.noise = room_.options->angle_noise;
            } else if (residuals[s].size() >= 20) {
                std::vector<double> &r = residuals[s];
                std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
                station.noise = std::max(1.4826 * r[r.size() / 2] * dof_factor, 1e-7);
            }
        }
        std::vector<double> view_ssr(room_.views.size()), view_n(room_.views.size());
        std::vector<int> view_far(room_.views.size()), view_angles(room_.views.size());
        std::vector<bool> view_kept(room_.views.size()); // holds robust means: judged as averaged already
        for (Observation &o : observations_) {
            const View &view = room_.views[o.view];
            double r[2];
            if (!live(view) || !o.cost->Residuals(parameters(view).data(), r))
                continue;
            const double noise = room_.stations[view.slot].noise;
            for (int k = 0; k < 2; ++k) {
                if (!o.present[k] || o.rejected[k])
                    continue;
                const double z = r[k] * std::sqrt(static_cast<double>(o.count[k])) / noise;
                // A robust mean of several measurements has had its
                // reflections taken out already; only single measurements
                // (and pairs) are screened one by one.
                if (o.count[k] >= kAveraged) {
                    view_kept[o.view] = true;
                    continue;
                }
                view_angles[o.view] += 1;
                if (std::fabs(z) > kMeasurementOutlier) {
                    o.rejected[k] = true;
                    view_far[o.view] += 1;
                    continue;
                }
                view_ssr[o.view] += z * z;
                view_n[o.view] += 1;
            }
        }
        for (std::size_t v = 0; v < room_.views.size(); ++v) {
            if (view_n[v] > 0 && std::sqrt(view_ssr[v] / view_n[v]) > kViewOutlier)
                room_.views[v].rejected = true;
            if (view_far[v] >= 2 && view_far[v] * kViewReflections > view_angles[v])
                room_.views[v].rejected = true;
            if (view_kept[v])
                view_n[v] += 1; // counts as a view that is left
        }
        for (std::size_t s = 0; s < room_.samples.size(); ++s) {
            if (!sample_in_[s] || static_cast<int>(s) == room_.reference)
                continue;
            int views = 0;
            for (int v : room_.views_of_sample[s])
                views += view_n[v] > 0 && !room_.views[v].rejected;
            if (views < 2) {
                // Its residuals weigh 0 from now on, and it is held.
                room_.samples[s].rejected = true;
                problem_->SetParameterBlockConstant(sample_blocks_[s].data());
                sample_in_[s] = false;
            }
        }
        // A station none of whose views is left has nothing to be solved by.
        std::vector<bool> seen(room_.stations.size());
        for (std::size_t v = 0; v < room_.views.size(); ++v)
            if (view_n[v] > 0 && live(room_.views[v]))
                seen[room_.views[v].slot] = true;
        for (std::size_t s = 0; s < room_.stations.size(); ++s)
            if (station_in_[s] && !seen[s]) {
                problem_->SetParameterBlockConstant(station_blocks_[s].data());
                station_in_[s] = false;
            }
        set_weights();
        int views = 0, samples = 0;
        for (const View &view : room_.views)
            views += view.rejected;
        for (const SampleState &sample : room_.samples)
            samples += sample.rejected;
        room_.Progress("screened: " + std::to_string(Rejected()) + " angles, " + std::to_string(views) +
                       " views and " + std::to_string(samples) + " samples rejected");
    }

    int Residuals() const
    {
        int n = 0;
        for_each_residual([&](const Observation &, int, const View &, double) { ++n; });
        return n;
    }
    int Parameters() const
    {
        int n = 0;
        for (std::size_t s = 0; s < station_in_.size(); ++s)
            n += station_in_[s] ? 6 : 0;
        for (std::size_t s = 0; s < sample_in_.size(); ++s)
            if (sample_in_[s] && !problem_->IsParameterBlockConstant(sample_blocks_[s].data()))
                n += problem_->ParameterBlockTangentSize(sample_blocks_[s].data());
        if (room_.input->x_axis_distance)
            n += 1;
        return n;
    }
    int Rejected() const
    {
        int n = 0;
        for (const Observation &o : observations_)
            for (int k = 0; k < 2; ++k)
                n += o.present[k] && o.rejected[k];
        return n;
    }

    // Writes the poses back into the room and fills the reports; the
    // covariance is scaled by the reduced chi-square.
    JointSolution Finish()
    {
        JointSolution out;
        out.stations.resize(room_.stations.size());
        for (std::size_t s = 0; s < room_.samples.size(); ++s)
            if (sample_in_[s])
                room_.samples[s].world_from_board = from_block(sample_blocks_[s].data());
        room_.layout_scale = scale_;

        std::vector<double> ssr(room_.stations.size()), n(room_.stations.size());
        std::vector<std::vector<bool>> saw(room_.stations.size(), std::vector<bool>(room_.samples.size()));
        double chi2 = 0;
        for_each_residual([&](const Observation &o, int k, const View &view, double r) {
            ssr[view.slot] += r * r;
            n[view.slot] += 1;
            saw[view.slot][view.sample] = true;
            const double z = r * std::sqrt(static_cast<double>(o.count[k])) / room_.stations[view.slot].noise;
            chi2 += z * z;
        });
        const int m = Residuals(), p = Parameters();
        const double chi2_per_dof = m > p ? chi2 / (m - p) : 1.0;
        // Residuals larger than the noise widen the covariance; smaller ones
        // (the tails trimmed as reflections) do not narrow it.
        const double s2 = std::max(1.0, chi2_per_dof);
        {
            char line[120];
            std::snprintf(line, sizeof line, "solution: chi-square per degree of freedom %.3f over %d angles",
                          chi2_per_dof, m);
            room_.Progress(line);
        }
        out.measurements_used = m;
        out.measurements_rejected = Rejected();

        // The stations (and the scale) with the samples marginalised out.
        MarginalCovarianceInput wanted;
        for (std::size_t s = 0; s < sample_in_.size(); ++s)
            if (sample_in_[s])
                wanted.eliminated.push_back(sample_blocks_[s].data());
        std::vector<int> kept_of_station(station_in_.size(), -1);
        for (std::size_t s = 0; s < station_in_.size(); ++s)
            if (station_in_[s]) {
                kept_of_station[s] = static_cast<int>(wanted.kept.size());
                wanted.kept.push_back(station_blocks_[s].data());
            }
        wanted.kept.push_back(&scale_);
        for (const Observation &o : observations_)
            wanted.residuals.push_back(o.id);
        std::vector<std::vector<double>> covariance;
        const bool have_covariance = MarginalCovariance(*problem_, wanted, &covariance);
        const bool scaled = room_.input->x_axis_distance.has_value();
        if (scaled)
            out.layout_scale_sigma = have_covariance ? std::sqrt(covariance.back()[0] * s2) : kNaN;

        for (std::size_t s = 0; s < room_.stations.size(); ++s) {
            Station &station = room_.stations[s];
            StationReport &report = out.stations[s];
            report.id = station.id;
            report.angle_noise = station.noise;
            const double nan = kNaN;
            if (!station_in_[s]) {
                station.linked = false;
                report.position = {nan, nan, nan};
                report.rotation = {{{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}};
                report.position_sigma = {nan, nan, nan};
                report.rotation_sigma_deg = nan;
                report.residual_rms = nan;
                for (auto &row : report.covariance)
                    row.fill(nan);
                continue;
            }
            station.world_from_station = from_block(station_blocks_[s].data());
            report.position = station.world_from_station.t;
            report.rotation = station.world_from_station.R;
            report.residual_rms = std::sqrt(ssr[s] / n[s]);
            report.samples = static_cast<int>(std::count(saw[s].begin(), saw[s].end(), true));
            const bool ok = have_covariance;
            const double *tangent = ok ? covariance[kept_of_station[s]].data() : nullptr;
            // Tangent (delta, position) with the rotation vector 2 delta.
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c) {
                    const double f = (r < 3 ? 2.0 : 1.0) * (c < 3 ? 2.0 : 1.0);
                    report.covariance[r][c] = ok ? f * tangent[6 * r + c] * s2 : nan;
                }
            double trace = 0;
            for (int k = 0; k < 3; ++k) {
                report.position_sigma[k] = std::sqrt(report.covariance[3 + k][3 + k]);
                trace += report.covariance[k][k];
            }
            report.rotation_sigma_deg = std::sqrt(trace) * 180 / std::numbers::pi;
        }
        return out;
    }

private:
    bool usable(int sample) const
    {
        const SampleState &s = room_.samples[sample];
        return s.linked && !s.ambiguous && !s.rejected;
    }
    bool live(const View &view) const { return !view.rejected && sample_in_[view.sample] && station_in_[view.slot]; }

    std::array<const double *, 3> parameters(const View &view) const
    {
        return {station_blocks_[view.slot].data(), sample_blocks_[view.sample].data(), &scale_};
    }

    ceres::Manifold *manifold_of(int sample)
    {
        if (sample == room_.origin)
            return room_.levelled_origin ? static_cast<ceres::Manifold *>(&levelled_origin_) : &fixed_origin_;
        if (sample == room_.x_axis)
            return room_.input->x_axis_distance ? &fixed_origin_ : &on_x_axis_;
        if (std::find(room_.floor.begin(), room_.floor.end(), sample) != room_.floor.end())
            return &on_floor_;
        return &pose_manifold_;
    }

    // Every sensor of every view of a linked station in a usable sample, one
    // residual block each.
    void build()
    {
        ceres::Problem::Options po;
        po.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        po.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem_ = std::make_unique<ceres::Problem>(po);
        station_in_.assign(room_.stations.size(), false);
        sample_in_.assign(room_.samples.size(), false);
        const std::vector<Sample> &samples = room_.input->samples;
        for (std::size_t v = 0; v < room_.views.size(); ++v) {
            const View &view = room_.views[v];
            if (!room_.stations[view.slot].linked || view.rejected || !usable(view.sample))
                continue;
            const SampleAngle *angles = samples[view.sample].angles.data() + view.first;
            for (int i = 0; i < view.count;) {
                Observation o;
                o.view = static_cast<int>(v);
                o.sensor = angles[i].sensor;
                for (; i < view.count && angles[i].sensor == o.sensor; ++i) {
                    const int k = angles[i].sweep;
                    o.present[k] = true;
                    o.angle[k] = angles[i].angle;
                    o.count[k] = angles[i].count;
                }
                o.cost = new SensorAnglesCost(&room_.stations[view.slot].prepared, room_.board.layout[o.sensor],
                                              o.angle);
                o.id = problem_->AddResidualBlock(o.cost, &loss_, station_blocks_[view.slot].data(),
                                                  sample_blocks_[view.sample].data(), &scale_);
                station_in_[view.slot] = true;
                sample_in_[view.sample] = true;
                observations_.push_back(o);
            }
        }
        for (std::size_t s = 0; s < station_in_.size(); ++s)
            if (station_in_[s])
                problem_->SetManifold(station_blocks_[s].data(), &pose_manifold_);
        for (std::size_t s = 0; s < sample_in_.size(); ++s)
            if (sample_in_[s]) {
                double *block = sample_blocks_[s].data();
                problem_->SetManifold(block, manifold_of(static_cast<int>(s)));
                if (static_cast<int>(s) == room_.reference)
                    problem_->SetParameterBlockConstant(block);
            }
        if (!room_.input->x_axis_distance)
            problem_->SetParameterBlockConstant(&scale_);
        set_weights();
        // A view with a sensor that the start puts behind its station does
        // not fit the start at all: it is left out (the solver needs every
        // residual to be defined where it begins).
        bool dropped = false;
        for (const Observation &o : observations_) {
            View &view = room_.views[o.view];
            double r[2];
            if (!view.rejected && !o.cost->Residuals(parameters(view).data(), r)) {
                view.rejected = true;
                dropped = true;
            }
        }
        if (dropped)
            set_weights();
    }

    void set_weights()
    {
        for (Observation &o : observations_) {
            const View &view = room_.views[o.view];
            double w[2] = {0, 0};
            if (live(view))
                for (int k = 0; k < 2; ++k)
                    if (o.present[k] && !o.rejected[k])
                        w[k] = std::sqrt(static_cast<double>(o.count[k])) / room_.stations[view.slot].noise;
            o.cost->SetWeights(w[0], w[1]);
        }
    }

    template <class F>
    void for_each_residual(F &&f) const
    {
        for (const Observation &o : observations_) {
            const View &view = room_.views[o.view];
            double r[2];
            if (!live(view) || !o.cost->Residuals(parameters(view).data(), r))
                continue;
            for (int k = 0; k < 2; ++k)
                if (o.present[k] && !o.rejected[k])
                    f(o, k, view, r[k]);
        }
    }

    Room &room_;
    std::vector<std::array<double, 7>> station_blocks_, sample_blocks_;
    double scale_ = 1;
    std::vector<Observation> observations_;
    std::unique_ptr<ceres::Problem> problem_;
    std::vector<bool> station_in_, sample_in_;
    ceres::HuberLoss loss_{kHuberScale};
    PoseManifold pose_manifold_;
    ConstrainedPoseManifold on_floor_{ceres::QuaternionManifold{}, ceres::SubsetManifold(3, {2})};
    ConstrainedPoseManifold on_x_axis_{ceres::QuaternionManifold{}, ceres::SubsetManifold(3, {1, 2})};
    ConstrainedPoseManifold fixed_origin_{ceres::QuaternionManifold{}, ceres::SubsetManifold(3, {0, 1, 2})};
    LevelledPoseManifold levelled_origin_{LevelledQuaternionManifold{}, ceres::SubsetManifold(3, {0, 1, 2})};
};

} // namespace

JointSolution RefineJointly(Room &room)
{
    const double noise = room.options->angle_noise > 0 ? room.options->angle_noise
                         : room.start_noise > 0        ? room.start_noise
                                                       : 1e-4;
    for (Station &station : room.stations)
        station.noise = noise;
    JointProblem problem(room);
    const ceres::Solver::Summary first = problem.Solve("joint solve", false);
    const int m = problem.Residuals(), p = problem.Parameters();
    problem.Screen(m > p ? std::sqrt(static_cast<double>(m) / (m - p)) : 1.0);
    const ceres::Solver::Summary second = problem.Solve("joint solve without outliers", true);
    for (const ceres::Solver::Summary *summary : {&first, &second})
        if (summary->termination_type == ceres::FAILURE || summary->termination_type == ceres::USER_FAILURE)
            throw RoomError("the joint solve failed: " + summary->message);
    JointSolution out = problem.Finish();
    out.iterations = static_cast<int>(first.iterations.size() + second.iterations.size());
    out.converged = second.termination_type == ceres::CONVERGENCE;
    return out;
}

} // namespace orthopose::room::detail
