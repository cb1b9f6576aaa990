// Python node objects to IR. The conversion recurses once per nesting level and stops at
// kMaxIrDepth, the depth every later walk of the tree is built for.
#include "ir/python/ir_from_python.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ir/integer_text.h"
#include "ir/ir_tree_ops.h"
#include "ir/python/py_big_int.h"
#include "ir/python/py_ir_node.h"

namespace morvel::ir {

namespace {

constexpr long kLastOpcode = static_cast<long>(kIrOpcodeCount);

// The attribute, or empty with the error cleared when reading it fails for any reason.
py::Ref attribute_or_empty(PyObject* obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj, name);
    if (value == nullptr) PyErr_Clear();
    return py::Ref::steal(value);
}

// The attribute, empty (no error) when it is missing; any other failure is returned.
py::PyResult<py::Ref> attribute_if_present(PyObject* obj, const char* name) {
    PyObject* value = nullptr;
    if (PyObject_GetOptionalAttrString(obj, name, &value) < 0) return py::error_already_set();
    return py::Ref::steal(value);
}

py::PyResult<std::string> text_of(PyObject* value) {
    if (!PyUnicode_Check(value)) return py::raise_not_instance(value, "str");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) return py::error_already_set();
    return std::string(utf8, static_cast<size_t>(size));
}

// An unsigned position of Op; anything that is not such an integer means unknown (0).
py::PyResult<uint64_t> unsigned_position(PyObject* obj, const char* name) {
    py::Ref value;
    MORVEL_TRY_ASSIGN(value, attribute_if_present(obj, name));
    if (!value || !PyLong_Check(value.get())) return uint64_t{0};
    unsigned long long number = PyLong_AsUnsignedLongLong(value.get());
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return uint64_t{0};
    }
    return static_cast<uint64_t>(number);
}

