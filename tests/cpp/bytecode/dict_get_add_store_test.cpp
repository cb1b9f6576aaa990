// Where the run form makes a DictGetAddStore group: the nine instructions of
// `d[k] = d.get(k, default) + step` with the same dict local and key twice, int constants for the
// default and the step, a get of two arguments named in the code, and nowhere else.
#include "bytecode/dict_get_add_store.h"

#include "bytecode/operand_layout.h"
#include "bytecode/run_code.h"
#include "compiler_test_helpers.h"
#include "values/value.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace morvel::compiler;
using namespace compiler_test;
using morvel::values::Value;

// 0 and 1 are ints, 2 is a word that is no int.
const std::vector<Value> kCountingConstants = {Value::small_int(0), Value::small_int(1), Value::symbol(4)};

uint32_t get_call(uint32_t name, uint32_t count) { return encode_method_call({.name = name, .count = count}); }

std::vector<Instruction> counting(Instruction key, uint32_t dict = 2) {
    return {ins(OpCode::LoadLocal, dict), key, ins(OpCode::LoadLocal, dict), key,
            ins(OpCode::LoadConst, 0), ins(OpCode::CallMethod, get_call(1, 2)), ins(OpCode::LoadConst, 1),
            ins(OpCode::Add), ins(OpCode::SetItem)};
}

TEST(DictGetAddStore, TheGroupTakesOnlyTheCountingStatement) {
    struct Case {
        const char* what;
        std::vector<Instruction> code;
        bool grouped;
    };
    std::vector<Case> cases = {
        {"a local key", counting(ins(OpCode::LoadLocal, 3)), true},
        {"a constant key", counting(ins(OpCode::LoadConst, 2)), true},
    };
    auto changed = [](size_t member, Instruction with) {
        std::vector<Instruction> code = counting(ins(OpCode::LoadLocal, 3));
        code[member] = with;
        return code;
    };
    cases.push_back({"another dict the second time", changed(2, ins(OpCode::LoadLocal, 4)), false});
    cases.push_back({"another key the second time", changed(3, ins(OpCode::LoadLocal, 4)), false});
    cases.push_back({"a default that is no int", changed(4, ins(OpCode::LoadConst, 2)), false});
    cases.push_back({"a step that is no int", changed(6, ins(OpCode::LoadConst, 2)), false});
    cases.push_back({"a step past the pool", changed(6, ins(OpCode::LoadConst, 9)), false});
    cases.push_back({"a get of one argument", changed(5, ins(OpCode::CallMethod, get_call(1, 1))), false});
    cases.push_back({"a method name past the code's", changed(5, ins(OpCode::CallMethod, get_call(8, 2))), false});
    cases.push_back({"a Sub", changed(7, ins(OpCode::Sub)), false});
    cases.push_back({"a store to a local", changed(8, ins(OpCode::StoreLocal, 1)), false});
    cases.push_back({"a scope key", changed(1, ins(OpCode::LoadScope, 0)), false});
    for (const Case& c : cases) {
        std::vector<Instruction> code = c.code;
        code.push_back(ins(OpCode::Halt));
        const std::vector<Instruction> run = make_run_code(code, kCountingConstants, 8);
        EXPECT_EQ(run[0].op == as_opcode(InternalOp::DictGetAddStore), c.grouped) << c.what;
        // The members after the first keep their public bytes, which the group's step reads.
        for (size_t k = 1; k < code.size(); ++k) EXPECT_EQ(run[k], code[k]) << c.what << " at " << k;
    }
    EXPECT_EQ(internal_members(static_cast<uint8_t>(InternalOp::DictGetAddStore)), kDictGetAddStoreMembers);
}

}  // namespace
