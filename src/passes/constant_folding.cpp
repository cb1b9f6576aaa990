// Folding rules for one operation whose arguments are already folded.
#include "passes/constant_folding.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "passes/literals.h"
#include "passes/rewrite.h"

namespace morvel::semantic {
namespace {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

// The one int64_t whose negation does not fit the type, so negating it or dividing it by -1 must
// be kept from the folding below.
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

enum class Arity : uint8_t { None, Unary, Binary };

// Acts as the gate of the pass: fold_node skips an opcode that yields None, so a new folding rule
// has no effect until its opcode is listed here too.
Arity arity_of(IROpCode code) {
    switch (code) {
    case IROpCode::Neg:
    case IROpCode::Pos:
    case IROpCode::Not:
    case IROpCode::BNot:
        return Arity::Unary;
    case IROpCode::Add:
    case IROpCode::Sub:
    case IROpCode::Mul:
    case IROpCode::FloorDiv:
    case IROpCode::Mod:
    case IROpCode::Pow:
    case IROpCode::Div:
    case IROpCode::TrueDiv:
    case IROpCode::Eq:
    case IROpCode::Ne:
    case IROpCode::Lt:
    case IROpCode::Le:
    case IROpCode::Gt:
    case IROpCode::Ge:
    case IROpCode::BAnd:
    case IROpCode::BOr:
    case IROpCode::BXor:
    case IROpCode::LShift:
    case IROpCode::RShift:
    case IROpCode::And:
    case IROpCode::Or:
        return Arity::Binary;
    default:
        return Arity::None;
    }
}

// An Int or Float operand; an Int joins float arithmetic as the nearest double.
struct Number {
    // Tells which of the two values below is meaningful; number_of sets the other to zero.
    bool is_int;
    int64_t int_value;
    double float_value;

