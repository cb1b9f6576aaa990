#include "values/value_ops.h"

#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/function_counts.h"
#include "values/object_table.h"
#include "values/struct_registry.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"

namespace morvel::values {
namespace detail {

Value big_from_i64(int64_t n) { return bigint_block_from_i64(n); }

Result<void, ValueFault> clone_counted(Value v) {
    switch (static_cast<Tag>(v.raw_tag())) {
        case Tag::PyObject:
            return object_table().incref(v.index());
        case Tag::Struct: {
            StructRegistry* registry = vm_thread_context().structs;
            if (registry == nullptr) return {};
            return struct_registry_incref(*registry, v.index());
        }
        case Tag::BigInt:
            bigint_retain(v);
            return {};
        case Tag::Function:
            // A function word belongs to the table of the VM running on this thread.
            function_word_retain(v);
            return {};
        case Tag::Complex:
            complex_retain(v);
            return {};
        default:
            return {};
    }
}

Result<void, ValueFault> drop_counted(Value v) {
    switch (static_cast<Tag>(v.raw_tag())) {
        case Tag::PyObject:
            return object_table().decref(v.index());
        case Tag::BigInt:
            bigint_release(v);
            return {};
        case Tag::Function:
            function_word_release(v);
            return {};
        case Tag::Complex:
            complex_release(v);
            return {};
        default:  // struct words go back through their registry
            return {};
    }
}

}  // namespace detail

namespace {

// What Python's truth test would say of the symbol's Python form: an enum variant (text with a
// ".") is always true, a plain text is true when not empty, and an index that no current table
// resolves becomes a Python int.
bool symbol_truthy(uint32_t index) {
    const SymbolTable* table = vm_thread_context().symbols;
    if (table == nullptr) return index != 0;
    auto text = table->text(index);
    if (!text) return index != 0;
    return !text->empty();
}

Result<bool, ValueFault> py_object_truthy(uint32_t handle) {
    auto object = object_table().get(handle);
    if (!object) return err(object.error());
    int truth = PyObject_IsTrue(*object);
    Py_DECREF(*object);
    if (truth < 0) return err(ValueFault::PythonRaised);
    return truth != 0;
}

}  // namespace

Result<bool, ValueFault> value_truthy(Value v) {
    if (v.is_int()) return (v.bits & layout::kPayloadMask) != 0;
    if (v.is_bool()) return v.as_bool();
    if (v.is_nil()) return false;
    if (v.is_double()) return (v.bits << 1) != 0;  // false for +0.0 and -0.0 only
    switch (static_cast<Tag>(v.raw_tag())) {
        case Tag::Struct:
        case Tag::Function:  // CANARY included
            return true;
        case Tag::BigInt:
            return bigint_mpz(v)->_mp_size != 0;
        case Tag::Symbol:
            return symbol_truthy(v.index());
        case Tag::PyObject:
            return py_object_truthy(v.index());
        case Tag::Complex: {
            ComplexParts parts = complex_parts(v);
            return parts.real != 0.0 || parts.imag != 0.0;  // NaN parts count as nonzero
        }
        default:
            return err(ValueFault::UnknownTag);
    }
}

Result<bool, ValueFault> value_is(Value a, Value b) {
    if (a.bits == b.bits) return true;
    // A stored None and an unbound local's word are the one None.
    if (a.is_nil() && b.is_nil()) return true;
    if (a.is_py_object() && b.is_py_object()) return object_table().same_object(a.index(), b.index());
    return false;
}

}  // namespace morvel::values
