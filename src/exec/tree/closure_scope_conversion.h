// The VM's closure records and ClosureScope, each way. A record's captured words become a new
// dict (the names bound into it after it was made left out: a named function's own name would
// hold the scope that holds it), its parent chain the ClosureScope's parents; a ClosureScope
// becomes a record whose parent is the converted parent scope, the very dict of a dict parent,
// or none. Each conversion makes new objects: nothing is shared with the other form afterwards
// but a dict parent.
#pragma once

#include <Python.h>

#include <memory>

#include "python/errors.h"
#include "python/ref.h"
#include "runtime/native_closure_scope.h"

namespace morvel::scope {

// How a parent that is no closure record nor a dict (the host's globals) shows in Python: a new
// dict of its names. Null: such a parent shows as none.
using OuterScopeToPython = py::PyResult<py::Ref> (*)(vm::ClosureScope& outer);

py::PyResult<py::Ref> closure_scope_to_py(vm::NativeClosureScope& scope, OuterScopeToPython outer = nullptr);

// TypeError "Expected ClosureScope for py_scope_to_native" for any other object; a captured key
// that is no str is a TypeError, a value the VM cannot hold the conversion's error. Struct words
// count in `registry`.
py::PyResult<std::shared_ptr<vm::NativeClosureScope>> py_scope_to_native(
    PyObject* object, std::shared_ptr<values::StructRegistry> registry);

// The scope over a Python dict that a converted dict parent becomes: names found there convert
// to words when looked up, and assignments to names it holds store back into it.
class DictClosureScope final : public vm::ClosureScope {
public:
    DictClosureScope(py::Ref dict, std::shared_ptr<values::StructRegistry> registry)
        : dict_(std::move(dict)), registry_(std::move(registry)) {}
    ~DictClosureScope() override;
    DictClosureScope(const DictClosureScope&) = delete;
    DictClosureScope& operator=(const DictClosureScope&) = delete;

    std::optional<values::Value> find_own(std::string_view name) override;
    std::optional<values::Value> find(std::string_view name) override { return find_own(name); }
    Result<void, vm::VMError> resolve(std::string_view name, values::Value value) override;
    // A parent's names are not the function's captured names: nothing is written.
    Result<void, vm::VMError> to_dict(PyObject*) override { return {}; }

    PyObject* dict() const { return dict_.get(); }

private:
    py::Ref dict_;
    std::shared_ptr<values::StructRegistry> registry_;
    // The words found so far, owned here: a lookup's answer is borrowed, and stays valid while
    // the scope lives or until the same name is found again.
    vm::NameMap found_;
};

}  // namespace morvel::scope
