// The host the program tests run against: globals in a name map, each owning one count of its
// word, pre-bound to a few Python builtins (print writes to a captured list instead of stdout),
// with operators, iteration, attributes and items handed to Python.
#pragma once

#include "exec/vm/ops/python_object_host.h"
#include "python/ref.h"
#include "runtime/closure_scope.h"
#include "runtime/host.h"
#include "runtime/name_map.h"
#include "values/value.h"

#include <Python.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace programs_test {

class ProgramHost : public morvel::vm::ops::PythonObjectHost {
public:
    // Binds print, len, str, range, list, dict, int, float, abs, min, max, exit, the exception
    // classes ValueError and KeyError, and the helpers that collection literals with spreads call.
    ProgramHost();
    ~ProgramHost() override;
    ProgramHost(const ProgramHost&) = delete;
    ProgramHost& operator=(const ProgramHost&) = delete;

    morvel::Result<std::optional<morvel::values::Value>, morvel::vm::VMError> get_global(std::string_view name) override;
    morvel::Result<void, morvel::vm::VMError> set_global(std::string_view name, morvel::values::Value value) override;
    morvel::Result<void, morvel::vm::VMError> delete_global(std::string_view name) override;
    morvel::Result<PyObject*, morvel::vm::VMError> get_iter(PyObject* iterable) override;
    bool has_global(std::string_view name) override;
    morvel::vm::ClosureRef globals_ref(const morvel::vm::ClosureRef& frame_closure) override;
    PyObject* context() override { return nullptr; }
    morvel::Result<void, morvel::vm::VMError> update_globals(PyObject* dict) override;

    // Binds a Python object (borrowed) under `name`, replacing what was there.
    bool bind_python(const std::string& name, PyObject* object);
    // The lines print() wrote, oldest first.
    std::vector<std::string> output() const;
    const morvel::vm::NameMap& globals() const { return globals_; }

    // Called with every name the VM looks up in the host, before the lookup.
    std::function<void(std::string_view)> lookup_hook;

private:
    void replace(std::string_view name, morvel::values::Value owned);

    morvel::vm::NameMap globals_;
    morvel::py::Ref printed_;  // the Python list print() appends to
};

}  // namespace programs_test
