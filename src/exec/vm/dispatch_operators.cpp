// The operator, builder, formatting and unpacking instructions: operands come off the frame's
// operand stack, the value operations compute the result, the operands' counts are given back
// (also on failure) and the result is pushed. The dispatch loop keeps the fast paths for two
// small ints in line and comes here for everything else.
#include "exec/vm/dispatch_ops.h"

#include "bytecode/run_code.h"
#include "exec/vm/ops/arithmetic.h"
#include "exec/vm/ops/bitwise.h"
#include "exec/vm/ops/collection_builders.h"
#include "exec/vm/ops/comparison.h"
#include "exec/vm/ops/joined_parts.h"
#include "exec/vm/ops/queries.h"
#include "exec/vm/ops/spare_texts.h"
#include "exec/vm/ops/string_format.h"
#include "exec/vm/unpacking.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace morvel::vm::ops {

using compiler::OpCode;
using values::Value;

namespace {

Result<Value, VMError> compute_binary(Host& host, OpCode op, Value a, Value b) {
    switch (op) {
        case OpCode::Add: return arithmetic(host, ArithmeticOp::Add, a, b);
        case OpCode::Sub: return arithmetic(host, ArithmeticOp::Sub, a, b);
        case OpCode::Mul: return arithmetic(host, ArithmeticOp::Mul, a, b);
        case OpCode::Div: return arithmetic(host, ArithmeticOp::Div, a, b);
        case OpCode::FloorDiv: return arithmetic(host, ArithmeticOp::FloorDiv, a, b);
        case OpCode::Mod: return arithmetic(host, ArithmeticOp::Mod, a, b);
        case OpCode::Pow: return arithmetic(host, ArithmeticOp::Pow, a, b);
        case OpCode::Eq: return equal(a, b);
        case OpCode::Ne: return not_equal(a, b);
        case OpCode::Lt: return ordering(host, OrderingOp::Lt, a, b);
        case OpCode::Le: return ordering(host, OrderingOp::Le, a, b);
        case OpCode::Gt: return ordering(host, OrderingOp::Gt, a, b);
        case OpCode::Ge: return ordering(host, OrderingOp::Ge, a, b);
        case OpCode::BAnd: return bitwise(BitwiseOp::And, a, b);
        case OpCode::BOr: return bitwise(BitwiseOp::Or, a, b);
        case OpCode::BXor: return bitwise(BitwiseOp::Xor, a, b);
        case OpCode::LShift: return bitwise(BitwiseOp::LShift, a, b);
        case OpCode::RShift: return bitwise(BitwiseOp::RShift, a, b);
        case OpCode::In: return contains(host, a, b);
        case OpCode::NotIn: return not_contains(host, a, b);
        case OpCode::Is:
        case OpCode::IsNot: {
            auto same = identical(a, b);
            if (!same) return err(std::move(same).error());
            return Value::boolean(*same == (op == OpCode::Is));
        }
        default:
            return err(VMError::internal_fault("no binary operator for opcode " +
                                              std::string(compiler::opcode_name(op))));
    }
}

Result<Value, VMError> compute_unary(OpCode op, Value v) {
    switch (op) {
        case OpCode::Neg: return negate(v);
        case OpCode::Not: return logical_not(v);
        case OpCode::BNot: return bitwise_not(v);
        case OpCode::ToBool: return to_bool(v);
        case OpCode::TypeOf: return type_of(v);
        default:
            return err(VMError::internal_fault("no unary operator for opcode " +
                                              std::string(compiler::opcode_name(op))));
    }
}

// Pushes a computed word, or passes its error on.
Result<void, VMError> push_result(Frame& frame, Result<Value, VMError> result) {
    if (!result) return err(std::move(result).error());
    frame.stack.push(*result);
    return {};
}

// Takes the top `count` words off the stack, deepest first; StackUnderflow when there are
// fewer (only hand-built code has such counts).
Result<std::vector<Value>, VMError> take_top(Frame& frame, uint64_t count) {
    if (count > frame.stack.size()) return err(VMError::stack_underflow());
    std::vector<Value> words(frame.stack.end() - count, frame.stack.end());
    frame.stack.truncate(frame.stack.size() - count);
    return words;
}

// BuildString over the usual few parts takes them off the stack into an array of its own, not a
// vector, as take_top would.
constexpr uint64_t kInlineStringParts = 16;

Result<void, VMError> build_text(VM& vm, Frame& frame, uint64_t count, IntParts ints) {
    std::array<Value, kInlineStringParts> words;
    std::copy(frame.stack.end() - count, frame.stack.end(), words.begin());
    frame.stack.truncate(frame.stack.size() - count);
    const std::span<const Value> parts(words.data(), count);
    auto result = build_string(parts, ints);
    // The parts are nearly always str handles: their counts go straight back to the table, and
    // as joining them used the Python API, this thread holds the GIL. A part whose last
    // reference this was may be kept for the next f-string's digits.
    Result<void, VMError> released;
    std::array<PyObject*, kInlineStringParts> last;
    if (auto dropped = values::object_table().decref_each_keeping_last(words.data(), count, last.data()); !dropped)
        released = err(value_fault_error(dropped.error()));
    for (size_t i = 0; i < count; ++i) {
        const Value part = parts[i];
        if (part.is_py_object()) {
            if (last[i] != nullptr) give_back_joined_part(last[i]);
            continue;
        }
        if (!part.is_counted()) continue;
        auto given = vm_value_release(vm.structs(), part);
        if (!given && released.ok()) released = std::move(given);
    }
    MORVEL_TRY(push_result(frame, std::move(result)));
    return released;
}

// Whether the BuildString that ran last is a JoinParts of the run form, whose int parts are
// digits whichever loop runs it (a loop with hooks runs it as the public BuildString).
IntParts int_parts_of(const Frame& frame) {
    const uint64_t at = frame.ip - 1;
    const bool joins = frame.ip != 0 && at < frame.code->bytecode().size() &&
                       frame.code->run_code()[at].op == compiler::as_opcode(compiler::InternalOp::JoinParts);
    return joins ? IntParts::Digits : IntParts::Ignored;
}

}  // namespace

