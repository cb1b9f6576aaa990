// `d[k] = d.get(k, default) + step`, the count kept in a dict, as one group of the run form
// (DictGetAddStore): LoadLocal d, the key (a LoadLocal or a LoadConst), LoadLocal d, the same
// key, LoadConst of an int default, CallMethod of two arguments, LoadConst of an int step, Add,
// SetItem. The loop reads the dict and the key where they lie, looks the key up and stores the
// sum with no word pushed, counted or converted between (exec/vm/ops/dict_get_add_store.h).
#pragma once

#include "bytecode/instruction.h"
#include "values/value.h"

#include <cstdint>
#include <span>
#include <vector>

namespace morvel::compiler {

inline constexpr uint32_t kDictGetAddStoreMembers = 9;

// Where the group's operands sit among its members.
inline constexpr uint32_t kDictMember = 0;
inline constexpr uint32_t kKeyMember = 1;
inline constexpr uint32_t kDefaultMember = 4;
inline constexpr uint32_t kGetMember = 5;
inline constexpr uint32_t kStepMember = 6;
inline constexpr uint32_t kStoreMember = 8;

// Marks the groups of `run`, the run form of `bytecode`, where all nine bytes are still public;
// the method's name must be one of the code's `name_count`.
void mark_dict_get_add_stores(std::span<const Instruction> bytecode, std::span<const values::Value> constants,
                              size_t name_count, std::vector<Instruction>& run);

}  // namespace morvel::compiler
