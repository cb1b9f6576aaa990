// The Python forms of words that the dispatch loop and argument binding need (iteration, raising,
// exception records, dicts of names, *args lists), and the VM error a raised Python exception
// becomes. Words of the value layer alone convert here: nil, bools, ints, big integers, floats,
// complex numbers and object handles; function words once VMFunction installed their forms,
// struct words once the struct proxy class installed its own, and symbols as str, or as enum
// variant objects once that class installed its forms.
//
// The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "python/ref.h"
#include "runtime/closure_scope.h"
#include "runtime/name_map.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <Python.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace morvel::values {
struct FunctionTable;
}

namespace morvel::vm {

// The compiled parts of a function object: its code and closure, and the table its function
// words index when it came from one.
struct CompiledFunctionParts {
    compiler::CodeRef code;
    ClosureRef closure;
    std::weak_ptr<values::FunctionTable> table;
    bool table_bound = false;
};

// How function words cross into Python and back. The VMFunction class installs these when the
// engine module starts; until then function words have no Python form.
struct FunctionWordForms {
    Result<py::Ref, VMError> (*to_python)(values::Value function) = nullptr;
    // The function word an object stands for in the running VM, or none.
    std::optional<values::Value> (*from_python)(PyObject* object) = nullptr;
    // For the call instructions: 1 when the object is a function of the running VM's table (or
    // of none) and runs in a frame with `code` and `closure`; 0 when it is a function of
    // another VM, to be called as a Python object; -1 when it is no function object.
    int (*frame_target)(PyObject* object, compiler::CodeRef& code, ClosureRef& closure) = nullptr;
    // Fills `parts` and returns true when the object is a function object of compiled code.
    bool (*compiled_parts)(PyObject* object, CompiledFunctionParts& parts) = nullptr;
    // A new function object of no function table (a struct or trait method): `code_object` is
    // the code's Python form, `context` the execution context or null.
    Result<py::Ref, VMError> (*make_method)(PyObject* code_object, compiler::CodeRef code, ClosureRef closure,
                                            PyObject* context) = nullptr;
};
const FunctionWordForms& function_word_forms();
void install_function_word_forms(FunctionWordForms forms);

// How struct words cross into Python and back. The struct proxy class installs these when the
// engine module starts; until then struct words have no Python form.
struct StructWordForms {
    // A new proxy of the slot in the given registry, holding one count of it.
    Result<py::Ref, VMError> (*to_python)(values::StructRegistry& registry, uint32_t handle) = nullptr;
    // Whether the slot can be shown at all (live, of a known type); a word that cannot becomes
    // None.
    bool (*can_show)(const values::StructRegistry& registry, uint32_t handle) = nullptr;
    // The struct word a proxy stands for in the current registry, or none when the object is
    // no proxy or cannot be registered here (it then becomes an object handle).
    std::optional<Result<values::Value, VMError>> (*from_python)(PyObject* object) = nullptr;
};
const StructWordForms& struct_word_forms();
void install_struct_word_forms(StructWordForms forms);

// How enum variant symbols ("Enum.Variant") cross into Python and back. The MorvelEnumVariant
// class installs these when the engine module starts; until then such symbols have no Python
// form and variant objects stay plain objects.
struct EnumVariantForms {
    // A new variant object; empty with a Python exception set on failure.
    py::Ref (*make)(std::string_view enum_name, std::string_view variant_name, std::string_view text) = nullptr;
    // The enum and variant names of a variant object (views valid while it lives), or none for
    // any other object.
    std::optional<std::pair<std::string_view, std::string_view>> (*names)(PyObject* object) = nullptr;
};
const EnumVariantForms& enum_variant_forms();
void install_enum_variant_forms(EnumVariantForms forms);

// A new reference to the word's Python object; the word is only read. A struct word becomes a
// proxy of its slot in the thread's current registry, or None when no registry is current or
// the slot cannot be shown there. A symbol converts through the thread's symbol table: its text
// as a str, split at the first "." into an enum variant object when it has one; its number as
// an int when no table is current or the table lacks it.
Result<py::Ref, VMError> value_to_python(values::Value v);

// A word for the object, owned by the caller: immediates for None, bool, int and float (NaNs
// canonical), big-integer and complex blocks, the struct word of a proxy, the symbol of an enum
// variant object in the running VM (made there when new), and a new object handle for everything
// else.
Result<values::Value, VMError> value_from_python(PyObject* object);

// The immediate word of an exact int of one machine digit, an exact float, None or a bool, the
// same word value_from_python gives, read inline; none for every other object. Items of lists
// and values of dicts are mostly these, so the loops over them need no call and no handle.
inline std::optional<values::Value> immediate_from_python(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    if (type == &PyLong_Type) {
        auto* number = reinterpret_cast<PyLongObject*>(object);
        // A compact int has at most 30 bits, so it always fits an int word.
        if (PyUnstable_Long_IsCompact(number)) return values::Value::small_int(PyUnstable_Long_CompactValue(number));
        return std::nullopt;
    }
    if (type == &PyFloat_Type) return values::Value::from_double(PyFloat_AS_DOUBLE(object));
    if (object == Py_None) return values::Value::nil();
    if (type == &PyBool_Type) return values::Value::boolean(object == Py_True);
    return std::nullopt;
}

// Replaces every struct word among the entries by an object handle of its proxy and gives the
// entry's count of the slot back to `registry`, so that no entry refers to the registry any
// more. A slot that cannot be shown is an internal error; the entries before it are detached.
Result<void, VMError> detach_struct_values(std::span<NameMap::Entry> entries, values::StructRegistry& registry);

// Takes the Python exception set on this thread and returns the VM error of its kind, tested in
// this order by Python's matching rule (subclasses match): SystemExit gives Exit (no code or
// None: 0, an int in 32-bit range: that code, else 1); KeyboardInterrupt gives Interrupted;
// TypeError, NameError, ZeroDivisionError, IndexError, KeyError, ValueError and AttributeError
// keep their kind with str() of the exception as the message ("{qualified type name}:
// <exception str() failed>" when str() fails);
// an exception carrying a script's error (script_error_crossing.h) gives that error; exactly
// MemoryError, LookupError, ArithmeticError or Exception give a record of that builtin kind; any
// other exception gives RuntimeError "{qualified type name}: {message}" ("RuntimeError" when the
// name cannot be read). Without an exception set: RuntimeError "WeirdError: Python reported a
// failure without an exception". Never fails.
VMError py_err_to_vm_error();
inline VMError take_python_error() { return py_err_to_vm_error(); }

// str() of the object as UTF-8; empty when str() fails (its exception is cleared).
std::string python_str_or_empty(PyObject* object);

// The name of the object's type; empty when it cannot be read.
std::string python_type_name(PyObject* object);

}  // namespace morvel::vm
