/*
 * Converts closure records to ClosureScope objects and back, and lets a Python dict stand as a
 * record's parent. Both directions recurse along the parent chain and rebuild each level. Words
 * made from Python objects have to be given back to the registry: DictClosureScope does so for
 * those it has looked up, and py_scope_to_native for those gathered before a failure. Python
 * errors and VM errors are translated where the two sides meet.
 */
#include "exec/tree/closure_scope_conversion.h"

#include <string>

#include "exec/tree/closure_scope.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

namespace morvel::scope {

namespace {

// Null with a Python error pending when the bytes are not valid UTF-8, so callers test the key
// before using it.
py::Ref text_of(std::string_view text) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

py::Raised raise_vm_error(const vm::VMError& error) {
    return py::raise(PyExc_RuntimeError, vm::vm_error_display(error));
}

}  // namespace

// Each entry of `found_` owns its word. The registry is a shared member, so it is still alive here
// to take them back.
DictClosureScope::~DictClosureScope() {
    for (const vm::NameMap::Entry& entry : found_.entries()) vm::vm_value_discard(*registry_, entry.value);
}

std::optional<values::Value> DictClosureScope::find_own(std::string_view name) {
    py::Ref key = text_of(name);
    PyObject* item = nullptr;
    // A missing name and a failed lookup end alike, as not found. PyErr_Clear does nothing when no
    // error is pending.
    if (!key || PyDict_GetItemRef(dict_.get(), key.get(), &item) <= 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    py::Ref value = py::Ref::steal(item);
    auto word = vm::value_from_python(value.get());
    // A value the VM cannot hold is not found; its error is dropped.
    if (!word.ok()) return std::nullopt;
    // The dict is read anew on each lookup, since Python code may have changed it; `found_` only
    // keeps the answers alive. A repeated lookup releases the earlier word, so a caller must not
    // hold an answer across a second lookup of the same name.
    if (values::Value* held = found_.find(name)) {
        vm::vm_value_discard(*registry_, *held);
        *held = word.value();
        return *held;
    }
    found_.append(name, word.value());
    return word.value();
}

Result<void, vm::VMError> DictClosureScope::resolve(std::string_view name, values::Value value) {
    py::Ref key = text_of(name);
    if (!key) return err(vm::take_python_error());
    const int held = PyDict_Contains(dict_.get(), key.get());
    if (held < 0) return err(vm::take_python_error());
    // An absent name is reported as success with nothing stored, so an assignment through this
    // scope does not add names to the dict.
    if (held == 0) return {};
    MORVEL_TRY_ASSIGN(py::Ref object, vm::value_to_python(value));
    if (PyDict_SetItem(dict_.get(), key.get(), object.get()) < 0) return err(vm::take_python_error());
    return {};
}

py::PyResult<py::Ref> closure_scope_to_py(vm::NativeClosureScope& scope, OuterScopeToPython outer) {
    py::Ref captured = py::Ref::steal(PyDict_New());
    if (!captured) return py::error_already_set();
    for (const vm::NameMap::Entry& entry : scope.captured().entries()) {
        // A name bound after the scope was made (a named function's own name) is left out.
        if (scope.is_assigned(entry.name)) continue;
        auto value = vm::value_to_python(entry.value);
        if (!value.ok()) return raise_vm_error(value.error());
        py::Ref key = text_of(entry.name);
        if (!key || PyDict_SetItem(captured.get(), key.get(), value.value().get()) < 0) return py::error_already_set();
    }
    py::Ref parent;
    // A parent matching none of the three cases leaves `parent` empty, and make_closure_scope then
    // makes a scope without one.
    if (const vm::ClosureRef& held = scope.parent()) {
        if (auto* native = dynamic_cast<vm::NativeClosureScope*>(held.get())) {
            MORVEL_TRY_ASSIGN(parent, closure_scope_to_py(*native, outer));
        } else if (auto* dict = dynamic_cast<DictClosureScope*>(held.get())) {
            // The same dict object is handed back, so a dict parent keeps its identity through a
            // conversion each way.
            parent = py::Ref::borrow(dict->dict());
        } else if (outer != nullptr) {
            MORVEL_TRY_ASSIGN(parent, outer(*held));
        }
    }
    py::Ref made = make_closure_scope(captured.get(), parent.get());
    if (!made) return py::error_already_set();
    return made;
}

py::PyResult<std::shared_ptr<vm::NativeClosureScope>> py_scope_to_native(
    PyObject* object, std::shared_ptr<values::StructRegistry> registry) {
    const ClosureScope* scope = closure_scope_of(object);
    if (scope == nullptr) return py::raise(PyExc_TypeError, "Expected ClosureScope for py_scope_to_native");
    vm::ClosureRef parent;
    // The parent is converted before any captured value: if that fails and returns, there are no
    // words to release yet.
    if (PyObject* given = scope->parent.get()) {
        if (closure_scope_of(given) != nullptr) {
            MORVEL_TRY_ASSIGN(parent, py_scope_to_native(given, registry));
        } else if (PyDict_Check(given)) {
            parent = std::make_shared<DictClosureScope>(py::Ref::borrow(given), registry);
        }
        // Anything else, a Scope among them, gives no parent.
    }
    // Every word is converted before the record takes any: a failure leaves nothing to release.
    std::vector<std::pair<std::string, values::Value>> words;
    // The vector does not release its words by itself, so each failing exit from the loop below
    // must call this first.
    auto release = [&] {
        for (auto& [name, word] : words) vm::vm_value_discard(*registry, word);
    };
    // A list of pairs taken up front, so changes to the dict during the conversion cannot disturb
    // the loop.
    py::Ref items = py::Ref::steal(PyDict_Items(scope->captured.get()));
    if (!items) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        if (!PyUnicode_Check(key)) {
            release();
            return py::raise_not_instance(key, "PyString");
        }
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (utf8 == nullptr) {
            release();
            return py::error_already_set();
        }
        auto word = vm::value_from_python(PyTuple_GET_ITEM(pair, 1));
        if (!word.ok()) {
            release();
            return raise_vm_error(word.error());
        }
        // A ClosureScope's None entry is no binding (captured_value): the record's is unbound.
        const values::Value held = word.value().is_nil() ? values::Value::unbound() : word.value();
        words.emplace_back(std::string(utf8, static_cast<size_t>(size)), held);
    }
    auto native = std::make_shared<vm::NativeClosureScope>(std::move(parent), registry);
    // The record takes the words over here, so `release` must not run from this point on.
    for (auto& [name, word] : words) native->capture(name, word);
    return native;
}

}  // namespace morvel::scope
