// dict.get by the VM (the key's Python form, one dict lookup, the found value or the default
// word) and list.append (one PyList_Append).
#include "exec/vm/ops/exact_builtin_methods.h"

#include "exec/vm/ops/held_ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"
#include "values/value_ops.h"

namespace morvel::vm::ops {

using values::Value;

namespace {

// A default that comes back unchanged through its Python form: ints, floats, bools, nil, and
// object handles (the same object, so the same handle serves).
bool passes_unchanged(Value word) {
    return word.is_py_object() || word.is_int() || word.is_double() || word.is_bool() || word.is_nil();
}

// Whether a call of `method` with `count` arguments is one served here.
bool serves(BuiltinMethod method, std::span<const Value> args) {
    switch (method) {
    case BuiltinMethod::DictGet:
        return !args.empty() && args.size() <= 2 && (args.size() == 1 || passes_unchanged(args[1]));
    case BuiltinMethod::ListAppend:
        return args.size() == 1;
    default:
        return false;
    }
}

bool receives(BuiltinMethod method, PyObject* receiver) {
    return method == BuiltinMethod::DictGet ? PyDict_CheckExact(receiver) : PyList_CheckExact(receiver);
}

// The value found for the key as a word the caller owns, or none (nil) when the key is missing.
Result<bool, VMError> dict_lookup(PyObject* dict, Value key_word, Value& result) {
    auto key = python_operand(key_word);
    if (!key) return err(std::move(key).error());
    // Borrowed: nothing runs between the look-up and the conversion that could drop it.
    PyObject* found = PyDict_GetItemWithError(dict, key->get());
    if (found == nullptr) {
        if (PyErr_Occurred() != nullptr) return err(take_python_error());
        return false;
    }
    if (auto immediate = immediate_from_python(found)) {
        result = *immediate;
        return true;
    }
    auto word = value_from_python(found);
    if (!word) return err(std::move(word).error());
    result = *word;
    return true;
}

Result<void, VMError> list_append(PyObject* list, Value item_word) {
    auto item = python_operand(item_word);
    if (!item) return err(std::move(item).error());
    if (PyList_Append(list, item->get()) < 0) return err(take_python_error());
    return {};
}

}  // namespace

BuiltinMethod builtin_method_named(std::string_view name) {
    if (name == "get") return BuiltinMethod::DictGet;
    if (name == "append") return BuiltinMethod::ListAppend;
    return BuiltinMethod::Other;
}

Result<bool, VMError> exact_builtin_method(PyObject* receiver, std::string_view name, std::span<const Value> args,
                                           Value& result) {
    const BuiltinMethod method = builtin_method_named(name);
    if (!serves(method, args) || !receives(method, receiver)) return false;
    if (method == BuiltinMethod::ListAppend) {
        MORVEL_TRY(list_append(receiver, args[0]));
        result = Value::nil();
        return true;
    }
    auto found = dict_lookup(receiver, args[0], result);
    if (!found) return err(std::move(found).error());
    if (!*found) {
        result = args.size() == 2 ? args[1] : Value::nil();
        if (auto taken = values::value_clone(result); !taken) return err(value_fault_error(taken.error()));
    }
    return true;
}

Result<bool, VMError> call_exact_builtin_method(values::StructRegistry& registry, ValueStack& stack,
                                                const compiler::CodeObject& code, uint32_t name_index,
                                                uint32_t count) {
    if (stack.size() <= count || name_index >= code.names().size()) return false;
    Value* const operands = stack.end() - (count + 1);
    if (!operands[0].is_py_object()) return false;
    const BuiltinMethod method = cached_builtin_method(code, name_index);
    if (method == BuiltinMethod::Other) return false;
    const std::span<const Value> args(operands + 1, count);
    if (!serves(method, args)) return false;
    // The receiver's count is given up for a reference of the call's own; a dead handle or
    // another type is left to the general path, which reports or serves it.
    PyTypeObject* const type = method == BuiltinMethod::DictGet ? &PyDict_Type : &PyList_Type;
    HeldRef receiver(values::object_table().take_exact(operands[0].index(), type));
    if (!receiver) return false;

    // The arguments stay where they lie, counted, during the call, and leave the stack after it
    // whatever it gave; the result takes the receiver's place.
    Value got = Value::nil();
    bool default_taken = false;
    bool item_taken = false;
    Result<void, VMError> done;
    if (method == BuiltinMethod::ListAppend) {
        // An appended object's count is traded for a reference too; the list takes its own.
        if (HeldRef item(args[0].is_py_object() ? values::object_table().take(args[0].index()) : nullptr); item) {
            item_taken = true;
            if (PyList_Append(receiver.get(), item.get()) < 0) done = err(take_python_error());
        } else {
            done = list_append(receiver.get(), args[0]);
        }
    } else {
        auto found = dict_lookup(receiver.get(), args[0], got);
        if (!found) {
            done = err(std::move(found).error());
        } else if (!*found && count == 2) {
            // A missing key gives the default word itself: its count moves to the result.
            got = args[1];
            default_taken = true;
        }
    }
    const Value first = operands[1];
    const Value second = count == 2 ? operands[2] : Value::nil();
    stack.top_ref() = operands;
    // Most often immediates with no count; a broken word is skipped, as on the general path.
    if (!item_taken) (void)give_back_operand(registry, first);
    if (!default_taken) (void)give_back_operand(registry, second);
    MORVEL_TRY(std::move(done));
    *stack.top_ref()++ = got;
    return true;
}

}  // namespace morvel::vm::ops
