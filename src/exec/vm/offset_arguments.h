// An argument a group computes where it lies: a small-int local plus or minus a small-int
// constant (`n - 1`), read from the locals with no word pushed.
#pragma once

#include "bytecode/instruction.h"
#include "values/value.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvel::vm {

// The members from `member` on are LoadLocal of `local`, LoadConst of a small int of `constants`
// and Add or Sub (the run form made the group only so): true with their sum in `argument`. False,
// with nothing changed, when the local holds no small int or the sum is no small int: the members
// one by one then compute it, with their errors and big ints.
[[gnu::always_inline]] inline bool offset_sum(values::Value local, const compiler::Instruction* member,
                                              std::span<const values::Value> constants, values::Value& argument) {
    if (!local.is_int()) return false;
    const int64_t y = constants[member[1].arg].as_int();
    int64_t sum;
    if (member[2].op == compiler::OpCode::Add ? __builtin_add_overflow(local.as_int(), y, &sum)
                                              : __builtin_sub_overflow(local.as_int(), y, &sum))
        return false;
    if (!values::Value::fits_int(sum)) return false;
    argument = values::Value::small_int(sum);
    return true;
}

// offset_sum of the frame's local `member[0].arg`; false also when the local is past the frame's.
[[gnu::always_inline]] inline bool offset_argument(const values::Value* locals, size_t local_count,
                                                   const compiler::Instruction* member,
                                                   std::span<const values::Value> constants, values::Value& argument) {
    return member[0].arg < local_count && offset_sum(locals[member[0].arg], member, constants, argument);
}

}  // namespace morvel::vm
