/*
 * Converts integers of any size between decimal text and Python ints by passing hexadecimal text
 * between GNU MP and Python. Python's limit on decimal digits does not cover base 16, so long
 * values convert both ways.
 */
#include "ir/python/py_big_int.h"

#include <gmp.h>

#include <string_view>

namespace morvel::ir {
namespace {

// A GNU MP integer that frees itself, and text that GNU MP allocated.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    ~Mpz() { mpz_clear(z); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

std::string digits_of(mpz_srcptr z, int base) {
    // mpz_sizeinbase leaves out the sign and may be one too high, so two bytes are added for a
    // minus and the terminator, and the text is then cut at the terminator.
    std::string text(mpz_sizeinbase(z, base) + 2, '\0');
    mpz_get_str(text.data(), base, z);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

}  // namespace

py::Ref python_int_from_decimal(const std::string& digits) {
    Mpz number;
    if (mpz_set_str(number.z, digits.c_str(), 10) != 0) {
        PyErr_SetString(PyExc_ValueError, "invalid big integer digits");
        return {};
    }
    std::string hex = digits_of(number.z, 16);
    return py::Ref::steal(PyLong_FromString(hex.c_str(), nullptr, 16));
}

py::PyResult<std::string> decimal_of_python_int(PyObject* number) {
    py::Ref text = py::Ref::steal(PyNumber_ToBase(number, 16));
    if (!text) return py::error_already_set();
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (utf8 == nullptr) return py::error_already_set();
    std::string_view view(utf8, static_cast<size_t>(length));
    bool negative = view.starts_with('-');
    if (negative) view.remove_prefix(1);
    // GNU MP rejects a 0x prefix when the base is given as 16, so "-0x1f" is cut to "1f", read as
    // 31 and negated to give "-31".
    if (view.starts_with("0x")) view.remove_prefix(2);
    Mpz value;
    if (mpz_set_str(value.z, std::string(view).c_str(), 16) != 0) {
        PyErr_SetString(PyExc_ValueError, "Python int has no hexadecimal form");
        return py::error_already_set();
    }
    if (negative) mpz_neg(value.z, value.z);
    return digits_of(value.z, 10);
}

}  // namespace morvel::ir
