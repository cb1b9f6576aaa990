// strength_reduction on its own: And/Or of exactly two Bool literals, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/strength_reduction.h"
#include "semantic_test_helpers.h"

namespace {

using namespace st;
using morvel::semantic::strength_reduction;
using morvel::semantic::StrengthReduction;

// Both sides are compared as debug text, and an empty expectation means the text must come out the
// same as it went in.
TEST(StrengthReduction, RuleTable) {
    struct Case {
        std::string name;
        IR input;
        std::string expected;  // empty: unchanged
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, std::string expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    add("true and false", op(IROpCode::And, b(true), b(false)), "Bool(false)");
    add("true and true", op(IROpCode::And, b(true), b(true)), "Bool(true)");
    add("false and true keeps a", op(IROpCode::And, b(false), b(true)), "Bool(false)");
    add("false or false", op(IROpCode::Or, b(false), b(false)), "Bool(false)");
    add("false or true", op(IROpCode::Or, b(false), b(true)), "Bool(true)");
    add("true or false keeps a", op(IROpCode::Or, b(true), b(false)), "Bool(true)");
    // The And carries a keyword, the byte range 3 to 8 and a tail flag, yet the expected result is
    // a bare Bool: the literal replaces the whole node.
    add("kwargs and positions go with the node",
        tail(at(with_kwarg(op(IROpCode::And, b(true), b(true)), "k", i(1)), 3, 8)), "Bool(true)");
    add("a name operand", op(IROpCode::And, ref("x"), b(true)), "");
    // One Bool operand is not enough: the rule needs both, so this And stays although its value
    // could be worked out.
    add("an int operand is for constant folding", op(IROpCode::And, i(1), b(true)), "");
    add("one arg", op(IROpCode::And, b(true)), "");
    add("three args", op(IROpCode::Or, b(true), b(false), b(true)), "");
    add("arithmetic is left alone", op(IROpCode::Mul, ref("x"), i(2)), "");
    // The opcode decides as well as the operands: BAnd of two Bools is not folded.
    add("other opcodes", op(IROpCode::BAnd, b(true), b(true)), "");
    // The inner And(true, true) has to become Bool(true) first; only then does the outer Or see
    // two literals, false and true, and fold to true. A rule run on parents before children would
    // leave the Or in place.
    add("nested: the inner result feeds the outer rule",
        op(IROpCode::Or, b(false), op(IROpCode::And, b(true), b(true))), "Bool(true)");
    for (Case& c : cases) {
        // The text is taken before the move, since the pass consumes the input.
        std::string before = dbg(c.input);
        EXPECT_EQ(dbg(strength_reduction(std::move(c.input))), c.expected.empty() ? before : c.expected) << c.name;
    }
}

TEST(StrengthReduction, PassInterface) {
    StrengthReduction pass;
    EXPECT_EQ(pass.pass_name(), "strength_reduction");
    EXPECT_EQ(dbg(pass.run(op(IROpCode::Or, b(false), b(true)))), "Bool(true)");
}

}  // namespace
