// dict.get by the VM (the key's Python form, one PyDict_GetItemRef, the found value or the
// default word) and list.append (one PyList_Append).
#include "exec/vm/ops/exact_builtin_methods.h"

#include "exec/vm/ops/held_ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"
#include "values/value_ops.h"

#include <array>

namespace morvel::vm::ops {

using values::Value;

namespace {

// A default that comes back unchanged through its Python form: ints, floats, bools, nil, and
// object handles (the same object, so the same handle serves).
bool passes_unchanged(Value word) {
    return word.is_py_object() || word.is_int() || word.is_double() || word.is_bool() || word.is_nil();
}

Result<bool, VMError> dict_get(PyObject* dict, std::string_view name, std::span<const Value> args,
                               Value& result) {
    if (name != "get" || args.empty() || args.size() > 2) return false;
    if (args.size() == 2 && !passes_unchanged(args[1])) return false;
    auto key = python_operand(args[0]);
    if (!key) return err(std::move(key).error());
    PyObject* found = nullptr;
    const int present = PyDict_GetItemRef(dict, key->get(), &found);
    if (present < 0) return err(take_python_error());
    if (present > 0) {
        HeldRef item(found);
        if (auto immediate = immediate_from_python(item.get())) {
            result = *immediate;
            return true;
        }
        auto word = value_from_python(item.get());
        if (!word) return err(std::move(word).error());
        result = *word;
        return true;
    }
    if (args.size() == 1) {
        result = Value::nil();
        return true;
    }
    if (auto taken = values::value_clone(args[1]); !taken) return err(value_fault_error(taken.error()));
    result = args[1];
    return true;
}

Result<bool, VMError> list_append(PyObject* list, std::string_view name, std::span<const Value> args,
                                  Value& result) {
    if (name != "append" || args.size() != 1) return false;
    auto item = python_operand(args[0]);
    if (!item) return err(std::move(item).error());
    if (PyList_Append(list, item->get()) < 0) return err(take_python_error());
    result = Value::nil();
    return true;
}

}  // namespace

Result<bool, VMError> exact_builtin_method(PyObject* receiver, std::string_view name, std::span<const Value> args,
                                           Value& result) {
    if (PyDict_CheckExact(receiver)) return dict_get(receiver, name, args, result);
    if (PyList_CheckExact(receiver)) return list_append(receiver, name, args, result);
    return false;
}

Result<bool, VMError> call_exact_builtin_method(values::StructRegistry& registry, ValueStack& stack,
                                                std::string_view name, uint32_t count) {
    if (count == 0 || count > 2 || stack.size() <= count) return false;
    const Value* operands = stack.end() - (count + 1);
    if (!operands[0].is_py_object()) return false;
    // A dead handle is left to the general path, which reports it.
    auto object = values::object_table().borrow(operands[0].index());
    if (!object) return false;
    PyObject* receiver = *object;
    const std::span<const Value> args(operands + 1, count);
    const bool dict = PyDict_CheckExact(receiver);
    if (!dict && !PyList_CheckExact(receiver)) return false;
    Value got = Value::nil();
    Result<bool, VMError> served = dict ? dict_get(receiver, name, args, got) : list_append(receiver, name, args, got);
    if (served && !*served) return false;
    // The operands leave the stack whatever the call gave. The receiver's count goes straight
    // back to the table (the call used the Python API, so the GIL is held); the arguments are
    // most often immediates with no count. A broken word is skipped, as on the general path.
    // One or two arguments: copied word by word, which a copy of a variable length would turn
    // into a library call.
    const size_t taken = count + 1;
    const std::array<Value, 3> words{operands[0], operands[1], count == 2 ? operands[2] : Value::nil()};
    stack.truncate(stack.size() - taken);
    (void)values::object_table().decref_holding_gil(words[0].index());
    for (size_t i = 1; i < taken; ++i) {
        if (words[i].is_py_object()) {
            (void)values::object_table().decref_holding_gil(words[i].index());
        } else if (words[i].is_counted()) {
            (void)release_python_operands(registry, std::span<const Value>(&words[i], 1));
        }
    }
    if (!served) return err(std::move(served).error());
    stack.push(got);
    return true;
}

}  // namespace morvel::vm::ops