    double as_double() const { return is_int ? static_cast<double>(int_value) : float_value; }
};

// Bool is not a number here, so true + 1 is not folded.
std::optional<Number> number_of(const IR& node) {
    if (node.is(IRKind::Int)) return Number{true, node.as_int(), 0.0};
    if (node.is(IRKind::Float)) return Number{false, 0, node.as_float()};
    return std::nullopt;
}

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -7 by 2 gives -3 remainder -1, then -4. The caller must have excluded a
// zero divisor and kMinInt by -1, both undefined in C++.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

// The remainder takes the sign of the divisor.
int64_t floor_mod(int64_t a, int64_t b) {
    // The C++ remainder follows the dividend's sign. -7 by 3 gives -1, which is moved to 2; 7 by
    // -3 gives 1, which is moved to -2. This matches floor_div, so quotient times divisor plus
    // remainder gives the dividend again.
    int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

std::optional<IR> int_pow(int64_t base, int64_t exponent) {
    // Bounds the loop below. The limit looks at the exponent alone, so even 1 to the power 21
    // stays an operation.
    if (exponent > 20) return std::nullopt;
    if (exponent < 0) {
        // 0 to a negative power divides by zero: left for run time.
        if (base == 0) return std::nullopt;
        return IR::make_float(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
    }
    // Starting at 1 makes an exponent of 0 give 1 for every base. Each multiplication is checked:
    // 10 to the power 18 folds, while 10 to the power 19 overflows and is left for run time.
    int64_t result = 1;
    for (int64_t k = 0; k < exponent; ++k)
        if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
    return IR::make_int(result);
}

std::optional<IR> fold_ints(IROpCode code, int64_t a, int64_t b) {
    int64_t r = 0;
    switch (code) {
    case IROpCode::Add:
        // The builtin returns true when the exact sum does not fit, so a wrapped value never
        // reaches the tree.
        if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
        return IR::make_int(r);
    case IROpCode::Sub:
        if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
        return IR::make_int(r);
    case IROpCode::Mul:
        if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
        return IR::make_int(r);
    case IROpCode::FloorDiv:
        if (b == 0 || (a == kMinInt && b == -1)) return std::nullopt;
        return IR::make_int(floor_div(a, b));
    case IROpCode::Mod:
        // The same guard as for the quotient: C++ leaves kMinInt % -1 undefined too, although the
        // mathematical remainder is 0.
        if (b == 0 || (a == kMinInt && b == -1)) return std::nullopt;
        return IR::make_int(floor_mod(a, b));
    case IROpCode::Pow:
        return int_pow(a, b);
    case IROpCode::Div:
    case IROpCode::TrueDiv:
        if (b == 0) return std::nullopt;
        // Two Ints give a Float even when they divide evenly: 6 by 3 folds to 2.0, not 2.
        return IR::make_float(static_cast<double>(a) / static_cast<double>(b));
    case IROpCode::BAnd: return IR::make_int(a & b);
    case IROpCode::BOr: return IR::make_int(a | b);
    case IROpCode::BXor: return IR::make_int(a ^ b);
    case IROpCode::LShift: {
        // Run time widens to a big integer instead of losing bits, and rejects negative counts.
        if (b < 0 || b > 63) return std::nullopt;
        // Shifts as unsigned, then shifts back with the sign to see whether bits were lost. 1
        // shifted by 63 becomes kMinInt and comes back as -1, so it is not folded; -1 shifted by
        // 63 comes back as -1 and is.
        auto shifted = static_cast<int64_t>(static_cast<uint64_t>(a) << b);
        if ((shifted >> b) != a) return std::nullopt;
        return IR::make_int(shifted);
    }
    case IROpCode::RShift:
        // Counts outside 0 to 63 are undefined for a 64-bit shift in C++. Within the range a
        // negative value keeps its sign and rounds down: -5 shifted by 1 gives -3.
        if (b < 0 || b > 63) return std::nullopt;
        return IR::make_int(a >> b);
    default:
        return std::nullopt;
    }
}

std::optional<IR> float_pow(double a, double b) {
    if (a == 0.0 && b < 0.0) return std::nullopt;
    double r = std::pow(a, b);
    // A negative base to a fractional power, or an overflow, is run time's to report.
    if (std::isnan(r) && !std::isnan(a) && !std::isnan(b)) return std::nullopt;
    // Infinity is refused only when both operands are finite; an infinite operand may fold to an
    // infinite result.
    if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) return std::nullopt;
    return IR::make_float(r);
}

std::optional<IR> fold_floats(IROpCode code, double a, double b) {
    switch (code) {
    case IROpCode::Add: return IR::make_float(a + b);
    case IROpCode::Sub: return IR::make_float(a - b);
    case IROpCode::Mul: return IR::make_float(a * b);
    // b == 0.0 holds for both zeros and never for NaN.
    case IROpCode::FloorDiv:
        if (b == 0.0) return std::nullopt;
        return IR::make_float(std::floor(a / b));
    case IROpCode::Mod:
        if (b == 0.0) return std::nullopt;
        // Uses the floored quotient, as the Int rule does: -7.0 by 3.0 has the quotient -3.0,
        // which leaves 2.0.
        return IR::make_float(a - std::floor(a / b) * b);
    case IROpCode::Pow: return float_pow(a, b);
    case IROpCode::Div:
    case IROpCode::TrueDiv:
        if (b == 0.0) return std::nullopt;
        return IR::make_float(a / b);
    // Bitwise operations and shifts end here once one operand is a Float, and stay for run time.
    default:
        return std::nullopt;
    }
}

std::optional<IR> repeat_string(const std::string& text, int64_t count) {
    if (count < 0) return std::nullopt;
    // Must come before the limit check, which divides by the text's size.
    if (text.empty()) return IR::make_string({});
    auto times = static_cast<uint64_t>(count);
    // Dividing the limit avoids the overflow that size times count could cause. For a text of 2
    // bytes the quotient is 32768, so that many repeats fold and one more does not.
    if (times > kMaxFoldedStringBytes / text.size()) return std::nullopt;
    std::string out;
    out.reserve(text.size() * times);
    for (uint64_t k = 0; k < times; ++k) out += text;
    return IR::make_string(std::move(out));
}

std::optional<IR> fold_arithmetic(IROpCode code, const IR& a, const IR& b) {
    if (code == IROpCode::Add && a.is(IRKind::String) && b.is(IRKind::String)) return IR::make_string(a.text() + b.text());
    if (code == IROpCode::Mul) {
        if (a.is(IRKind::String) && b.is(IRKind::Int)) return repeat_string(a.text(), b.as_int());
        if (a.is(IRKind::Int) && b.is(IRKind::String)) return repeat_string(b.text(), a.as_int());
    }
    auto x = number_of(a);
    auto y = number_of(b);
    if (!x || !y) return std::nullopt;
    // Two Ints stay in exact integer arithmetic. One Float is enough to turn both into doubles, so
    // 1 + 2.5 folds to 3.5.
    if (x->is_int && y->is_int) return fold_ints(code, x->int_value, y->int_value);
    return fold_floats(code, x->as_double(), y->as_double());
}

// -1, 0 or 1; nothing for pairs without an order here (NaN, mixed kinds, None).
std::optional<int> compare_literals(const IR& a, const IR& b) {
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    // Handled before the general number case, since doubles cannot tell apart all Ints beyond 2 to
    // the power 53.
    if (a.is(IRKind::Int) && b.is(IRKind::Int)) return sign(a.as_int(), b.as_int());
    if (auto x = number_of(a)) {
        auto y = number_of(b);
        if (!y) return std::nullopt;
        double p = x->as_double();
        double q = y->as_double();
        if (std::isnan(p) || std::isnan(q)) return std::nullopt;
        return sign(p, q);
    }
    if (a.is(IRKind::String) && b.is(IRKind::String)) {
        const std::string& s = a.text();
        const std::string& t = b.text();
        // Only the shared length is compared first; if those bytes are equal, the shorter text
        // sorts first, so "ab" comes before "abc".
        size_t common = std::min(s.size(), t.size());
        // memcmp orders bytes as unsigned values.
        int c = common ? std::memcmp(s.data(), t.data(), common) : 0;
        if (c != 0) return c < 0 ? -1 : 1;
        return sign(s.size(), t.size());
    }
    if (a.is(IRKind::Bool) && b.is(IRKind::Bool)) return sign(a.as_bool(), b.as_bool());
    return std::nullopt;
}

std::optional<IR> fold_comparison(IROpCode code, const IR& a, const IR& b) {
    auto order = compare_literals(a, b);
    // Without an order even Eq and Ne stay operations: 1 == "1" is not folded to false.
    if (!order) return std::nullopt;
    int c = *order;
    switch (code) {
    case IROpCode::Eq: return IR::make_bool(c == 0);
    case IROpCode::Ne: return IR::make_bool(c != 0);
    case IROpCode::Lt: return IR::make_bool(c < 0);
    case IROpCode::Le: return IR::make_bool(c <= 0);
    case IROpCode::Gt: return IR::make_bool(c > 0);
    case IROpCode::Ge: return IR::make_bool(c >= 0);
    default: return std::nullopt;
    }
}

// The result is always a Bool, never one of the operands.
std::optional<IR> fold_logic(IROpCode code, const IR& a, const IR& b) {
    Truthiness x = literal_truthiness(a);
    Truthiness y = literal_truthiness(b);
    // Both operands must be decidable, even where the first alone would settle the result.
    if (x == Truthiness::Undecidable || y == Truthiness::Undecidable) return std::nullopt;
    bool p = x == Truthiness::Truthy;
    bool q = y == Truthiness::Truthy;
    return IR::make_bool(code == IROpCode::And ? (p && q) : (p || q));
}

std::optional<IR> fold_binary(IROpCode code, const IR& a, const IR& b) {
    switch (code) {
    case IROpCode::Eq:
    case IROpCode::Ne:
    case IROpCode::Lt:
    case IROpCode::Le:
    case IROpCode::Gt:
    case IROpCode::Ge:
        return fold_comparison(code, a, b);
    case IROpCode::And:
    case IROpCode::Or:
        return fold_logic(code, a, b);
    default:
        return fold_arithmetic(code, a, b);
    }
}

// The operand may be moved from only when a result is returned, because fold_node hands back the
// original node on an empty result.
std::optional<IR> fold_unary(IROpCode code, IR& a) {
    switch (code) {
    case IROpCode::Pos:
        return std::move(a);
    case IROpCode::Neg:
        if (a.is(IRKind::Int)) {
            if (a.as_int() == kMinInt) return std::nullopt;
            return IR::make_int(-a.as_int());
        }
        if (a.is(IRKind::Float)) {
            // Flipping the sign bit keeps NaN a NaN and turns 0.0 into -0.0.
            auto bits = std::bit_cast<uint64_t>(a.as_float()) ^ (uint64_t{1} << 63);
            return IR::make_float(std::bit_cast<double>(bits));
        }
        return std::nullopt;
    case IROpCode::BNot:
        // Flipping all bits can't overflow: 5 gives -6, and kMinInt gives the largest value.
        if (a.is(IRKind::Int)) return IR::make_int(~a.as_int());
        return std::nullopt;
    case IROpCode::Not: {
        Truthiness t = literal_truthiness(a);
        if (t == Truthiness::Undecidable) return std::nullopt;
        return IR::make_bool(t == Truthiness::Falsy);
    }
    default:
        return std::nullopt;
    }
}

// Folds one node and relies on its children being done already: in (1 + 2) * 3 the sum arrives as
// 3, so the product folds to 9 in the same walk. One argument that is no literal keeps the whole
// operation.
IR fold_node(IR node) {
    if (!node.is(IRKind::Op)) return node;
    ir::OpNode& op = node.op();
    Arity arity = arity_of(op.opcode);
    if (arity == Arity::None) return node;
    for (const IR& arg : op.args)
        if (!is_literal(arg)) return node;
    std::optional<IR> folded;
    if (arity == Arity::Unary) {
        if (op.args.size() != 1) return node;
        folded = fold_unary(op.opcode, op.args[0]);
    } else {
        if (op.args.size() < 2) return node;
        folded = fold_binary(op.opcode, op.args[0], op.args[1]);
    }
    // The literal replaces the whole operation, its keywords, tail and positions included.
    if (folded) return std::move(*folded);
    return node;
}

}  // namespace

IR constant_folding(IR tree) { return ir::rewrite_bottom_up(std::move(tree), fold_node); }

}  // namespace morvel::semantic