// A signed position of Ref; anything that is not such an integer means unknown (-1).
py::PyResult<int64_t> signed_position(PyObject* obj, const char* name) {
    py::Ref value;
    MORVEL_TRY_ASSIGN(value, attribute_if_present(obj, name));
    if (!value || !PyLong_Check(value.get())) return int64_t{-1};
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    if (overflow != 0 || (number == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return int64_t{-1};
    }
    return static_cast<int64_t>(number);
}

// The opcode of an object whose `ident` is an integer from 1 to 72, or nothing.
std::optional<IROpCode> op_ident(PyObject* obj) {
    py::Ref ident = attribute_or_empty(obj, "ident");
    if (!ident || !PyLong_Check(ident.get())) return std::nullopt;
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(ident.get(), &overflow);
    if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (value < 1 || value > kLastOpcode) return std::nullopt;
    return static_cast<IROpCode>(value);
}

class FromPython {
public:
    py::PyResult<IR> convert(PyObject* obj) {
        if (depth_ >= kMaxIrDepth) {
            return py::raise_format(PyExc_RecursionError,
                                    "Python object nested too deeply to convert to IR: more than %zu levels",
                                    kMaxIrDepth);
        }
        ++depth_;
        py::PyResult<IR> made = classify(obj);
        --depth_;
        return made;
    }

private:
    py::PyResult<IR> classify(PyObject* obj) {
        if (auto* wrapped = py::as_instance<IRNode>(obj)) return clone_ir(wrapped->value().node());
        if (PyBool_Check(obj)) return IR::make_bool(obj == Py_True);
        if (PyLong_Check(obj)) {
            int overflow = 0;
            long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
            if (value == -1 && PyErr_Occurred()) return py::error_already_set();
            if (overflow == 0) return IR::make_int(static_cast<int64_t>(value));
            if (PyLong_CheckExact(obj)) {
                std::string digits;
                MORVEL_TRY_ASSIGN(digits, decimal_of_python_int(obj));
                if (auto node = integer_from_decimal_text(digits)) return std::move(*node);
                return py::raise_format(PyExc_OverflowError, "integer too large for the IR: %zu digits",
                                        digits.size());
            }
        }
        if (PyFloat_Check(obj)) return IR::make_float(PyFloat_AsDouble(obj));
        if (PyUnicode_Check(obj)) {
            std::string text;
            MORVEL_TRY_ASSIGN(text, text_of(obj));
            return IR::make_string(std::move(text));
        }
        if (PyBytes_Check(obj)) {
            return IR::make_bytes(std::string(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj))));
        }
        if (obj == Py_None) return IR::none();
        if (PyTuple_Check(obj) || PyList_Check(obj)) {
            std::vector<IR> items;
            MORVEL_TRY_ASSIGN(items, sequence_items(obj));
            return PyTuple_Check(obj) ? IR::make_tuple(std::move(items)) : IR::make_list(std::move(items));
        }
        if (is_slice_type(obj)) return slice(obj);
        if (std::optional<IROpCode> opcode = op_ident(obj)) return op(obj, *opcode);
        std::string class_text;
        MORVEL_TRY_ASSIGN(class_text, class_text_of(obj));
        if (class_text.find("Identifier") != std::string::npos) {
            if (py::Ref name = attribute_or_empty(obj, "name")) {
                std::string text;
                MORVEL_TRY_ASSIGN(text, text_of(name.get()));
                return IR::make_identifier(std::move(text));
            }
        }
        if (class_text.find("Ref") != std::string::npos) {
            if (py::Ref ident = attribute_or_empty(obj, "ident")) return ref(obj, ident.get());
        }
        return refuse(obj);
    }

    // Items are taken one at a time with a count of their own: converting an item may run
    // Python code that changes the list.
    py::PyResult<std::vector<IR>> sequence_items(PyObject* sequence) {
        std::vector<IR> items;
        for (Py_ssize_t i = 0;; ++i) {
            Py_ssize_t size = PyTuple_Check(sequence) ? PyTuple_GET_SIZE(sequence) : PyList_GET_SIZE(sequence);
            if (i >= size) break;
            py::Ref item = py::Ref::borrow(PyTuple_Check(sequence) ? PyTuple_GET_ITEM(sequence, i)
                                                                   : PyList_GET_ITEM(sequence, i));
            IR node;
            MORVEL_TRY_ASSIGN(node, convert(item.get()));
            items.push_back(std::move(node));
        }
        return items;
    }

    static bool is_slice_type(PyObject* obj) {
        py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(obj)));
        if (!name) {
            PyErr_Clear();
            return false;
        }
        return PyUnicode_CompareWithASCIIString(name.get(), "slice") == 0;
    }

    py::PyResult<IR> slice(PyObject* obj) {
        IR parts[3];
        const char* names[3] = {"start", "stop", "step"};
        for (int i = 0; i < 3; ++i) {
            py::Ref part = py::Ref::steal(PyObject_GetAttrString(obj, names[i]));
            if (!part) return py::error_already_set();
            MORVEL_TRY_ASSIGN(parts[i], convert(part.get()));
        }
        return IR::make_slice(std::move(parts[0]), std::move(parts[1]), std::move(parts[2]));
    }

    py::PyResult<IR> op(PyObject* obj, IROpCode opcode) {
        OpNode node;
        node.opcode = opcode;
        py::Ref args = py::Ref::steal(PyObject_GetAttrString(obj, "args"));
        if (!args) return py::error_already_set();
        if (PyTuple_Check(args.get()) || PyList_Check(args.get())) {
            MORVEL_TRY_ASSIGN(node.args, sequence_items(args.get()));
        }
        py::Ref kwargs = py::Ref::steal(PyObject_GetAttrString(obj, "kwargs"));
        if (!kwargs) return py::error_already_set();
        if (PyDict_Check(kwargs.get())) {
            MORVEL_TRY_ASSIGN(node.kwargs, keywords(kwargs.get()));
        }
        py::Ref tail = py::Ref::steal(PyObject_GetAttrString(obj, "tail"));
        if (!tail) return py::error_already_set();
        node.tail = tail.get() == Py_True;
        MORVEL_TRY_ASSIGN(node.start_byte, unsigned_position(obj, "start_byte"));
        MORVEL_TRY_ASSIGN(node.end_byte, unsigned_position(obj, "end_byte"));
        return IR::make_op(std::move(node));
    }

    // Entries are copied out first, so converting a value cannot disturb the iteration.
    py::PyResult<Kwargs> keywords(PyObject* dict) {
        py::Ref entries = py::Ref::steal(PyDict_Items(dict));
        if (!entries) return py::error_already_set();
        Kwargs kwargs;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
            PyObject* entry = PyList_GET_ITEM(entries.get(), i);
            std::string key;
            MORVEL_TRY_ASSIGN(key, text_of(PyTuple_GET_ITEM(entry, 0)));
            IR value;
            MORVEL_TRY_ASSIGN(value, convert(PyTuple_GET_ITEM(entry, 1)));
            kwargs.insert(std::move(key), std::move(value));
        }
        return kwargs;
    }

    static py::PyResult<std::string> class_text_of(PyObject* obj) {
        py::Ref cls = py::Ref::steal(PyObject_GetAttrString(obj, "__class__"));
        if (!cls) return py::error_already_set();
        py::Ref text = py::Ref::steal(PyObject_Str(cls.get()));
        if (!text) return py::error_already_set();
        return text_of(text.get());
    }

    static py::PyResult<IR> ref(PyObject* obj, PyObject* ident) {
        std::string name;
        MORVEL_TRY_ASSIGN(name, text_of(ident));
        int64_t start = -1;
        int64_t end = -1;
        MORVEL_TRY_ASSIGN(start, signed_position(obj, "start_byte"));
        MORVEL_TRY_ASSIGN(end, signed_position(obj, "end_byte"));
        return IR::make_ref(std::move(name), start, end);
    }

    static py::PyResult<IR> refuse(PyObject* obj) {
        py::Ref repr = py::Ref::steal(PyObject_Repr(obj));
        if (!repr) return py::error_already_set();
        std::string text;
        MORVEL_TRY_ASSIGN(text, text_of(repr.get()));
        return py::raise(PyExc_ValueError, "Cannot convert Python object to IR: " + text);
    }

    size_t depth_ = 0;
};

}  // namespace

py::PyResult<IR> ir_from_python(PyObject* obj) { return FromPython().convert(obj); }

}  // namespace morvel::ir
