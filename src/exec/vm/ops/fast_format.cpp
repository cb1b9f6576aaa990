// The VM's own format(): digits of ints and floats as Python makes them, laid out by the spec.
#include "exec/vm/ops/fast_format.h"

#include "exec/vm/ops/format_spec.h"
#include "exec/vm/ops/held_ref.h"
#include "exec/vm/ops/spare_texts.h"
#include "exec/vm/ops/text_bytes.h"
#include "values/object_table.h"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace morvel::vm::ops {

using values::Value;

namespace {

// Room for the longest field the fast path makes: a width of kMaxFastWidth, or a grouped
// 'f' text of the largest double with kMaxFastPrecision digits after the point.
constexpr size_t kBufferSize = 1024;
using Buffer = std::array<char, kBufferSize>;
// Integer digits that still fit the buffer with a separator after every third.
constexpr size_t kMaxGroupedDigits = 600;

// A new str of the ASCII text; null with a Python exception set on failure.
PyObject* ascii_text(const char* text, size_t length) {
    PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    if (made == nullptr) return nullptr;
    std::memcpy(PyUnicode_1BYTE_DATA(made), text, length);
    return made;
}

// A malloc'ed digit string of PyOS_double_to_string.
class DoubleText {
public:
    DoubleText(double value, char type, int precision, int flags)
        : text_(PyOS_double_to_string(value, type, precision, flags, nullptr)) {}
    DoubleText(const DoubleText&) = delete;
    DoubleText& operator=(const DoubleText&) = delete;
    ~DoubleText() { PyMem_Free(text_); }
    const char* get() const { return text_; }

private:
    char* text_;
};

// A number split the way Python's formatter lays it out.
struct NumberParts {
    char sign = '\0';
    std::string_view prefix;  // "0x" and the like
    std::string_view digits;  // the integer digits, which grouping separates
    std::string_view rest;    // the point, fraction, exponent and '%'
};

// Lays out a number under the spec's fill, alignment, width and grouping; none when the spec
// asks for zero padding through the grouped digits, which is left to Python.
std::optional<size_t> lay_out_number(const NumberParts& parts, const FormatSpec& spec, int group_size, Buffer& out) {
    char fill = spec.fill;
    char align = spec.align == '\0' ? '>' : spec.align;
    if (spec.zero_flag) {
        fill = '0';
        if (spec.align == '\0') align = '=';
    }
    if (spec.grouping != '\0' && fill == '0' && align == '=') return std::nullopt;
    std::array<char, kBufferSize> grouped;
    if (parts.digits.size() > kMaxGroupedDigits) return std::nullopt;
    size_t grouped_length = 0;
    if (spec.grouping != '\0' && parts.digits.size() > static_cast<size_t>(group_size)) {
        const size_t count = parts.digits.size();
        for (size_t i = 0; i < count; ++i) {
            if (i != 0 && (count - i) % static_cast<size_t>(group_size) == 0) grouped[grouped_length++] = spec.grouping;
            grouped[grouped_length++] = parts.digits[i];
        }
    } else {
        std::memcpy(grouped.data(), parts.digits.data(), parts.digits.size());
        grouped_length = parts.digits.size();
    }
    const size_t sign_length = parts.sign != '\0' ? 1 : 0;
    const size_t body = sign_length + parts.prefix.size() + grouped_length + parts.rest.size();
    const size_t width = spec.width < 0 ? 0 : static_cast<size_t>(spec.width);
    const size_t padding = width > body ? width - body : 0;
    if (body + padding > out.size()) return std::nullopt;
    size_t left = 0;
    size_t inner = 0;
    size_t right = 0;
    switch (align) {
        case '<': right = padding; break;
        case '^': left = padding / 2; right = padding - left; break;
        case '=': inner = padding; break;
        default: left = padding; break;
    }
    size_t at = 0;
    auto put = [&](std::string_view text) {
        // An empty view may have no data pointer at all.
        if (!text.empty()) std::memcpy(out.data() + at, text.data(), text.size());
        at += text.size();
    };
    auto pad = [&](size_t count) {
        std::memset(out.data() + at, fill, count);
        at += count;
    };
    pad(left);
    if (parts.sign != '\0') out[at++] = parts.sign;
    put(parts.prefix);
    pad(inner);
    put(std::string_view(grouped.data(), grouped_length));
    put(parts.rest);
    pad(right);
    return at;
}

char sign_of(bool negative, const FormatSpec& spec) {
    if (negative) return '-';
    if (spec.sign == '+' || spec.sign == ' ') return spec.sign;
    return '\0';
}

// Python's formatting of a float (or of an int given as float): the digits of
// PyOS_double_to_string for the type and precision, laid out by the spec.
PyObject* format_double(double value, const FormatSpec& spec) {
    char type = spec.type;
    int precision = spec.precision;
    int flags = spec.alternate ? Py_DTSF_ALT : 0;
    int default_precision = 6;
    bool percent = false;
    switch (type) {
        case '\0':
            flags |= Py_DTSF_ADD_DOT_0;
            type = 'r';
            default_precision = 0;
            break;
        case '%':
            type = 'f';
            value *= 100;
            percent = true;
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': break;
        default: return nullptr;
    }
    if (precision < 0) {
        precision = default_precision;
    } else if (type == 'r') {
        type = 'g';
    }
    DoubleText text(value, type, precision, flags);
    if (text.get() == nullptr) return nullptr;
    std::string_view digits(text.get());
    const bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    size_t integer = 0;
    while (integer < digits.size() && digits[integer] >= '0' && digits[integer] <= '9') ++integer;
    std::array<char, kBufferSize> rest_text;
    std::string_view rest = digits.substr(integer);
    if (rest.size() + 1 > rest_text.size()) return nullptr;
    if (percent) {
        std::memcpy(rest_text.data(), rest.data(), rest.size());
        rest_text[rest.size()] = '%';
        rest = std::string_view(rest_text.data(), rest.size() + 1);
    }
    NumberParts parts{sign_of(negative, spec), {}, digits.substr(0, integer), rest};
    Buffer out;
    auto length = lay_out_number(parts, spec, 3, out);
    if (!length) return nullptr;
    return ascii_text(out.data(), *length);
}

PyObject* format_small_int(int64_t value, const FormatSpec& spec) {
    int base = 10;
    std::string_view prefix;
    bool upper = false;
    switch (spec.type) {
        case '\0': case 'd': break;
        case 'x': base = 16; prefix = "0x"; break;
        case 'X': base = 16; prefix = "0X"; upper = true; break;
        case 'o': base = 8; prefix = "0o"; break;
        case 'b': base = 2; prefix = "0b"; break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
            // Every small int is exact as a double, as Python's conversion gives it.
            return format_double(static_cast<double>(value), spec);
        default: return nullptr;
    }
    // Precision with an integer type is Python's error to report.
    if (spec.precision >= 0) return nullptr;
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::array<char, 72> digits;
    auto written = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (upper) {
        for (char* c = digits.data(); c != written.ptr; ++c) {
            if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
        }
    }
    NumberParts parts{sign_of(negative, spec), spec.alternate ? prefix : std::string_view(),
                      std::string_view(digits.data(), static_cast<size_t>(written.ptr - digits.data())), {}};
    Buffer out;
    auto length = lay_out_number(parts, spec, base == 10 ? 3 : 4, out);
    if (!length) return nullptr;
    return ascii_text(out.data(), *length);
}

// format(text, spec) for a str: truncation to the precision and padding to the width.
PyObject* format_text(PyObject* text, const FormatSpec& spec) {
    if ((spec.type != '\0' && spec.type != 's') || spec.sign != '\0' || spec.alternate || spec.grouping != '\0' ||
        spec.align == '=') {
        return nullptr;
    }
    const char fill = spec.zero_flag ? '0' : spec.fill;
    const char align = spec.align == '\0' ? '<' : spec.align;
    // A cut text is made anew, so that its widest character (and so its kind) is its own.
    HeldRef cut;
    if (spec.precision >= 0 && spec.precision < PyUnicode_GET_LENGTH(text)) {
        cut = HeldRef(PyUnicode_Substring(text, 0, spec.precision));
        if (!cut) return nullptr;
        text = cut.get();
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const Py_ssize_t width = spec.width < 0 ? 0 : spec.width;
    if (width <= length) return Py_NewRef(text);
    const Py_ssize_t padding = width > length ? width - length : 0;
    Py_ssize_t left = 0;
    if (align == '>') left = padding;
    if (align == '^') left = padding / 2;
    Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(text);
    if (static_cast<Py_UCS4>(fill) > widest) widest = static_cast<Py_UCS4>(fill);
    HeldRef made(PyUnicode_New(length + padding, widest));
    if (made.get() == nullptr) return nullptr;
    if (left > 0 && PyUnicode_Fill(made.get(), 0, left, static_cast<Py_UCS4>(fill)) < 0) return nullptr;
    if (PyUnicode_CopyCharacters(made.get(), left, text, 0, length) < 0) return nullptr;
    if (padding - left > 0 && PyUnicode_Fill(made.get(), left + length, padding - left, static_cast<Py_UCS4>(fill)) < 0)
        return nullptr;
    return made.release();
}

// The str object of an object handle when it is exactly a str, else null. Borrowed from the
// table: the caller owns the word, whose count keeps the object.
PyObject* exact_text_of(Value value) {
    if (!value.is_py_object()) return nullptr;
    auto object = values::object_table().borrow(value.index());
    if (!object) return nullptr;
    return PyUnicode_CheckExact(*object) ? *object : nullptr;
}

}  // namespace

PyObject* scalar_text(Value value) {
    if (value.is_int()) {
        const int64_t number = value.as_int();
        const size_t length = decimal_length(number);
        PyObject* made = ascii_text_to_fill(length);
        if (made == nullptr) return nullptr;
        write_decimal(PyUnicode_1BYTE_DATA(made), length, number);
        return made;
    }
    if (value.is_double()) {
        DoubleText text(value.as_double(), 'r', 0, Py_DTSF_ADD_DOT_0);
        if (text.get() == nullptr) return nullptr;
        return ascii_text(text.get(), std::strlen(text.get()));
    }
    if (value.is_bool()) return value.as_bool() ? ascii_text("True", 4) : ascii_text("False", 5);
    if (value.is_nil()) return ascii_text("None", 4);
    return nullptr;
}

PyObject* fast_format(Value value, FormatConversion conversion, PyObject* spec) {
    std::optional<FormatSpec> parsed;
    if (spec != nullptr && PyUnicode_GET_LENGTH(spec) != 0) {
        Py_ssize_t size = 0;
        const char* bytes = PyUnicode_AsUTF8AndSize(spec, &size);
        if (bytes == nullptr) {
            PyErr_Clear();
            return nullptr;
        }
        parsed = parse_format_spec(std::string_view(bytes, static_cast<size_t>(size)));
        if (!parsed) return nullptr;
    }
    PyObject* text = exact_text_of(value);
    if (conversion == FormatConversion::None) {
        if (text != nullptr) return parsed ? format_text(text, *parsed) : Py_NewRef(text);
        if (!parsed) return scalar_text(value);
        if (value.is_int()) return format_small_int(value.as_int(), *parsed);
        if (value.is_double()) return format_double(value.as_double(), *parsed);
        return nullptr;
    }
    HeldRef converted(nullptr);
    if (text != nullptr) {
        switch (conversion) {
            case FormatConversion::Str: converted = HeldRef(Py_NewRef(text)); break;
            case FormatConversion::Repr: converted = HeldRef(PyObject_Repr(text)); break;
            default: converted = HeldRef(PyObject_ASCII(text)); break;
        }
    } else {
        // The repr and ascii of these words are their str.
        converted = HeldRef(scalar_text(value));
    }
    if (converted.get() == nullptr) return nullptr;
    if (!parsed) return converted.release();
    return format_text(converted.get(), *parsed);
}

}  // namespace morvel::vm::ops
