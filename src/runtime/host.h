// Host: the VM's one way to its embedding. The dispatch loop reaches globals, operators and
// membership on Python objects, iteration of Python iterables and the embedding's own globals
// only through these operations. The standalone host and the Python-backed host implement it;
// tests use a small in-memory host.
//
// Numbers in the comments are the operations' slots in the full twenty-operation table; the
// operations the dispatch does not use yet (the registry and ND work) are added with the hosts
// that provide them.
//
// Counts: a word handed to the host is borrowed; a host that keeps it takes its own count. A word
// the host hands back from get_global is borrowed from the host (the caller takes a count when it
// keeps it); binary_op and contains return words the caller owns.
#pragma once

#include "base/result.h"
#include "python/ref.h"
#include "runtime/closure_scope.h"
#include "runtime/name_map.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::vm {

// The operator functions binary_op selects by index.
enum class HostOperator : uint8_t {
    Add = 0,
    Sub = 1,
    Mul = 2,
    TrueDiv = 3,
    FloorDiv = 4,
    Mod = 5,
    Pow = 6,
    Lt = 7,
    Le = 8,
    Gt = 9,
    Ge = 10,
};

class Host {
public:
    virtual ~Host() = default;

    // 0: the global's word (borrowed), or none when the name is not bound.
    virtual Result<std::optional<values::Value>, VMError> get_global(std::string_view name) = 0;
    // 1: binds the name; the host takes its own count of the word.
    virtual Result<void, VMError> set_global(std::string_view name, values::Value value) = 0;
    // set_global from an instruction that stores the same name again and again: `hint` is the
    // caller's memory of where the host keeps the name, which a host may use and update.
    virtual Result<void, VMError> set_global_hinted(std::string_view name, values::Value value, uint32_t& hint) {
        (void)hint;
        return set_global(name, value);
    }
    // get_global and set_global from an instruction site that remembers, in `cache`, where the
    // host keeps the name (NameMap::find_cached); a host without such a map ignores it.
    virtual Result<std::optional<values::Value>, VMError> get_global_cached(std::string_view name, NameCacheWord& cache) {
        (void)cache;
        return get_global(name);
    }
    virtual Result<void, VMError> set_global_cached(std::string_view name, values::Value value, NameCacheWord& cache) {
        (void)cache;
        return set_global(name, value);
    }
    // The map the host keeps its globals in, when it is one: a store of a word without counts
    // over a word without counts may then write the entry itself, exactly as set_global would,
    // and so may a store of an object handle over one, taking and giving back the counts
    // set_global would (object handles count in the one object table, whatever the registry).
    // Not virtual: every name instruction of the dispatch loop asks it.
    NameMap* native_globals() const { return native_globals_; }
    // 2: unbinds the name; a missing name is the host's choice to report.
    virtual Result<void, VMError> delete_global(std::string_view name) = 0;
    // 3: the operator on the Python forms of the two words; the result is owned by the caller.
    virtual Result<values::Value, VMError> binary_op(HostOperator op, values::Value left, values::Value right) = 0;
    // 4: a new reference to the tree-walking registry that broadcasting and ND work go to. Only
    // a host over a Python context has one.
    virtual Result<PyObject*, VMError> registry() {
        return err(VMError::runtime_error("Registry not available in standalone mode"));
    }
    // 5: a new reference to an iterator over the (borrowed) Python object.
    virtual Result<PyObject*, VMError> get_iter(PyObject* iterable) = 0;
    // 6: whether the name is bound.
    virtual bool has_global(std::string_view name) = 0;
    // 7: the parent of a closure made in a frame that runs with `frame_closure`: that closure
    // when there is one, else a scope over the host's own globals (empty: no parent).
    virtual ClosureRef globals_ref(const ClosureRef& frame_closure) = 0;
    // The parent scope of a struct method defined in a frame with this closure. The globals hold
    // the method through its type, so a host whose globals can be shared gives a view that does
    // not keep them alive.
    virtual ClosureRef method_globals_ref(const ClosureRef& frame_closure) { return globals_ref(frame_closure); }
    // 8-11: attribute and item access on the Python forms of the (borrowed) words. Results are
    // owned by the caller.
    virtual Result<values::Value, VMError> get_attr(values::Value object, std::string_view name) = 0;
    virtual Result<void, VMError> set_attr(values::Value object, std::string_view name, values::Value value) = 0;
    virtual Result<values::Value, VMError> get_item(values::Value object, values::Value key) = 0;
    virtual Result<void, VMError> set_item(values::Value object, values::Value key, values::Value value) = 0;
    // 12: `item in container` as a bool word.
    virtual Result<values::Value, VMError> contains(values::Value item, values::Value container) = 0;
    // 13: the execution context handed to functions that ask for it (borrowed; null: none).
    virtual PyObject* context() = 0;
    // 14: adds the host's own globals to a Python dict (borrowed).
    virtual Result<void, VMError> update_globals(PyObject* dict) = 0;
    // 15: the broadcast of `op` (a callable, a boolean mask or an operator symbol) over `target`,
    // with `operand` (null: none), as a map or as a filter. All borrowed; the result is a new
    // reference.
    virtual Result<PyObject*, VMError> broadcast(PyObject* target, PyObject* op, PyObject* operand, bool is_filter) {
        (void)target, (void)op, (void)operand, (void)is_filter;
        return err(VMError::runtime_error("Broadcasting is not available on this host"));
    }
    // 16-19: ND recursion from a seed, ND map over data, and both once per item of an iterable,
    // on borrowed Python operands; each gives a new reference. A host without ND work refuses.
    virtual Result<py::Ref, VMError> nd_recursion(PyObject* seed, PyObject* lambda) {
        (void)seed;
        (void)lambda;
        return err(nd_unavailable());
    }
    virtual Result<py::Ref, VMError> nd_map(PyObject* data, PyObject* func) {
        (void)data;
        (void)func;
        return err(nd_unavailable());
    }
    virtual Result<py::Ref, VMError> nd_recursion_batch(PyObject* seeds, PyObject* lambda) {
        (void)seeds;
        (void)lambda;
        return err(nd_unavailable());
    }
    virtual Result<py::Ref, VMError> nd_map_batch(PyObject* items, PyObject* func) {
        (void)items;
        (void)func;
        return err(nd_unavailable());
    }

protected:
    // A host that keeps its globals in a map of its own names it, and again whenever it changes maps.
    void set_native_globals(NameMap* names) { native_globals_ = names; }

private:
    NameMap* native_globals_ = nullptr;
    static VMError nd_unavailable() { return VMError::runtime_error("ND operations are not available on this host"); }
};

}  // namespace morvel::vm
