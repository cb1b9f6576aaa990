/*
 * Converts words to Python objects and back. Numbers, bools and nil are handled here, while
 * symbols, structs and functions go through replaceable hooks with a small built-in fallback. In
 * the other direction, an object that has no native word is stored in the object table and
 * represented by its handle. Both directions call the Python C API, so the caller must hold the
 * GIL, and a pending Python exception is turned into a VMError before it leaves to_python or
 * from_python.
 */
#include "vm/ops/python_form.h"

#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"
#include "values/value_ops.h"
#include "vm/ops/op_errors.h"

#include <gmp.h>

#include <memory>
#include <optional>

namespace morvel::vm::ops {

using values::Tag;
using values::Value;

namespace {

// Shared by the whole process and read without a lock, so hooks must be in place before other
// threads start converting.
PythonFormHooks g_hooks;

// Takes over a new reference. Null means that the C API call failed and left an exception pending.
Result<py::Ref, VMError> python_result(PyObject* made) {
    if (made == nullptr) return err(py_err_to_vm_error());
    return py::Ref::steal(made);
}

// Without hooks: the symbol's text, or its index when no current table knows it.
PyObject* default_symbol_to_python(uint32_t index) {
    const values::SymbolTable* table = values::vm_thread_context().symbols;
    if (table != nullptr) {
        if (auto text = table->text(index))
            return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    }
    return PyLong_FromUnsignedLong(index);
}

// An installed hook sees every symbol, struct and function word, the canary included; the lines
// after it apply only without one.
Result<py::Ref, VMError> engine_word_to_python(Value word) {
    if (g_hooks.word_to_python != nullptr) return python_result(g_hooks.word_to_python(word));
    if (word.is_symbol()) return python_result(default_symbol_to_python(word.index()));
    if (word.is_canary()) return py::Ref::none();
    return err(weird_error(word.is_struct() ? "struct values have no Python form in this build"
                                            : "function values have no Python form in this build"));
}

// The magnitude's bytes, least significant first, then the sign.
PyObject* big_to_python(mpz_srcptr number) {
    // Besides being quicker, this branch takes care of zero, so the sign below is either positive
    // or negative.
    if (mpz_fits_slong_p(number)) return PyLong_FromLong(mpz_get_si(number));
    // Rounds bits up to whole bytes: 2^70 has 71 bits and needs (71 + 7) / 8 = 9 bytes.
    size_t byte_count = (mpz_sizeinbase(number, 2) + 7) / 8;
    auto bytes = std::make_unique_for_overwrite<unsigned char[]>(byte_count);
    size_t written = 0;
    mpz_export(bytes.get(), &written, -1, 1, 0, 0, number);
    py::Ref magnitude = py::Ref::steal(PyLong_FromUnsignedNativeBytes(
        bytes.get(), static_cast<Py_ssize_t>(written), Py_ASNATIVEBYTES_LITTLE_ENDIAN));
    // A failed allocation also leaves here, as null with its exception pending, which
    // python_result turns into an error.
    if (!magnitude || mpz_sgn(number) > 0) return magnitude.release();
    return PyNumber_Negative(magnitude.get());
}

// A Python int outside 64 bits, through its magnitude's bytes. Absent (no exception pending)
// when the number is beyond the size limit, so that it stays a Python object.
Result<std::optional<Value>, VMError> wide_integer_from_python(PyObject* integer, bool negative) {
    py::Ref magnitude = py::Ref::steal(PyNumber_Absolute(integer));
    if (!magnitude) return err(py_err_to_vm_error());
    constexpr int kFlags = Py_ASNATIVEBYTES_LITTLE_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER;
    // With an empty buffer the call only reports how many bytes are needed.
    Py_ssize_t needed = PyLong_AsNativeBytes(magnitude.get(), nullptr, 0, kFlags);
    if (needed < 0) return err(py_err_to_vm_error());
    // Tested before the buffer is allocated, so an oversized number costs no copy.
    if (static_cast<uint64_t>(needed) > values::kMaxIntegerBits / 8) return std::optional<Value>();
    auto bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(needed));
    if (PyLong_AsNativeBytes(magnitude.get(), bytes.get(), needed, kFlags) < 0) return err(py_err_to_vm_error());
    mpz_t number;
    mpz_init(number);
    // The reported size may be larger than strictly needed; zero bytes at the high end do not
    // change the imported number.
    mpz_import(number, static_cast<size_t>(needed), -1, 1, 0, 0, bytes.get());
    if (negative) mpz_neg(number, number);
    Value word = values::value_from_mpz(number);
    // No return lies between mpz_init and here, so the temporary is freed exactly once.
    mpz_clear(number);
    return std::optional<Value>(word);
}

}  // namespace

