// SPDX-License-Identifier: MIT
#include "arrays.h"

#include <orthopose/formats/event_log.h>
#include <orthopose/formats/npy.h>
#include <orthopose/formats/text_file.h>
#include <orthopose/tracking/pose_csv.h>
#ifdef ORTHOPOSE_PYTHON_SYSTEM_CONFIG
#include <orthopose/formats/system_config.h>
#endif
#ifdef ORTHOPOSE_PYTHON_ROOM
#include <orthopose/room/calibrate_room.h>
#endif

#include <climits>
#include <exception>
#include <sstream>

namespace orthopose::python {

// ---- Arguments ---------------------------------------------------------------

py::array AsArray(py::handle value, const char *name)
{
    // An existing array comes back as the same object, with its dtype and memory layout untouched,
    // so the readers below have to cope with strides.
    if (py::isinstance<py::array>(value))
        return py::reinterpret_borrow<py::array>(value);
    // None is refused by itself because numpy would otherwise wrap it in a zero-dimensional object
    // array and hide a forgotten argument.
    if (value.is_none())
        throw py::type_error(std::string(name) + ": expected an array, got None");
    try {
        return py::array::ensure(value);
    } catch (py::error_already_set &) {
        throw py::type_error(std::string(name) + ": expected an array, got " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    }
}

// Writes the shape as Python prints a tuple, for the error messages: (4, 3), (3,) with its
// trailing comma for one dimension, and () for none.
std::string ShapeText(const py::array &array)
{
    std::ostringstream out;
    out << '(';
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        out << (i ? ", " : "") << array.shape(i);
    out << (array.ndim() == 1 ? ",)" : ")");
    return out.str();
}

namespace {

std::string DtypeText(const py::array &array) { return py::str(array.dtype()); }

// Kind 'f' also covers half and extended precision; the size test leaves only 4 and 8 bytes, which
// lets callers pick float or double from itemsize() alone.
bool IsFloat(const py::array &array)
{
    const char kind = array.dtype().kind();
    return kind == 'f' && (array.itemsize() == 4 || array.itemsize() == 8);
}

} // namespace

// Integers are refused, not converted: a list such as [1, 2] becomes an integer array and fails
// here, while [1.0, 2.0] passes. RealArray is the looser variant.
py::array FloatArray(py::handle value, const char *name)
{
    py::array array = AsArray(value, name);
    if (!IsFloat(array))
        throw py::type_error(std::string(name) + ": expected a float32 or float64 array, got dtype " +
                             DtypeText(array));
    return array;
}

// Only the last dimension is fixed: with width 3, the shapes (3,), (N, 3) and (A, B, 3) all pass,
// and callers that need a certain rank check it themselves. `integers` also admits integer dtypes.
template <class T>
py::array_t<T, py::array::c_style> RowsOf(py::handle value, const char *name, py::ssize_t width, bool integers)
{
    py::array array = integers ? RealArray(value, name) : FloatArray(value, name);
    // The rank is tested first, since a zero-dimensional array has no last dimension to ask for.
    if (array.ndim() < 1 || array.shape(array.ndim() - 1) != width)
        throw py::value_error(std::string(name) + ": expected an array of shape (..., " + std::to_string(width) +
                              "), got shape " + ShapeText(array));
    return py::array_t<T, py::array::c_style>::ensure(array);
}

// The template's body is in this source file, so other sources can link only against the element
// types instantiated here.
template py::array_t<float, py::array::c_style> RowsOf<float>(py::handle, const char *, py::ssize_t, bool);
template py::array_t<double, py::array::c_style> RowsOf<double>(py::handle, const char *, py::ssize_t, bool);

namespace {

// Addresses each element through the byte strides, so transposed, sliced or reversed views are
// read without a contiguous copy. For float32 points of shape (5, 2), s0 = 8 and s1 = 4, so
// component 1 of point 3 is at 3*8 + 1*4 = 28; for shape (2, 5), s0 = 20 and s1 = 4, and it is at
// 1*20 + 3*4 = 32. T must match the array's item size, and n must not exceed 32.
template <class T>
void CopyColumns(float (*out)[32], int k, const py::array &array, bool rows_are_points, int n)
{
    const auto *base = static_cast<const char *>(array.data());
    const py::ssize_t s0 = array.strides(0), s1 = array.strides(1);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < k; ++c) {
            const py::ssize_t offset = rows_are_points ? i * s0 + c * s1 : c * s0 + i * s1;
            out[c][i] = static_cast<float>(*reinterpret_cast<const T *>(base + offset));
        }
}

} // namespace

// Fills k rows of `out` with one column per point and returns the number of points. `max_points`
// must not exceed 32, the fixed row length of `out`. All checks come before the first write, so a
// refused array leaves `out` as it was.
int ReadPointColumns(float (*out)[32], int k, py::handle value, const char *name, int max_points)
{
    py::array array = FloatArray(value, name);
    if (array.ndim() != 2 || (array.shape(0) != k && array.shape(1) != k))
        throw py::value_error(std::string(name) + ": expected an array of shape (N, " + std::to_string(k) + ") or (" +
                              std::to_string(k) + ", N), got shape " + ShapeText(array));
    // A square (k, k) array fits both layouts and is read as one point per row: with k = 3, a (3,
    // 3) array holds its points in its rows.
    const bool rows_are_points = array.shape(1) == k;
    const py::ssize_t n = rows_are_points ? array.shape(0) : array.shape(1);
    if (n > max_points)
        throw py::value_error(std::string(name) + ": at most " + std::to_string(max_points) + " points, got " +
                              std::to_string(n) + " (shape " + ShapeText(array) + ")");
    // Columns past the last point are zeroed, so nothing from an earlier use of `out` remains;
    // with n = 0 all k rows become zero.
    for (int c = 0; c < k; ++c)
        for (int i = int(n); i < 32; ++i)
            out[c][i] = 0;
    // FloatArray let through only 4-byte and 8-byte items, so the other branch is double.
    if (array.itemsize() == 4)
        CopyColumns<float>(out, k, array, rows_are_points, int(n));
    else
        CopyColumns<double>(out, k, array, rows_are_points, int(n));
    return int(n);
}

namespace {

py::array OneDimensional(py::handle value, const char *name)
{
    py::array array = AsArray(value, name);
    if (array.ndim() != 1)
        throw py::value_error(std::string(name) + ": expected a one-dimensional array, got shape " +
                              ShapeText(array));
    return array;
}

// `out` must already have one element per array item; this only assigns. Stepping by the byte
// stride lets sliced and reversed arrays work.
template <class Out, class In>
void CopyStrided(std::vector<Out> &out, const py::array &array)
{
    const auto *base = static_cast<const char *>(array.data());
    for (py::ssize_t i = 0; i < array.shape(0); ++i)
        out[std::size_t(i)] = static_cast<Out>(*reinterpret_cast<const In *>(base + i * array.strides(0)));
}

} // namespace

// Widens any integer dtype to long long. Booleans have a kind of their own, 'b', and are refused
// along with floats.
std::vector<long long> ReadIntegers(py::handle value, const char *name)
{
    py::array array = OneDimensional(value, name);
    const char kind = array.dtype().kind();
    std::vector<long long> out(std::size_t(array.shape(0)));
    if (kind != 'i' && kind != 'u')
        throw py::type_error(std::string(name) + ": expected an integer array, got dtype " + DtypeText(array));
    const bool is_signed = kind == 'i';
    // Both the width and the sign select the source type: the byte 0xff has to become -1 from int8
    // but 255 from uint8.
    switch (array.itemsize()) {
    case 1: is_signed ? CopyStrided<long long, std::int8_t>(out, array) : CopyStrided<long long, std::uint8_t>(out, array); break;
    case 2: is_signed ? CopyStrided<long long, std::int16_t>(out, array) : CopyStrided<long long, std::uint16_t>(out, array); break;
    case 4: is_signed ? CopyStrided<long long, std::int32_t>(out, array) : CopyStrided<long long, std::uint32_t>(out, array); break;
    default:
        // Only 8-byte integers are left here. The signed ones fit as they are; the unsigned ones
        // need the range check below.
        if (is_signed)
            CopyStrided<long long, std::int64_t>(out, array);
        else
            for (py::ssize_t i = 0; i < array.shape(0); ++i) {
                const auto v = *reinterpret_cast<const std::uint64_t *>(static_cast<const char *>(array.data()) +
                                                                         i * array.strides(0));
                // Values above INT64_MAX are clamped to it instead of wrapping: 2^63 becomes
                // 9223372036854775807, not a negative number, so a later range check still sees
                // something too large.
                out[std::size_t(i)] = v > std::uint64_t(INT64_MAX) ? INT64_MAX : static_cast<long long>(v);
            }
    }
    return out;
}

std::vector<double> ReadDoubles(py::handle value, const char *name)
{
    py::array array = OneDimensional(value, name);
    if (!IsFloat(array))
        throw py::type_error(std::string(name) + ": expected a float32 or float64 array, got dtype " +
                             DtypeText(array));
    std::vector<double> out(std::size_t(array.shape(0)));
    if (array.itemsize() == 4)
        CopyStrided<double, float>(out, array);
    else
        CopyStrided<double, double>(out, array);
    return out;
}

// Matches records by field name: the input may have extra fields, another field order or other
// field types. The result has exactly `dtype`, so callers can read it as the matching struct.
py::array RecordsLike(py::handle value, const char *name, const py::dtype &dtype)
{
    py::array array = AsArray(value, name);
    auto fields_text = [&] {
        std::string text;
        for (py::handle field : dtype.attr("names"))
            text += (text.empty() ? "" : ", ") + std::string(py::str(field));
        return text;
    };
    // numpy gives None as the names of a dtype that is not structured, so this must be tested
    // before looking for a field in it.
    py::object names = array.dtype().attr("names");
    bool has_fields = !names.is_none();
    if (has_fields)
        for (py::handle field : dtype.attr("names"))
            if (!names.contains(field))
                has_fields = false;
    if (!has_fields)
        throw py::type_error(std::string(name) + ": expected a structured array with the fields " + fields_text() +
                             ", got dtype " + std::string(py::str(array.dtype())));
    if (array.ndim() != 1)
        throw py::value_error(std::string(name) + ": expected a one-dimensional array of records, got shape " +
                              ShapeText(array));
    // With an equal dtype the caller's own array is returned, not a copy, so writing to the result
    // would change the caller's data.
    if (array.dtype().equal(dtype))
        return array;
    // Copying field by field lets numpy convert each column to its target type and drops the extra
    // fields. Starting from zeros leaves any padding bytes defined.
    py::array out = py::module_::import("numpy").attr("zeros")(array.shape(0), dtype);
    for (py::handle field : dtype.attr("names"))
        out[field] = array[field];
    return out;
}

// Admits floats of any width and both kinds of integers; booleans, complex numbers, strings and
// objects are refused.
py::array RealArray(py::handle value, const char *name)
{
    py::array array = AsArray(value, name);
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(std::string(name) + ": expected an array of real numbers, got dtype " + DtypeText(array));
    return array;
}

// Makes the padding bytes of the records zero; the dtype, and with it the gaps, stays the same.
// This matters wherever records are handled as raw bytes, because padding may hold anything.
py::array WithoutPadding(py::array records)
{
    py::dtype dtype = records.dtype();
    py::ssize_t used = 0;
    py::dict fields = dtype.attr("fields");
    // Each value in a dtype's `fields` is a tuple that starts with the field's dtype. An int8 and
    // a float64 laid out with alignment sum to 9 bytes against an item size of 16, which reveals 7
    // bytes of padding.
    for (auto item : fields)
        used += item.second.cast<py::tuple>()[0].cast<py::dtype>().itemsize();
    // When the fields fill the item there is no padding, and the input array itself is returned.
    if (used == dtype.itemsize())
        return records;
    py::array out = py::module_::import("numpy").attr("zeros")(records.shape(0), dtype);
    for (auto item : fields)
        out[item.first] = records[item.first];
    return out;
}

std::vector<std::array<double, 3>> ToPoints(py::handle value, const char *name)
{
    auto rows = RowsOf<double>(value, name, 3, true);
    // RowsOf also passes (3,) and shapes of higher rank, but the two-index reads below need
    // exactly two dimensions.
    if (rows.ndim() != 2)
        throw py::value_error(std::string(name) + ": expected an array of shape (N, 3), got shape " + ShapeText(rows));
    std::vector<std::array<double, 3>> points(std::size_t(rows.shape(0)));
    for (py::ssize_t i = 0; i < rows.shape(0); ++i)
        points[std::size_t(i)] = {rows.at(i, 0), rows.at(i, 1), rows.at(i, 2)};
    return points;
}

// The array has its own copy of the values, so it may outlive the vector.
py::array_t<double> ToArray(const std::vector<double> &v)
{
    py::array_t<double> out(py::ssize_t(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// Integer input is accepted too, so a caller may pass [0, 0, 1]. Only the shape (3,) will do; (1,
// 3) and (3, 1) are refused.
std::array<double, 3> ToVec3(py::handle value, const char *name)
{
    py::array array = RealArray(value, name);
    if (array.ndim() != 1 || array.shape(0) != 3)
        throw py::value_error(std::string(name) + ": expected an array of shape (3,), got shape " + ShapeText(array));
    auto a = py::array_t<double, py::array::c_style>::ensure(array);
    return {a.at(0), a.at(1), a.at(2)};
}

std::array<std::array<double, 3>, 3> ToMat33(py::handle value, const char *name)
{
    py::array array = RealArray(value, name);
    if (array.ndim() != 2 || array.shape(0) != 3 || array.shape(1) != 3)
        throw py::value_error(std::string(name) + ": expected an array of shape (3, 3), got shape " +
                              ShapeText(array));
    auto a = py::array_t<double, py::array::c_style>::ensure(array);
    std::array<std::array<double, 3>, 3> m{};
    // m[r][c] is row r, column c of the array as Python indexes it, whatever its order in memory.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = a.at(r, c);
    return m;
}

// ---- Fast calls ------------------------------------------------------------------

CallArguments::CallArguments(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                             const std::vector<const char *> &names, int positional)
    : names_(names)
{
    // `positional` has two roles: it is the most arguments that may come without a keyword, and
    // the names before it are the required ones. The names from there on are optional and can be
    // given by keyword only.
    if (nargs > positional)
        throw py::type_error(std::string(function) + "() takes " + std::to_string(positional) +
                             " positional arguments but " + std::to_string(nargs) + " were given");
    // The values are kept without taking references, so this object must not outlive the call
    // whose arguments it reads.
    for (Py_ssize_t i = 0; i < nargs; ++i)
        values_[i] = args[i];
    // The interpreter passes a null kwnames when the call has no keywords.
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t i = 0;
        while (i < names_.size() && PyUnicode_CompareWithASCIIString(key, names_[i]) != 0)
            ++i;
        if (i == names_.size())
            throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" +
                                 std::string(py::str(key)) + "'");
        // The slot is already filled when the same argument also came by position, as in f(1, a=2)
        // where a is the first name.
        if (values_[i])
            throw py::type_error(std::string(function) + "() got multiple values for argument '" + names_[i] + "'");
        // In this calling convention the keyword values follow the positional ones in `args`. With
        // names a, b, c and the call f(1, c=5), nargs is 1 and args[1], the 5, goes to slot 2.
        values_[i] = args[nargs + k];
    }
    // This runs after the keywords are placed, because a required argument may also be given by
    // name.
    for (int i = 0; i < positional; ++i)
        if (!values_[i])
            throw py::type_error(std::string(function) + "() missing required argument '" + names_[std::size_t(i)] +
                                 "'");
}

namespace {

std::string TypeName(py::handle v) { return py::str(py::type::of(v).attr("__name__")); }

} // namespace

double CallArguments::Double(int i, double fallback) const
{
    py::handle v = values_[i];
    // The fallback stands for an argument that was left out. An explicit None is a value and fails
    // the type test below.
    if (!v)
        return fallback;
    // A plain Python float, the common case, is read directly without the checks below.
    if (PyFloat_CheckExact(v.ptr()))
        return PyFloat_AS_DOUBLE(v.ptr());
    // Testing the type first gives a message that names the argument. Integers and numpy scalars
    // pass through __index__ or __float__; strings do not.
    if (!PyFloat_Check(v.ptr()) && !PyIndex_Check(v.ptr()) && !py::hasattr(v, "__float__"))
        throw py::type_error(std::string(names_[std::size_t(i)]) + ": expected a number, got " + TypeName(v));
    const double x = PyFloat_AsDouble(v.ptr());
    // -1.0 is both the error mark and a valid value, so only a pending Python error tells them
    // apart.
    if (x == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return x;
}

bool CallArguments::Bool(int i, bool fallback) const
{
    py::handle v = values_[i];
    if (!v)
        return fallback;
    // Any object's truth value is taken, so None counts as false. Asking can itself fail, for
    // instance for a numpy array of several elements, and that error is passed on.
    const int truth = PyObject_IsTrue(v.ptr());
    if (truth < 0)
        throw py::error_already_set();
    return truth != 0;
}

int CallArguments::Int(int i, int fallback) const
{
    py::handle v = values_[i];
    if (!v)
        return fallback;
    // Only types with __index__ pass, so 3.0 is refused instead of being truncated; True is
    // accepted and gives 1.
    if (!PyIndex_Check(v.ptr()))
        throw py::type_error(std::string(names_[std::size_t(i)]) + ": expected an integer, got " + TypeName(v));
    const long long x = PyLong_AsLongLong(v.ptr());
    if (x == -1 && PyErr_Occurred())
        throw py::error_already_set();
    // 2^40 fits a long long and is refused here with the argument's name; 2^70 does not fit, and
    // its OverflowError was already raised above.
    if (x < INT_MIN || x > INT_MAX)
        throw py::value_error(std::string(names_[std::size_t(i)]) + ": " + std::to_string(x) + " is out of range");
    return int(x);
}

namespace {

// What one fast function needs at its calls, kept for the interpreter's
// life (the function object points at it).
struct FastEntry {
    // The interpreter keeps a pointer to this record, and the record points into `name` and `doc`.
    // The entry must therefore stay at one address, with both strings unchanged, while the
    // function exists.
    PyMethodDef def{};
    std::string name, doc;
    // Only the pointers are kept, so the names must be string literals or live as long as the
    // entry.
    std::vector<const char *> names;
    int positional = 0;
    FastFunction f = nullptr;
};

// The one C entry point behind every function that DefFast defines; `self` is the capsule that
// tells which one was called. No C++ exception may leave it, since the interpreter calling it is
// C: each becomes a pending Python error and a null return.
PyObject *CallFast(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    // The null name has to match the capsule, which DefFast creates without one.
    const auto *entry = static_cast<const FastEntry *>(PyCapsule_GetPointer(self, nullptr));
    try {
        const CallArguments arguments(entry->name.c_str(), args, nargs, kwnames, entry->names, entry->positional);
        // release() hands the result's reference to the interpreter; without it the object would
        // be dropped on return.
        return entry->f(arguments).release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (py::builtin_exception &e) {
        e.set_error();
    } catch (...) {
        // The translators registered with pybind11, as its own dispatch tries them.
        auto &translators = py::detail::get_internals().registered_exception_translators;
        std::exception_ptr p = std::current_exception();
        // A translator that recognises the exception sets the Python error and returns. One that
        // does not lets an exception escape, and that exception goes to the next translator.
        for (auto &translator : translators) {
            try {
                translator(p);
                return nullptr;
            } catch (...) {
                p = std::current_exception();
            }
        }
        PyErr_SetString(PyExc_SystemError, "orthopose: an exception that no translator knows");
    }
    return nullptr;
}

} // namespace

// Registers `f` with the fast calling convention, in which arguments arrive as a plain array
// instead of a tuple and a dict. `names` lists every parameter in order, the required ones first.
void DefFast(py::module_ &m, const char *name, const std::string &signature, const char *doc,
             std::vector<const char *> names, int positional, FastFunction f)
{
    auto *entry = new FastEntry;
    entry->name = name;
    // CPython takes a docstring that starts with "name(...)" and a "--" line apart: the first part
    // becomes the signature that inspect and help show, the rest __doc__.
    entry->doc = std::string(name) + signature + "\n--\n\n" + doc;
    entry->names = std::move(names);
    entry->positional = positional;
    entry->f = f;
    // These pointers are taken only after the strings have their final contents, since a later
    // assignment could move the characters.
    entry->def.ml_name = entry->name.c_str();
    // CallFast has four parameters, unlike PyCFunction; the flags below make the interpreter call
    // it with its true signature. The step through void (*)() keeps compilers from warning about
    // the mismatch.
    entry->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&CallFast));
    entry->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    entry->def.ml_doc = entry->doc.c_str();
    // The capsule owns the entry, and the function holds the capsule as its self, so the entry
    // lives at least as long as the function.
    py::capsule self(entry, [](void *p) { delete static_cast<FastEntry *>(p); });
    py::str module("orthopose");
    PyObject *function = PyCFunction_NewEx(&entry->def, self.ptr(), module.ptr());
    if (!function)
        throw py::error_already_set();
    m.add_object(name, py::reinterpret_steal<py::object>(function));
}

// ---- Enumerations --------------------------------------------------------------

namespace {

// Kept for the life of the interpreter (never released: the classes outlive
// every result that refers to them), with each class's members by value so
// that a result's status is an index, not a Python call.
py::handle g_enums[int(EnumKind::kCount)];
// Indexed by kind, then by the member's value. Gaps hold null handles: the values 0, 1 and 5 give
// six slots, of which 2 to 4 are null.
std::vector<py::handle> g_members[int(EnumKind::kCount)];

} // namespace

// The values must not be negative, because each one serves as an index into the member table.
void DefineEnum(py::module_ &m, EnumKind kind, const char *name, const char *doc,
                const std::vector<std::pair<const char *, int>> &members)
{
    py::list items;
    for (const auto &[member, value] : members)
        items.append(py::make_tuple(member, value));
    // The module argument makes the class report orthopose as its home, which pickle needs to find
    // it again by name.
    py::object cls = py::module_::import("enum").attr("IntEnum")(name, items, py::arg("module") = "orthopose");
    cls.attr("__doc__") = doc;
    m.attr(name) = cls;
    auto &by_value = g_members[int(kind)];
    for (const auto &[member, value] : members) {
        if (value >= int(by_value.size()))
            by_value.resize(std::size_t(value) + 1);
        by_value[std::size_t(value)] = py::object(cls.attr(member)).release();
    }
    g_enums[int(kind)] = cls.release();
}

// A value without a member, be it negative, beyond the table or in a gap, comes back as a plain
// int, so a result can always be built.
py::object Member(EnumKind kind, int value)
{
    const auto &by_value = g_members[int(kind)];
    if (value >= 0 && value < int(by_value.size()) && by_value[std::size_t(value)])
        return py::reinterpret_borrow<py::object>(by_value[std::size_t(value)]);
    return py::int_(value);
}

std::string MemberText(EnumKind kind, int value)
{
    py::object member = Member(kind, value);
    // Member returns a plain int for an unknown value; this test tells the two apart, giving
    // "Class.NAME" for a member and just the number otherwise.
    if (py::isinstance(member, g_enums[int(kind)]))
        return std::string(py::str(g_enums[int(kind)].attr("__name__"))) + "." + std::string(py::str(member.attr("name")));
    return std::to_string(value);
}

// ---- Errors ---------------------------------------------------------------------

namespace {

// Owned references that are never released; they are null until DefineErrors has run, so Raise
// must not be called with them before that.
PyObject *g_error, *g_format_error, *g_text_file_error, *g_system_config_error, *g_event_log_error, *g_npy_error,
    *g_pose_csv_error, *g_room_error;

PyObject *NewError(py::module_ &m, const char *name, const char *doc, std::initializer_list<PyObject *> bases)
{
    py::tuple bases_tuple(bases.size());
    std::size_t i = 0;
    for (PyObject *base : bases)
        bases_tuple[i++] = py::reinterpret_borrow<py::object>(base);
    // PyErr_NewExceptionWithDoc requires a dotted name; the part before the dot becomes the
    // class's __module__.
    const std::string qualified = std::string("orthopose.") + name;
    PyObject *cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases_tuple.ptr(), nullptr);
    if (!cls)
        throw py::error_already_set();
    // The module takes its own reference here, and the one that the creation gave goes to the
    // caller's global.
    m.attr(name) = py::handle(cls);
    return cls;
}

// Turns the library's mark for "no position" into None, so that Python code does not mistake it
// for a real line or offset.
py::object Position(long long value, long long none)
{
    if (value == none)
        return py::none();
    return py::int_(value);
}

// Only sets the pending Python error and then returns; a caller outside an exception translator
// must still throw error_already_set. The instance is built first so that the attributes can be
// attached to it.
void Raise(PyObject *cls, const char *what, std::initializer_list<std::pair<const char *, py::object>> attrs)
{
    py::object exc = py::reinterpret_borrow<py::object>(cls)(what);
    for (const auto &[name, value] : attrs)
        exc.attr(name) = value;
    PyErr_SetObject(cls, exc.ptr());
}

} // namespace

void DefineErrors(py::module_ &m)
{
    // The order matters: a class given as a base must already exist, because its pointer is read
    // when the list of bases is made.
    g_error = NewError(m, "Error", "The base of the errors that orthopose raises for its own kinds of failure.",
                       {PyExc_Exception});
    // ValueError as a second base lets callers catch these errors, and the classes derived from
    // this one, without knowing orthopose's own types.
    g_format_error = NewError(m, "FormatError",
                              "A file or text that breaks its format, or that cannot be read; the message names "
                              "the file and where in it (attribute file).",
                              {g_error, PyExc_ValueError});
    g_text_file_error = NewError(m, "TextFileError",
                                 "A capture or estimates file: attributes file and line (None where no line is to "
                                 "blame, as for a file that cannot be opened).",
                                 {g_format_error});
    g_system_config_error = NewError(m, "SystemConfigError",
                                     "A system configuration: attributes file, line and column (None where none).",
                                     {g_format_error});
    g_event_log_error = NewError(m, "EventLogError",
                                 "An SD-card event log: attributes file and offset (the byte; None where none).",
                                 {g_format_error});
    g_npy_error = NewError(m, "NpyError", "A .npy file: attributes file and offset (the byte).", {g_format_error});
    g_pose_csv_error = NewError(m, "PoseCsvError", "A pose file: attributes file and line.", {g_format_error});
    g_room_error = NewError(m, "RoomError",
                            "The room calibration could not link the stations, or could not place a sample that "
                            "defines the world frame.",
                            {g_error, PyExc_RuntimeError});

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Rethrowing is how the type is found. An exception that matches no clause leaves the
            // lambda, which tells the dispatcher to try the next translator.
            std::rethrow_exception(p);
        } catch (const formats::TextFileError &e) {
            Raise(g_text_file_error, e.what(), {{"file", py::str(e.file())}, {"line", Position(e.line(), 0)}});
        } catch (const formats::EventLogError &e) {
            // npos marks an error without an offset; 0 cannot serve for that, as it is the file's
            // first byte. Line numbers use 0 as their mark.
            Raise(g_event_log_error, e.what(),
                  {{"file", py::str(e.file())}, {"offset", Position((long long)e.offset(), (long long)std::string::npos)}});
        } catch (const formats::NpyError &e) {
            Raise(g_npy_error, e.what(), {{"file", py::str(e.file())}, {"offset", py::int_(e.offset())}});
        } catch (const tracking::PoseCsvError &e) {
            Raise(g_pose_csv_error, e.what(), {{"file", py::str(e.file())}, {"line", py::int_(e.line())}});
#ifdef ORTHOPOSE_PYTHON_SYSTEM_CONFIG
        } catch (const formats::SystemConfigError &e) {
            Raise(g_system_config_error, e.what(),
                  {{"file", py::str(e.file())}, {"line", Position(e.line(), 0)}, {"column", Position(e.column(), 0)}});
#endif
#ifdef ORTHOPOSE_PYTHON_ROOM
        } catch (const room::RoomError &e) {
            Raise(g_room_error, e.what(), {});
#endif
        }
    });
}

std::filesystem::path PathOf(py::handle value)
{
    // os.fspath gives str or bytes; both convert to std::string.
    return std::filesystem::path(py::module_::import("os").attr("fspath")(value).cast<std::string>());
}

void ThrowFormatError(const std::string &message, const std::string &file)
{
    Raise(g_format_error, message.c_str(), {{"file", py::str(file)}});
    // error_already_set picks up the pending Python error when it is constructed, so Raise has to
    // come first. This function does not return normally.
    throw py::error_already_set();
}

void ThrowOSError(const std::string &message)
{
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

} // namespace orthopose::python
