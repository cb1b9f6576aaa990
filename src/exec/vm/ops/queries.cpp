/*
 * Answers membership, identity, truth and type-name queries on words, turning value-layer faults
 * and Python exceptions into VM errors. Membership goes to the host and identity and truth to the
 * value layer, while type names are worked out here. For those, type_of picks a route by the
 * word's tag: a fixed name, a struct's registry entry, an enum name from a hook, or a chain of
 * checks on the Python object. The routes end in fixed_name, which shares cached strs, or
 * fresh_name, which builds one, except that a proxy hook's str is converted directly. The
 * installed hooks and the cached strs are process-wide state.
 */
#include "exec/vm/ops/queries.h"

#include "exec/vm/ops/op_errors.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <Python.h>

#include <string>
#include <string_view>

namespace morvel::vm::ops {

using values::Tag;
using values::Value;

namespace {

// Read without a lock, and either pointer may be null, so each use tests its pointer before
// calling it.
TypeNameHooks g_hooks;

enum class FixedName : uint8_t { Int, Bool, Float, Nil, Object, Function, Symbol, String, List, Tuple, Dict, Set };

// Indexed by FixedName, so both lists must keep the same order: FixedName::Nil is 3 and picks
// "nil".
constexpr const char* kFixedNames[] = {"int", "bool", "float", "nil", "object", "function",
                                       "symbol", "string", "list", "tuple", "dict", "set"};

// Interned once and kept for the life of the process.
Result<Value, VMError> fixed_name(FixedName name) {
    static PyObject* interned[std::size(kFixedNames)] = {};
    PyObject*& slot = interned[static_cast<size_t>(name)];
    // A failed interning leaves the slot null, so the next request for that name tries again.
    if (slot == nullptr) {
        slot = PyUnicode_InternFromString(kFixedNames[static_cast<size_t>(name)]);
        if (slot == nullptr) return err(take_python_error());
    }
    return value_from_python(slot);
}

Result<Value, VMError> fresh_name(std::string_view text, bool intern) {
    PyObject* made = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (made == nullptr) return err(take_python_error());
    // Interning may swap `made` for an equal str that already exists, so the reference is handed
    // to py::Ref only afterwards.
    if (intern) PyUnicode_InternInPlace(&made);
    py::Ref name = py::Ref::steal(made);
    return value_from_python(name.get());
}

Result<Value, VMError> struct_type_name(uint32_t slot_index) {
    const values::StructRegistry* registry = values::vm_thread_context().structs;
    // An index that leads to no live struct or known type still gets a name, "object", rather than
    // an error.
    if (registry == nullptr || slot_index >= registry->slots.size()) return fixed_name(FixedName::Object);
    const values::StructSlot& slot = registry->slots[slot_index];
    if (!slot.live || slot.type_index >= registry->types.size()) return fixed_name(FixedName::Object);
    return fresh_name(registry->types[slot.type_index].name, false);
}

Result<Value, VMError> symbol_type_name(uint32_t symbol) {
    std::string enum_name;
    if (g_hooks.enum_type_name != nullptr && g_hooks.enum_type_name(symbol, &enum_name))
        return fresh_name(enum_name, true);
    return fixed_name(FixedName::Symbol);
}

// The qualified name of the object's type in ASCII lower case; "object" when it cannot be read.
Result<Value, VMError> lowered_qualified_name(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    Py_ssize_t size = 0;
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
    if (text == nullptr) {
        // The exception is dropped because a name is still returned; left pending, it would
        // surface in some later, unrelated Python call.
        PyErr_Clear();
        return fixed_name(FixedName::Object);
    }
    std::string lowered(text, static_cast<size_t>(size));
    for (char& c : lowered) {
        // Only the bytes A to Z change, so multi-byte UTF-8 characters stay intact: "MyType"
        // becomes "mytype".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return fresh_name(lowered, false);
}

Result<Value, VMError> python_type_name(Value v) {
    auto held = value_to_python(v);
    if (!held) return err(std::move(held).error());
    PyObject* object = held->get();
    // Must come before the int check, since Python's bool is a subclass of int and True would pass
    // PyLong_Check. These checks accept subclasses too, so an OrderedDict is named "dict".
    if (PyBool_Check(object)) return fixed_name(FixedName::Bool);
    if (PyLong_Check(object)) return fixed_name(FixedName::Int);
    if (PyFloat_Check(object)) return fixed_name(FixedName::Float);
    if (PyUnicode_Check(object)) return fixed_name(FixedName::String);
    if (PyList_Check(object)) return fixed_name(FixedName::List);
    if (PyTuple_Check(object)) return fixed_name(FixedName::Tuple);
    if (PyDict_Check(object)) return fixed_name(FixedName::Dict);
    if (PyAnySet_Check(object)) return fixed_name(FixedName::Set);
    if (object == Py_None) return fixed_name(FixedName::Nil);
    if (g_hooks.struct_proxy_type_name != nullptr) {
        py::Ref name = py::Ref::steal(g_hooks.struct_proxy_type_name(object));
        if (name) return value_from_python(name.get());
        // A null from the hook means "not a proxy" only when no exception is set, so the two cases
        // are told apart here.
        if (PyErr_Occurred()) return err(take_python_error());
    }
    // Comes after the proxy hook, so a proxy that is callable keeps its struct name. Classes are
    // callable and so are named "function" as well.
    if (PyCallable_Check(object)) return fixed_name(FixedName::Function);
    return lowered_qualified_name(object);
}

}  // namespace

void install_type_name_hooks(const TypeNameHooks& hooks) { g_hooks = hooks; }

Result<Value, VMError> contains(Host& host, Value item, Value container) { return host.contains(item, container); }

Result<Value, VMError> not_contains(Host& host, Value item, Value container) {
    auto found = host.contains(item, container);
    if (!found) return found;
    // The host answers with a bool word (Host::contains).
    if (!found->is_bool()) return err(VMError::internal_fault("contains answered with a word that is not a bool"));
    return Value::boolean(!found->as_bool());
}

Result<bool, VMError> identical(Value a, Value b) {
    auto same = values::value_is(a, b);
    if (!same) return err(value_fault_error(same.error()));
    return *same;
}

Result<Value, VMError> to_bool(Value v) {
    auto truth = values::value_truthy(v);
    if (!truth) return err(value_fault_error(truth.error()));
    return Value::boolean(*truth);
}

Result<Value, VMError> type_of(Value v) {
    // Doubles are recognised by is_double, not by a tag case, so they are settled before the
    // switch.
    if (v.is_double()) return fixed_name(FixedName::Float);
    switch (static_cast<Tag>(v.raw_tag())) {
        case Tag::Int:
        case Tag::BigInt: return fixed_name(FixedName::Int);
        case Tag::Bool: return fixed_name(FixedName::Bool);
        case Tag::Nil: return fixed_name(FixedName::Nil);
        case Tag::Complex: return fixed_name(FixedName::Object);
        case Tag::Function: return fixed_name(FixedName::Function);
        case Tag::Symbol: return symbol_type_name(v.index());
        case Tag::Struct: return struct_type_name(v.index());
        case Tag::PyObject: return python_type_name(v);
    }
    // Reached only by a word whose tag matches none of the cases above.
    return err(value_fault_error(values::ValueFault::UnknownTag));
}

}  // namespace morvel::vm::ops