// Replaces the whole set; a null member brings back the fallback for that direction.
void install_python_form_hooks(const PythonFormHooks& hooks) { g_hooks = hooks; }

const PythonFormHooks& python_form_hooks() { return g_hooks; }

// The word must be a small int or a big integer. The result is empty, with an exception pending,
// when Python cannot allocate the object.
py::Ref integer_to_python(Value integer) {
    if (integer.is_int()) return py::Ref::steal(PyLong_FromLongLong(integer.as_int()));
    return py::Ref::steal(big_to_python(values::bigint_mpz(integer)));
}

Result<py::Ref, VMError> to_python(Value word) {
    if (word.is_int()) return python_result(PyLong_FromLongLong(word.as_int()));
    if (word.is_bool()) return py::Ref::borrow(word.as_bool() ? Py_True : Py_False);
    if (word.is_nil()) return py::Ref::none();
    if (word.is_double()) return python_result(PyFloat_FromDouble(word.as_double()));
    switch (static_cast<Tag>(word.raw_tag())) {
        case Tag::PyObject: {
            auto object = values::object_table_get(word.index());
            if (!object) return err(value_fault_error(object.error()));
            // The table hands out an owned reference, which the result takes over without another
            // increment.
            return py::Ref::steal(*object);
        }
        case Tag::BigInt:
            return python_result(big_to_python(values::bigint_mpz(word)));
        case Tag::Complex: {
            values::ComplexParts parts = values::complex_parts(word);
            return python_result(PyComplex_FromDoubles(parts.real, parts.imag));
        }
        case Tag::Symbol:
        case Tag::Struct:
        case Tag::Function:
            return engine_word_to_python(word);
        default:
            return err(value_fault_error(values::ValueFault::UnknownTag));
    }
}

// Passes the reference on to the object table; the returned word names it by handle.
Result<Value, VMError> handle_word(py::Ref object) {
    auto handle = values::object_table_insert(object.release());
    if (!handle) return err(value_fault_error(handle.error()));
    return Value::py_handle(*handle);
}

Result<Value, VMError> from_python(PyObject* object) {
    if (object == Py_None) return Value::nil();
    // Must precede the integer test: Python's bool is a subclass of int, so True would otherwise
    // become the word 1.
    if (Py_IS_TYPE(object, &PyBool_Type)) return Value::boolean(object == Py_True);
    if (PyLong_Check(object)) {
        int overflow = 0;
        // Overflow is reported through the flag, not as an exception: 2**63 sets it to 1 and
        // -2**63 - 1 sets it to -1.
        long long n = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow == 0) {
            // -1 is both a valid value and the error signal; only a pending exception tells them
            // apart.
            if (n == -1 && PyErr_Occurred()) return err(py_err_to_vm_error());
            return values::value_from_i64(n);
        }
        auto wide = wide_integer_from_python(object, overflow < 0);
        if (!wide) return err(std::move(wide).error());
        // An integer beyond the size limit comes back empty and falls through to the handle at the
        // end.
        if (wide->has_value()) return **wide;
    } else if (PyFloat_Check(object)) {
        return Value::from_double(PyFloat_AS_DOUBLE(object));
    } else if (PyComplex_Check(object)) {
        Py_complex parts = PyComplex_AsCComplex(object);
        // As with integers, -1.0 in the real part may be genuine, so the pending exception
        // decides.
        if (parts.real == -1.0 && PyErr_Occurred()) return err(py_err_to_vm_error());
        return values::complex_new(parts.real, parts.imag);
    } else if (g_hooks.python_to_word != nullptr) {
        Value word = Value::nil();
        // The hook answers in three ways: negative for a raised exception, positive when it filled
        // in word, zero when the object is not one of its own and gets a handle.
        int found = g_hooks.python_to_word(object, &word);
        if (found < 0) return err(py_err_to_vm_error());
        if (found > 0) return word;
    }
    return handle_word(py::Ref::borrow(object));
}

}  // namespace morvel::vm::ops
