/*
 * Folds a word into a running FNV-1a state as a byte image: a kind byte first, then the content of
 * that kind. Each append helper takes a state and returns the next, so a list of words is hashed
 * by passing each result on as the next state. Shifts fix the byte order, whatever the machine's
 * own.
 */
#include "values/value_hash.h"

#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"

#include <vector>

namespace morvel::values {
namespace {

// Kind bytes of the byte image; one per kind of content, not per tag.
enum : uint8_t {
    // The numbers enter the hash, so renumbering a kind changes the hashes of its words.
    kKindInteger = 0,
    kKindBool = 1,
    kKindNil = 2,
    kKindSymbolText = 3,
    kKindSymbolIndex = 4,
    kKindFunction = 5,
    kKindCanary = 6,
    kKindDouble = 7,
    kKindComplex = 8,
};

uint64_t append_byte(uint64_t state, uint8_t byte) { return fnv1a_append(state, &byte, 1); }

uint64_t append_u64(uint64_t state, uint64_t n) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    return fnv1a_append(state, bytes, 8);
}

// Sign byte, then the magnitude's bytes least significant first, without trailing zeros.
uint64_t append_integer(uint64_t state, Value v) {
    state = append_byte(state, kKindInteger);
    if (v.is_int()) {
        int64_t n = v.as_int();
        uint64_t magnitude = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
        state = append_byte(state, n < 0 ? 1 : 0);
        // Stops after the highest nonzero byte: 300 feeds 0x2C, then 0x01, and 0 feeds no
        // magnitude byte.
        for (; magnitude != 0; magnitude >>= 8) state = append_byte(state, static_cast<uint8_t>(magnitude));
        return state;
    }
    mpz_srcptr number = bigint_mpz(v);
    state = append_byte(state, mpz_sgn(number) < 0 ? 1 : 0);
    std::size_t count = 0;
    std::vector<unsigned char> bytes((mpz_sizeinbase(number, 2) + 7) / 8);
    mpz_export(bytes.data(), &count, -1, 1, 0, 0, number);
    // Only the count bytes that mpz_export wrote are hashed, which keeps this image equal to the
    // small-int one.
    return fnv1a_append(state, bytes.data(), count);
}

}  // namespace

std::optional<uint64_t> value_content_hash(Value v, uint64_t state) {
    // The raw bits are hashed, so 0.0 and -0.0 differ although they compare equal.
    if (v.is_double()) return append_u64(append_byte(state, kKindDouble), v.bits);
    if (v.is_int() || v.is_bigint()) return append_integer(state, v);
    if (v.is_bool()) return append_byte(append_byte(state, kKindBool), v.as_bool() ? 1 : 0);
    if (v.is_nil()) return append_byte(state, kKindNil);
    if (v.is_symbol()) {
        const SymbolTable* table = vm_thread_context().symbols;
        if (auto text = table ? table->text(v.index()) : std::nullopt) {
            state = append_byte(state, kKindSymbolText);
            state = fnv1a_append(state, text->data(), text->size());
            // The closing zero keeps the text apart from whatever is chained after it.
            return append_byte(state, 0);
        }
        return append_u64(append_byte(state, kKindSymbolIndex), v.index());
    }
    // Must precede the function test, because the canary carries the function tag too.
    if (v.is_canary()) return append_byte(state, kKindCanary);
    if (v.is_function()) return append_u64(append_byte(state, kKindFunction), v.index());
    if (v.is_complex()) {
        ComplexParts parts = complex_parts(v);
        state = append_byte(state, kKindComplex);
        state = append_u64(state, Value::from_double(parts.real).bits);
        return append_u64(state, Value::from_double(parts.imag).bits);
    }
    return std::nullopt;
}

}  // namespace morvel::values
