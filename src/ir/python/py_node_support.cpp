// Field conversions, name hashing and argument wrapping for the Python node classes.
#include "ir/python/py_node_support.h"

#include <span>

#include "base/siphash.h"

namespace morvel::ir::nodes {

// Converts Python values to C++ fields, and omitted arguments to empty containers, for the node
// classes. The load functions go through py::Arg and write `out` only after success, so a failed
// load keeps the old field value. Unpickling calls check_state_dict first, then state_item for a
// key and a load function for its value.
bool load_int64(PyObject* object, std::int64_t& out) {
    py::Arg<std::int64_t> arg;
    if (!arg.load(object)) return false;
    out = arg.get();
    return true;
}

bool load_int32(PyObject* object, std::int32_t& out) {
    py::Arg<std::int32_t> arg;
    if (!arg.load(object)) return false;
    out = arg.get();
    return true;
}

bool load_bool(PyObject* object, bool& out) {
    py::Arg<bool> arg;
    if (!arg.load(object)) return false;
    out = arg.get();
    return true;
}

bool load_text(PyObject* object, std::string& out) {
    py::Arg<std::string> arg;
    if (!arg.load(object)) return false;
    out = arg.get();
    return true;
}

bool load_named_int64(PyObject* object, const char* name, std::int64_t& out) {
    if (load_int64(object, out)) return true;
    py::name_argument_error(name);
    return false;
}

Py_hash_t name_hash(std::string_view name) {
    static constexpr std::uint8_t kZeroKey[16] = {};
    // The byte 0xFF cannot occur in UTF-8, so it marks the end of the name. The key is a constant,
    // so a name hashes alike in each run, unlike a Python str under hash randomization.
    std::string bytes(name);
    bytes.push_back(static_cast<char>(0xFF));
    std::uint64_t hash = hashing::siphash_1_3(hashing::sip_key_from_bytes(kZeroKey),
                                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    auto value = static_cast<std::int64_t>(hash);
    // CPython takes -1 from a hash function as an error, so that value moves to -2.
    return value == -1 ? -2 : static_cast<Py_hash_t>(value);
}

py::PyResult<py::Ref> given_or_empty_tuple(const py::Ref& given) {
    if (!omitted(given)) return given.clone();
    py::Ref made = py::Ref::steal(PyTuple_New(0));
    if (!made) return py::error_already_set();
    return made;
}

// The int 5 becomes (5,), the list [1, 2] becomes ([1, 2],) and None becomes (), so None as a real
// argument has to come as (None,).
py::PyResult<py::Ref> wrapped_args(const py::Ref& given) {
    if (omitted(given) || PyTuple_Check(given.get())) return given_or_empty_tuple(given);
    py::Ref made = py::Ref::steal(PyTuple_Pack(1, given.get()));
    if (!made) return py::error_already_set();
    return made;
}

py::PyResult<py::Ref> given_or_empty_dict(const py::Ref& given) {
    if (!omitted(given)) return given.clone();
    py::Ref made = py::Ref::steal(PyDict_New());
    if (!made) return py::error_already_set();
    return made;
}

bool append_repr(std::string& out, PyObject* object) {
    py::Ref text = py::Ref::steal(PyObject_Repr(object));
    if (!text) return false;
    Py_ssize_t size = 0;
    // The UTF-8 buffer belongs to `text`, so it is copied into `out` before `text` is released.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) return false;
    out.append(utf8, static_cast<std::size_t>(size));
    return true;
}

// The item is borrowed from the dict, so use it only while `state` still holds it.
PyObject* state_item(PyObject* state, const char* key) {
    PyObject* item = PyDict_GetItemString(state, key);
    if (item == nullptr && !PyErr_Occurred()) PyErr_Format(PyExc_KeyError, "state is missing the key '%s'", key);
    return item;
}

bool check_state_dict(PyObject* state) {
    if (PyDict_Check(state)) return true;
    py::raise_not_instance(state, "dict");
    py::name_argument_error("state");
    return false;
}

}  // namespace morvel::ir::nodes
