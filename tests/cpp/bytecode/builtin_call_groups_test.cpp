// The run form's group for `len(local)`: made for the name `len` alone, over exactly the
// ScopeCall3 shape, every other member kept public.
#include "bytecode/builtin_call_groups.h"

#include "bytecode/code_object.h"
#include "bytecode/run_code.h"
#include "compiler_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace builtin_call_groups_test {

using namespace morvel::compiler;
using namespace compiler_test;

uint8_t len_group_byte(OpCode op) { return static_cast<uint8_t>(op); }
uint8_t len_group_byte(InternalOp op) { return static_cast<uint8_t>(op); }

// `name(local 0)` and `name(local 0, local 1)`, each result dropped.
CodeRef code_calling(const std::string& name) {
    CodeObjectParts parts = parts_with({ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::Call, 1),
                                        ins(OpCode::PopTop), ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0),
                                        ins(OpCode::LoadLocal, 1), ins(OpCode::Call, 2), ins(OpCode::Return)});
    parts.names = {name};
    parts.nlocals = 2;
    parts.nargs = 2;
    return CodeObject::make(std::move(parts));
}

TEST(BuiltinCallGroups, LenOfALocalHasAStepOfItsOwn) {
    struct Case {
        std::string name;
        InternalOp one_argument;
    };
    for (const Case& c : {Case{"len", InternalOp::ScopeLenCall3}, Case{"size", InternalOp::ScopeCall3},
                          Case{"len_", InternalOp::ScopeCall3}, Case{"Len", InternalOp::ScopeCall3}}) {
        SCOPED_TRACE(c.name);
        CodeRef code = code_calling(c.name);
        const auto& run = code->run_code();
        EXPECT_EQ(len_group_byte(run[0].op), len_group_byte(c.one_argument));
        EXPECT_EQ(run[0].arg, 0u);
        EXPECT_EQ(run[1].op, OpCode::LoadLocal) << "later members stay public";
        EXPECT_EQ(run[2].op, OpCode::Call);
        // Two arguments are no len group: the plain ScopeCall4.
        EXPECT_EQ(len_group_byte(run[4].op), len_group_byte(InternalOp::ScopeCall4));
        EXPECT_EQ(code->bytecode()[0].op, OpCode::LoadScope) << "the bytecode others see is as built";
    }
}

TEST(BuiltinCallGroups, MarksOnlyScopeCall3Groups) {
    // A LoadScope of `len` that makes no group (its argument a constant) keeps its byte.
    std::vector<Instruction> run = {ins(OpCode::LoadScope, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Call, 1),
                                    Instruction{1, as_opcode(InternalOp::ScopeCall3)}, ins(OpCode::LoadLocal, 0),
                                    ins(OpCode::Call, 1)};
    const std::vector<std::string> names = {"len", "other"};
    mark_builtin_call_groups(names, run);
    EXPECT_EQ(run[0].op, OpCode::LoadScope);
    EXPECT_EQ(len_group_byte(run[3].op), len_group_byte(InternalOp::ScopeCall3));
    run[3].arg = 0;
    mark_builtin_call_groups(names, run);
    EXPECT_EQ(len_group_byte(run[3].op), len_group_byte(InternalOp::ScopeLenCall3));
    EXPECT_EQ(internal_members(len_group_byte(InternalOp::ScopeLenCall3)), 3u);
}

}  // namespace builtin_call_groups_test
