// freeze and thaw for Python: freeze writes the byte form straight from the object; thaw decodes
// with the frozen codec and rebuilds Python objects from the tree; and the
// "serialization error: {}" form of the codec's failures.
#include "engine/freeze/py_freeze.h"

#include <span>
#include <string>

#include "engine/freeze/frozen_python.h"
#include "ir/frozen_binary.h"

namespace morvel::engine {

namespace {

PyObject* raise_serialization_error(ir::DecodeError error) {
    std::string message = "serialization error: ";
    message += ir::decode_error_text(error);
    return py::raise(PyExc_RuntimeError, message);
}

}  // namespace

PyObject* freeze(PyObject* obj) {
    ir::ByteBuffer bytes;
    if (!freeze_python_into(obj, bytes).ok()) return nullptr;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<Py_ssize_t>(bytes.size()));
}

PyObject* thaw(PyObject* data) {
    if (!PyBytes_Check(data)) {
        py::raise_not_instance(data, "bytes");
        py::name_argument_error("data");
        return nullptr;
    }
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(data)),
                                   static_cast<size_t>(PyBytes_GET_SIZE(data)));
    auto decoded = ir::decode_frozen(bytes);
    if (!decoded.ok()) return raise_serialization_error(decoded.error());
    auto made = frozen_to_python(decoded.value());
    if (!made.ok()) return nullptr;
    return std::move(made).value().release();
}

int register_freeze_module_items(PyObject* module) {
    static constexpr py::Function functions[] = {
        py::function<&freeze>(
            "freeze",
            "freeze(obj)\n--\n\nSerialize a value to bytes in the compact binary form (builtin: freeze(value) -> bytes)."),
        py::function<&thaw>(
            "thaw", "thaw(data)\n--\n\nDeserialize frozen bytes back to a value (builtin: thaw(bytes) -> value)."),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::engine
