// SPDX-License-Identifier: MIT
// The per-station solvers: solve() is MleSolveEx on ideal angles,
// solve_station() the station solver on raw angles through a station model.
// The call path stays short: the arrays are read straight into the C API's
// column arrays, the result is kept as the C struct, and the arrays of the
// result are made only when asked for.
#include "arrays.h"

#include <orthopose/linalg/rotation.h>
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers/mle_station.h>
#include <orthopose/stations/station_model.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orthopose::python {
namespace {

// What a solve gave: MleSolveEx's result. The station solver's comes in the
// same struct.
struct PoseResult {
    // The C struct is kept whole, and the properties below read it at each access. The first pose
    // and its statistics are in ex.result; the second pose, the cost, the sigma and the sensor
    // masks sit in ex itself.
    MleResultEx ex;

    // Shorthand for the part that holds the first pose, used by nearly every property.
    const MleResult &r() const { return ex.result; }
    bool HasPose() const
    {
        // POOR_FIT and AMBIGUOUS count as well, so a caller who wants a pose to rely on tests ok
        // and not has_pose.
        return r().status == MLE_SUCCESS || r().status == MLE_POOR_FIT || r().status == MLE_AMBIGUOUS;
    }
};

// The masks in ex have one bit per sensor and do not tell how many sensors there were, so the
// count is kept beside them to size the bool arrays.
struct SolveResult : PoseResult {
    int n = 0; // the sensors given
};

// The solver's answer is per sensor and sweep, while the caller gave measurements in an order of
// his own; bits maps the one to the other.
struct StationResult : PoseResult {
    // Per measurement given, its bit 2 sensor + sweep (-1 for a measurement
    // that names no sensor or sweep of the solver).
    std::vector<int> bits;
    // The measurements that entered the fit and those the robust estimation
    // left out, bit 2 sensor + sweep.
    std::uint64_t used = 0, rejected = 0;
    // The integer value of a Frame member, set from the argument before the solve.
    int frame = MLE_FRAME_S;
};

// The reference parameter accepts nothing but a 4 by 4 float array. The values are written in row
// order through one pointer, which fits because a new array_t is contiguous and row-major.
py::array_t<double> Matrix44(const float (&T)[4][4])
{
    py::array_t<double> out({4, 4});
    double *p = out.mutable_data();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            *p++ = T[r][c];
    return out;
}

// Bit i becomes element i: bits 5 (binary 101) with n = 3 gives True, False, True. n must not
// exceed 32, since shifting a 32-bit value by 32 or more is undefined; solve() keeps to this by
// its limit of MLE_MAX_POINTS.
py::array_t<bool> Mask(std::uint32_t bits, int n)
{
    py::array_t<bool> out(n);
    bool *p = out.mutable_data();
    for (int i = 0; i < n; ++i)
        p[i] = (bits >> i) & 1u;
    return out;
}

// Element i answers for the caller's i-th measurement, whatever the order: sensor 3 on sweep 1 has
// bit 7, so its element is True when bit 7 of the mask is set. The test for a negative bit comes
// first, because a shift by -1 is undefined; such measurements read False.
py::array_t<bool> MeasurementMask(const std::vector<int> &bits, std::uint64_t mask)
{
    py::array_t<bool> out(py::ssize_t(bits.size()));
    bool *p = out.mutable_data();
    for (std::size_t i = 0; i < bits.size(); ++i)
        p[i] = bits[i] >= 0 && ((mask >> bits[i]) & 1u);
    return out;
}

// Shared by both solvers, so that the same Python arguments mean the same options in each.
MleOptions Options(double sigma, bool robust, double inlier_threshold, double fit_level, double ambiguity_level)
{
    MleOptions options;
    // Runs before the assignments, since it would overwrite them; a field of MleOptions not set
    // below keeps the library's default.
    MleOptionsInit(&options);
    options.sigma = sigma;
    options.robust = robust ? 1 : 0;
    options.inlierThreshold = inlier_threshold;
    options.fitLevel = fit_level;
    options.ambiguityLevel = ambiguity_level;
    return options;
}

// The station solver, called in this one place: MleSolveStationEx, which
// with the default options is MleSolveStation to the bit.
void CallStationSolver(StationResult &out, const MleOptions &options, const StationModel &model,
                       const StationMeasurement *measurements, int count, const float (*X)[MLE_MAX_POINTS], int frame)
{
    // The station solver fills a struct of its own, from which the common part and the two 64-bit
    // masks are copied into the Python result.
    MleStationResultEx r;
    {
        // Nothing inside this block may touch a Python object. The closing brace takes the GIL
        // back before the result is filled in.
        py::gil_scoped_release release;
        MleSolveStationEx(&r, &options, &model, measurements, count, X, frame);
    }
    // With this copy the properties bound for PoseResult work on a station result unchanged.
    out.ex = r.ex;
    out.used = r.usedMeasurements;
    out.rejected = r.rejectedMeasurements;
}

// Binds the properties that depend on the common C struct alone. It is applied to PoseResult, and
// the two derived classes inherit them in Python.
template <class R>
void BindPoseResult(py::class_<R> &cls)
{
    cls.def_property_readonly(
           "status", [](const R &r) { return Member(EnumKind::kMleStatus, int(r.r().status)); }, "The MleStatus.")
        .def_property_readonly(
            "ok", [](const R &r) { return r.r().status == MLE_SUCCESS; }, "status is SUCCESS: a pose to trust.")
        .def_property_readonly("has_pose", &R::HasPose,
                               "status is SUCCESS, POOR_FIT or AMBIGUOUS: the pose fields hold the solution.")
        .def_property_readonly(
            "matrix", [](const R &r) { return Matrix44(r.r().T); },
            "station_from_object, (4, 4): p_station = R p_object + t (the identity without a pose). The C API's "
            "float matrix, widened exactly.")
        .def_property_readonly(
            "rotation",
            [](const R &r) {
                // The upper left 3 by 3 block of T, each float widened to double without rounding.
                py::array_t<double> out({3, 3});
                for (int i = 0; i < 3; ++i)
                    for (int c = 0; c < 3; ++c)
                        out.mutable_at(i, c) = r.r().T[i][c];
                return out;
            },
            "R, (3, 3), a proper rotation.")
        .def_property_readonly(
            "position",
            [](const R &r) {
                // The last column of T, rows 0 to 2.
                py::array_t<double> out(3);
                for (int i = 0; i < 3; ++i)
                    out.mutable_at(i) = r.r().T[i][3];
                return out;
            },
            "t, (3,): the object's origin in the station's frame (metres).")
        .def_property_readonly(
            "quaternion",
            [](const R &r) {
                // Copied into a double matrix first, the type the conversion takes; the quaternion
                // is computed anew at each access and not stored.
                linalg::Mat33 rot;
                for (int i = 0; i < 3; ++i)
                    for (int c = 0; c < 3; ++c)
                        rot[i][c] = r.r().T[i][c];
                return ToArray(linalg::QuaternionFromRotation(rot));
            },
            "R as a unit quaternion (w, x, y, z), w >= 0.")
        .def_property_readonly(
            "covariance",
            [](const R &r) {
                py::array_t<double> out({6, 6});
                // A raw copy, which holds as long as cov is a 6 by 6 array of double in row order:
                // 36 values of 8 bytes, 288 bytes, exactly the size of the new array. A change of
                // its element type would need a loop as in Matrix44.
                std::memcpy(out.mutable_data(), r.r().cov, sizeof r.r().cov);
                return out;
            },
            "(6, 6): the pose error's covariance, rotation vector (radians) then translation (metres), both in "
            "the station's frame; NaN without a pose.")
        .def_property_readonly(
            "rms", [](const R &r) { return r.r().rms; }, "The RMS of the angle residuals (radians); NaN without a pose.")
        .def_property_readonly(
            "iterations", [](const R &r) { return r.r().iterations; }, "Levenberg-Marquardt steps taken.")
        .def_property_readonly(
            "n_used", [](const R &r) { return r.r().nUsed; }, "The sensors that entered the fit.")
        .def_property_readonly(
            "cost", [](const R &r) { return r.ex.cost; }, "The sum of squared angle residuals (radians^2), or NaN.")
        .def_property_readonly(
            "sigma", [](const R &r) { return r.ex.sigma; }, "The angle noise the covariance assumes, or NaN.")
        .def_property_readonly(
            "fit_probability", [](const R &r) { return r.ex.fitProbability; },
            "With sigma given: P(chi-square >= cost / sigma^2); NaN otherwise.")
        .def_property_readonly(
            "second_matrix",
            [](const R &r) -> py::object {
                // T2 is offered for this status alone, so that a caller cannot take its contents
                // for a pose in the other cases.
                if (r.r().status != MLE_AMBIGUOUS)
                    return py::none();
                return Matrix44(r.ex.T2);
            },
            "AMBIGUOUS: the other pose that fits, (4, 4); None otherwise.")
        .def_property_readonly(
            "second_cost", [](const R &r) { return r.ex.cost2; }, "The second pose's cost, or NaN.")
        .def_property_readonly(
            "second_rms", [](const R &r) { return r.ex.rms2; }, "The second pose's RMS, or NaN.")
        .def_property_readonly(
            "samples", [](const R &r) { return r.ex.samples; }, "RANSAC samples drawn (0 without robust).")
        .def("__repr__", [](const R &r) {
            std::string out = "<" + std::string(py::str(py::type::of(py::cast(r)).attr("__name__"))) + " " +
                               MemberText(EnumKind::kMleStatus, int(r.r().status));
            // Without a pose the text ends after the status, as there are no position and RMS
            // worth showing.
            if (r.HasPose()) {
                // Ample room: %.6g gives at most 13 characters and %.3g at most 10, so with the
                // fixed text the line stays within 63. snprintf would cut a longer one short and
                // not write past the end.
                char text[160];
                std::snprintf(text, sizeof text, " t=(%.6g, %.6g, %.6g) rms=%.3g", double(r.r().T[0][3]),
                              double(r.r().T[1][3]), double(r.r().T[2][3]), r.r().rms);
                out += text;
            }
            return out + ">";
        });
}

} // namespace

