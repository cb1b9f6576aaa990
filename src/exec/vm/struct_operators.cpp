/*
 * Turns an operator instruction on struct operands into a call of the method their type defines
 * for it. The two entry points map the opcode to a method id, look the method up through the
 * operand's registry slot and type, and hand it to run_method, which moves the operands from the
 * stack into a new frame's locals. All lookups finish before the stack is touched, so an answer of
 * false, or an error raised while choosing, leaves the operands where they were. For binary
 * operators the left operand is asked first, except for membership, where the container on the
 * right is asked alone.
 */
#include "exec/vm/struct_operators.h"

#include "exec/vm/call_support.h"
#include "objects/types/operator_methods.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/struct_registry.h"

#include <optional>
#include <string>
#include <utility>

namespace morvel::vm::ops {

using compiler::OpCode;
using types::OperatorMethod;
using values::Value;

namespace {

// How the right operand may answer when the left one has no method for the operator.
enum class Reflection : uint8_t {
    Same,      // the right operand's method of the same name, that operand first
    Mirrored,  // the right operand's mirrored comparison, that operand first
    Refused,   // none: a right operand that defines the method is a TypeError
    Container, // only the right operand (the container) is asked, container first
};

// `method` is looked up on the left operand and `reflected` on the right one. Under Container both
// name the same method and the left operand is not asked at all.
struct OperatorRule {
    OperatorMethod method;
    OperatorMethod reflected;
    Reflection reflection;
};

// The rule of an operator that is not a comparison: its own method on either side where the
// operands can change places, else none on the right.
OperatorRule plain(OperatorMethod method) {
    // Both sides look for the same method id, even under Refused: the right operand is still
    // searched there so that a one-sided definition can be reported as an error instead of falling
    // through to the plain operator.
    return {method, method, types::operands_commute(method) ? Reflection::Same : Reflection::Refused};
}

// Opcodes outside the table give none, which struct_binary_operator turns into false. The four
// ordering comparisons are written out because their right-hand method differs from the left one:
// for `1 < s` the rule is {Lt, Gt}, so Gt is looked up on s.
std::optional<OperatorRule> binary_rule(OpCode op) {
    using M = OperatorMethod;
    switch (op) {
        case OpCode::Add: return plain(M::Add);
        case OpCode::Mul: return plain(M::Mul);
        case OpCode::BAnd: return plain(M::BAnd);
        case OpCode::BOr: return plain(M::BOr);
        case OpCode::BXor: return plain(M::BXor);
        case OpCode::Eq: return plain(M::Eq);
        case OpCode::Ne: return plain(M::Ne);
        case OpCode::Lt: return OperatorRule{M::Lt, M::Gt, Reflection::Mirrored};
        case OpCode::Le: return OperatorRule{M::Le, M::Ge, Reflection::Mirrored};
        case OpCode::Gt: return OperatorRule{M::Gt, M::Lt, Reflection::Mirrored};
        case OpCode::Ge: return OperatorRule{M::Ge, M::Le, Reflection::Mirrored};
        case OpCode::Sub: return plain(M::Sub);
        case OpCode::Div: return plain(M::Div);
        case OpCode::FloorDiv: return plain(M::FloorDiv);
        case OpCode::Mod: return plain(M::Mod);
        case OpCode::Pow: return plain(M::Pow);
        case OpCode::LShift: return plain(M::LShift);
        case OpCode::RShift: return plain(M::RShift);
        case OpCode::In: return OperatorRule{M::In, M::In, Reflection::Container};
        case OpCode::NotIn: return OperatorRule{M::NotIn, M::NotIn, Reflection::Container};
        default: return std::nullopt;
    }
}

// The unary counterpart of binary_rule. It needs no reflection, since there is no second operand
// to ask.
std::optional<OperatorMethod> unary_method(OpCode op) {
    switch (op) {
        case OpCode::Neg: return OperatorMethod::Neg;
        case OpCode::Pos: return OperatorMethod::Pos;
        case OpCode::BNot: return OperatorMethod::BNot;
        default: return std::nullopt;
    }
}

// Null for a word that is no struct, and also for a slot index out of range, a slot no longer live
// or a type index out of range, so callers treat all of these as an operand without methods. The
// pointer goes into the registry's own type list and holds only while that list is unchanged.
const values::StructType* type_of_struct(const values::StructRegistry& registry, Value v) {
    if (!v.is_struct()) return nullptr;
    const uint32_t slot = v.index();
    if (slot >= registry.slots.size() || !registry.slots[slot].live) return nullptr;
    const uint32_t type = registry.slots[slot].type_index;
    return type < registry.types.size() ? &registry.types[type] : nullptr;
}

// The method's code and closure when the operand's type has a function object of this VM under
// that name; anything else bound to the name does not overload the operator.
struct FoundMethod {
    compiler::CodeRef code;
    ClosureRef closure;
};

// An empty optional means the operator is not overloaded by this operand; an error is returned
// only when the table entry cannot be turned into an object. The entry must also resolve to VM
// code through the frame_target hook, which answers 1 on success and fills in code and closure.
Result<std::optional<FoundMethod>, VMError> find_method(VM& vm, Value operand, OperatorMethod id) {
    const values::StructType* type = type_of_struct(vm.structs(), operand);
    if (type == nullptr) return std::optional<FoundMethod>();
    const values::ObjectRef* entry = type->methods.find(types::operator_method_name(id));
    auto target = function_word_forms().frame_target;
    if (entry == nullptr || entry->empty() || target == nullptr) return std::optional<FoundMethod>();
    auto object = entry->object();
    if (!object) return err(value_fault_error(object.error()));
    // The new reference is held until the end of the function, so the object stays alive while its
    // code and closure are read from it.
    py::Ref held = py::Ref::steal(*object);
    FoundMethod found;
    if (target(held.get(), found.code, found.closure) != 1 || !found.code) return std::optional<FoundMethod>();
    return std::optional<FoundMethod>(std::move(found));
}

// Used for the TypeError text alone. A word that cannot be converted to a Python object is called
// "value", so building the message does not itself fail.
std::string operand_type_name(VM& vm, Value v) {
    if (const values::StructType* type = type_of_struct(vm.structs(), v)) return type->name;
    auto object = value_to_python(v);
    if (!object) return "value";
    return Py_TYPE(object->get())->tp_name;
}

// The operands leave the caller's stack and become the method's first locals, as far as its
// code has locals; the ones without a slot are given back.
Result<void, VMError> run_method(VM& vm, FramePtr& current, FoundMethod method, Value first, Value second,
                                 size_t operands, bool negate = false) {
    values::StructRegistry& registry = vm.structs();
    // Truncating takes the words off the stack without releasing them here: their counts pass to
    // the callee's locals, or are given back in the loop below. Releasing them at this point as
    // well would drop each count twice.
    current->stack.truncate(current->stack.size() - operands);
    FramePtr callee = frame_from_pool(vm.frame_pool, std::move(method.code));
    // `first` lands in local 0 and `second` in local 1. For a unary operator `operands` is 1, so
    // the nil passed as `second` is never stored.
    const Value args[] = {first, second};
    Result<void, VMError> released;
    for (size_t i = 0; i < operands; ++i) {
        if (i < callee->locals.size()) {
            callee->locals[i] = args[i];
        } else {
            auto dropped = vm_value_release(registry, args[i]);
            // The first failure is kept, but the loop goes on so that the remaining operands are
            // still stored or released.
            if (released) released = std::move(dropped);
        }
    }
    callee->closure = std::move(method.closure);
    callee->negate_result = negate;
    // Or-ed rather than assigned, so a mark the frame already carries survives when no negation is
    // asked for.
    callee->marks.needs_full_return |= negate;
    if (!released) {
        // The frame never started, so it goes back to the pool, along with the operands already
        // placed in its locals.
        frame_release(vm.frame_pool, std::move(callee), registry);
        return released;
    }
    return start_frame(vm, current, std::move(callee));
}

}  // namespace

// Tries the left operand's method, then the right one's as the rule allows.
Result<bool, VMError> struct_binary_operator(VM& vm, FramePtr& current, OpCode op) {
    auto rule = binary_rule(op);
    if (!rule || current->stack.size() < 2) return false;
    const Value b = current->stack.top_or_nil();
    // The right operand was pushed last and is on top; the left one lies directly below it.
    const Value a = current->stack.begin()[current->stack.size() - 2];

    // `!=` and `not in` without their own method are the negated answers of `==` and `in`.
    const std::optional<OperatorMethod> negated = op == OpCode::Ne      ? std::optional(OperatorMethod::Eq)
                                                  : op == OpCode::NotIn ? std::optional(OperatorMethod::In)
                                                                        : std::nullopt;
    // The operand's own method for the operator, else its negated counterpart.
    auto method_of = [&](Value operand, OperatorMethod id) -> Result<std::pair<std::optional<FoundMethod>, bool>, VMError> {
        auto found = find_method(vm, operand, id);
        if (!found) return err(std::move(found).error());
        // An own method wins, and its answer is not negated. The counterpart is tried only for
        // `!=` and `not in`, per operand: in `a != b` with only Eq on a and Ne on b, a's Eq runs
        // negated and b is not asked.
        if (*found || !negated) return std::pair(std::move(*found), false);
        auto counterpart = find_method(vm, operand, *negated);
        if (!counterpart) return err(std::move(counterpart).error());
        return std::pair(std::move(*counterpart), true);
    };

    if (rule->reflection == Reflection::Container) {
        // Membership passes the container first: `x in s` runs the method of s with s in local 0
        // and x in local 1.
        auto found = method_of(b, rule->method);
        if (!found) return err(std::move(found).error());
        if (!found->first) return false;
        MORVEL_TRY(run_method(vm, current, std::move(*found->first), b, a, 2, found->second));
        return true;
    }

    auto left = method_of(a, rule->method);
    if (!left) return err(std::move(left).error());
    if (left->first) {
        MORVEL_TRY(run_method(vm, current, std::move(*left->first), a, b, 2, left->second));
        return true;
    }
    auto right_found = method_of(b, rule->reflected);
    if (!right_found) return err(std::move(right_found).error());
    std::optional<FoundMethod>& right = right_found->first;
    if (!right) return false;
    // Reached only when the left operand has no method and the right one does. For `1 - s` with
    // Sub defined on s, answering false here would pass the struct to the plain operator instead
    // of reporting the unsupported order.
    if (rule->reflection == Reflection::Refused) {
        return err(VMError::type_error("unsupported operand type(s) for " +
                                       std::string(types::kOperatorMethods[static_cast<size_t>(rule->method)].symbol) +
                                       ": '" + operand_type_name(vm, a) + "' and '" + operand_type_name(vm, b) + "'"));
    }
    // The operands are swapped, so the method finds its own struct in local 0. For `1 < s` this
    // runs Gt with s first and 1 second.
    MORVEL_TRY(run_method(vm, current, std::move(*right), b, a, 2, right_found->second));
    return true;
}

// Same protocol as the binary form with one operand: false leaves the stack as it was, true means
// the method's frame has been started.
Result<bool, VMError> struct_unary_operator(VM& vm, FramePtr& current, OpCode op) {
    auto method = unary_method(op);
    if (!method || current->stack.empty()) return false;
    const Value v = current->stack.top_or_nil();
    auto found = find_method(vm, v, *method);
    if (!found) return err(std::move(found).error());
    if (!*found) return false;
    MORVEL_TRY(run_method(vm, current, std::move(**found), v, Value::nil(), 1));
    return true;
}

}  // namespace morvel::vm::ops
