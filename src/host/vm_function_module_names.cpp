/*
 * Works out which module-level names a function's code depends on, and puts them back into a
 * loaded copy of it. On the way out, a growing list of names is looked up in the globals: a
 * function with code is taken as its code and closure, and its own names join the list, while
 * other values are kept if they pickle. On the way in, the taken functions are all created first
 * and only then bound into each other's closures, so that cycles between them close. Both
 * directions use Python objects and report failures as Python errors.
 */
#include "host/vm_function_module_names.h"

#include "bytecode/nested_code.h"
#include "exec/tree/closure_scope.h"
#include "host/builtins.h"
#include "host/closure_scope_python.h"
#include "host/standalone_host.h"
#include "runtime/native_closure_scope.h"
#include "runtime/python_values.h"
#include "values/thread_context.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace morvel::hosts {

namespace {

// The names a fresh host binds: a loaded function finds them where it runs, so they stay out
// of the pickle unless the program bound one of them to a function of its own.
const std::unordered_set<std::string>& builtin_names() {
    // Built on the first call and kept for the life of the process, the fallback list included: a
    // host that fails to start then is not tried again.
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> found;
        auto host = host_register_builtins(std::make_shared<values::StructRegistry>());
        if (!host) {
            PyErr_Clear();
            for (const char* name : kBuiltinNames) found.insert(name);
            return found;
        }
        for (const vm::NameMap::Entry& entry : host.value()->globals()->entries().entries()) found.insert(entry.name);
        return found;
    }();
    return names;
}

// Walks from the innermost scope outwards and stops at the first level that is not a
// NativeClosureScope, so names bound beyond such a level count as unbound.
bool bound_in_closure(const vm::ClosureRef& closure, const std::string& name) {
    for (auto* level = dynamic_cast<vm::NativeClosureScope*>(closure.get()); level != nullptr;
         level = dynamic_cast<vm::NativeClosureScope*>(level->parent().get())) {
        if (level->captured().find(name) != nullptr) return true;
    }
    return false;
}

// Every name the code reads, its nested code's too, in first-seen order.
void collect_names(const compiler::CodeRef& code, std::unordered_set<const void*>& seen,
                   std::vector<std::string>& names, std::unordered_set<std::string>& listed) {
    // An explicit stack, so deeply nested code costs no recursion. `seen` and `listed` belong to
    // the caller: a later call with the same sets skips code already walked and appends only names
    // not listed yet.
    std::vector<compiler::CodeRef> pending{code};
    while (!pending.empty()) {
        compiler::CodeRef next = std::move(pending.back());
        pending.pop_back();
        if (!next || !seen.insert(next.get()).second) continue;
        for (const std::string& name : next->names())
            if (listed.insert(name).second) names.push_back(name);
        for (values::Value constant : next->constants())
            if (compiler::CodeRef nested = compiler::nested_code_of(constant)) pending.push_back(std::move(nested));
    }
}

}  // namespace

std::vector<std::string> names_read_by_code(const compiler::CodeRef& code) {
    std::unordered_set<const void*> seen;
    std::vector<std::string> names;
    std::unordered_set<std::string> listed;
    collect_names(code, seen, names, listed);
    return names;
}

