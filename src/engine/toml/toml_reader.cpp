#include "engine/toml/toml_reader.h"

#include <string>

#include "engine/toml/toml_bounds.h"

namespace morvel::engine::toml {
namespace {

py::Raised invalid_document(std::string_view context, std::string_view description) {
    return py::raise(PyExc_ValueError, py::concat({context, ": ", description}));
}

// The failure set now as the reader's verdict on the text, or left as it is when it says
// nothing about the text.
py::Raised judged_failure(std::string_view context) {
    // tomllib recurses once per nested array or inline table.
    if (PyErr_ExceptionMatches(PyExc_RecursionError)) {
        PyErr_Clear();
        return invalid_document(context, "nested too deeply");
    }
    // TOMLDecodeError, UnicodeDecodeError and int()'s digit limit are all ValueErrors.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return py::error_already_set();
    py::Ref raised = py::Ref::steal(PyErr_GetRaisedException());
    return invalid_document(context, py::error_parts(raised.get()).message);
}

}  // namespace

py::PyResult<py::Ref> read_toml(std::string_view text, std::string_view context) {
    if (auto exceeded = exceeded_bound(text)) return invalid_document(context, *exceeded);
    py::Ref source = py::Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    if (!source) return judged_failure(context);
    py::Ref tomllib = py::Ref::steal(PyImport_ImportModule("tomllib"));
    if (!tomllib) return py::error_already_set();
    py::Ref document = py::Ref::steal(PyObject_CallMethod(tomllib.get(), "loads", "O", source.get()));
    if (!document) return judged_failure(context);
    if (!PyDict_Check(document.get())) return py::raise_internal_fault("tomllib.loads gave no dict");
    return document;
}

py::PyResult<std::string> utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) return py::error_already_set();
    return std::string(utf8, static_cast<std::size_t>(size));
}

py::PyResult<std::vector<std::string>> text_items(PyObject* list) {
    std::vector<std::string> items;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        if (!PyUnicode_Check(item)) continue;
        MORVEL_TRY_ASSIGN(std::string text, utf8_of(item));
        items.push_back(std::move(text));
    }
    return items;
}

}  // namespace morvel::engine::toml
