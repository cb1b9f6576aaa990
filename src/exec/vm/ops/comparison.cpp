/*
 * Decides equality and ordering in stages, the cheapest first. `equal` and `not_equal` walk the
 * fields of two distinct struct words, and otherwise ask the native numeric rules and then
 * Python's rich comparison. `ordering` tries `numeric_ordering` and leaves the remaining pairs to
 * the host. Struct fields are compared through `value_equal`, which can run Python code, so the
 * walk keeps no slot reference across that call.
 */
#include "exec/vm/ops/comparison.h"

#include "exec/vm/ops/numeric_kinds.h"
#include "exec/vm/ops/op_errors.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/bigint.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_equality.h"

#include <Python.h>

namespace morvel::vm::ops {

using detail::NumericKind;
using values::NumericEquality;
using values::Value;

namespace {

// `ordering` turns an OrderingOp into a HostOperator by adding it to Lt, so both enums must list
// the four operators in the same order without gaps. This catches a change in the distance from Lt
// to Ge.
static_assert(static_cast<uint8_t>(HostOperator::Lt) + static_cast<uint8_t>(OrderingOp::Ge) ==
              static_cast<uint8_t>(HostOperator::Ge));

// Python's a <op> b followed by its truth test.
Result<bool, VMError> python_equality(Value a, Value b, int op) {
    auto left = value_to_python(a);
    if (!left) return err(std::move(left).error());
    auto right = value_to_python(b);
    if (!right) return err(std::move(right).error());
    py::Ref answer = py::Ref::steal(PyObject_RichCompare(left->get(), right->get(), op));
    if (!answer) return err(take_python_error());
    // A rich comparison may answer with an object that is not a bool, and its truth test may
    // itself raise, so -1 is handled apart from false.
    int truth = PyObject_IsTrue(answer.get());
    if (truth < 0) return err(take_python_error());
    return truth != 0;
}

// Whether two struct instances have one type and pairwise equal fields (the shorter field list
// bounds the walk). Python code run by a field comparison may change the registry, so each
// step looks the slots up again.
Result<bool, VMError> struct_fields_equal(Value a, Value b) {
    const values::StructRegistry* registry = values::vm_thread_context().structs;
    if (registry == nullptr) return err(value_fault_error(values::ValueFault::NoCurrentStructRegistry));
    const uint32_t left = a.index();
    const uint32_t right = b.index();
    for (size_t i = 0;; ++i) {
        // Checked on every pass, because the field comparison of the pass before may have changed
        // the slots.
        if (left >= registry->slots.size() || right >= registry->slots.size())
            return err(value_fault_error(values::ValueFault::StructHandleOutOfRange));
        const values::StructSlot& x = registry->slots[left];
        const values::StructSlot& y = registry->slots[right];
        if (!x.live || !y.live) return err(VMError::internal_fault("StructRegistry: dead handle in comparison"));
        // Tested before the field bound, so two structs without fields are equal only when their
        // types match.
        if (x.type_index != y.type_index) return false;
        if (i >= x.fields.size() || i >= y.fields.size()) return true;
        // The field words are passed by value, so the callee does not depend on `x` and `y`
        // staying valid. A field pair that is itself two structs goes through `value_equal`, not
        // through this walk.
        auto same = value_equal(x.fields[i], y.fields[i]);
        // An error and a false both end the walk at this field; later fields are not compared.
        if (!same || !*same) return same;
    }
}

bool ordered(OrderingOp op, int sign) {
    switch (op) {
        case OrderingOp::Lt: return sign < 0;
        case OrderingOp::Le: return sign <= 0;
        case OrderingOp::Gt: return sign > 0;
        case OrderingOp::Ge: return sign >= 0;
    }
    return false;
}

// Doubles need their own overload because a three-way sign has no value for unordered: with a NaN
// on either side all four operators must give false.
bool ordered(OrderingOp op, double x, double y) {
    switch (op) {
        case OrderingOp::Lt: return x < y;
        case OrderingOp::Le: return x <= y;
        case OrderingOp::Gt: return x > y;
        case OrderingOp::Ge: return x >= y;
    }
    return false;
}

}  // namespace

Result<bool, VMError> value_equal(Value a, Value b) {
    switch (values::values_equal_numeric(a, b)) {
        case NumericEquality::Equal: return true;
        case NumericEquality::NotEqual: return false;
        case NumericEquality::Undecided: break;
    }
    return python_equality(a, b, Py_EQ);
}

Result<Value, VMError> equal(Value a, Value b) {
    // Identical struct words skip the walk and go to `value_equal`.
    auto same = a.is_struct() && b.is_struct() && a != b ? struct_fields_equal(a, b) : value_equal(a, b);
    if (!same) return err(std::move(same).error());
    return Value::boolean(*same);
}

Result<Value, VMError> not_equal(Value a, Value b) {
    if (a.is_struct() && b.is_struct() && a != b) {
        auto same = struct_fields_equal(a, b);
        if (!same) return err(std::move(same).error());
        return Value::boolean(!*same);
    }
    switch (values::values_equal_numeric(a, b)) {
        case NumericEquality::Equal: return Value::boolean(false);
        case NumericEquality::NotEqual: return Value::boolean(true);
        case NumericEquality::Undecided: break;
    }
    // Python is asked for != itself instead of negating ==, since a class may define `__ne__`
    // apart from `__eq__`.
    auto differ = python_equality(a, b, Py_NE);
    if (!differ) return err(std::move(differ).error());
    return Value::boolean(*differ);
}

std::optional<bool> numeric_ordering(OrderingOp op, Value a, Value b) {
    NumericKind ka = detail::numeric_kind(a);
    NumericKind kb = detail::numeric_kind(b);
    if (detail::is_integer_kind(ka) && detail::is_integer_kind(kb)) return ordered(op, values::integer_compare(a, b));
    bool real_a = ka == NumericKind::Int || ka == NumericKind::Float;
    // Big integers are left out on purpose: converting one to double could round it and give a
    // wrong order. An int word's 47 bits fit a double exactly.
    bool real_b = kb == NumericKind::Int || kb == NumericKind::Float;
    if (real_a && real_b) return ordered(op, detail::real_to_double(a), detail::real_to_double(b));
    return std::nullopt;
}

Result<Value, VMError> ordering(Host& host, OrderingOp op, Value a, Value b) {
    // The test is for the presence of an answer, not its truth: 2 < 1 yields a present false and
    // returns here without reaching the host.
    if (auto answer = numeric_ordering(op, a, b)) return Value::boolean(*answer);
    // For Gt, whose value is 2, this gives the operator two places after Lt.
    auto index = static_cast<HostOperator>(static_cast<uint8_t>(HostOperator::Lt) + static_cast<uint8_t>(op));
    return host.binary_op(index, a, b);
}

}  // namespace morvel::vm::ops
