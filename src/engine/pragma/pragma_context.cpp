#include "engine/pragma/pragma_context.h"

#include <utility>

#include "engine/pragma/host_errors.h"
#include "engine/pragma/pragma_record.h"
#include "engine/pragma/pragma_rules.h"
#include "engine/pragma/record_field.h"

namespace morvel::engine::pragma {
namespace {

// Gives a new str, or null with a Python error set when the bytes are not valid UTF-8 or memory
// runs out, so a caller has to test the result or pass the null on.
py::Ref text_object(std::string_view text) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The dict entry under `key`; a lookup that raises counts as no entry.
PyObject* entry(PyObject* dict, PyObject* key) {
    // The dict is null once clear_references has run; the queries then give their defaults.
    if (dict == nullptr) return nullptr;
    PyObject* found = PyDict_GetItemWithError(dict, key);  // borrowed
    if (found == nullptr) PyErr_Clear();
    return found;
}

PyObject* entry(PyObject* dict, std::string_view key) {
    py::Ref text = text_object(key);
    if (!text) {
        PyErr_Clear();
        return nullptr;
    }
    // The temporary key is dropped on return, but the result is held by the dict and outlives it.
    return entry(dict, text.get());
}

// A dict (or subclass) given to a setter becomes a new plain dict of its items. Anything else is
// refused and the field keeps its dict: replacing it by an empty one would drop the settings.
py::PyResult<py::Ref> dict_copy(PyObject* value) {
    if (!PyDict_Check(value)) return py::raise_not_instance(value, "dict");
    py::Ref copy = py::Ref::steal(PyDict_New());
    if (!copy || PyDict_Merge(copy.get(), value, 1) < 0) return py::error_already_set();
    return copy;
}

}  // namespace

py::PyResult<PragmaContext> PragmaContext::create() {
    PragmaContext context;
    context.state_.warnings = py::Ref::steal(PyDict_New());
    context.state_.inline_hints = py::Ref::steal(PyDict_New());
    context.state_.pure_functions = py::Ref::steal(PySet_New(nullptr));
    // One test covers all three: a failed allocation has left its Python error set, and a context
    // lacking a collection does not leave this function.
    if (!context.state_.warnings || !context.state_.inline_hints || !context.state_.pure_functions)
        return py::error_already_set();
    return context;
}

py::PyResult<void> PragmaContext::add(PyObject* pragma) {
    PyTypeObject* type = py::type_object<Pragma>();
    if (type == nullptr) return py::error_already_set();
    if (!PyObject_TypeCheck(pragma, type)) {
        py::raise_not_instance(pragma, "Pragma");
        py::name_argument_error("pragma");
        return py::error_already_set();
    }
    auto* record = py::instance_of<Pragma>(pragma);
    py::SharedBorrow borrow;
    if (!borrow.acquire(record->header.borrow)) return py::error_already_set();
    // apply_pragma uses the three collections without a null test, so a cleared context has to be
    // stopped here.
    if (!state_.warnings || !state_.inline_hints || !state_.pure_functions)
        return py::raise_internal_fault("pragma context used after the collector cleared it");
    MORVEL_TRY(apply_pragma(state_, record->value()));
    pragmas_.push_back(py::Ref::borrow(pragma));
    return {};
}

// Saves nest, last in, first out: with optimize_level 1 saved and 3 set afterwards, pop_state
// brings back 1.
void PragmaContext::push_state() { saved_.push_back(state_.saved_copy()); }

py::PyResult<void> PragmaContext::pop_state() {
    if (saved_.empty()) return raise_weird_error("No state to pop");
    // The top entry is moved out before pop_back destroys its slot; the state in force until now
    // is dropped.
    state_ = std::move(saved_.back());
    saved_.pop_back();
    return {};
}

// A name's own entry wins over "all", and no entry at all means enabled. With {"all": False,
// "unused": True}, "unused" gives true and "shadow" gives false.
bool PragmaContext::is_warning_enabled(std::string_view name) const {
    PyObject* found = entry(state_.warnings.get(), name);
    if (found == nullptr) found = entry(state_.warnings.get(), "all");
    // A dict set from Python may hold values of any type; one that is not a bool counts as
    // enabled, even 0 or None.
    if (found == nullptr || !PyBool_Check(found)) return true;
    // True and False are single objects, so comparing pointers is enough.
    return found == Py_True;
}

// Tries the function's own hint, then "__default__", then answers "auto". An own entry that is not
// a str gives "auto" directly, without a look at "__default__".
py::Ref PragmaContext::should_inline(std::string_view func_name) const {
    PyObject* found = entry(state_.inline_hints.get(), func_name);
    if (found == nullptr) found = entry(state_.inline_hints.get(), "__default__");
    if (found != nullptr && PyUnicode_Check(found)) return py::Ref::borrow(found);
    return text_object("auto");
}

bool PragmaContext::is_pure(std::string_view func_name) const {
    py::Ref name = text_object(func_name);
    if (!state_.pure_functions) return false;
    // A null name skips the lookup and takes the same path as a failed one, so a single
    // PyErr_Clear serves both and both answer false.
    const int contained = name ? PySet_Contains(state_.pure_functions.get(), name.get()) : -1;
    if (contained < 0) PyErr_Clear();
    return contained == 1;
}

py::PyResult<py::Ref> PragmaContext::pragmas() const {
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(pragmas_.size())));
    if (!list) return py::error_already_set();
    for (std::size_t i = 0; i < pragmas_.size(); ++i) {
        // PyList_SET_ITEM takes over a reference, so each slot gets its own clone, released into
        // it. It suits only a new list like this one, whose slots are still empty.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pragmas_[i].clone().release());
    }
    return list;
}

