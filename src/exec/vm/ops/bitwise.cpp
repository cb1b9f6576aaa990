/*
 * Computes & | ^ ~ << >> on int words and big integers, and logical `not` on a value of whichever
 * kind. The entry point `bitwise` refuses operands that are not integers, then a negative count,
 * and only then picks the and/or/xor path or a shift. Int words take machine arithmetic where the
 * result fits; other cases go through a GNU MP temporary, whose `take_word` hands back the result.
 */
#include "exec/vm/ops/bitwise.h"

#include "exec/vm/ops/numeric_kinds.h"
#include "exec/vm/ops/op_errors.h"
#include "runtime/value_counts.h"
#include "values/bigint_limits.h"
#include "values/value_ops.h"

namespace morvel::vm::ops {

using detail::IntegerOperand;
using detail::Mpz;
using values::Value;

namespace {

VMError unsupported(BitwiseOp op) {
    switch (op) {
        case BitwiseOp::And: return VMError::type_error("unsupported operand type(s) for &");
        case BitwiseOp::Or: return VMError::type_error("unsupported operand type(s) for |");
        case BitwiseOp::Xor: return VMError::type_error("unsupported operand type(s) for ^");
        case BitwiseOp::LShift: return VMError::type_error("unsupported operand type(s) for <<");
        case BitwiseOp::RShift: break;
    }
    return VMError::type_error("unsupported operand type(s) for >>");
}

// Called for And, Or and Xor alone, so `default` stands for Xor in both switches.
Value logical(BitwiseOp op, Value a, Value b) {
    if (a.is_int() && b.is_int()) {
        int64_t x = a.as_int();
        int64_t y = b.as_int();
        // Both 47-bit values, so the result is one too.
        switch (op) {
            case BitwiseOp::And: return Value::small_int(x & y);
            case BitwiseOp::Or: return Value::small_int(x | y);
            default: return Value::small_int(x ^ y);
        }
    }
    IntegerOperand x(a);
    IntegerOperand y(b);
    Mpz r;
    switch (op) {
        case BitwiseOp::And: mpz_and(r.get(), x.get(), y.get()); break;
        case BitwiseOp::Or: mpz_ior(r.get(), x.get(), y.get()); break;
        default: mpz_xor(r.get(), x.get(), y.get()); break;
    }
    // Two big operands can give a small result, such as (2^60 + 1) & 1 = 1, so the word's form is
    // chosen from the result and not from the operands.
    return r.take_word();
}

Result<Value, VMError> left_shift(Value a, uint64_t count) {
    if (a.is_int() && count < 64) {
        // An int word has 47 bits and the count is at most 63, so the product fits 128 bits.
        // Multiplying also keeps negative operands right: -3 << 2 is -3 * 4 = -12.
        __int128 shifted = static_cast<__int128>(a.as_int()) * (static_cast<__int128>(1) << count);
        if (shifted >= values::layout::kIntMin && shifted <= values::layout::kIntMax)
            return Value::small_int(static_cast<int64_t>(shifted));
    }
    // Zero stays zero under every count, so it must leave before the size check, which would
    // otherwise judge the count.
    if (values::integer_is_zero(a)) return Value::small_int(0);
    // Checked before GNU MP is asked to allocate the result.
    if (!values::bits_after_shift(values::integer_bit_length(a), static_cast<uint64_t>(count)))
        return err(integer_too_large_error());
    IntegerOperand x(a);
    Mpz r;
    mpz_mul_2exp(r.get(), x.get(), static_cast<mp_bitcnt_t>(count));
    return r.take_word();
}

// Every count that reaches past the operand's top bit leaves only copies of the sign.
Value right_shift(Value a, uint64_t count) {
    if (count >= values::integer_bit_length(a)) {
        bool negative = a.is_int() ? a.as_int() < 0 : mpz_sgn(values::bigint_mpz(a)) < 0;
        return Value::small_int(negative ? -1 : 0);
    }
    // The count is below the operand's bit length here, so the machine shift is within its defined
    // range.
    if (a.is_int()) return Value::small_int(a.as_int() >> count);
    Mpz r;
    // Floor division rounds towards minus infinity, as the arithmetic shift above does: -5 >> 1 is
    // -3, not -2.
    mpz_fdiv_q_2exp(r.get(), values::bigint_mpz(a), static_cast<mp_bitcnt_t>(count));
    return r.take_word();
}

}  // namespace

Result<Value, VMError> bitwise(BitwiseOp op, Value a, Value b) {
    if (!values::is_integer(a) || !values::is_integer(b)) return err(unsupported(op));
    if (op != BitwiseOp::LShift && op != BitwiseOp::RShift) return logical(op, a, b);
    bool negative_count = b.is_int() ? b.as_int() < 0 : mpz_sgn(values::bigint_mpz(b)) < 0;
    if (negative_count) return err(VMError::value_error("negative shift count"));
    // A big count is beyond every operand's bit length: 0 or -1 to the right, and too large
    // to the left for every operand but 0.
    if (b.is_bigint()) {
        // The largest count takes the sign-fill branch of `right_shift`, so the big count itself
        // is never narrowed.
        if (op == BitwiseOp::RShift) return right_shift(a, UINT64_MAX);
        if (values::integer_is_zero(a)) return Value::small_int(0);
        return err(integer_too_large_error());
    }
    // The sign was tested above, so the cast cannot turn a negative count into a huge one.
    auto count = static_cast<uint64_t>(b.as_int());
    if (op == BitwiseOp::LShift) return left_shift(a, count);
    return right_shift(a, count);
}

Result<Value, VMError> bitwise_not(Value v) {
    // ~x is -x - 1, which maps the int word range onto itself, so no range check is needed.
    if (v.is_int()) return Value::small_int(~v.as_int());
    if (v.is_bigint()) {
        Mpz r;
        mpz_com(r.get(), values::bigint_mpz(v));
        return r.take_word();
    }
    return err(VMError::type_error("bad operand type for unary ~"));
}

Result<Value, VMError> logical_not(Value v) {
    auto truth = values::value_truthy(v);
    if (!truth) return err(value_fault_error(truth.error()));
    return Value::boolean(!*truth);
}

}  // namespace morvel::vm::ops
