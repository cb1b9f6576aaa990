#include "python/registration.h"

#include <map>
#include <memory>

namespace morvel::py {
namespace {

// Python keeps pointers to a function's record; one per row, for the whole process (a module
// made again by a later import reuses it).
PyMethodDef* method_def_for(const Function& function) {
    static auto* defs = new std::map<const Function*, std::unique_ptr<PyMethodDef>>();
    auto& def = (*defs)[&function];
    if (!def) {
        int flags = function.noargs != nullptr ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS;
        PyCFunction call = function.noargs != nullptr
                               ? function.noargs
                               : reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function.fastcall));
        def = std::make_unique<PyMethodDef>(PyMethodDef{function.name, call, flags, function.doc});
    }
    return def.get();
}

}  // namespace

int module_add_function(PyObject* module, const Function& function) {
    if (!prepare_signature(*function.signature, function.name, function.name, function.doc,
                           {function.params, function.param_count}))
        return -1;
    return module_add_function(module, method_def_for(function));
}

int module_add_functions(PyObject* module, std::span<const Function> functions) {
    for (const Function& function : functions) {
        if (module_add_function(module, function) < 0) return -1;
    }
    return 0;
}

}  // namespace morvel::py
