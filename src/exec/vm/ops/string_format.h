// The building blocks of f-strings: one formatted value (FormatValue) and the joined text
// (BuildString). Results are new Python str objects held by new ObjectTable handles; operands
// are only read.
#pragma once

#include "base/result.h"
#include "bytecode/operand_layout.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <cstdint>
#include <span>

namespace morvel::vm::ops {

// FormatValue's argument: bit 0 says a format spec was pushed above the value; bits 1-2 pick
// the conversion applied before formatting.
enum class FormatConversion : uint8_t { None = 0, Str = 1, Repr = 2, Ascii = 3 };
constexpr bool format_has_spec(uint32_t argument) { return compiler::decode_format(argument).has_spec; }
constexpr FormatConversion format_conversion(uint32_t argument) {
    return static_cast<FormatConversion>(compiler::decode_format(argument).conversion);
}

// format(conversion(value), spec); `spec` is ignored unless the argument's spec bit is set (the
// empty spec is used then). Every Python failure is the error.
Result<values::Value, VMError> format_value(uint32_t argument, values::Value value, values::Value spec);

// FormatValue without a spec or conversion, done where the value lies: an exact str stays the
// word it is (format() gives the object itself back), an int, float, bool or nil word becomes
// the handle of its text. False when the word is none of these; nothing has changed then.
Result<bool, VMError> format_plain_in_place(values::Value& slot);

// What an int word among a join's parts adds: nothing, as every word that is no str (the
// BuildString of any code), or its decimal text (a JoinParts, whose int words are FormatParts'
// values: format_parts.h).
enum class IntParts : uint8_t { Ignored, Digits };

// The texts of the str parts joined, deepest first; parts that are not str add nothing, but for
// int words under IntParts::Digits. The caller owns the parts' counts until this returns.
Result<values::Value, VMError> build_string(std::span<const values::Value> parts,
                                            IntParts ints = IntParts::Ignored);

}  // namespace morvel::vm::ops
