// SPDX-License-Identifier: MIT
// The station models: generation and calibration, the forward model with
// its derivatives, the frames, the LH2 plane pairs and the receivers'
// correction, vectorised over arrays of points; and the system
// configuration that stores them.
#include "arrays.h"

#include <orthopose/stations/station_model.h>
#ifdef ORTHOPOSE_PYTHON_SYSTEM_CONFIG
#include <orthopose/formats/system_config.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>
#endif

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifdef ORTHOPOSE_PYTHON_SYSTEM_CONFIG
// Without these marks pybind11/stl.h would convert a std::map to a new dict on every read, so an
// edit such as config.calibs[3] = c would change the copy and be lost. The marks have to come
// before any code that makes pybind11 pick a caster for these map types, hence their place ahead
// of the namespace; bind_map in BindStations supplies the Python classes for them.
PYBIND11_MAKE_OPAQUE(std::map<int, orthopose::formats::StationCalibration>)
PYBIND11_MAKE_OPAQUE(std::map<int, orthopose::formats::StationGeometry>)
#endif

namespace orthopose::python {
namespace {

// The leading shape of rows (..., width), with the last axis `width` in its place.
std::vector<py::ssize_t> ShapeWith(const py::array &rows, std::initializer_list<py::ssize_t> last)
{
    // Copies every axis but the last, so `rows` needs at least one axis. For rows of shape (5, 4,
    // 3), a `last` of {2, 3} gives (5, 4, 2, 3), and an empty `last` gives (5, 4), one value per
    // row.
    std::vector<py::ssize_t> shape(rows.shape(), rows.shape() + rows.ndim() - 1);
    shape.insert(shape.end(), last.begin(), last.end());
    return shape;
}

// f(out, in) for each row of `in`, in T's precision: float32 arguments
// take the float functions (which compute in float throughout), float64 the
// double ones.
template <class T, class F>
py::array MapRows(py::array_t<T, py::array::c_style> in, py::ssize_t in_width, py::ssize_t out_width, F &&f)
{
    // The new array is not initialised, so f has to write all out_width values of its row, on
    // failure too. The result keeps the leading axes of `in`: (5, 4, 3) mapped to width 2 becomes
    // (5, 4, 2).
    py::array_t<T> out(ShapeWith(in, {out_width}));
    // All leading axes are flattened into one row count: an input of shape (5, 4, 3) has 60 values
    // and so 20 rows. This and the pointer steps below rely on the c_style argument, which lays
    // the rows out one after the other. An empty input gives n = 0 and f is not called.
    const py::ssize_t n = in.size() / in_width;
    const T *src = in.data();
    T *dst = out.mutable_data();
    {
        // While the GIL is released, f may work on plain memory only and must not touch a Python
        // object, which is why the callers take their data pointers before they call MapRows. The
        // inner block ends before the return, so the GIL is held again when the array is handed
        // back.
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < n; ++i)
            f(dst + i * out_width, src + i * in_width, i);
    }
    return out;
}

// The choice between the two precisions rests on the item size of the array FloatArray gives: 4
// bytes takes the float path, any other size the double path. The callers then convert the same
// value again with RowsOf in the precision chosen.
bool IsFloat32(py::handle value, const char *name) { return FloatArray(value, name).itemsize() == 4; }

// Chooses the precision from the points, prepares the station once and lets MapRows run over the
// rows. Without the Jacobian it returns the angles alone, with it a tuple of two arrays, so the
// type of the result depends on the flag.
py::object StationAnglesPy(const StationModel &model, py::handle points, bool jacobian)
{
    if (IsFloat32(points, "points")) {
        auto in = RowsOf<float>(points, "points", 3);
        // The station is prepared once per call, outside the loop, and each row reads the same
        // prepared copy. MapRows runs its function before it returns, so the lambdas may hold this
        // local by reference.
        PreparedStationF station;
        StationPrepareF(&station, &model);
        if (!jacobian)
            return MapRows<float>(in, 3, 2, [&](float *out, const float *p, py::ssize_t) {
                PreparedAnglesF(out, nullptr, &station, p);
            });
        // MapRows returns a single array, so the Jacobians are a second output that the lambda
        // fills by row index during the same pass. Its rows line up with those of the angles
        // because both shapes come from `in`.
        py::array_t<float> jac(ShapeWith(in, {2, 3}));
        float *j = jac.mutable_data();
        auto angles = MapRows<float>(in, 3, 2, [&](float *out, const float *p, py::ssize_t i) {
            // Each point owns six consecutive values, its 2 x 3 block stored by rows. For i = 2
            // the block starts at element 12, and its entry [1][2] is element 12 + 3 + 2 = 17. The
            // cast only gives the flat pointer the row type that the C function takes.
            PreparedAnglesF(out, reinterpret_cast<float(*)[3]>(j + 6 * i), &station, p);
        });
        return py::make_tuple(angles, jac);
    }
    // The double path mirrors the float one above step for step; a change to the shapes or to the
    // block offsets has to be made in both.
    auto in = RowsOf<double>(points, "points", 3);
    PreparedStation station;
    StationPrepare(&station, &model);
    if (!jacobian)
        return MapRows<double>(in, 3, 2, [&](double *out, const double *p, py::ssize_t) {
            PreparedAngles(out, nullptr, &station, p);
        });
    py::array_t<double> jac(ShapeWith(in, {2, 3}));
    double *j = jac.mutable_data();
    auto angles = MapRows<double>(in, 3, 2, [&](double *out, const double *p, py::ssize_t i) {
        PreparedAngles(out, reinterpret_cast<double(*)[3]>(j + 6 * i), &station, p);
    });
    return py::make_tuple(angles, jac);
}

// Works as StationAnglesPy does, for one sweep: one angle a point and, on request, a gradient of
// three values. The sweep number is passed on unchecked to the C function.
py::object SweepAnglePy(const StationModel &model, int sweep, py::handle points, bool gradient)
{
    // MapRows always leaves a last axis, here of width 1, and this removes it. Angles of shape (5,
    // 4, 1) become (5, 4), and the angle of a single point given as (3,) becomes an array with no
    // axes.
    auto one = [](py::array full) {
        // (..., 1) -> (...)
        std::vector<py::ssize_t> shape(full.shape(), full.shape() + full.ndim() - 1);
        return full.reshape(shape);
    };
    if (IsFloat32(points, "points")) {
        auto in = RowsOf<float>(points, "points", 3);
        PreparedStationF station;
        StationPrepareF(&station, &model);
        // When no gradient is asked for, this is a placeholder of length 0. Its pointer g is then
        // never used, because the lambda passes nullptr instead of g + 3 * i; both tests of
        // `gradient` have to stay in step.
        py::array_t<float> grad(gradient ? ShapeWith(in, {3}) : std::vector<py::ssize_t>{0});
        float *g = grad.mutable_data();
        auto angle = MapRows<float>(in, 3, 1, [&](float *out, const float *p, py::ssize_t i) {
            PreparedSweepAngleF(out, gradient ? g + 3 * i : nullptr, &station, sweep, p);
        });
        // Both branches are wrapped in py::object because the conditional operator needs one
        // common type for a tuple and an array.
        return gradient ? py::object(py::make_tuple(one(angle), grad)) : py::object(one(angle));
    }
    auto in = RowsOf<double>(points, "points", 3);
    PreparedStation station;
    StationPrepare(&station, &model);
    py::array_t<double> grad(gradient ? ShapeWith(in, {3}) : std::vector<py::ssize_t>{0});
    double *g = grad.mutable_data();
    // The gradient of point i occupies elements 3 * i to 3 * i + 2, in the order of the rows that
    // MapRows counts, so its leading axes match those of the angle.
    auto angle = MapRows<double>(in, 3, 1, [&](double *out, const double *p, py::ssize_t i) {
        PreparedSweepAngle(out, gradient ? g + 3 * i : nullptr, &station, sweep, p);
    });
    return gradient ? py::object(py::make_tuple(one(angle), grad)) : py::object(one(angle));
}

// Both precisions share one body here, a generic lambda that takes its element type from the type
// of its argument. Unlike the forward model, the correction reads the model itself for each row,
// with no prepared station in between.
py::object CorrectAnglesPy(const StationModel &model, py::handle raw)
{
    auto run = [&](auto tag) {
        using T = decltype(tag);
        auto in = RowsOf<T>(raw, "raw", 2);
        // An empty list drops the last axis, which leaves one flag per row: raw angles of shape
        // (5, 4, 2) give flags of shape (5, 4).
        py::array_t<bool> converged(ShapeWith(in, {}));
        bool *c = converged.mutable_data();
        auto ideal = MapRows<T>(in, 2, 2, [&](T *out, const T *r, py::ssize_t i) {
            // The test has to be `if constexpr`: in each instantiation the pointers have one
            // element type, and the call for the other precision would not compile. The C
            // function's result is an int, reduced here to the flag for row i; the row's angles
            // are written whether or not the flag is set.
            if constexpr (std::is_same_v<T, float>)
                c[i] = StationCorrectAnglesF(out, &model, r) != 0;
            else
                c[i] = StationCorrectAngles(out, &model, r) != 0;
        });
        return py::make_tuple(ideal, converged);
    };
    // The values float{} and double{} carry only their type; run does not read them.
    return IsFloat32(raw, "raw") ? run(float{}) : run(double{});
}

// A function of one row in both precisions, mapped over the rows.
template <class FD, class FF>
py::array MapBoth(py::handle value, const char *name, py::ssize_t in_width, py::ssize_t out_width, FD fd, FF ff)
{
    // fd and ff must be the same function in double and in float. The widths may differ from each
    // other, as for ideal_direction, which reads two values and writes three. Neither function
    // receives the row index, so one that needs a second output has to use MapRows directly.
    if (IsFloat32(value, name))
        return MapRows<float>(RowsOf<float>(value, name, in_width), in_width, out_width,
                              [&](float *out, const float *in, py::ssize_t) { ff(out, in); });
    return MapRows<double>(RowsOf<double>(value, name, in_width), in_width, out_width,
                           [&](double *out, const double *in, py::ssize_t) { fd(out, in); });
}

py::object GenerationOf(const StationModel &model) { return Member(EnumKind::kGeneration, int(model.generation)); }

// SweepRepr pairs these names with its values by index, so the two lists must keep the same order
// and length. The names are also the constructor's keywords, which lets the printed text be read
// back as a call.
const char *const kSweepFields[] = {"phase", "tilt", "curve", "gibmag", "gibphase", "ogeemag", "ogeephase"};

std::string SweepRepr(const SweepCalibration &c)
{
    const double values[] = {c.phase, c.tilt, c.curve, c.gibmag, c.gibphase, c.ogeemag, c.ogeephase};
    std::string out = "SweepCalibration(";
    // Going through Python's float repr gives the shortest text that reads back as the same
    // double: 0.1 prints as 0.1, where std::to_string would give 0.100000 and would lose small
    // values altogether.
    for (int i = 0; i < 7; ++i)
        out += std::string(i ? ", " : "") + kSweepFields[i] + "=" + std::string(py::repr(py::float_(values[i])));
    return out + ")";
}

bool SweepEqual(const SweepCalibration &a, const SweepCalibration &b)
{
    // The comparison is exact, with no tolerance. By the rules of floating point 0.0 equals -0.0,
    // and a calibration that holds a NaN is not equal even to itself.
    return a.phase == b.phase && a.tilt == b.tilt && a.curve == b.curve && a.gibmag == b.gibmag &&
           a.gibphase == b.gibphase && a.ogeemag == b.ogeemag && a.ogeephase == b.ogeephase;
}

// The two sweeps of a model or a calibration as a tuple of views into it.
py::tuple SweepViews(py::object owner, SweepCalibration *sweeps)
{
    // reference_internal makes each element a view that points into the owner and keeps it alive.
    // Setting model.sweeps[0].phase therefore changes the model, and the view stays valid after
    // the last other reference to the model is gone.
    return py::make_tuple(py::cast(&sweeps[0], py::return_value_policy::reference_internal, owner),
                          py::cast(&sweeps[1], py::return_value_policy::reference_internal, owner));
}

// Assigns both calibrations by value, so the target keeps no link to the Python objects it was
// given. It serves StationModel and StationCalibration alike; `sweeps` must point to two
// consecutive elements.
void SetSweeps(SweepCalibration *sweeps, py::handle value)
{
    // This cast does no type check. An object without a length is turned away by py::len on the
    // next line, which raises Python's own TypeError.
    auto seq = py::reinterpret_borrow<py::sequence>(value);
    // The count is tested before the first assignment, so a sequence of the wrong length leaves
    // the old calibration as it was.
    if (py::len(seq) != 2)
        throw py::value_error("sweeps: expected two SweepCalibration, got " + std::to_string(py::len(seq)));
    for (int k = 0; k < 2; ++k)
        sweeps[k] = seq[k].cast<SweepCalibration>();
}

#ifdef ORTHOPOSE_PYTHON_SYSTEM_CONFIG
// A writable view of `n` doubles inside a C++ object that `owner` keeps alive.
py::array DoubleView(py::handle owner, double *data, std::vector<py::ssize_t> shape)
{
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = sizeof(double);
    // Strides are built from the last axis backwards, each the product of the sizes after it. For
    // shape {3, 3} strides[1] is 8 bytes and strides[0] is 24; for {3} the only stride is 8. The
    // index is unsigned, so the loop tests it before the decrement and ends at 0 without wrapping
    // round.
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    // Passing `owner` as the base is what makes this a view: NumPy then uses `data` in place and
    // holds a reference to the owner. Without a base pybind11 would copy the values, and writes to
    // the array would not reach the C++ object.
    return py::array_t<double>(shape, strides, data, owner);
}
#endif

} // namespace

