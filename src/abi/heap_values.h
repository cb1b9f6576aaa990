// Making and reading the immutable counted kinds: big integers, str and bytes (boxed kinds are
// in boxed.h, containers in collections.h). Every maker returns a word of strong count 1.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "abi/payloads.h"
#include "abi/value.h"

namespace morvel::abi {

// The int word when n fits 47 bits, else a new big integer.
Value vm_int_from_i64(int64_t n);
// A new big integer holding a copy of `number` (whatever its size).
Value vm_bigint_from_mpz(const mpz_t number);
Value vm_str_from_text(std::string_view text);
Value vm_bytes_from(std::span<const uint8_t> bytes);

// The payload of a word of that kind, or null for any other word.
const BigIntPayload* vm_bigint(Value v);
const StrPayload* vm_str(Value v);
const BytesPayload* vm_bytes(Value v);

}  // namespace morvel::abi
