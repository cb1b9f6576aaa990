// block_flattening on its own: which nested blocks are spliced, and the assignment search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_flattening.h"
#include "semantic_test_helpers.h"

namespace block_flattening_test {

using namespace st;
using morvel::semantic::block_flattening;
using morvel::semantic::BlockFlattening;

// The rows are compared by their printed form, so fields such as tail marks, positions and keyword
// values count only as far as dbg() prints them.
struct Case {
    std::string name;
    IR input;
    IR expected;
};

TEST(BlockFlattening, RuleTable) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, IR expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    // For trees the pass must leave alone. It takes a function and calls it twice, so that the
    // input and the expected tree are built separately and moving the one into the pass cannot
    // affect the other.
    auto same = [&](std::string name, auto make) { add(std::move(name), make(), make()); };

    add("a nested block without assignment is spliced", block(ref("a"), block(ref("b"), ref("c")), ref("d")),
        block(ref("a"), ref("b"), ref("c"), ref("d")));
    same("a nested block with an assignment stays", [] { return block(ref("a"), block(assign("x", i(1))), ref("d")); });
    // The search goes down through the if, its branch and the inner block to reach x = 1, so the
    // block around them all is kept.
    same("an assignment deep inside the nested block keeps it",
         [] { return block(block(if_(branch(ref("c"), block(assign("x", i(1))))), ref("y"))); });
    // Lists and tuples are searched, in contrast to the dict and the call arguments in the rows
    // below, where an assignment does not keep the block.
    same("an assignment in a list keeps it", [] { return block(block(list(tuple(assign("x", i(1)))))); });
    // The assignment belongs to the lambda's own body, so it does not tie the surrounding block
    // down; the same holds for the function definition in the next row.
    add("a lambda whose body assigns does not count", block(block(lambda(block(assign("x", i(1)))), ref("y"))),
        block(lambda(block(assign("x", i(1)))), ref("y")));
    add("a function definition does not count",
        block(block(op(IROpCode::FnDef, s("f"), block(assign("x", i(1)))))),
        block(op(IROpCode::FnDef, s("f"), block(assign("x", i(1))))));
    add("an assignment among call arguments does not count", block(block(call_named("f", assign("x", i(1))))),
        block(call_named("f", assign("x", i(1)))));
    add("an assignment in a dict does not count",
        block(block(dict1(s("k"), assign("x", i(1))))),
        block(dict1(s("k"), assign("x", i(1)))));
    // SetAttr and SetItem change an existing object and are different opcodes from a plain
    // assignment, so the search does not count them.
    add("attribute and item assignments do not count",
        block(block(op(IROpCode::SetAttr, ref("o"), s("a"), i(1)), op(IROpCode::SetItem, ref("o"), i(0), i(1)))),
        block(op(IROpCode::SetAttr, ref("o"), s("a"), i(1)), op(IROpCode::SetItem, ref("o"), i(0), i(1))));
    add("a program splices its blocks", program(block(ref("x")), ref("y")), program(ref("x"), ref("y")));
    // Inner blocks are handled before outer ones: the innermost is spliced into the middle one,
    // which is then spliced in turn, all in a single run.
    add("a chain collapses in one application", block(block(block(ref("x")))), block(ref("x")));
    add("an empty nested block disappears", block(ref("a"), block(), ref("b")), block(ref("a"), ref("b")));
    // Splicing replaces the statements of the outer block and leaves its tail mark, position 5 to
    // 9 and keyword value as they were. The next row shows the other side: the mark and position
    // of the block that is dissolved go with it.
    add("the outer block keeps its fields", tail(at(with_kwarg(block(block(ref("x"))), "k", i(1)), 5, 9)),
        tail(at(with_kwarg(block(ref("x")), "k", i(1)), 5, 9)));
    add("the spliced block's fields are dropped", block(tail(at(block(ref("x")), 2, 3))), block(ref("x")));
    same("a block in an if branch is not spliced", [] { return if_(branch(ref("c"), block(block(assign("x", i(1)))))); });
    add("but blocks inside it are", if_(branch(ref("c"), block(block(ref("x"))))), if_(branch(ref("c"), block(ref("x")))));
    // A block is spliced when it is a statement of another block or of a program. As a call
    // argument or a tuple item it stands for one value, and splicing would change the number of
    // arguments or items.
    same("a block as a call argument is not spliced", [] { return call_named("f", block(ref("x"))); });
    same("a block in a tuple is not spliced", [] { return tuple(block(ref("x"))); });
    // Each nested block is judged by itself: a and b move up, while the assigning block keeps its
    // place between them.
    add("an assignment in one nested block keeps only that one",
        block(block(ref("a")), block(assign("x", i(1))), block(ref("b"))),
        block(ref("a"), block(assign("x", i(1))), ref("b")));
    // The middle block first takes in a and keeps the assigning block. The assignment is then
    // still inside it when the outer block looks, so the middle block stays too.
    add("assignments spliced up from inner levels are seen by outer ones",
        block(block(block(ref("a")), block(assign("x", i(1))))), block(block(ref("a"), block(assign("x", i(1))))));
    add("a block whose kwargs assign is spliced when its args do not",
        block(with_kwarg(block(ref("a")), "k", assign("x", i(1)))), block(ref("a")));
    same("a block whose args assign and that has kwargs stays",
         [] { return block(with_kwarg(block(assign("x", i(1))), "k", i(1))); });

    // The input is moved into the pass and not used again; the name and the expected tree remain
    // intact for the comparison and its message.
    for (Case& c : cases) EXPECT_EQ(dbg(block_flattening(std::move(c.input))), dbg(c.expected)) << c.name;
}

TEST(BlockFlattening, OuterBlockSeesAssignmentsOfItsKeptStatementsOnly) {
    // The middle block is kept for its assignment; the outer one then holds an assignment among
    // its statements and stays a block inside the program.
    IR tree = program(block(block(ref("a")), block(assign("x", i(1)))), ref("z"));
    IR expected = program(block(ref("a"), block(assign("x", i(1)))), ref("z"));
    EXPECT_EQ(dbg(block_flattening(std::move(tree))), dbg(expected));
}

TEST(BlockFlattening, PassInterface) {
    BlockFlattening pass;
    EXPECT_EQ(pass.pass_name(), "block_flattening");
    // run() must give the same result as the free function: the block dissolves and its one
    // statement ends up directly in the program.
    EXPECT_EQ(dbg(pass.run(program(block(i(1))))), "Program([Int(1)])");
}

}  // namespace block_flattening_test
