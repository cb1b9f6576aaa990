#include "exec/vm/ops/dict_get_add_store.h"

#include "bytecode/dict_get_add_store.h"
#include "bytecode/operand_layout.h"
#include "exec/vm/ops/exact_builtin_methods.h"
#include "exec/vm/ops/held_ref.h"
#include "runtime/python_small_ints.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"

#include <Python.h>

#include <optional>

namespace morvel::vm::ops {

using compiler::Instruction;
using compiler::OpCode;
using values::Value;
using StepOutcome = DictGetAddStoreStep::Outcome;

namespace {

// The word a load member pushes, a LoadLocal's or a LoadConst's, or none when its operand is out
// of range.
std::optional<Value> loaded(const Frame& frame, OpCode op, const Instruction& load) {
    if (op == OpCode::LoadLocal) {
        if (load.arg >= frame.locals.size()) return std::nullopt;
        return frame.locals.data()[load.arg];
    }
    const auto constants = frame.code->constants();
    if (load.arg >= constants.size()) return std::nullopt;
    return constants[load.arg];
}

// A new reference of the int's Python form: CPython's cached one or a new int.
PyObject* int_object(int64_t value) {
    if (PyObject* cached = small_int_object(value)) return Py_NewRef(cached);
    return PyLong_FromLongLong(value);
}

DictGetAddStoreStep failed_at(uint32_t member, std::optional<VMError>& failure, VMError error) {
    failure = std::move(error);
    return {StepOutcome::Failed, member};
}

}  // namespace

DictGetAddStoreStep dict_get_add_store(values::StructRegistry& registry, Frame& frame, const Instruction* members,
                                       std::optional<VMError>& failure) {
    // The first member's byte names the group; it is a LoadLocal.
    const auto dict_word = loaded(frame, OpCode::LoadLocal, members[compiler::kDictMember]);
    const auto key_word = loaded(frame, members[compiler::kKeyMember].op, members[compiler::kKeyMember]);
    if (!dict_word || !key_word || !dict_word->is_py_object()) return {};
    if (!key_word->is_int() && !key_word->is_py_object()) return {};
    const uint32_t name = compiler::decode_method_call(members[compiler::kGetMember].arg).name;
    if (cached_builtin_method(*frame.code, name) != BuiltinMethod::DictGet) return {};

    PyObject* dict = values::object_table().peek(dict_word->index());
    if (dict == nullptr || !PyDict_CheckExact(dict)) return {};
    PyObject* text_key = key_word->is_py_object() ? values::object_table().peek(key_word->index()) : nullptr;
    if (key_word->is_py_object() && (text_key == nullptr || !PyUnicode_CheckExact(text_key))) return {};

    // The dict is held by a reference of the step's own while code a colliding key's __eq__ or a
    // finaliser runs may drop the local's word.
    HeldRef held_dict(Py_NewRef(dict));
    HeldRef key(text_key != nullptr ? Py_NewRef(text_key) : int_object(key_word->as_int()));
    if (!key) return failed_at(compiler::kGetMember, failure, take_python_error());

    const int64_t step = members[compiler::kStepMember].arg < frame.code->constants().size()
                             ? frame.code->constants()[members[compiler::kStepMember].arg].as_int()
                             : 0;
    int64_t got = 0;
    // Borrowed: nothing runs between the look-up and the reading of the found value.
    PyObject* found = PyDict_GetItemWithError(dict, key.get());
    if (found == nullptr) {
        if (PyErr_Occurred() != nullptr) return failed_at(compiler::kGetMember, failure, take_python_error());
        got = frame.code->constants()[members[compiler::kDefaultMember].arg].as_int();
    } else if (auto immediate = immediate_from_python(found); immediate && immediate->is_int()) {
        got = immediate->as_int();
    } else {
        // Any other value goes on through the public Add and SetItem, from the words the
        // CallMethod would have left: the dict, the key and the value found.
        auto word = value_from_python(found);
        if (!word) return failed_at(compiler::kGetMember, failure, std::move(word).error());
        auto dict_counted = vm_value_retain(registry, *dict_word);
        if (!dict_counted) {
            (void)vm_value_release(registry, *word);
            return failed_at(compiler::kGetMember, failure, std::move(dict_counted).error());
        }
        if (auto key_counted = vm_value_retain(registry, *key_word); !key_counted) {
            (void)vm_value_release(registry, *word);
            (void)vm_value_release(registry, *dict_word);
            return failed_at(compiler::kGetMember, failure, std::move(key_counted).error());
        }
        frame.stack.push(*dict_word);
        frame.stack.push(*key_word);
        frame.stack.push(*word);
        return {StepOutcome::Done, compiler::kStepMember};
    }
    // Both within the int word's 47 bits: the sum cannot overflow, and a sum past the int
    // word is the same Python int the public Add's big integer would have become.
    HeldRef sum(int_object(got + step));
    if (!sum) return failed_at(compiler::kStoreMember, failure, take_python_error());
    if (PyDict_SetItem(dict, key.get(), sum.get()) < 0)
        return failed_at(compiler::kStoreMember, failure, take_python_error());
    return {StepOutcome::Done, compiler::kDictGetAddStoreMembers};
}

}  // namespace morvel::vm::ops
