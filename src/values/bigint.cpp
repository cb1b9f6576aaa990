/*
 * Makes, counts and frees the blocks behind big-integer words, and runs the integer helpers that
 * accept either a small int or a block. Numbers computed in GNU MP turn into words through
 * value_from_mpz or its copying twin, which choose the small form whenever it fits. A new block
 * starts with one strong and one weak count; the last strong release clears the limbs, then gives
 * back the weak count that keeps the memory.
 */
#include "values/bigint.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <new>

namespace morvel::values {
namespace {

// Relaxed order is enough because this is only a tally; no other data is published through it.
std::atomic<std::size_t> g_live_blocks{0};

// Takes ownership of an initialised mpz: the block's number is swapped with it.
Value make_block(mpz_t number) {
    auto* block = new (std::nothrow) BigIntBlock;
    if (block == nullptr) std::abort();
    // The swap needs two initialised numbers. Afterwards the caller's holds the 0 made here, so
    // the caller must still clear it.
    mpz_init(&block->number);
    mpz_swap(&block->number, number);
    check_block_address(&block->number);
    g_live_blocks.fetch_add(1, std::memory_order_relaxed);
    return Value::from_block(Tag::BigInt, &block->number);
}

bool fits_small(mpz_srcptr number, int64_t& out) {
    // The range test has to come first, since mpz_get_si silently drops the high bits of a larger
    // number.
    if (!mpz_fits_slong_p(number)) return false;
    long n = mpz_get_si(number);
    if (!Value::fits_int(n)) return false;
    out = n;
    return true;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Above the largest radix, 36, so the caller's single comparison with the radix rejects
    // characters that are no digit at all.
    return 99;
}

}  // namespace

Value bigint_block_from_i64(int64_t n) {
    mpz_t number;
    mpz_init2(number, 64);
    mpz_set_si(number, n);
    Value v = make_block(number);
    mpz_clear(number);
    return v;
}

Value value_from_mpz(mpz_t number) {
    int64_t small = 0;
    if (fits_small(number, small)) {
        // Matches what the swap in make_block leaves behind, so the caller finds an initialised 0
        // on either path.
        mpz_set_ui(number, 0);
        return Value::small_int(small);
    }
    return make_block(number);
}

Value value_from_mpz_copy(mpz_srcptr number) {
    int64_t small = 0;
    if (fits_small(number, small)) return Value::small_int(small);
    mpz_t copy;
    mpz_init_set(copy, number);
    Value v = make_block(copy);
    mpz_clear(copy);
    return v;
}

void bigint_retain(Value v) { block_retain(bigint_block(v)->header); }

void bigint_release(Value v) {
    BigIntBlock* block = bigint_block(v);
    if (!block_release_strong(block->header)) return;
    // The limbs go with the last strong count, while the block itself must outlive them until the
    // weak count is also gone.
    mpz_clear(&block->number);
    if (block_release_weak(block->header)) {
        delete block;
        g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
    }
}

std::size_t live_bigint_blocks() { return g_live_blocks.load(std::memory_order_relaxed); }

void integer_to_mpz(Value v, mpz_ptr out) {
    if (v.is_int())
        mpz_set_si(out, v.as_int());
    else
        mpz_set(out, bigint_mpz(v));
}

std::optional<int64_t> integer_to_i64(Value v) {
    if (v.is_int()) return v.as_int();
    mpz_srcptr number = bigint_mpz(v);
    if (!mpz_fits_slong_p(number)) return std::nullopt;
    return static_cast<int64_t>(mpz_get_si(number));
}

int integer_compare(Value a, Value b) {
    if (a.is_int() && b.is_int()) return (a.as_int() > b.as_int()) - (a.as_int() < b.as_int());
    int c;
    if (a.is_int())
        c = -mpz_cmp_si(bigint_mpz(b), a.as_int());
    else if (b.is_int())
        c = mpz_cmp_si(bigint_mpz(a), b.as_int());
    else
        c = mpz_cmp(bigint_mpz(a), bigint_mpz(b));
    // GNU MP promises only the sign of a comparison, so it is reduced to -1, 0 or 1. With a = 5
    // and b = 2^70, the big operand is compared first, gives a positive result, and the negation
    // above makes it -1.
    return (c > 0) - (c < 0);
}

double integer_to_double(Value v) {
    if (v.is_int()) return static_cast<double>(v.as_int());  // 47 bits convert exactly
    mpz_srcptr number = bigint_mpz(v);
    size_t bits = mpz_sizeinbase(number, 2);
    if (bits <= 53) return mpz_get_d(number);  // exact
    // Keep 54 significant bits (one below the last kept), note whether anything under them is
    // set, and round half to even by hand: mpz_get_d truncates.
    mpz_t top;
    mpz_init(top);
    // More than 53 bits are present here, so the shift is never negative. For 2^53 + 1 it is 0 and
    // m is the number itself: the half bit is set, nothing lies below it and the kept 2^52 is
    // even, so the result is 2^53. For 2^53 + 3 the kept part is odd and rounds up, giving 2^53 +
    // 4.
    mpz_tdiv_q_2exp(top, number, bits - 54);
    mpz_abs(top, top);
    uint64_t m = mpz_get_ui(top);
    mpz_clear(top);
    // The lowest set bit is at the same position in a number and its negation, so scanning the
    // signed number is correct.
    bool sticky = mpz_scan1(number, 0) < bits - 54;
    bool half = (m & 1) != 0;
    m >>= 1;
    if (half && (sticky || (m & 1) != 0)) ++m;
    double magnitude = std::ldexp(static_cast<double>(m), static_cast<int>(bits - 53));
    return mpz_sgn(number) < 0 ? -magnitude : magnitude;
}

uint64_t integer_bit_length(Value v) {
    if (v.is_int()) {
        int64_t n = v.as_int();
        uint64_t magnitude = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
        // Zero has 64 leading zeros and so gives 0; -5 has magnitude 101 in binary and gives 3.
        return 64 - static_cast<uint64_t>(std::countl_zero(magnitude));
    }
    mpz_srcptr number = bigint_mpz(v);
    // mpz_sizeinbase answers 1 for zero, hence the separate case.
    return mpz_sgn(number) == 0 ? 0 : mpz_sizeinbase(number, 2);
}

bool integer_is_zero(Value v) {
    return v.is_int() ? v.as_int() == 0 : bigint_mpz(v)->_mp_size == 0;
}

Result<std::string, BigIntError> integer_to_text(Value v, int radix) {
    if (radix < 2 || radix > 36) return err(BigIntError::BadRadix);
    mpz_t number;
    mpz_init(number);
    integer_to_mpz(v, number);
    // sizeinbase may overshoot by one digit; the sign and the terminator need two more.
    std::string text(mpz_sizeinbase(number, radix) + 2, '\0');
    mpz_get_str(text.data(), radix, number);
    mpz_clear(number);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

Result<Value, BigIntError> integer_from_text(std::string_view text, int radix) {
    if (radix < 2 || radix > 36) return err(BigIntError::BadRadix);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return err(BigIntError::InvalidText);
    // Only one sign was removed above, so a second one, as in "+-5", fails here as a non-digit.
    for (char c : text)
        if (digit_value(c) >= radix) return err(BigIntError::InvalidText);
    // Each digit adds at most log2(radix) <= 6 bits; count leading zeros out of the estimate.
    std::size_t first = text.find_first_not_of('0');
    if (first == std::string_view::npos) return Value::small_int(0);
    uint64_t digits = text.size() - first;
    // The width of the largest digit: radix 10 has 9, which takes 4 bits. The estimate rounds up,
    // so decimal text is refused beyond 536870913 significant digits, before any conversion work.
    uint64_t bits_per_digit = 64 - static_cast<uint64_t>(std::countl_zero(static_cast<uint64_t>(radix - 1)));
    if (digits > kMaxIntegerBits / bits_per_digit + 1) return err(BigIntError::TooLarge);
    if (digits <= 12) {
        // At most 36^12 < 2^63: no GNU MP needed.
        int64_t n = 0;
        for (char c : text.substr(first)) n = n * radix + digit_value(c);
        if (negative) n = -n;
        // Twelve digits of a high radix can exceed the small-int range; those fall through to GNU
        // MP.
        if (Value::fits_int(n)) return Value::small_int(n);
    }
    // mpz_set_str needs a terminated string, which a string_view does not promise.
    std::string digits_text(text.substr(first));
    mpz_t number;
    mpz_init(number);
    mpz_set_str(number, digits_text.c_str(), radix);  // validated above
    if (negative) mpz_neg(number, number);
    Value v = value_from_mpz(number);
    mpz_clear(number);
    return v;
}

}  // namespace morvel::values
