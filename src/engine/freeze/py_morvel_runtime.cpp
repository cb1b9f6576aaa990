// MorvelRuntime for Python: argument checks, the extensions walk and the class description.
#include "engine/freeze/py_morvel_runtime.h"

#include <algorithm>
#include <utility>

#include "base/version.h"
#include "engine/pragma/pragma_context.h"

namespace morvel::engine {

namespace {

constexpr const char* kPragmaContextClass = "PragmaContext";

py::Raised refuse_pragma_context(PyObject* object, const char* argument) {
    py::raise_not_instance(object, kPragmaContextClass);
    py::name_argument_error(argument);
    return py::error_already_set();
}

}  // namespace

// A missing argument and None both give a runtime without a context. Any other object must pass
// the type check before it is stored, which lets setting_or read it without checking again.
py::PyResult<MorvelRuntime> MorvelRuntime::create(PyObject* pragma_context) {
    MorvelRuntime runtime;
    if (pragma_context == nullptr || pragma_context == Py_None) return runtime;
    if (!pragma::is_pragma_context(pragma_context)) return refuse_pragma_context(pragma_context, "pragma_context");
    runtime.pragma_context_ = py::Ref::borrow(pragma_context);
    return runtime;
}

namespace {

// Shared body of the setting getters: Field picks one member of the scalars, and the fallback's
// type fixes the result type. For example, optimize() passes int64_t{3}, so it returns 3 without a
// context and otherwise optimize_level cast to int64_t. A failed read of the context is passed on
// as an error, never replaced by the fallback.
template <auto Field, class T>
py::PyResult<T> setting_or(const py::Ref& context, T fallback) {
    if (!context) return fallback;
    MORVEL_TRY_ASSIGN(pragma::PragmaScalars scalars, pragma::pragma_scalars_of(context.get()));
    return static_cast<T>(scalars.*Field);
}

}  // namespace

py::PyResult<bool> MorvelRuntime::jit() const {
    return setting_or<&pragma::PragmaScalars::jit_enabled>(pragma_context_, true);
}
py::PyResult<bool> MorvelRuntime::tco() const {
    return setting_or<&pragma::PragmaScalars::tco_enabled>(pragma_context_, true);
}
py::PyResult<bool> MorvelRuntime::cache() const {
    return setting_or<&pragma::PragmaScalars::cache_enabled>(pragma_context_, true);
}
py::PyResult<bool> MorvelRuntime::debug() const {
    return setting_or<&pragma::PragmaScalars::debug_mode>(pragma_context_, false);
}
py::PyResult<int64_t> MorvelRuntime::optimize() const {
    return setting_or<&pragma::PragmaScalars::optimize_level>(pragma_context_, int64_t{3});
}

std::string_view MorvelRuntime::version() const { return kEngineVersion; }

// Walks _extensions.values() through the general iterator protocol, so the table need not be a
// real dict. Any failing step drops the partial list and reports the pending exception.
py::PyResult<py::Ref> MorvelRuntime::extensions() const {
    py::Ref result = py::Ref::steal(PyList_New(0));
    if (!result) return py::error_already_set();
    if (!context_) return result;
    py::Ref table = py::Ref::steal(PyObject_GetAttrString(context_.get(), "_extensions"));
    if (!table) return py::error_already_set();
    py::Ref values = py::Ref::steal(PyObject_CallMethod(table.get(), "values", nullptr));
    if (!values) return py::error_already_set();
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(values.get()));
    if (!iterator) return py::error_already_set();
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
        py::Ref entry = py::Ref::steal(PyObject_CallMethod(item.get(), "to_dict", nullptr));
        // PyList_Append takes its own reference, so entry can let go of its one at the end of each
        // turn.
        if (!entry || PyList_Append(result.get(), entry.get()) < 0) return py::error_already_set();
    }
    // PyIter_Next gives null both at the end and on failure; only the pending exception tells them
    // apart.
    if (PyErr_Occurred()) return py::error_already_set();
    return result;
}

// Unlike create, this makes no exception for None. The check precedes the assignment, so a refused
// object leaves the earlier context in place.
py::PyResult<void> MorvelRuntime::set_pragma_context(PyObject* pc) {
    if (!pragma::is_pragma_context(pc)) return refuse_pragma_context(pc, "pc");
    pragma_context_ = py::Ref::borrow(pc);
    return {};
}

void MorvelRuntime::set_context(py::Ref ctx) { context_ = std::move(ctx); }

// Keeps first-seen order and drops repeats: adding a, b, a leaves a, b. The search is linear over
// the names held.
void MorvelRuntime::add_module(std::string name) {
    if (std::find(modules_.begin(), modules_.end(), name) == modules_.end()) modules_.push_back(std::move(name));
}

// Reports both owned Python references to the cycle collector, since either context may lead back
// to this object. Py_VISIT skips null and relies on the parameter names visit and arg. A new
// py::Ref member belongs here and in clear_references.
int MorvelRuntime::traverse(visitproc visit, void* arg) const {
    Py_VISIT(pragma_context_.get());
    Py_VISIT(context_.get());
    return 0;
}

// Breaks such cycles by dropping both references; the getters then behave as if no context had
// been attached.
void MorvelRuntime::clear_references() {
    pragma_context_.reset();
    context_.reset();
}

const py::ClassSpec& python_class(py::Tag<MorvelRuntime>) {
    static constexpr py::Method methods[] = {
        py::method<&MorvelRuntime::set_pragma_context>(
            "_set_pragma_context",
            "_set_pragma_context($self, pc)\n--\n\nSet the pragma context (called after Morvel init)."),
        py::method<&MorvelRuntime::set_context>(
            "_set_context", "_set_context($self, ctx)\n--\n\nSet the execution context (called after Morvel init)."),
        py::method<&MorvelRuntime::add_module>("_add_module", "_add_module($self, name)\n--\n\nRegister a loaded module."),
    };
    static constexpr py::Property properties[] = {
        py::getter<&MorvelRuntime::jit>("jit"),
        py::getter<&MorvelRuntime::tco>("tco"),
        py::getter<&MorvelRuntime::cache>("cache"),
        py::getter<&MorvelRuntime::debug>("debug"),
        py::getter<&MorvelRuntime::optimize>("optimize"),
        py::getter<&MorvelRuntime::modules>("modules"),
        py::getter<&MorvelRuntime::version>("version"),
        py::getter<&MorvelRuntime::extensions>("extensions"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&MorvelRuntime::repr>()};
    // Static because the function hands out a reference to it.
    static const py::ClassSpec spec{
        .name = "MorvelRuntime",
        .module = "morvel._zolt",
        .doc = "MorvelRuntime(pragma_context=None)\n--\n\n"
               "Runtime introspection object exposed as `morvel` builtin in Morvel code.\n\n"
               "Reads pragma state directly from the engine, with no Python intermediary.",
        .constructor = py::constructor<&MorvelRuntime::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::engine
