/*
 * Unboxes raw 64-bit words for compiled code, answering with a fixed value when the word is of
 * another kind.
 */
#include "values/jit_exports.h"

#include "values/value.h"

using morvel::values::Value;

extern "C" {

int64_t morvel_unbox_int(uint64_t word) {
    if (word == ~uint64_t{0}) return -1;
    Value v = Value::from_bits(word);
    return v.is_int() ? v.as_int() : 0;
}

double morvel_unbox_float(uint64_t word) {
    Value v = Value::from_bits(word);
    return v.is_double() ? v.as_double() : 0.0;
}
}
