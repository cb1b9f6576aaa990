#include "objects/broadcast/numeric_fast_paths.h"

#include "objects/broadcast/broadcast_symbols.h"
#include "objects/broadcast/numeric_kernels.h"

#include <memory>

namespace morvel::broadcast {

namespace {

using kernels::Number;

// The operand, read once. A big int has no native form: every element then goes through Python.
struct Scalar {
    enum class Kind : uint8_t { Int, Float, BigInt } kind = Kind::Int;
    int64_t i = 0;
    double f = 0.0;
};

std::optional<Scalar> read_scalar(PyObject* operand) {
    if (PyFloat_CheckExact(operand)) return Scalar{Scalar::Kind::Float, 0, PyFloat_AS_DOUBLE(operand)};
    if (!PyLong_CheckExact(operand) && !PyBool_Check(operand)) return std::nullopt;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(operand, &overflow);
    if (overflow != 0) return Scalar{Scalar::Kind::BigInt, 0, 0.0};
    return Scalar{Scalar::Kind::Int, value, static_cast<double>(value)};
}

std::optional<BinarySymbol> fast_symbol(std::string_view text) {
    const auto symbol = binary_symbol(text);
    if (!symbol || *symbol > BinarySymbol::Ne) return std::nullopt;
    return symbol;
}

// What one element gives: a new reference, null with an error set, or a decline.
struct Element {
    PyObject* object = nullptr;
    bool declined = false;
};

PyObject* box(const Number& n) {
    switch (n.kind) {
    case Number::Kind::Int: return PyLong_FromLongLong(n.i);
    case Number::Kind::Float: return PyFloat_FromDouble(n.f);
    case Number::Kind::Bool: return Py_NewRef(n.i != 0 ? Py_True : Py_False);
    case Number::Kind::NotNative: break;
    }
    return nullptr;
}

Number native(BinarySymbol symbol, PyObject* x, const Scalar& s, bool& is_number) {
    is_number = true;
    if (PyFloat_CheckExact(x)) {
        const double a = PyFloat_AS_DOUBLE(x);
        if (s.kind == Scalar::Kind::Float) return kernels::float_op(symbol, a, s.f);
        if (s.kind == Scalar::Kind::Int) return kernels::mixed_op(symbol, a, s.f, s.i);
        return Number::not_native();
    }
    if (PyLong_CheckExact(x) || PyBool_Check(x)) {
        int overflow = 0;
        const long long a = PyLong_AsLongLongAndOverflow(x, &overflow);
        if (overflow != 0 || s.kind == Scalar::Kind::BigInt) return Number::not_native();
        if (s.kind == Scalar::Kind::Int) return kernels::int_op(symbol, a, s.i);
        return kernels::mixed_op(symbol, static_cast<double>(a), s.f, a);
    }
    is_number = false;
    return Number::not_native();
}

// Python's own operation for the elements the native arithmetic leaves.
PyObject* through_python(BinarySymbol symbol, PyObject* x, PyObject* operand) {
    auto result = apply_binary(symbol, x, operand);
    return result ? std::move(result).value().release() : nullptr;
}

Element element(BinarySymbol symbol, PyObject* x, const Scalar& s, PyObject* operand) {
    bool is_number = false;
    const Number n = native(symbol, x, s, is_number);
    if (!is_number) return {nullptr, true};
    if (n.kind == Number::Kind::NotNative) return {through_python(symbol, x, operand), false};
    return {box(n), false};
}

// A new float straight from the object allocator: PyFloat_FromDouble first asks its free list,
// which a run of a million results empties at once, at the price of one more thread-state
// lookup per element.
PyObject* new_float(double value) {
    auto* object = static_cast<PyFloatObject*>(PyObject_Malloc(sizeof(PyFloatObject)));
    if (object == nullptr) return PyErr_NoMemory();
    PyObject_Init(reinterpret_cast<PyObject*>(object), &PyFloat_Type);
    object->ob_fval = value;
    return reinterpret_cast<PyObject*>(object);
}

// The float-list loop carries nearly all numeric broadcasts of real programs: kept apart so its
// symbol test is made once per list, not once per element.
template <BinarySymbol S>
bool map_floats(PyObject** items, Py_ssize_t size, double s, PyObject** out, Py_ssize_t& done) {
    for (; done < size; ++done) {
        PyObject* x = items[done];
        if (!PyFloat_CheckExact(x)) return true;
        const Number n = kernels::float_op(S, PyFloat_AS_DOUBLE(x), s);
        if (n.kind != Number::Kind::Float) return true;
        PyObject* boxed = new_float(n.f);
        if (boxed == nullptr) return false;
        out[done] = boxed;
    }
    return true;
}

bool float_run(BinarySymbol symbol, PyObject** items, Py_ssize_t size, double s, PyObject** out, Py_ssize_t& done) {
    switch (symbol) {
    case BinarySymbol::Add: return map_floats<BinarySymbol::Add>(items, size, s, out, done);
    case BinarySymbol::Sub: return map_floats<BinarySymbol::Sub>(items, size, s, out, done);
    case BinarySymbol::Mul: return map_floats<BinarySymbol::Mul>(items, size, s, out, done);
    case BinarySymbol::TrueDiv: return map_floats<BinarySymbol::TrueDiv>(items, size, s, out, done);
    default: return true;
    }
}

// The comparison filter's loop over floats against a float, one verdict byte per element.
template <BinarySymbol S>
void compare_floats(PyObject** items, Py_ssize_t size, double s, uint8_t* verdicts, Py_ssize_t& done) {
    for (; done < size; ++done) {
        PyObject* x = items[done];
        if (!PyFloat_CheckExact(x)) return;
        verdicts[done] = kernels::compare(S, PyFloat_AS_DOUBLE(x), s).i != 0 ? 1 : 0;
    }
}

void compare_run(BinarySymbol symbol, PyObject** items, Py_ssize_t size, double s, uint8_t* verdicts,
                 Py_ssize_t& done) {
    switch (symbol) {
    case BinarySymbol::Lt: return compare_floats<BinarySymbol::Lt>(items, size, s, verdicts, done);
    case BinarySymbol::Le: return compare_floats<BinarySymbol::Le>(items, size, s, verdicts, done);
    case BinarySymbol::Gt: return compare_floats<BinarySymbol::Gt>(items, size, s, verdicts, done);
    case BinarySymbol::Ge: return compare_floats<BinarySymbol::Ge>(items, size, s, verdicts, done);
    case BinarySymbol::Eq: return compare_floats<BinarySymbol::Eq>(items, size, s, verdicts, done);
    case BinarySymbol::Ne: return compare_floats<BinarySymbol::Ne>(items, size, s, verdicts, done);
    default: return;
    }
}

bool is_numeric_sequence(PyObject* target) {
    return (PyList_CheckExact(target) || PyTuple_CheckExact(target)) && PySequence_Fast_GET_SIZE(target) > 0;
}

}  // namespace

FastPathResult broadcast_simd_map(PyObject* target, std::string_view text, PyObject* operand) {
    if (!is_numeric_sequence(target)) return std::nullopt;
    const auto symbol = fast_symbol(text);
    const auto scalar = read_scalar(operand);
    if (!symbol || !scalar) return std::nullopt;
    const bool as_tuple = PyTuple_CheckExact(target);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(target);
    py::Ref result = py::Ref::steal(as_tuple ? PyTuple_New(size) : PyList_New(size));
    if (!result) return py::PyResult<py::Ref>(py::error_already_set());
    PyObject** out = PySequence_Fast_ITEMS(result.get());
    Py_ssize_t i = 0;
    // Only the number code of ints and floats runs below; the size is still checked each round,
    // as the elements left to Python run its protocol.
    if (scalar->kind != Scalar::Kind::BigInt &&
        !float_run(*symbol, PySequence_Fast_ITEMS(target), size, scalar->f, out, i))
        return py::PyResult<py::Ref>(py::error_already_set());
    for (; i < size; ++i) {
        if (PySequence_Fast_GET_SIZE(target) != size) return std::nullopt;
        const Element e = element(*symbol, PySequence_Fast_GET_ITEM(target, i), *scalar, operand);
        if (e.declined) return std::nullopt;
        if (e.object == nullptr) return py::PyResult<py::Ref>(py::error_already_set());
        out[i] = e.object;
    }
    return py::PyResult<py::Ref>(std::move(result));
}

FastPathResult broadcast_simd_filter(PyObject* target, std::string_view text, PyObject* operand) {
    if (!is_numeric_sequence(target)) return std::nullopt;
    const auto symbol = fast_symbol(text);
    const auto scalar = read_scalar(operand);
    if (!symbol || !scalar || !kernels::is_comparison(*symbol)) return std::nullopt;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(target);
    // The verdicts first, then the kept elements into a list of their exact number: no list
    // growth, and a decline costs no Python object.
    auto verdicts = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    Py_ssize_t i = 0;
    // An int operand compares with floats exactly through its double only up to 53 bits.
    if (scalar->kind == Scalar::Kind::Float ||
        (scalar->kind == Scalar::Kind::Int && kernels::exact_in_double(scalar->i)))
        compare_run(*symbol, PySequence_Fast_ITEMS(target), size, scalar->f, verdicts.get(), i);
    for (; i < size; ++i) {
        if (PySequence_Fast_GET_SIZE(target) != size) return std::nullopt;
        PyObject* x = PySequence_Fast_GET_ITEM(target, i);
        bool is_number = false;
        const Number n = native(*symbol, x, *scalar, is_number);
        if (!is_number) return std::nullopt;
        int truth = static_cast<int>(n.i);
        if (n.kind == Number::Kind::NotNative) {
            py::Ref verdict = py::Ref::steal(through_python(*symbol, x, operand));
            if (!verdict) return py::PyResult<py::Ref>(py::error_already_set());
            truth = PyObject_IsTrue(verdict.get());
            if (truth < 0) return py::PyResult<py::Ref>(py::error_already_set());
        }
        verdicts[static_cast<size_t>(i)] = truth != 0 ? 1 : 0;
    }
    // The kept elements are held before the result is made: making it may run a collection,
    // and whatever that runs may change the target.
    auto kept_items = std::make_unique_for_overwrite<PyObject*[]>(static_cast<size_t>(size));
    Py_ssize_t kept = 0;
    PyObject** items = PySequence_Fast_ITEMS(target);
    for (Py_ssize_t j = 0; j < size; ++j)
        if (verdicts[static_cast<size_t>(j)] != 0) kept_items[static_cast<size_t>(kept++)] = Py_NewRef(items[j]);
    const bool as_tuple = PyTuple_CheckExact(target);
    py::Ref result = py::Ref::steal(as_tuple ? PyTuple_New(kept) : PyList_New(kept));
    if (!result) {
        for (Py_ssize_t j = 0; j < kept; ++j) Py_DECREF(kept_items[static_cast<size_t>(j)]);
        return py::PyResult<py::Ref>(py::error_already_set());
    }
    PyObject** out = PySequence_Fast_ITEMS(result.get());
    for (Py_ssize_t j = 0; j < kept; ++j) out[j] = kept_items[static_cast<size_t>(j)];
    return py::PyResult<py::Ref>(std::move(result));
}

}  // namespace morvel::broadcast
