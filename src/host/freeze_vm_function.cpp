// Freezing a VMFunction for the worker processes.
#include "host/freeze_vm_function.h"
#include "host/vm_function_module_names.h"

#include <algorithm>

#include "host/frozen_forms.h"
#include "host/globals.h"
#include "host/vm_function.h"
#include "runtime/native_closure_scope.h"
#include "runtime/python_values.h"

namespace morvel::hosts {

namespace {

bool listed(const FrozenFunction& frozen, const std::string& name) {
    return std::find(frozen.names.begin(), frozen.names.end(), name) != frozen.names.end() ||
           std::find(frozen.captured_names.begin(), frozen.captured_names.end(), name) != frozen.captured_names.end();
}

bool is_module(values::Value word) {
    if (!word.is_py_object()) return false;
    auto object = vm::value_to_python(word);
    if (!object) {
        PyErr_Clear();
        return false;
    }
    return PyModule_Check(object->get());
}

}  // namespace

std::optional<FrozenFunction> freeze_vm_function(PyObject* object, const Globals* globals) {
    auto* instance = py::as_instance<VMFunction>(object);
    if (!instance) return std::nullopt;
    const VMFunction& function = instance->value();
    const FrozenForms& forms = frozen_forms();
    if (!function.code || !forms.word_into) return std::nullopt;
    const compiler::BodyIr& body = function.code->body_ir();
    if (!body || body->empty()) return std::nullopt;

    FrozenFunction frozen;
    frozen.code.assign(body->begin(), body->end());
    const std::vector<std::string>& varnames = function.code->varnames();
    const uint64_t nargs = function.code->nargs();
    if (nargs > varnames.size()) return std::nullopt;
    frozen.names.assign(varnames.begin(), varnames.begin() + static_cast<ptrdiff_t>(nargs));

    if (function.closure) {
        // A closure of any other kind keeps its names where they cannot be listed.
        const vm::NativeClosureScope* closure = function.closure->native();
        if (!closure) return std::nullopt;
        for (const vm::NameMap::Entry& entry : closure->captured().entries()) {
            ir::ByteBuffer value;
            // The binding of its own name: a worker has no word for it, and a recursion reaches
            // itself through its handle.
            if (function.entry.held() && entry.value == function.entry.word()) continue;
            if (!forms.word_into(entry.value, value)) return std::nullopt;
            frozen.captured_names.push_back(entry.name);
            frozen.captured_values.push_back(std::move(value));
        }
    }
    // The other names the code reads, as the function would resolve them now: from enclosing
    // functions' closures or the globals. A function word has no frozen form, and a worker
    // resolving the name without it could give another result; a module (one the program
    // imported) is a name no worker has, and its NameError would be the batch's error. Either
    // keeps the function from freezing, so its batch runs on the Python pool. Anything else
    // without one (the builtins a host starts with) is left to the worker's own.
    // Nested functions' code counts too: a lambda made inside the batch function reads its
    // names in the worker all the same.
    for (const std::string& name : names_read_by_code(function.code)) {
        if (listed(frozen, name)) continue;
        std::optional<values::Value> word;
        if (function.closure) word = function.closure->find(name);
        else if (globals) word = globals->get(name);
        if (!word) continue;
        if (function.entry.held() && *word == function.entry.word()) continue;
        ir::ByteBuffer value;
        if (!forms.word_into(*word, value)) {
            if (word->is_function() || is_module(*word)) return std::nullopt;
            continue;
        }
        frozen.captured_names.push_back(name);
        frozen.captured_values.push_back(std::move(value));
    }
    return frozen;
}

}  // namespace morvel::hosts
