// SPDX-License-Identifier: MIT
// What every part of the module shares: the checks of numpy arguments at the
// boundary (each refusal names the argument and says what it takes), the
// conversions of the libraries' small vectors and matrices to arrays, and
// the module's enumerations, which are Python IntEnum classes.
#ifndef ORTHOPOSE_PYTHON_ARRAYS_H
#define ORTHOPOSE_PYTHON_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orthopose::python {

namespace py = pybind11;

// ---- Arguments ---------------------------------------------------------------

// The argument as a numpy array (a list or a scalar is converted as numpy
// converts it).
py::array AsArray(py::handle value, const char *name);

// "(5, 7)": an array's shape as Python writes it.
std::string ShapeText(const py::array &array);

// A float32 or float64 array; TypeError naming the argument otherwise.
py::array FloatArray(py::handle value, const char *name);

// An array of integers or floats (any real numbers).
py::array RealArray(py::handle value, const char *name);

// An array of floats (or with `integers`, of any real numbers) whose last
// axis has `width` entries (any leading shape), as a C-contiguous array of
// T. TypeError or ValueError naming the argument.
template <class T>
py::array_t<T, py::array::c_style> RowsOf(py::handle value, const char *name, py::ssize_t width,
                                          bool integers = false);

// The points of one solve: a (N, k) array (a row per point) or a (k, N)
// array (a column per point, as the C API's arrays), of float32 or float64;
// a square k x k array is read as (N, k). Written into the columns of
// out[k][32] as float, the rest set to 0. Returns N; ValueError above
// max_points, naming the argument.
int ReadPointColumns(float (*out)[32], int k, py::handle value, const char *name, int max_points);

// A one-dimensional array of N integers (any integer type) or of N floats.
std::vector<long long> ReadIntegers(py::handle value, const char *name);
std::vector<double> ReadDoubles(py::handle value, const char *name);

// A one-dimensional structured array of records T (a dtype registered with
// PYBIND11_NUMPY_DTYPE), copied out. An array of another structured dtype
// that has the same field names is converted field by field (numpy casts
// each field); anything else is a TypeError naming the argument and the
// fields it takes.
py::array RecordsLike(py::handle value, const char *name, const py::dtype &dtype);

template <class T>
std::vector<T> ReadRecords(py::handle value, const char *name)
{
    auto typed = py::array_t<T, py::array::c_style>::ensure(RecordsLike(value, name, py::dtype::of<T>()));
    return std::vector<T>(typed.data(), typed.data() + typed.size());
}

// The array of records with the bytes between their fields zeroed, so that
// equal records are equal bytes (the structs' padding is indeterminate).
py::array WithoutPadding(py::array records);

template <class T>
py::array ToRecords(const std::vector<T> &rows)
{
    py::array_t<T> out(py::ssize_t(rows.size()));
    if (!rows.empty())
        std::memcpy(out.mutable_data(), rows.data(), rows.size() * sizeof(T));
    return WithoutPadding(out);
}

// ---- Fast calls ------------------------------------------------------------------

// The arguments of a call by the vectorcall protocol: `positional` of
// `names` may come by position (and by keyword), the rest by keyword only.
// TypeError, as Python words it, for a missing, repeated or unknown one.
class CallArguments {
public:
    CallArguments(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                  const std::vector<const char *> &names, int positional);
    // The argument, or a null handle where it was not given.
    py::handle operator[](int i) const { return values_[i]; }
    double Double(int i, double fallback) const;
    bool Bool(int i, bool fallback) const;
    int Int(int i, int fallback) const;

private:
    const std::vector<const char *> &names_;
    py::handle values_[16];
};