py::PyResult<void> PragmaContext::set_warnings(PyObject* value) {
    MORVEL_TRY_ASSIGN(state_.warnings, dict_copy(value));
    return {};
}

// Hints are not checked or lower-cased here as apply_inline does it, so should_inline hands back
// any str stored this way.
py::PyResult<void> PragmaContext::set_inline_hints(PyObject* value) {
    MORVEL_TRY_ASSIGN(state_.inline_hints, dict_copy(value));
    return {};
}

// A set of the items of any iterable (a str gives its characters); a value that is not
// iterable is refused and the old set stays.
py::PyResult<void> PragmaContext::set_pure_functions(PyObject* value) {
    py::Ref names = py::Ref::steal(PySet_New(value));
    if (!names) return py::error_already_set();
    state_.pure_functions = std::move(names);
    return {};
}

int PragmaContext::traverse(visitproc visit, void* arg) const {
    for (const py::Ref& pragma : pragmas_) Py_VISIT(pragma.get());
    // Py_VISIT returns from the function it stands in, here the lambda, so the calls below must
    // test the result and pass it on.
    auto visit_state = [&](const PragmaState& state) {
        Py_VISIT(state.warnings.get());
        Py_VISIT(state.inline_hints.get());
        Py_VISIT(state.pure_functions.get());
        return 0;
    };
    if (int rc = visit_state(state_)) return rc;
    for (const PragmaState& saved : saved_) {
        if (int rc = visit_state(saved)) return rc;
    }
    return 0;
}

void PragmaContext::clear_references() {
    // Only an unreachable context is cleared; its getters then give None.
    pragmas_.clear();
    // This releases the collections of the saved states with them, so only those of the current
    // state need a reset of their own.
    saved_.clear();
    state_.warnings.reset();
    state_.inline_hints.reset();
    state_.pure_functions.reset();
}

const py::ClassSpec& python_class(py::Tag<PragmaContext>) {
    static constexpr py::Method methods[] = {
        py::method<&PragmaContext::add>("add", "add($self, pragma)\n--\n\nAdd a pragma and apply its effects."),
        py::method<&PragmaContext::push_state>("push_state", "push_state($self)\n--\n\nPush current state onto stack."),
        py::method<&PragmaContext::pop_state>("pop_state", "pop_state($self)\n--\n\nRestore state from stack."),
        py::method<&PragmaContext::is_warning_enabled>(
            "is_warning_enabled", "is_warning_enabled($self, name)\n--\n\nCheck if a warning is enabled."),
        py::method<&PragmaContext::should_inline>(
            "should_inline", "should_inline($self, func_name)\n--\n\nGet inline hint for a function."),
        py::method<&PragmaContext::is_pure>("is_pure",
                                            "is_pure($self, func_name)\n--\n\nCheck if function is marked as pure."),
    };
    static constexpr py::Property properties[] = {
        py::getter<&PragmaContext::pragmas>("pragmas", "Get pragmas as Python list."),
        record_field<&PragmaContext::optimize_level, &PragmaContext::set_optimize_level>("optimize_level"),
        record_field<&PragmaContext::warnings, &PragmaContext::set_warnings>(
            "warnings", "Set warnings dict (replaces entire dict)."),
        record_field<&PragmaContext::inline_hints, &PragmaContext::set_inline_hints>(
            "inline_hints", "Set inline hints dict (replaces entire dict)."),
        record_field<&PragmaContext::pure_functions, &PragmaContext::set_pure_functions>(
            "pure_functions", "Set pure functions set (replaces entire set)."),
        record_field<&PragmaContext::cache_enabled, &PragmaContext::set_cache_enabled>("cache_enabled"),
        record_field<&PragmaContext::debug_mode, &PragmaContext::set_debug_mode>("debug_mode"),
        record_field<&PragmaContext::tco_enabled, &PragmaContext::set_tco_enabled>("tco_enabled"),
        record_field<&PragmaContext::jit_enabled, &PragmaContext::set_jit_enabled>("jit_enabled"),
        record_field<&PragmaContext::jit_all, &PragmaContext::set_jit_all>("jit_all"),
        record_field<&PragmaContext::nd_mode, &PragmaContext::set_nd_mode>("nd_mode"),
        record_field<&PragmaContext::nd_workers, &PragmaContext::set_nd_workers>("nd_workers"),
        record_field<&PragmaContext::nd_memoize, &PragmaContext::set_nd_memoize>("nd_memoize"),
        record_field<&PragmaContext::nd_batch_size, &PragmaContext::set_nd_batch_size>("nd_batch_size"),
    };
    // Built once, at the first call, and static because a reference to it is returned.
    static const py::ClassSpec spec{
        .name = "PragmaContext",
        .module = "morvel._zolt",
        .doc = "PragmaContext()\n--\n\nMaintains pragma state during compilation/execution.",
        .constructor = py::constructor<&PragmaContext::create>(),
        .methods = methods,
        .properties = properties,
    };
    return spec;
}

// An instance of a subclass counts too. A null object gives false, and so does a null result from
// existing_type.
bool is_pragma_context(PyObject* object) {
    PyTypeObject* type = py::existing_type<PragmaContext>();
    return type != nullptr && object != nullptr && PyObject_TypeCheck(object, type);
}

py::PyResult<PragmaScalars> pragma_scalars_of(PyObject* context) {
    auto* instance = py::instance_of<PragmaContext>(context);
    py::SharedBorrow borrow;
    if (!borrow.acquire(instance->header.borrow)) return py::error_already_set();
    return instance->value().state().scalars;
}

}  // namespace morvel::engine::pragma