Result<void, VMError> binary_operator(VM& vm, Frame& frame, Host& host, OpCode op) {
    Value b = frame.stack.pop_or_nil();
    Value a = frame.stack.pop_or_nil();
    auto result = compute_binary(host, op, a, b);
    auto released_a = vm_value_release(vm.structs(), a);
    auto released_b = vm_value_release(vm.structs(), b);
    MORVEL_TRY(push_result(frame, std::move(result)));
    MORVEL_TRY(std::move(released_a));
    return released_b;
}

Result<void, VMError> unary_operator(VM& vm, Frame& frame, OpCode op) {
    // Unary plus leaves its operand where it is.
    if (op == OpCode::Pos) return check_unary_plus(frame.stack.top_or_nil());
    Value v = frame.stack.pop_or_nil();
    auto result = compute_unary(op, v);
    auto released = vm_value_release(vm.structs(), v);
    MORVEL_TRY(push_result(frame, std::move(result)));
    return released;
}

Result<void, VMError> join_parts(VM& vm, Frame& frame, uint32_t count) {
    auto joined = join_one_byte_parts(frame.stack, count);
    if (!joined) return err(std::move(joined).error());
    if (*joined) return {};
    if (count <= kInlineStringParts && count <= frame.stack.size()) return build_text(vm, frame, count, IntParts::Digits);
    return build(vm, frame, OpCode::BuildString, count);
}

Result<void, VMError> build(VM& vm, Frame& frame, OpCode op, uint32_t arg) {
    uint64_t count = op == OpCode::BuildDict ? uint64_t{arg} * 2 : arg;
    const IntParts ints = op == OpCode::BuildString ? int_parts_of(frame) : IntParts::Ignored;
    if (op == OpCode::BuildString && count <= kInlineStringParts && count <= frame.stack.size())
        return build_text(vm, frame, count, ints);
    auto taken = take_top(frame, count);
    if (!taken) return err(std::move(taken).error());
    std::span<const Value> words = *taken;
    Result<Value, VMError> result = Value::nil();
    switch (op) {
        case OpCode::BuildList: result = build_list(words); break;
        case OpCode::BuildTuple: result = build_tuple(words); break;
        case OpCode::BuildSet: result = build_set(words); break;
        case OpCode::BuildDict: result = build_dict(words); break;
        case OpCode::BuildSlice: result = build_slice(words); break;
        case OpCode::BuildString: result = build_string(words, ints); break;
        default: result = err(VMError::internal_fault("no builder for this opcode"));
    }
    auto released = vm_values_release(vm.structs(), words);
    MORVEL_TRY(push_result(frame, std::move(result)));
    return released;
}

Result<void, VMError> format(VM& vm, Frame& frame, uint32_t arg) {
    if (arg == 0 && !frame.stack.empty()) {
        auto done = format_plain_in_place(frame.stack.end()[-1]);
        if (!done) {
            // As on the general path, the value leaves the stack when formatting fails.
            Value v = frame.stack.pop_or_nil();
            vm_value_discard(vm.structs(), v);
            return err(std::move(done).error());
        }
        if (*done) return {};
    }
    Value spec = format_has_spec(arg) ? frame.stack.pop_or_nil() : Value::nil();
    Value v = frame.stack.pop_or_nil();
    auto result = format_value(arg, v, spec);
    const Value words[] = {spec, v};
    auto released = vm_values_release(vm.structs(), words);
    MORVEL_TRY(push_result(frame, std::move(result)));
    return released;
}

Result<void, VMError> unpack(VM& vm, Frame& frame, OpCode op, uint32_t arg) {
    Value iterable = frame.stack.pop_or_nil();
    auto spread = op == OpCode::UnpackSequence ? unpack_sequence(iterable, arg, frame.stack)
                                               : unpack_starred(iterable, arg, frame.stack);
    auto released = vm_value_release(vm.structs(), iterable);
    MORVEL_TRY(std::move(spread));
    return released;
}

}  // namespace morvel::vm::ops
