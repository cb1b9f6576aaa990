/*
 * Gives Python a function that finds the identifier in a NameError message: extract_name passes
 * the text to exceptions::extract_name_from_error and returns a str, or None without a match.
 */
#include "engine/config/py_name_errors.h"

#include "python/binding.h"
#include "python/registration.h"
#include "runtime/message_words.h"

#include <string>

namespace morvel::engine {

namespace {

py::Ref extract_name(std::string msg) {
    auto name = exceptions::extract_name_from_error(msg);
    if (!name) return py::Ref::none();
    // The length is passed explicitly, so the name needs no terminating NUL.
    return py::Ref::steal(PyUnicode_FromStringAndSize(name->data(), static_cast<Py_ssize_t>(name->size())));
}

}  // namespace

int register_name_error_functions(PyObject* module) {
    static constexpr py::Function functions[] = {
        py::function<&extract_name>(
            "extract_name_from_error",
            "extract_name_from_error(msg)\n--\n\nExtract identifier from a NameError message. Returns None if no match."),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::engine