// Adds `f` to the module as `name`, called by the vectorcall protocol
// (METH_FASTCALL) with arguments parsed by CallArguments: a few hundred
// nanoseconds less per call than pybind11's general dispatch, for the
// per-station solvers, whose calls take a few microseconds. `signature` is
// the Python signature for inspect, "(angles, positions, *, sigma=0.0)".
// Exceptions become Python's as in the rest of the module.
using FastFunction = py::object (*)(const CallArguments &arguments);
void DefFast(py::module_ &m, const char *name, const std::string &signature, const char *doc,
             std::vector<const char *> names, int positional, FastFunction f);

// ---- Results -------------------------------------------------------------------

py::array_t<double> ToArray(const std::vector<double> &v);

template <std::size_t N>
py::array_t<double> ToArray(const std::array<double, N> &v)
{
    py::array_t<double> out(static_cast<py::ssize_t>(N));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

template <std::size_t N, std::size_t M>
py::array_t<double> ToArray(const std::array<std::array<double, M>, N> &m)
{
    py::array_t<double> out({static_cast<py::ssize_t>(N), static_cast<py::ssize_t>(M)});
    double *p = out.mutable_data();
    for (const auto &row : m)
        for (double x : row)
            *p++ = x;
    return out;
}

// An (N, 3) array of real numbers as N points.
std::vector<std::array<double, 3>> ToPoints(py::handle value, const char *name);

// A fixed-size vector or matrix from an argument of exactly that shape
// (integers or floats).
std::array<double, 3> ToVec3(py::handle value, const char *name);
std::array<std::array<double, 3>, 3> ToMat33(py::handle value, const char *name);

// ---- Enumerations --------------------------------------------------------------

// The IntEnum classes of the module, made at its import. Member(kind, v) is
// the member of value v, or the plain int v when the class has none.
enum class EnumKind { kGeneration, kFrame, kMleStatus, kPoseStatus, kEstimateSource, kAlignment,
                      kSampleRole, kStationStatus, kSampleStatus, kCount };
void DefineEnum(py::module_ &m, EnumKind kind, const char *name, const char *doc,
                const std::vector<std::pair<const char *, int>> &members);
py::object Member(EnumKind kind, int value);
// "Generation.LH2": the member's qualified name (or the int) for reprs.
std::string MemberText(EnumKind kind, int value);

// ---- Errors ---------------------------------------------------------------------

// The exception classes: orthopose.Error, and the subclasses that the
// translator raises for the libraries' own errors.
void DefineErrors(py::module_ &m);
// Raises OSError with the message (for a file that cannot be written).
[[noreturn]] void ThrowOSError(const std::string &message);

// A path argument: str, bytes or os.PathLike.
std::filesystem::path PathOf(py::handle value);

// f() without the GIL, for a call that writes a file: the libraries'
// std::runtime_error "cannot write <path>: ..." becomes OSError (with the
// same message); std::invalid_argument stays ValueError.
template <class F>
auto Writing(F &&f) -> decltype(f())
{
    try {
        py::gil_scoped_release release;
        return f();
    } catch (const std::invalid_argument &) {
        throw;
    } catch (const std::runtime_error &e) {
        ThrowOSError(e.what());
    }
}

// f() without the GIL.
template <class F>
auto WithoutGil(F &&f) -> decltype(f())
{
    py::gil_scoped_release release;
    return f();
}

// write(path) as Writing does it.
template <class F>
void WritingFile(py::handle path, F &&write)
{
    const std::filesystem::path p = PathOf(path);
    Writing([&] { write(p); });
}

// Raises orthopose.FormatError with the message and the file.
[[noreturn]] void ThrowFormatError(const std::string &message, const std::string &file);

// read(path) without the GIL, for a call that reads a file.
template <class F>
auto ReadingFile(py::handle path, F &&read)
{
    const std::filesystem::path p = PathOf(path);
    return WithoutGil([&] { return read(p); });
}

// ---- The parts of the module ---------------------------------------------------

void BindStations(py::module_ &m);
void BindSolvers(py::module_ &m);
void BindFormats(py::module_ &m);
void BindTracking(py::module_ &m);
void BindRoom(py::module_ &m);

} // namespace orthopose::python

#endif
