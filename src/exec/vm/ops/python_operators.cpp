#include "exec/vm/ops/python_operators.h"

#include "exec/vm/ops/held_ref.h"
#include "exec/vm/ops/op_errors.h"
#include "python/errors.h"
#include "python/ref.h"
#include "runtime/python_values.h"

#include <Python.h>

namespace morvel::vm::ops {

using values::Value;

namespace {

// Bytes per item of the sequences whose repetition Python copies item by item; 0 for others.
uint64_t repeated_item_size(PyObject* sequence) {
    if (PyUnicode_Check(sequence)) return PyUnicode_KIND(sequence);
    if (PyBytes_Check(sequence) || PyByteArray_Check(sequence)) return 1;
    if (PyList_Check(sequence) || PyTuple_Check(sequence)) return sizeof(PyObject*);
    return 0;
}

// Whether sequence * count would make a result beyond the limit. Counts that do not fit an
// index are left to Python, which refuses them itself.
bool repetition_too_large(PyObject* sequence, PyObject* count) {
    uint64_t item_size = repeated_item_size(sequence);
    if (item_size == 0 || !PyLong_Check(count)) return false;
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(count, &overflow);
    if (overflow != 0 || n <= 0) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t length = PyObject_Length(sequence);
    if (length < 0) {
        PyErr_Clear();
        return false;
    }
    unsigned __int128 bytes = static_cast<unsigned __int128>(length) * static_cast<uint64_t>(n) * item_size;
    return bytes > kMaxRepetitionBytes;
}

PyObject* apply(HostOperator op, PyObject* a, PyObject* b) {
    switch (op) {
        case HostOperator::Add:
            // Two exact strs concatenate without the number protocol's search for an operator.
            if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return PyUnicode_Concat(a, b);
            return PyNumber_Add(a, b);
        case HostOperator::Sub: return PyNumber_Subtract(a, b);
        case HostOperator::Mul: return PyNumber_Multiply(a, b);
        case HostOperator::TrueDiv: return PyNumber_TrueDivide(a, b);
        case HostOperator::FloorDiv: return PyNumber_FloorDivide(a, b);
        case HostOperator::Mod: return PyNumber_Remainder(a, b);
        case HostOperator::Pow: return PyNumber_Power(a, b, Py_None);
        case HostOperator::Lt: return PyObject_RichCompare(a, b, Py_LT);
        case HostOperator::Le: return PyObject_RichCompare(a, b, Py_LE);
        case HostOperator::Gt: return PyObject_RichCompare(a, b, Py_GT);
        case HostOperator::Ge: return PyObject_RichCompare(a, b, Py_GE);
    }
    PyErr_SetString(PyExc_SystemError, "unknown operator");
    return nullptr;
}

}  // namespace

Result<Value, VMError> python_binary_op(HostOperator op, Value a, Value b) {
    auto left = held_python(a);
    if (!left) return err(std::move(left).error());
    auto right = held_python(b);
    if (!right) return err(std::move(right).error());
    if (op == HostOperator::Mul &&
        (repetition_too_large(left->get(), right->get()) || repetition_too_large(right->get(), left->get())))
        return err(repetition_too_large_error());
    HeldRef result(apply(op, left->get(), right->get()));
    if (!result) return err(take_python_error());
    return value_from_python(result.get());
}

Result<Value, VMError> python_contains(Value item, Value container) {
    auto element = held_python(item);
    if (!element) return err(std::move(element).error());
    auto collection = held_python(container);
    if (!collection) return err(std::move(collection).error());
    // An exact dict answers from its table; every other container through its own protocol.
    int found = PyDict_CheckExact(collection->get()) ? PyDict_Contains(collection->get(), element->get())
                                                      : PySequence_Contains(collection->get(), element->get());
    if (found < 0) return err(take_python_error());
    return Value::boolean(found != 0);
}

}  // namespace morvel::vm::ops