void BindStations(py::module_ &m)
{
    m.attr("CORRECTION_TOLERANCE") = STATION_CORRECTION_TOLERANCE;
    m.attr("CORRECTION_MAX_STEPS") = STATION_CORRECTION_MAX_STEPS;
    {
        // The matrix is filled first and made read-only afterwards, since mutable_data throws for
        // an array that is not writeable. The memcpy takes its length from the C array, which
        // therefore has to be nine doubles stored by rows.
        py::array_t<double> r({3, 3});
        std::memcpy(r.mutable_data(), StationFromEcosystemRotation, sizeof StationFromEcosystemRotation);
        r.attr("flags").attr("writeable") = false;
        m.attr("STATION_FROM_ECOSYSTEM") = r;
    }

    // SweepCalibration is registered before the classes whose properties hand it out, and
    // StationModel before the functions that return it, so that the signatures pybind11 generates
    // for docstrings can show Python names.
    py::class_<SweepCalibration>(m, "SweepCalibration",
                                 "The factory calibration of one sweep, as the station broadcasts it: angles in "
                                 "radians, magnitudes unitless.")
        .def(py::init([](double phase, double tilt, double curve, double gibmag, double gibphase, double ogeemag,
                         double ogeephase) {
                 // The braces pass the values by position, so their order has to be that of the
                 // struct's members. All seven are doubles, and a swapped pair would compile
                 // without a word. Python callers are held to keywords by kw_only for the same
                 // kind of mix-up.
                 return SweepCalibration{phase, tilt, curve, gibmag, gibphase, ogeemag, ogeephase};
             }),
             py::kw_only(), py::arg("phase") = 0.0, py::arg("tilt") = 0.0, py::arg("curve") = 0.0,
             py::arg("gibmag") = 0.0, py::arg("gibphase") = 0.0, py::arg("ogeemag") = 0.0, py::arg("ogeephase") = 0.0)
        .def_readwrite("phase", &SweepCalibration::phase)
        .def_readwrite("tilt", &SweepCalibration::tilt)
        .def_readwrite("curve", &SweepCalibration::curve)
        .def_readwrite("gibmag", &SweepCalibration::gibmag)
        .def_readwrite("gibphase", &SweepCalibration::gibphase)
        .def_readwrite("ogeemag", &SweepCalibration::ogeemag)
        .def_readwrite("ogeephase", &SweepCalibration::ogeephase)
        .def("__eq__", [](const SweepCalibration &a, const SweepCalibration &b) { return SweepEqual(a, b); })
        .def("__repr__", &SweepRepr)
        .def("__copy__", [](const SweepCalibration &c) { return c; })
        .def("__deepcopy__", [](const SweepCalibration &c, py::dict) { return c; });

    py::class_<StationModel>(m, "StationModel",
                             "A base station's generation and the factory calibration of both sweeps: what the "
                             "forward model, the correction and solve_station take.")
        .def(py::init([](int generation, py::object sweeps) {
                 StationModel model;
                 // The ideal model is written first, so every member has a value before SetSweeps
                 // replaces the two calibrations. With sweeps=None the model stays ideal.
                 StationModelIdeal(&model, StationGeneration(generation));
                 if (!sweeps.is_none())
                     SetSweeps(model.sweep, sweeps);
                 return model;
             }),
             py::arg("generation") = int(STATION_LH2), py::arg("sweeps") = py::none(),
             "A station of the generation with the two sweeps' calibrations (default: every value 0, the ideal "
             "station).")
        .def_static(
            "ideal",
            [](int generation) {
                StationModel model;
                StationModelIdeal(&model, StationGeneration(generation));
                return model;
            },
            py::arg("generation"), "A station of the generation with every calibration value 0.")
        .def_property(
            "generation", &GenerationOf,
            [](StationModel &model, int generation) { model.generation = StationGeneration(generation); },
            "Generation.LH1 or Generation.LH2 (another value makes the model's angles NaN and the solvers' "
            "status INVALID_INPUT).")
        .def_property(
            "sweeps", [](py::object self) { return SweepViews(self, self.cast<StationModel &>().sweep); },
            [](StationModel &model, py::handle sweeps) { SetSweeps(model.sweep, sweeps); },
            "The two sweeps' calibrations, sweep 0 then sweep 1; views that change the model when set.")
        .def("__eq__",
             [](const StationModel &a, const StationModel &b) {
                 return a.generation == b.generation && SweepEqual(a.sweep[0], b.sweep[0]) &&
                        SweepEqual(a.sweep[1], b.sweep[1]);
             })
        .def("__repr__",
             [](const StationModel &model) {
                 return "StationModel(generation=" + MemberText(EnumKind::kGeneration, int(model.generation)) + ", sweeps=(" +
                        SweepRepr(model.sweep[0]) + ", " + SweepRepr(model.sweep[1]) + "))";
             })
        .def("__copy__", [](const StationModel &c) { return c; })
        .def("__deepcopy__", [](const StationModel &c, py::dict) { return c; })
        .def(
            "angles",
            [](const StationModel &model, py::handle points, bool jacobian) {
                return StationAnglesPy(model, points, jacobian);
            },
            py::arg("points"), py::arg("jacobian") = false,
            "The angles both sweeps report for points of frame S, an array (..., 3): angles (..., 2), sweep 0 "
            "then sweep 1, and with jacobian=True also each point's 2 x 3 Jacobian (..., 2, 3) with respect to "
            "the point. float32 points compute in float throughout (the C API's F functions), float64 in double.")
        .def(
            "sweep_angle",
            [](const StationModel &model, int sweep, py::handle points, bool gradient) {
                return SweepAnglePy(model, sweep, points, gradient);
            },
            py::arg("sweep"), py::arg("points"), py::arg("gradient") = false,
            "The angle sweep `sweep` (0 or 1; another gives NaN) reports for points of frame S (..., 3): "
            "an array (...), and with gradient=True also the gradients (..., 3).")
        .def(
            "correct",
            [](const StationModel &model, py::handle raw) { return CorrectAnglesPy(model, raw); },
            py::arg("raw"),
            "The ideal angles of sensors from the raw angles of both sweeps, (..., 2), as the receivers correct "
            "them: (ideal (..., 2), converged (...) bool), converged False where the step limit ended the "
            "correction or an input was not finite. Ideal angles are an LH1 pair (h, v) or LH2 plane angles.");

    m.def(
        "station_from_ecosystem",
        [](py::handle p) {
            // The double function comes first and the float one second, as MapBoth expects. The
            // lambdas spell out their pointer types, so a swapped pair would not compile.
            return MapBoth(p, "p_E", 3, 3, [](double *o, const double *i) { StationFromEcosystem(o, i); },
                           [](float *o, const float *i) { StationFromEcosystemF(o, i); });
        },
        py::arg("p_E"), "Points (or directions) of the ecosystem's frame E, (..., 3), in frame S.");
    m.def(
        "ecosystem_from_station",
        [](py::handle p) {
            return MapBoth(p, "p_S", 3, 3, [](double *o, const double *i) { EcosystemFromStation(o, i); },
                           [](float *o, const float *i) { EcosystemFromStationF(o, i); });
        },
        py::arg("p_S"), "Points (or directions) of frame S, (..., 3), in frame E.");
    m.def(
        "lh2_planes_to_pair",
        [](py::handle planes) {
            return MapBoth(planes, "planes", 2, 2, [](double *o, const double *i) { Lh2PlanesToPair(o, i); },
                           [](float *o, const float *i) { Lh2PlanesToPairF(o, i); });
        },
        py::arg("planes"), "Ideal LH2 plane angles (p0, p1), (..., 2), as the LH1 pair (h, v) of the same direction.");
    m.def(
        "lh2_pair_to_planes",
        [](py::handle pair) {
            return MapBoth(pair, "pair", 2, 2, [](double *o, const double *i) { Lh2PairToPlanes(o, i); },
                           [](float *o, const float *i) { Lh2PairToPlanesF(o, i); });
        },
        py::arg("pair"), "The inverse of lh2_planes_to_pair, (..., 2) to (..., 2).");
    m.def(
        "ideal_direction",
        [](int generation, py::handle ideal) {
            // The generation is converted once and captured by value in both lambdas, because it
            // belongs to the call and not to a row.
            const auto g = StationGeneration(generation);
            return MapBoth(ideal, "ideal", 2, 3,
                           [g](double *o, const double *i) { StationIdealDirection(o, g, i); },
                           [g](float *o, const float *i) { StationIdealDirectionF(o, g, i); });
        },
        py::arg("generation"), py::arg("ideal"),
        "The direction of frame S (scaled to y' = 1), (..., 3), along which the ideal model of the generation "
        "reports the angles `ideal` (..., 2): an LH1 pair or LH2 plane angles.");

#ifdef ORTHOPOSE_PYTHON_SYSTEM_CONFIG
    using formats::StationCalibration;
    using formats::StationGeometry;
    using formats::SystemConfig;

    py::class_<StationCalibration>(m, "StationCalibration", "One station's factory calibration and its uid.")
        .def(py::init([](py::object sweeps, std::uint32_t uid) {
                 // The sweeps are stored here as in a StationModel, two in a row, so SetSweeps and
                 // SweepViews work on their data pointer. uid is a std::uint32_t argument, and
                 // pybind11 refuses a negative or wider integer with a TypeError.
                 StationCalibration c;
                 if (!sweeps.is_none())
                     SetSweeps(c.sweeps.data(), sweeps);
                 c.uid = uid;
                 return c;
             }),
             py::arg("sweeps") = py::none(), py::arg("uid") = 0)
        .def_property(
            "sweeps",
            [](py::object self) { return SweepViews(self, self.cast<StationCalibration &>().sweeps.data()); },
            [](StationCalibration &c, py::handle sweeps) { SetSweeps(c.sweeps.data(), sweeps); },
            "The two sweeps' calibrations (views that change the calibration when set).")
        .def_readwrite("uid", &StationCalibration::uid, "The station's unsigned 32-bit uid.")
        .def("__eq__", [](const StationCalibration &a, const StationCalibration &b) { return a == b; })
        .def("__repr__", [](const StationCalibration &c) {
            return "StationCalibration(sweeps=(" + SweepRepr(c.sweeps[0]) + ", " + SweepRepr(c.sweeps[1]) +
                   "), uid=" + std::to_string(c.uid) + ")";
        });

    py::class_<StationGeometry>(m, "StationGeometry",
                                "A station's pose: a point q of its frame E lies at origin + rotation @ q in the "
                                "world.")
        .def(py::init([](py::handle origin, py::handle rotation) {
                 StationGeometry g;
                 g.origin = ToVec3(origin, "origin");
                 g.rotation = ToMat33(rotation, "rotation");
                 return g;
             }),
             py::arg("origin"), py::arg("rotation"))
        .def_property(
            "origin", [](py::object self) { return DoubleView(self, self.cast<StationGeometry &>().origin.data(), {3}); },
            [](StationGeometry &g, py::handle v) { g.origin = ToVec3(v, "origin"); },
            "The station's centre in the world, metres: a writable (3,) view.")
        .def_property(
            "rotation",
            [](py::object self) { return DoubleView(self, self.cast<StationGeometry &>().rotation[0].data(), {3, 3}); },
            [](StationGeometry &g, py::handle v) { g.rotation = ToMat33(v, "rotation"); },
            "world_from_station for points of frame E, rows: a writable (3, 3) view.")
        .def("__eq__", [](const StationGeometry &a, const StationGeometry &b) { return a == b; })
        .def("__repr__", [](py::object self) {
            // The numbers are printed through temporary views, so NumPy's tolist and Python's repr
            // do the nesting and the float text. The view of the rotation starts at its first row
            // and counts on the nine doubles being contiguous.
            auto &g = self.cast<StationGeometry &>();
            return "StationGeometry(origin=" +
                   std::string(py::repr(DoubleView(self, g.origin.data(), {3}).attr("tolist")())) + ", rotation=" +
                   std::string(py::repr(DoubleView(self, g.rotation[0].data(), {3, 3}).attr("tolist")())) + ")";
        });

    // Indexing one of these maps gives a reference into it, so config.calibs[3].uid = 7 changes
    // the stored calibration. bind_map looks up the value type's registration to decide whether
    // the map class is local to the module, so StationCalibration and StationGeometry have to be
    // bound before this point.
    py::bind_map<std::map<int, StationCalibration>>(m, "CalibrationMap",
                                                    "Station id to StationCalibration, in id order.");
    py::bind_map<std::map<int, StationGeometry>>(m, "GeometryMap", "Station id to StationGeometry, in id order.");

    py::class_<SystemConfig>(m, "SystemConfig",
                             "The drone tools' system configuration: the generation of the stations, each "
                             "station's factory calibration and, where known, its pose.")
        .def(py::init([](int system_type) {
                 SystemConfig c;
                 c.systemType = StationGeneration(system_type);
                 return c;
             }),
             py::arg("system_type") = int(STATION_LH2))
        .def_property(
            "system_type", [](const SystemConfig &c) { return Member(EnumKind::kGeneration, int(c.systemType)); },
            [](SystemConfig &c, int v) { c.systemType = StationGeneration(v); }, "The stations' Generation.")
        .def_readwrite("calibs", &SystemConfig::calibs, "Station id to StationCalibration.")
        .def_readwrite("geos", &SystemConfig::geos, "Station id to StationGeometry (may be empty).")
        .def(
            "model",
            [](const SystemConfig &c, int id) {
                // pybind11 turns std::out_of_range into IndexError by default. The translation
                // gives KeyError instead, which is what looking up an absent id in a Python
                // mapping raises.
                try {
                    return c.model(id);
                } catch (const std::out_of_range &e) {
                    throw py::key_error(e.what());
                }
            },
            py::arg("id"), "Station id's StationModel; KeyError when calibs has no such station.")
        .def("__eq__", [](const SystemConfig &a, const SystemConfig &b) { return a == b; })
        .def("__copy__", [](const SystemConfig &c) { return c; })
        .def("__deepcopy__", [](const SystemConfig &c, py::dict) { return c; })
        .def("__repr__", [](const SystemConfig &c) {
            // Prints the sizes of the two maps and not their contents, in angle brackets since the
            // text cannot be evaluated back to a configuration. The sizes can differ, as a station
            // may have a calibration and no geometry.
            return "<SystemConfig " + MemberText(EnumKind::kGeneration, int(c.systemType)) + ", " +
                   std::to_string(c.calibs.size()) + " calibrations, " + std::to_string(c.geos.size()) +
                   " geometries>";
        });

    m.def(
        "read_system_config",
        [](py::handle path) { return ReadingFile(path, [](const auto &p) { return formats::ReadSystemConfig(p); }); },
        py::arg("path"), "Reads a system configuration (YAML); SystemConfigError naming the file, line and column.");
    m.def("parse_system_config", &formats::ParseSystemConfig, py::arg("text"), py::arg("source") = "<string>",
          "The same on text in memory; source names it in messages.");
    m.def("format_system_config", &formats::FormatSystemConfig, py::arg("config"),
          "The configuration's YAML text; ValueError for a system type other than 1 or 2, a negative station id "
          "or a number that is not finite.");
    m.def(
        "write_system_config",
        [](py::handle path, const SystemConfig &config) {
            WritingFile(path, [&](const auto &p) { formats::WriteSystemConfig(p, config); });
        },
        py::arg("path"), py::arg("config"),
        "Formats and writes the configuration; ValueError as format_system_config, OSError naming the file when "
        "it cannot be written.");
#endif
}

} // namespace orthopose::python
