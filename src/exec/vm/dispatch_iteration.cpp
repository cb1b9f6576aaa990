// GetIter and ForIter: loops over Python iterables, the iterator kept on the operand stack as an
// object handle for the whole loop. Lists and tuples are walked by index (SeqIter); every other
// iterable by the iterator the host makes.
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/ops/held_ref.h"
#include "exec/vm/seq_iter.h"
#include "python/errors.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/bigint.h"
#include "values/object_table.h"

namespace morvel::vm::ops {
namespace {

// One step of a walk: the loop goes on with the item pushed, or ends with the iterator's word
// taken off the stack.
Result<bool, VMError> walk_on(VM& vm, Frame& frame, Result<std::optional<values::Value>, VMError> next) {
    if (!next) return err(std::move(next).error());
    if (*next) {
        frame.stack.push(**next);
        return true;
    }
    MORVEL_TRY(vm_value_release(vm.structs(), frame.stack.pop_or_nil()));
    return false;
}

}  // namespace

Result<void, VMError> get_iter(VM& vm, Frame& frame, Host& host) {
    values::StructRegistry& registry = vm.structs();
    values::Value v = frame.stack.pop_or_nil();
    auto object = value_to_python(v);
    if (!object) {
        vm_value_discard(registry, v);
        return err(std::move(object).error());
    }
    py::Ref iterator;
    if (PyList_Check(object->get()) || PyTuple_Check(object->get())) {
        iterator = seq_iter_new(object->get());
        if (!iterator) {
            vm_value_discard(registry, v);
            return err(take_python_error());
        }
    } else {
        auto made = host.get_iter(object->get());
        if (!made) {
            vm_value_discard(registry, v);
            return err(std::move(made).error());
        }
        iterator = py::Ref::steal(*made);
    }
    auto handle = value_from_python(iterator.get());
    MORVEL_TRY(vm_value_release(registry, v));
    if (!handle) return err(std::move(handle).error());
    frame.stack.push(*handle);
    return {};
}

Result<bool, VMError> for_iter(VM& vm, Frame& frame) {
    values::Value top = frame.stack.top_or_nil();
    // A walk over a list or tuple reads its iterator without a reference of its own: the word
    // on the stack keeps it until the loop's end pops it.
    if (top.is_py_object()) {
        auto borrowed = values::object_table().borrow(top.index());
        if (borrowed) {
            if (SeqIter* walk = as_seq_iter(*borrowed)) {
                values::Value item = values::Value::nil();
                const int stepped = seq_iter_next_immediate(*walk, item);
                if (stepped > 0) {
                    frame.stack.push(item);
                    return true;
                }
                if (stepped == 0) {
                    MORVEL_TRY(vm_value_release(vm.structs(), frame.stack.pop_or_nil()));
                    return false;
                }
                return walk_on(vm, frame, seq_iter_next(*walk));
            }
        }
    }
    auto object = held_python(top);
    if (!object) return err(std::move(object).error());
    PyObject* iterator = object->get();
    if (SeqIter* walk = as_seq_iter(iterator)) {
        auto next = seq_iter_next(*walk);
        if (next && !*next) *object = HeldRef();  // the walk ends: its reference goes first
        return walk_on(vm, frame, std::move(next));
    }
    if (!PyIter_Check(iterator)) {
        std::string type = python_type_name(iterator);
        return err(VMError::runtime_error("ForIter: object of type '" + (type.empty() ? std::string("?") : type) +
                                          "' is not a valid iterator (NULL tp_iternext)"));
    }
    HeldRef item(Py_TYPE(iterator)->tp_iternext(iterator));
    if (!item) {
        if (PyErr_Occurred() != nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return err(take_python_error());
            PyErr_Clear();
        }
        *object = HeldRef();
        MORVEL_TRY(vm_value_release(vm.structs(), frame.stack.pop_or_nil()));
        return false;
    }
    auto word = value_from_python(item.get());
    if (!word) return err(std::move(word).error());
    frame.stack.push(*word);
    return true;
}

values::Value big_counter_step(values::Value counter, int64_t step) {
    mpz_t next;
    mpz_init(next);
    values::integer_to_mpz(counter, next);
    if (step >= 0) mpz_add_ui(next, next, static_cast<unsigned long>(step));
    else mpz_sub_ui(next, next, static_cast<unsigned long>(-step));
    const values::Value stepped = values::value_from_mpz(next);
    mpz_clear(next);
    return stepped;
}

}  // namespace morvel::vm::ops
