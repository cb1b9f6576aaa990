/*
 * Reads Python integers into range-checked C++ integers for the argument converters. Both readers
 * try the compact form first and otherwise go through __index__, so a float fails with TypeError.
 * A value outside the caller's range raises OverflowError, and out is written only on success.
 */
#include "python/convert.h"

namespace morvel::py {
namespace {

// Small ints (the usual case) are read without the __index__ call and its new reference.
bool read_compact(PyObject* object, long long& out) {
    // Subclasses of int, bool included, fail this exact check and take the __index__ path.
    if (!PyLong_CheckExact(object)) return false;
    auto* number = reinterpret_cast<PyLongObject*>(object);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    out = static_cast<long long>(PyUnstable_Long_CompactValue(number));
    return true;
}

}  // namespace

Raised raise_integer_overflow() {
    return raise(PyExc_OverflowError, "out of range integral type conversion attempted");
}

Raised raise_str_for_sequence() { return raise(PyExc_TypeError, "Can't extract `str` to `Vec`"); }

bool read_signed(PyObject* object, long long min, long long max, long long& out) {
    long long value = 0;
    if (!read_compact(object, value)) {
        Ref index = Ref::steal(PyNumber_Index(object));
        if (!index) return false;
        int overflow = 0;
        value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (overflow != 0) {
            raise_integer_overflow();
            return false;
        }
        // -1 is also a valid value, so only a pending exception marks a failure.
        if (value == -1 && PyErr_Occurred()) return false;
    }
    if (value < min || value > max) {
        raise_integer_overflow();
        return false;
    }
    out = value;
    return true;
}

bool read_unsigned(PyObject* object, unsigned long long max, unsigned long long& out) {
    long long value = 0;
    if (read_compact(object, value)) {
        // The sign is tested before the cast, which would turn -1 into the largest unsigned value.
        if (value < 0 || static_cast<unsigned long long>(value) > max) {
            raise_integer_overflow();
            return false;
        }
        out = static_cast<unsigned long long>(value);
        return true;
    }
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && overflow == 0 && PyErr_Occurred()) return false;
    unsigned long long result = 0;
    if (overflow < 0 || (overflow == 0 && value < 0)) {
        raise_integer_overflow();
        return false;
    }
    // Values above the signed range may still fit: 2**63 is read here, while 2**64 fails and has
    // its error replaced by the common message.
    if (overflow > 0) {
        result = PyLong_AsUnsignedLongLong(index.get());
        if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            raise_integer_overflow();
            return false;
        }
    } else {
        result = static_cast<unsigned long long>(value);
    }
    if (result > max) {
        raise_integer_overflow();
        return false;
    }
    out = result;
    return true;
}

}  // namespace morvel::py
