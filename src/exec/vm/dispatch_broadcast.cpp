// Broadcast: pops the operand (when its flag is set), the operator and the target, hands their
// Python forms to the host and pushes the converted result. The popped words are released once
// the host is done with their Python forms, on failure too. The ND forms (bits 2 and 3) come
// with the ND host operations.
#include "exec/vm/dispatch_nd.h"
#include "exec/vm/dispatch_ops.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <array>

namespace morvel::vm::ops {

using compiler::kBroadcastFilter;
using compiler::kBroadcastNdMap;
using compiler::kBroadcastNdRecursion;
using compiler::kBroadcastOperand;

Result<void, VMError> broadcast(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    // The ND forms are one ND operation per element.
    if ((arg & (kBroadcastNdRecursion | kBroadcastNdMap)) != 0) return nd_broadcast(vm, frame, host, arg);
    values::StructRegistry& registry = vm.structs();
    const bool has_operand = (arg & kBroadcastOperand) != 0;
    const values::Value operand = has_operand ? frame.stack.pop_or_nil() : values::Value::nil();
    const values::Value op = frame.stack.pop_or_nil();
    const values::Value target = frame.stack.pop_or_nil();
    const std::array words = {target, op, operand};
    auto result = [&]() -> Result<py::Ref, VMError> {
        MORVEL_TRY_ASSIGN(py::Ref target_object, value_to_python(target));
        MORVEL_TRY_ASSIGN(py::Ref op_object, value_to_python(op));
        py::Ref operand_object;
        if (has_operand) {
            MORVEL_TRY_ASSIGN(operand_object, value_to_python(operand));
        }
        MORVEL_TRY_ASSIGN(PyObject * made,
                          host.broadcast(target_object.get(), op_object.get(), operand_object.get(),
                                         (arg & kBroadcastFilter) != 0));
        return py::Ref::steal(made);
    }();
    auto released = vm_values_release(registry, words);
    if (!result) return err(std::move(result).error());
    MORVEL_TRY(released);
    MORVEL_TRY_ASSIGN(values::Value pushed, value_from_python(result->get()));
    frame.stack.push(pushed);
    return {};
}

}  // namespace morvel::vm::ops