namespace {

// Whether pickle.dumps takes the object; a refusal is cleared.
py::PyResult<bool> pickles(PyObject* object) {
    // One reference to pickle.dumps is held for the life of the process. It stays null when the
    // import or lookup fails, so the next call tries again.
    static PyObject* dumps = nullptr;
    if (dumps == nullptr) {
        py::Ref module = py::Ref::steal(PyImport_ImportModule("pickle"));
        if (!module) return py::error_already_set();
        dumps = PyObject_GetAttrString(module.get(), "dumps");
        if (dumps == nullptr) return py::error_already_set();
    }
    // The pickled bytes are dropped; only success matters, at the price of pickling the value in
    // full.
    py::Ref made = py::Ref::steal(PyObject_CallOneArg(dumps, object));
    if (made) return true;
    // An interrupt is not a refusal.
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return py::error_already_set();
    PyErr_Clear();
    return false;
}

// Gives a function without a closure an empty scope instead of None, because bind_all refuses a
// loaded function that has no closure to bind names in.
py::PyResult<py::Ref> scope_of(const vm::ClosureRef& closure) {
    MORVEL_TRY_ASSIGN(py::Ref scope, vm_closure_to_portable_py(closure));
    if (scope.get() != Py_None) return scope;
    py::Ref empty = py::Ref::steal(PyDict_New());
    if (!empty) return py::error_already_set();
    py::Ref made = scope::make_closure_scope(empty.get(), nullptr);
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace

// Both dicts must exist, as the size macro does not check for null; module_names_read returns only
// pairs where both were made.
bool ModuleNames::empty() const { return PyDict_GET_SIZE(values.get()) == 0 && PyDict_GET_SIZE(functions.get()) == 0; }

py::PyResult<ModuleNames> module_names_read(const VMFunction& function, const Globals& globals) {
    ModuleNames found{py::Ref::steal(PyDict_New()), py::Ref::steal(PyDict_New())};
    if (!found.values || !found.functions) return py::error_already_set();
    if (!function.code) return found;
    values::FunctionTable* table = values::current_function_table();
    std::unordered_set<const void*> seen;
    std::unordered_set<std::string> listed;
    std::vector<std::string> names;
    collect_names(function.code, seen, names, listed);
    const std::unordered_set<std::string>& builtins = builtin_names();
    // `names` grows as module functions are reached; their names are looked at in turn.
    for (size_t i = 0; i < names.size(); ++i) {
        // This reference is good only until collect_names below appends to `names`, which may move
        // the strings. `key` holds its own copy, and nothing reads `name` after that call.
        const std::string& name = names[i];
        if (bound_in_closure(function.closure, name)) continue;
        std::optional<values::Value> word = globals.get(name);
        if (!word) continue;
        // The function itself is not carried; bind_module_names puts it back under its own name.
        if (function.entry.held() && *word == function.entry.word()) continue;
        py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
        if (!key) return py::error_already_set();
        values::FunctionEntry* entry = word->is_function() && table != nullptr ? table->find(*word) : nullptr;
        // Tested before the builtins, so a program's own function under a builtin's name still
        // travels. A function word without a table, code or code object falls through and is
        // treated as a plain value.
        if (entry != nullptr && entry->code && entry->code_object) {
            MORVEL_TRY_ASSIGN(py::Ref scope, scope_of(entry->closure));
            py::Ref pair = py::Ref::steal(PyTuple_Pack(2, entry->code_object.get(), scope.get()));
            if (!pair || PyDict_SetItem(found.functions.get(), key.get(), pair.get()) < 0) return py::error_already_set();
            // If the function reads g and g reads h, `names` grows from [g] to [g, h] and the loop
            // goes on to h. If h reads g again, `listed` keeps g from being added twice, so the
            // loop ends.
            collect_names(entry->code, seen, names, listed);
            continue;
        }
        if (builtins.contains(name)) continue;
        auto value = vm::value_to_python(*word);
        if (!value) return py::raise(PyExc_RuntimeError, vm::vm_error_display(value.error()));
        MORVEL_TRY_ASSIGN(bool travels, pickles(value.value().get()));
        if (!travels) continue;
        if (PyDict_SetItem(found.values.get(), key.get(), value.value().get()) < 0) return py::error_already_set();
    }
    return found;
}

namespace {

// A key that is not a string fails here, with the error Python has set.
py::PyResult<void> bind(vm::NativeClosureScope& closure, PyObject* name, PyObject* value) {
    const char* text = PyUnicode_AsUTF8(name);
    if (text == nullptr) return py::error_already_set();
    auto word = vm::value_from_python(value);
    if (!word) return py::raise(PyExc_RuntimeError, vm::vm_error_display(word.error()));
    if (auto bound = closure.set(text, *word); !bound)
        return py::raise(PyExc_RuntimeError, vm::vm_error_display(bound.error()));
    return {};
}

py::PyResult<void> bind_all(const VMFunction& function, PyObject* values, PyObject* members) {
    auto* closure = dynamic_cast<vm::NativeClosureScope*>(function.closure.get());
    if (closure == nullptr) return py::raise(PyExc_TypeError, "a loaded function has no closure to bind names in");
    for (PyObject* dict : {values, members}) {
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(dict, &position, &key, &value)) MORVEL_TRY(bind(*closure, key, value));
    }
    return {};
}

}  // namespace

// Works in two passes, since a member's closure can name a member that comes later in the dict. A
// failure part way leaves the names bound so far in place.
py::PyResult<void> bind_module_names(const VMFunction& function, PyObject* values, PyObject* functions) {
    if (!PyDict_Check(values) || !PyDict_Check(functions))
        return py::raise(PyExc_TypeError, "module names of a pickled VMFunction must be dicts");
    py::Ref members = py::Ref::steal(PyDict_New());
    if (!members) return py::error_already_set();
    PyObject* key;
    PyObject* pair;
    Py_ssize_t position = 0;
    while (PyDict_Next(functions, &position, &key, &pair)) {
        if (!PyUnicode_Check(key) || !PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
            return py::raise(PyExc_TypeError, "a module function of a pickled VMFunction must be (code, closure scope)");
        MORVEL_TRY_ASSIGN(VMFunction member, VMFunction::create(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), nullptr));
        py::Ref made = py::make_instance<VMFunction>(std::move(member));
        if (!made || PyDict_SetItem(members.get(), key, made.get()) < 0) return py::error_already_set();
    }
    // A member that calls the loaded function back finds it under its name (left out of the
    // pickle, being the function itself).
    const std::string& own = function.name;
    if (own != "<fn>" && own != "<lambda>" && own != "<module>" && PyDict_GET_SIZE(members.get()) > 0) {
        py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(own.data(), static_cast<Py_ssize_t>(own.size())));
        if (!key) return py::error_already_set();
        // A carried function that already has this name keeps it; the loaded function is added
        // only when the name is free.
        const int present = PyDict_Contains(members.get(), key.get());
        if (present < 0) return py::error_already_set();
        if (present == 0 && PyDict_SetItem(members.get(), key.get(), py::object_of(function)) < 0)
            return py::error_already_set();
    }
    // The members hold each other through their closures: a cycle the worker that loads them
    // keeps for its lifetime, as a module keeps its functions.
    MORVEL_TRY(bind_all(function, values, members.get()));
    // PyDict_Next must start again from zero. With g and h carried and f loaded, `members` holds
    // g, h and f, so f is bound a second time here, to the same objects. bind_all only reads the
    // dict, which must not change during the walk.
    position = 0;
    PyObject* member;
    while (PyDict_Next(members.get(), &position, &key, &member))
        MORVEL_TRY(bind_all(py::instance_of<VMFunction>(member)->value(), values, members.get()));
    return {};
}

}  // namespace morvel::hosts
