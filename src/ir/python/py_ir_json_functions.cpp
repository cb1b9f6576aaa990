// The JSON module functions: node objects to IR to text, and text to IR to node objects.
#include "ir/python/py_ir_json_functions.h"

#include <string>
#include <utility>

#include "ir/ir_json_compact.h"
#include "ir/ir_json_default.h"
#include "ir/ir_json_reader.h"
#include "ir/python/ir_from_python.h"
#include "ir/python/ir_to_python.h"

namespace morvel::ir {

namespace {

py::Ref json_text_object(const std::string& text) {
    // The explicit length keeps any embedded zero bytes. The bytes are decoded as strict UTF-8, so
    // invalid text gives an empty ref with a Python exception set.
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

py::PyResult<py::Ref> new_text(const std::string& text) {
    py::Ref made = json_text_object(text);
    if (!made) return py::error_already_set();
    return made;
}

// The writer is a template argument, so the plain and pretty forms share one body. A failed
// conversion from Python keeps its own exception, while a failed write becomes a ValueError with
// the writer's message.
template <Result<std::string, JsonWriteError> (*Write)(const IR&)>
py::PyResult<py::Ref> default_form(PyObject* obj) {
    auto tree = ir_from_python(obj);
    if (!tree.ok()) return py::error_already_set();
    auto written = Write(tree.value());
    if (!written.ok()) return py::raise(PyExc_ValueError, "JSON serialization error: " + written.error().message);
    return new_text(written.value());
}

// Takes an extra step through a CompactJson value, which the chosen printer turns into text. The
// printer returns a plain string, so there is no write error to translate here as there is in
// default_form.
template <std::string (*Print)(const CompactJson&)>
py::PyResult<py::Ref> compact_form(PyObject* obj) {
    auto tree = ir_from_python(obj);
    if (!tree.ok()) return py::error_already_set();
    return new_text(Print(ir_to_compact_value(tree.value())));
}

}  // namespace

py::PyResult<py::Ref> ir_to_json(PyObject* obj) { return default_form<&write_ir_json>(obj); }

py::PyResult<py::Ref> ir_to_json_pretty(PyObject* obj) { return default_form<&write_ir_json_pretty>(obj); }

py::PyResult<py::Ref> ir_to_json_compact(PyObject* obj) { return compact_form<&print_compact_json>(obj); }

py::PyResult<py::Ref> ir_to_json_compact_pretty(PyObject* obj) { return compact_form<&print_compact_json_pretty>(obj); }

// Text that cannot be read becomes a ValueError. Exceptions from building the node objects pass
// through unchanged, such as the RecursionError for a tree that is too deep.
py::PyResult<py::Ref> ir_from_json(std::string_view json) {
    auto tree = read_ir_json(json);
    if (!tree.ok()) return py::raise(PyExc_ValueError, "JSON deserialization error: " + tree.error().text());
    // ir_to_python takes the tree by value, so it is moved in and must not be used here
    // afterwards.
    return ir_to_python(std::move(tree).value());
}

int register_ir_json_functions(PyObject* module) {
    // The table is static so that it stays valid after registration returns. Each entry binds one
    // of the functions above to its Python name and documentation.
    static constexpr py::Function functions[] = {
        py::function<&ir_to_json>("ir_to_json", "ir_to_json(obj)\n--\n\nConvert Python IR to JSON"),
        py::function<&ir_to_json_pretty>("ir_to_json_pretty", "ir_to_json_pretty(obj)\n--\n\nConvert Python IR to pretty JSON"),
        py::function<&ir_to_json_compact>("ir_to_json_compact",
                                          "ir_to_json_compact(obj)\n--\n\nConvert Python IR to compact JSON (minified)"),
        py::function<&ir_to_json_compact_pretty>(
            "ir_to_json_compact_pretty",
            "ir_to_json_compact_pretty(obj)\n--\n\nConvert Python IR to compact JSON (pretty-printed)"),
        py::function<&ir_from_json>("ir_from_json", "ir_from_json(json)\n--\n\nConvert JSON to Python IR (Op nodes)"),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::ir
