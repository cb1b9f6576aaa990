// Where the engine word (values/value.h) and the plugin-side word (abi/value.h) must agree, checked
// at compile time: the conversions between them (standalone constants, plugin results) copy
// doubles bit for bit and rebuild ints, bools and nil by tag, so the box, the tag field, the
// payload, the small-int range, the canonical NaN and those three tags are one layout. Tags 3-15
// are left out on purpose: the engine counts through its tables (symbols, Python handles, struct
// slots, complex blocks), the plugin side through counted blocks of its own, and a word of one
// side never reaches the other unconverted.
#pragma once

#include "abi/value.h"
#include "values/value.h"

#include <cstdint>
#include <limits>

namespace morvel::word_agreement {

namespace engine = values::layout;
namespace plugin = abi::layout;

static_assert(engine::kBoxedMask == plugin::kBoxedBits);
static_assert(engine::kTagMask == plugin::kTagTestMask);
static_assert(engine::kTagShift == static_cast<unsigned>(plugin::kTagShift));
static_assert(engine::kPayloadMask == plugin::kPayloadMask);
static_assert(engine::kAddressMask == plugin::kAddressMask);
static_assert(engine::kCanonicalNaN == plugin::kCanonicalNaN);
static_assert(engine::kIntMin == plugin::kSmallIntMin && engine::kIntMax == plugin::kSmallIntMax);

static_assert(static_cast<uint8_t>(values::Tag::Int) == static_cast<uint8_t>(abi::Tag::Int));
static_assert(static_cast<uint8_t>(values::Tag::Bool) == static_cast<uint8_t>(abi::Tag::Bool));
static_assert(static_cast<uint8_t>(values::Tag::Nil) == static_cast<uint8_t>(abi::Tag::None));

static_assert(values::Value::nil().bits == abi::vm_none().bits);
static_assert(values::Value::boolean(false).bits == abi::vm_bool(false).bits);
static_assert(values::Value::boolean(true).bits == abi::vm_bool(true).bits);
static_assert(values::Value::small_int(-1).bits == abi::vm_small_int(-1).bits);
static_assert(values::Value::small_int(engine::kIntMin).bits == abi::vm_small_int(plugin::kSmallIntMin).bits);
static_assert(values::Value::small_int(engine::kIntMax).bits == abi::vm_small_int(plugin::kSmallIntMax).bits);
static_assert(values::Value::fits_int(engine::kIntMax) && abi::fits_small_int(plugin::kSmallIntMax));
static_assert(!values::Value::fits_int(engine::kIntMax + 1) && !abi::fits_small_int(plugin::kSmallIntMax + 1));
static_assert(values::Value::from_double(-0.0).bits == abi::vm_float(-0.0).bits);
static_assert(values::Value::from_double(std::numeric_limits<double>::quiet_NaN()).bits ==
              abi::vm_float(std::numeric_limits<double>::quiet_NaN()).bits);
// A double on one side is a double on the other, whatever bit 63 holds.
static_assert(values::Value::from_bits(0xFFF0000000000001).is_double() && abi::is_double(abi::Value{0xFFF0000000000001}));
static_assert(!values::Value::from_bits(0xFFF8000000000000).is_double() && !abi::is_double(abi::Value{0xFFF8000000000000}));

}  // namespace morvel::word_agreement