// Registers the limits and defaults as module constants, then the result classes, then the two
// functions that return them.
void BindSolvers(py::module_ &m)
{
    // Taken from the C macros, so Python code can check its sizes against the same limits the
    // solvers are built with.
    m.attr("MAX_POINTS") = MLE_MAX_POINTS;
    m.attr("MIN_POINTS") = MLE_MIN_POINTS;
    m.attr("DEFAULT_FIT_LEVEL") = MLE_DEFAULT_FIT_LEVEL;
    m.attr("DEFAULT_AMBIGUITY_LEVEL") = MLE_DEFAULT_AMBIGUITY_LEVEL;
    m.attr("DEFAULT_INLIER_THRESHOLD") = MLE_DEFAULT_INLIER_THRESHOLD;

    // Must be registered before the two classes derived from it, because pybind11 refuses a class
    // whose base it does not know yet.
    py::class_<PoseResult> pose(m, "PoseResult", "What a per-station solve gave: the pose, its fit and its status.");
    BindPoseResult(pose);

    py::class_<SolveResult, PoseResult> solve(m, "SolveResult", "What solve() gave.");
    // Both masks are per sensor here. A sensor can be False in both, when it neither entered the
    // fit nor was rejected as an outlier.
    solve.def_property_readonly(
             "inliers", [](const SolveResult &r) { return Mask(r.ex.used, r.n); },
             "(N,) bool per sensor given: it entered the fit.")
        .def_property_readonly(
            "rejected", [](const SolveResult &r) { return Mask(r.ex.rejected, r.n); },
            "(N,) bool per sensor given: the robust estimation left it out as an outlier.");

    // Adds what differs from the common result: the frame, and masks by measurement instead of by
    // sensor.
    py::class_<StationResult, PoseResult> station(m, "StationResult",
                                                  "What solve_station() gave; the pose in its frame.");
    // The names inliers and rejected are those of SolveResult, but the arrays are as long as the
    // sensors argument, not the layout.
    station
        .def_property_readonly(
            "frame", [](const StationResult &r) { return Member(EnumKind::kFrame, r.frame); }, "The pose's Frame.")
        .def_property_readonly(
            "inliers",
            [](const StationResult &r) { return MeasurementMask(r.bits, r.used); },
            "(M,) bool per measurement given: it entered the fit.")
        .def_property_readonly(
            "rejected",
            [](const StationResult &r) { return MeasurementMask(r.bits, r.rejected); },
            "(M,) bool per measurement given: left out as an outlier by the robust estimation.");

    // The levels' defaults, as the signatures show them.
    const std::string levels = "fit_level=" + std::string(py::repr(py::float_(MLE_DEFAULT_FIT_LEVEL))) +
                               ", ambiguity_level=" +
                               std::string(py::repr(py::float_(MLE_DEFAULT_AMBIGUITY_LEVEL)));
    // The signature is plain text, so three things have to be kept in step by hand: this text, the
    // list of names below, and the indices with which the lambda reads its arguments. The 2 after
    // the names is the number of arguments before the star.
    DefFast(m, "solve",
            "(angles, positions, *, sigma=0.0, robust=False, inlier_threshold=0.0, " + levels + ")",
            R"(The pose of one base station from the ideal angles at which it saw N sensors (MleSolveEx).

angles     (N, 2) or (2, N), float32 or float64: per sensor its axis-0 and
           axis-1 angle (radians), as the C API's S_in; rounded to float32.
positions  (N, 3) or (3, N): the sensors in the object's frame (metres).
           A square array is read as one row per sensor. N at most 32.
sigma      the angle noise (radians); 0 estimates it from the residuals.
robust     reject outliers by RANSAC; inlier_threshold its gate (0: the
           default from sigma).
fit_level, ambiguity_level: the levels of the fit and ambiguity tests.

Returns a SolveResult: status, matrix (station_from_object), position,
quaternion, covariance, rms, inliers, and the second pose when ambiguous.
Invalid options are the status INVALID_OPTIONS, as in C. The solve runs
without the GIL.)",
            {"angles", "positions", "sigma", "robust", "inlier_threshold", "fit_level", "ambiguity_level"}, 2,
            [](const CallArguments &a) -> py::object {
                // Fixed arrays on the stack in the C API's column layout, S[axis][sensor] and
                // X[coordinate][sensor], so reading the input needs no further conversion before
                // the solve.
                float S[2][MLE_MAX_POINTS], X[3][MLE_MAX_POINTS];
                const int n = ReadPointColumns(S, 2, a[0], "angles", MLE_MAX_POINTS);
                const int nx = ReadPointColumns(X, 3, a[1], "positions", MLE_MAX_POINTS);
                // The solver takes one count for both arrays, so unequal lengths have to be caught
                // here.
                if (n != nx)
                    throw py::value_error("angles and positions: one row per sensor each, got " + std::to_string(n) +
                                          " angle pairs and " + std::to_string(nx) + " positions");
                // Index 2 is sigma and index 6 ambiguity_level, in the order of the names above.
                // The defaults repeat those shown in the signature.
                const MleOptions options = Options(a.Double(2, 0.0), a.Bool(3, false), a.Double(4, 0.0),
                                                   a.Double(5, MLE_DEFAULT_FIT_LEVEL),
                                                   a.Double(6, MLE_DEFAULT_AMBIGUITY_LEVEL));
                // Allocated before the solve so that the solver writes straight into the object
                // Python will own, and freed by the unique_ptr should anything throw in between.
                auto result = std::make_unique<SolveResult>();
                // Kept for the length of the inliers and rejected arrays.
                result->n = n;
                // Without the GIL, so that threads solve in parallel: it
                // costs tens of nanoseconds of a solve's microseconds.
                {
                    py::gil_scoped_release release;
                    // Works on C data alone. Failures are reported in the status of the result and
                    // raise nothing.
                    MleSolveEx(&result->ex, &options, S, X, n);
                }
                // Hands ownership to Python without copying the struct; by now the GIL is held
                // again, as creating the object requires.
                return py::cast(std::move(result));
            });

    // Same scheme as solve(): eleven names read as a[0] to a[10], of which five stand before the
    // star.
    DefFast(m, "solve_station",
            "(model, sensors, sweeps, angles, layout, *, frame=Frame.S, sigma=0.0, robust=False, "
            "inlier_threshold=0.0, " + levels + ")",
            R"(The pose of one base station from the raw angles it reported, fitted through its model (MleSolveStationEx).

model    the StationModel (generation and factory calibration).
sensors, sweeps, angles: one entry per measurement (M at most 64): the
         sensor (row of layout), the sweep (0 or 1) and the raw angle
         (radians, rounded to float32); any subset of the sweeps, each sweep
         of a sensor at most once.
layout   (N, 3) or (3, N): the sensors in the object's frame (metres).
frame    Frame.S (the project's station frame) or Frame.E (the drone
         tools'), the frame of the pose and its covariance.
sigma, robust, inlier_threshold, fit_level, ambiguity_level: as solve()
         (MleSolveStationEx): robust estimation is RANSAC over the sensors
         seen on both sweeps, scored on every raw angle through the model.

Returns a StationResult (the fields of SolveResult; inliers and rejected
per measurement given). With the defaults it is MleSolveStation's result.
The solve runs without the GIL.)",
            {"model", "sensors", "sweeps", "angles", "layout", "frame", "sigma", "robust", "inlier_threshold",
             "fit_level", "ambiguity_level"},
            5, [](const CallArguments &a) -> py::object {
                // Checked explicitly to give a TypeError that names the argument; a failed cast on
                // the next step would surface as a RuntimeError without it.
                if (!py::isinstance<StationModel>(a[0]))
                    throw py::type_error("model: expected a StationModel, got " +
                                         std::string(py::str(py::type::of(a[0]).attr("__name__"))));
                // A reference to the caller's object, not a copy.
                const StationModel &model = a[0].cast<const StationModel &>();
                float X[3][MLE_MAX_POINTS];
                // The solver is not told this count, so the loop below has to check each sensor
                // against it.
                const int n_layout = ReadPointColumns(X, 3, a[4], "layout", MLE_MAX_POINTS);
                // Read as long long, so that a large value is still seen as out of range and is
                // not cut down to a valid int here.
                const std::vector<long long> sensor = ReadIntegers(a[1], "sensors");
                const std::vector<long long> sweep = ReadIntegers(a[2], "sweeps");
                const std::vector<double> angle = ReadDoubles(a[3], "angles");
                // The loop indexes all three lists by the same i, so this must hold before it
                // starts.
                if (sweep.size() != sensor.size() || angle.size() != sensor.size())
                    throw py::value_error("sensors, sweeps and angles: one entry per measurement each, got " +
                                          std::to_string(sensor.size()) + ", " + std::to_string(sweep.size()) +
                                          " and " + std::to_string(angle.size()));
                // 32 sensors on two sweeps give 64 measurements. The limit protects the fixed
                // array below, and the 64-bit masks have one bit for each of them.
                if (sensor.size() > 2 * MLE_MAX_POINTS)
                    throw py::value_error("sensors: at most " + std::to_string(2 * MLE_MAX_POINTS) +
                                          " measurements (both sweeps of 32 sensors), got " +
                                          std::to_string(sensor.size()));
                StationMeasurement measurements[2 * MLE_MAX_POINTS];
                auto result = std::make_unique<StationResult>();
                // Index 5 is frame; left out, the pose is in the project's own station frame.
                result->frame = a.Int(5, MLE_FRAME_S);
                result->bits.resize(sensor.size());
                for (std::size_t i = 0; i < sensor.size(); ++i) {
                    const long long s = sensor[i], k = sweep[i];
                    // Catches a sensor the solver could accept but the layout does not have. With
                    // 4 rows, sensor 5 raises this error, since X has no point for it; sensor 40
                    // is beyond the solver's own range and is left to the clamp below.
                    if (s >= n_layout && s < MLE_MAX_POINTS)
                        throw py::value_error("sensors: measurement " + std::to_string(i) + " names sensor " +
                                              std::to_string(s) + ", which has no row in layout (" +
                                              std::to_string(n_layout) + " sensors)");
                    // Values outside the solver's range stay outside it (and
                    // give INVALID_INPUT), rather than wrapping into it.
                    measurements[i].sensor = int(std::clamp<long long>(s, -1, MLE_MAX_POINTS));
                    // Valid sweeps 0 and 1 pass unchanged, while 5 becomes 2 and -7 becomes -1,
                    // both still invalid.
                    measurements[i].sweep = int(std::clamp<long long>(k, -1, 2));
                    // The solver works on float angles, so the double read from Python is rounded
                    // here.
                    measurements[i].angle = float(angle[i]);
                    // Tests the original values and not the clamped ones, and has to agree with
                    // the range the solver accepts.
                    const bool valid = s >= 0 && s < MLE_MAX_POINTS && (k == 0 || k == 1);
                    // Sensor 0 on sweep 0 is bit 0 and sensor 31 on sweep 1 is bit 63, the last of
                    // the 64-bit masks.
                    result->bits[i] = valid ? int(2 * s + k) : -1;
                }
                // The same five options as in solve(), shifted to indices 6 to 10 by the longer
                // argument list.
                const MleOptions options = Options(a.Double(6, 0.0), a.Bool(7, false), a.Double(8, 0.0),
                                                   a.Double(9, MLE_DEFAULT_FIT_LEVEL),
                                                   a.Double(10, MLE_DEFAULT_AMBIGUITY_LEVEL));
                // The frame passed is the one stored in the result, so the frame property names
                // the frame the pose was asked for in.
                CallStationSolver(*result, options, model, measurements, int(sensor.size()), X, result->frame);
                return py::cast(std::move(result));
            });
}

} // namespace orthopose::python
