#include "engine/pragma/pragma_record.h"

#include <utility>

#include "engine/pragma/record_field.h"

namespace morvel::engine::pragma {

Pragma Pragma::create(PragmaType type, std::string directive, PyObject* value, PyObject* options,
                      std::optional<std::int32_t> line) {
    Pragma pragma;
    pragma.type_ = type;
    pragma.directive_ = std::move(directive);
    pragma.value_ = py::Ref::borrow(value);
    pragma.options_ = py::Ref::borrow(options);
    pragma.line_ = line;
    return pragma;
}

py::PyResult<std::string> Pragma::repr() const {
    py::Ref shown = py::Ref::steal(PyObject_Repr(raw_value()));
    if (!shown) return py::error_already_set();
    // The bytes belong to `shown`, which has to live until the result is built. Text with lone
    // surrogates has no UTF-8 form and fails here.
    const char* text = PyUnicode_AsUTF8(shown.get());
    if (text == nullptr) return py::error_already_set();
    return "<Pragma " + directive_ + "=" + text + ">";
}

int Pragma::traverse(visitproc visit, void* arg) const {
    Py_VISIT(value_.get());
    Py_VISIT(options_.get());
    return 0;
}

void Pragma::clear_references() {
    // Cleared only by the collector just before the object goes; the getters never see null.
    value_.reset();
    options_.reset();
}

const py::ClassSpec& python_class(py::Tag<Pragma>) {
    static constexpr py::Property properties[] = {
        record_field<&Pragma::type, &Pragma::set_type>("type"),
        record_field<&Pragma::directive, &Pragma::set_directive>("directive"),
        record_field<&Pragma::value, &Pragma::set_value>("value"),
        record_field<&Pragma::options, &Pragma::set_options>("options"),
        record_field<&Pragma::line, &Pragma::set_line>("line"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&Pragma::repr>()};
    static const py::ClassSpec spec{
        .name = "Pragma",
        .module = "morvel._zolt",
        .doc = "Pragma(type, directive, value, options, line=None)\n--\n\nRepresents a pragma directive.",
        .constructor = py::constructor<&Pragma::create>(),
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::engine::pragma
