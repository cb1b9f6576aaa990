// VMFunction: the Python face of a compiled function of the language. Function words leave the
// VM as VMFunction objects and come back as the same words while their VM runs; calling one from
// Python runs its code on a VM of its own that shares the function table and the struct
// registry of the program running on this thread, if any, so function words and struct
// instances keep their meaning across the callback.
#pragma once

#include "bytecode/code_object.h"
#include "python/binding.h"
#include "runtime/closure_scope.h"
#include "runtime/function_table.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace morvel::hosts {

// One count of a function-table entry, held by a Python object: given back to the table it
// was taken in when the holder goes, if that table is still there.
class FunctionHold {
public:
    FunctionHold() = default;
    // Takes a count of the word's entry in `table`.
    FunctionHold(values::FunctionTable& table, values::Value word);
    FunctionHold(FunctionHold&& other) noexcept
        : table_(std::move(other.table_)), word_(std::exchange(other.word_, values::Value::nil())) {}
    FunctionHold& operator=(FunctionHold&& other) noexcept;
    ~FunctionHold() { release(); }

    bool held() const { return word_.is_function(); }
    values::Value word() const { return word_; }
    const std::weak_ptr<values::FunctionTable>& table() const { return table_; }

private:
    void release();
    std::weak_ptr<values::FunctionTable> table_;
    values::Value word_ = values::Value::nil();
};

// Python's call of a VMFunction without an argument tuple (the type's vectorcall).
PyObject* vm_function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames);

struct VMFunction {
    // Read by Python at the offset the type names; every instance calls through it.
    vectorcallfunc vectorcall = &vm_function_vectorcall;
    std::string name;
    // The function-table entry it was made from, counted while the object lives; the word
    // means nothing in any other table.
    FunctionHold entry;
    py::Ref code_object;                 // the Python form of the code
    compiler::CodeRef code;
    vm::ClosureRef closure;
    py::Ref py_closure;  // the closure_scope given to the constructor, as given
    py::Ref context;
    // The module names a pickle of it carries, fixed when it was made to travel
    // (vm_function_for_worker) or loaded: a pickle taken on a thread that runs no program, or
    // of a loaded function, carries them again.
    py::Ref carried_state;

    static py::PyResult<VMFunction> create(PyObject* code, PyObject* closure_scope, PyObject* context);

    // A loaded function binds its own name to itself in its closure (__setstate__): a cycle
    // that only the collector can end, so the object takes part in garbage collection.
    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    // The object itself when its closure, held by it alone, binds its name to it through a
    // handle nothing else holds: the reference the collector may count as internal.
    PyObject* self_binding() const;
};

const py::ClassSpec& python_class(py::Tag<VMFunction>);

class Globals;

// The function as it goes to another process from a run over `globals`: for a VMFunction that
// reads module names, a copy whose pickle carries them; anything else as it is.
py::PyResult<py::Ref> vm_function_for_worker(PyObject* function, const Globals& globals);

// Lets function words cross into Python as VMFunction objects and back; the engine module
// calls it at start, before anything converts words.
void install_vm_function_forms();

}  // namespace morvel::hosts
