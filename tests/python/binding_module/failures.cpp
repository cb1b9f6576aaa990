// A class whose type creation fails on request: the "initializing class" errors, the
// unraisable report of the internal path, and the retry once the fault is gone.
#include "samples.h"

namespace bindingtest {
namespace {

bool fail_class_init = false;

void set_fragile_failure(bool fail) { fail_class_init = fail; }

py::PyResult<std::int64_t> fragile_setting() {
    if (fail_class_init) return py::raise(PyExc_ValueError, "the setting is refused");
    return 42;
}

std::int64_t fragile_number(const Fragile& fragile) { return fragile.number; }

// The registration path: the type object, or the "initializing class" error.
py::PyResult<py::Ref> fragile_class() {
    PyTypeObject* type = py::get_or_create_type<Fragile>();
    if (type == nullptr) return py::error_already_set();
    return py::Ref::borrow(reinterpret_cast<PyObject*>(type));
}

// A use elsewhere: an instance made from C++.
py::Ref make_fragile() { return py::make_instance<Fragile>(); }

constexpr py::Function functions[] = {
    py::function<&set_fragile_failure>("set_fragile_failure",
                                       "set_fragile_failure(fail)\n--\n\nMake Fragile's type creation fail."),
    py::function<&fragile_class>("fragile_class", "fragile_class()\n--\n\nThe Fragile class."),
    py::function<&make_fragile>("make_fragile", "make_fragile()\n--\n\nA Fragile made in C++."),
};

}  // namespace

const py::ClassSpec& python_class(py::Tag<Fragile>) {
    static constexpr py::Property properties[] = {py::getter<&fragile_number>("number")};
    static constexpr py::ClassAttribute attributes[] = {
        py::class_constant<1>("FIRST"),
        py::class_value<&fragile_setting>("SETTING"),
    };
    static const py::ClassSpec spec{
        .name = "Fragile",
        .module = "_bindingtest",
        .doc = "A class whose creation can be made to fail.",
        .properties = properties,
        .attributes = attributes,
    };
    return spec;
}

int add_failure_samples(PyObject* module) { return py::module_add_functions(module, functions); }

}  // namespace bindingtest
