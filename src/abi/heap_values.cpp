// Big integers, str and bytes.
#include "abi/heap_values.h"

#include <cstring>

#include "abi/block.h"

namespace morvel::abi {
namespace {

// A buffer of at least one byte, so that no C library call ever sees a null pointer.
template <class Byte>
Byte* copy_buffer(const void* source, size_t length) {
    auto* buffer = static_cast<Byte*>(checked_malloc(length));
    // An empty view or span may carry a null pointer, and memcpy must not be given one even for
    // zero bytes, so the copy is skipped.
    if (length > 0) std::memcpy(buffer, source, length);
    return buffer;
}

}  // namespace

Value vm_int_from_i64(int64_t n) {
    if (fits_small_int(n)) return vm_small_int(n);
    auto* number = new_block<BigIntPayload>();
    // Room for 64 bits up front holds the magnitude of every int64_t, even 2^63 for the smallest
    // one, so the store below does not have to grow the number.
    mpz_init2(number, 64);
    mpz_set_si(number, n);
    return counted_word(Tag::BigInt, number);
}

Value vm_bigint_from_mpz(const mpz_t number) {
    auto* copy = new_block<BigIntPayload>();
    mpz_init_set(copy, number);
    return counted_word(Tag::BigInt, copy);
}

Value vm_str_from_text(std::string_view text) {
    auto* str = new_block<StrPayload>();
    str->data = copy_buffer<char>(text.data(), text.size());
    // Empty text is recorded with capacity 1 and length 0, so the capacity is never 0; a text of 5
    // bytes gets 5 for both.
    str->capacity = text.size() == 0 ? 1 : text.size();
    str->length = text.size();
    return counted_word(Tag::Str, str);
}

Value vm_bytes_from(std::span<const uint8_t> bytes) {
    auto* payload = new_block<BytesPayload>();
    payload->data = copy_buffer<uint8_t>(bytes.data(), bytes.size());
    payload->length = bytes.size();
    return counted_word(Tag::Bytes, payload);
}

const BigIntPayload* vm_bigint(Value v) {
    return has_tag(v, Tag::BigInt) ? payload_of<const BigIntPayload>(v) : nullptr;
}
const StrPayload* vm_str(Value v) {
    return has_tag(v, Tag::Str) ? payload_of<const StrPayload>(v) : nullptr;
}
const BytesPayload* vm_bytes(Value v) {
    return has_tag(v, Tag::Bytes) ? payload_of<const BytesPayload>(v) : nullptr;
}

}  // namespace morvel::abi
