// Assignments: plain, chained, unpacking (tuple and sequence forms, nesting, the starred
// item), attribute and item stores, decorated values, conversion order and error messages.
#include <gtest/gtest.h>

#include "ir/ir_debug_text.h"
#include "lower/assignment.h"
#include "lower/converter_table.h"
#include "statement_test_support.h"

namespace assignment_test {

using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;

TEST(Assignment, PlainAndUnpackingTargets) {
    // A starred item is expected as the tuple ("*", name), and its name is a plain string without
    // positions.
    const std::string star_rest = tuple({str("*"), str("rest")});
    // Each row holds a name, a source text and the expected debug text. The numbers are byte
    // offsets with an exclusive end: in "x = y" the target is 0 to 1, the value 4 to 5 and the
    // statement 0 to 5. Parentheses decide the form, so "(x) = t" unpacks into a one-name tuple
    // just like "(x,) = t", while a bare "x" is a plain assignment.
    expect_statements({
        {"one name", "x = 1", assign(ref("x", 0, 1), int_(1), 0, 5)},
        {"a name as value", "x = y", assign(ref("x", 0, 1), ref("y", 4, 5), 0, 5)},
        {"one-element tuple unpacks", "(x,) = t", set_locals(tuple({ref("x", 1, 2)}), ref("t", 7, 8), true, 0, 8)},
        {"parenthesised single name unpacks", "(x) = t",
         set_locals(tuple({ref("x", 1, 2)}), ref("t", 6, 7), true, 0, 7)},
        {"bare sequence", "x, y = t", set_locals(tuple({ref("x", 0, 1), ref("y", 3, 4)}), ref("t", 7, 8), true, 0, 8)},
        {"bare sequence with trailing comma", "x, y, = t",
         set_locals(tuple({ref("x", 0, 1), ref("y", 3, 4)}), ref("t", 8, 9), true, 0, 9)},
        {"parenthesised sequence", "(x, y) = t",
         set_locals(tuple({ref("x", 1, 2), ref("y", 4, 5)}), ref("t", 9, 10), true, 0, 10)},
        {"nested tuple", "(a, (b, c)) = v",
         set_locals(tuple({ref("a", 1, 2), tuple({ref("b", 5, 6), ref("c", 8, 9)})}), ref("v", 14, 15), true, 0, 15)},
        {"nested tuple inside a bare sequence", "a, (b,) = v",
         set_locals(tuple({ref("a", 0, 1), tuple({ref("b", 4, 5)})}), ref("v", 10, 11), true, 0, 11)},
        {"starred rest last", "a, *rest = t",
         set_locals(tuple({ref("a", 0, 1), star_rest}), ref("t", 11, 12), true, 0, 12)},
        {"starred rest first", "*rest, a = t",
         set_locals(tuple({star_rest, ref("a", 7, 8)}), ref("t", 11, 12), true, 0, 12)},
        {"starred rest alone in a tuple", "(*rest,) = t",
         set_locals(tuple({star_rest}), ref("t", 11, 12), true, 0, 12)},
        {"a lambda as value", "f = () => { x }",
         assign(ref("f", 0, 1), op("OpLambda", {tuple({}), block({ref("x", 12, 13)}, 10, 15)}, 4, 15), 0, 15)},
    });
}

TEST(Assignment, ChainsNestTheLastTargetInnermost) {
    // Each inner assignment is the value of the one around it. All of them carry the span of the
    // whole statement: in "a = b = v" the store to b is 0 to 9, although its text begins at 4.
    expect_statements({
        {"two targets", "a = b = v", assign(ref("a", 0, 1), assign(ref("b", 4, 5), ref("v", 8, 9), 0, 9), 0, 9)},
        {"three targets", "a = b = c = v",
         assign(ref("a", 0, 1), assign(ref("b", 4, 5), assign(ref("c", 8, 9), ref("v", 12, 13), 0, 13), 0, 13), 0, 13)},
        {"unpacking and plain targets mixed", "a, b = c = v",
         set_locals(tuple({ref("a", 0, 1), ref("b", 3, 4)}), assign(ref("c", 7, 8), ref("v", 11, 12), 0, 12), true, 0,
                    12)},
    });
}

TEST(Assignment, DecoratorsWrapTheValueNearestFirst) {
    // The decorator closest to the assignment is applied first, so @d above @e gives d(e(v)). The
    // calls made this way have positions 0, 0, while the assignment's span starts at the first
    // decorator.
    expect_statements({
        {"one decorator", "@d\nx = v", assign(ref("x", 3, 4), call(ref("d", 1, 2), {ref("v", 7, 8)}, 0, 0), 0, 8)},
        {"two decorators", "@d\n@e\nx = v",
         assign(ref("x", 6, 7), call(ref("d", 1, 2), {call(ref("e", 4, 5), {ref("v", 10, 11)}, 0, 0)}, 0, 0), 0, 11)},
        {"decorated unpacking", "@d\na, b = v",
         set_locals(tuple({ref("a", 3, 4), ref("b", 6, 7)}), call(ref("d", 1, 2), {ref("v", 10, 11)}, 0, 0), true, 0,
                    11)},
    });
}

TEST(Assignment, AttributeAndItemTargetsBecomeStores) {
    // The target's last access turns into the store, and the value is added as its third argument.
    // In "a.b.c = v" only c is stored, while a.b stays a GetAttr read with no positions. Inside a
    // chain the store becomes the value of the target to its left.
    expect_statements({
        {"attribute", "obj.f = v", op("SetAttr", {ref("obj", 0, 3), str("f"), ref("v", 8, 9)}, 0, 9)},
        {"item", "obj[i] = v", op("SetItem", {ref("obj", 0, 3), ref("i", 4, 5), ref("v", 9, 10)}, 0, 10)},
        {"attribute path: the last member is the store", "a.b.c = v",
         op("SetAttr", {op0("GetAttr", {ref("a", 0, 1), str("b")}), str("c"), ref("v", 8, 9)}, 0, 9)},
        {"item of an attribute", "a.b[0] = v",
         op("SetItem", {op0("GetAttr", {ref("a", 0, 1), str("b")}), int_(0), ref("v", 9, 10)}, 0, 10)},
        {"attribute in a chain", "a = o.f = v",
         assign(ref("a", 0, 1), op("SetAttr", {ref("o", 4, 5), str("f"), ref("v", 10, 11)}, 0, 11), 0, 11)},
    });
}

TEST(Assignment, ErrorsAndTheirOrder) {
    // The expected texts come from converting the bad numbers alone, so the rows below show that
    // the message arrives unchanged.
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    // Guards the table: if one of these inputs converted without an error, the rows using it would
    // compare against a normal result.
    ASSERT_EQ(bad.rfind("error: ", 0), 0u) << bad;
    ASSERT_EQ(other_bad.rfind("error: ", 0), 0u) << other_bad;
    // The order rows can only show which error came first if the two messages differ.
    ASSERT_NE(bad, other_bad);
    const std::string chained = error_text("decorators not supported on chained assignments");
    // The rows fix the order of work: the value is converted first, then decorators on a chain are
    // refused, and targets convert from the last to the first. So a bad value hides the chain
    // error, and with two bad item targets the right one is reported.
    expect_statements({
        {"decorators before a chain", "@d\na = b = v", chained},
        {"decorators before a chain, value fine", "@d\n@e\na = b = c = v", chained},
        {"a failing value is reported before the chain error", "@d\na = b = " + kBadNumber, bad},
        {"a failing value", "x = " + kBadNumber, bad},
        {"a failing decorated value", "@d\nx = " + kBadNumber, bad},
        {"targets convert from the last to the first", "a[" + kBadNumber + "] = b[" + kOtherBadNumber + "] = v",
         other_bad},
        {"value before targets", "a[" + kOtherBadNumber + "] = " + kBadNumber, bad},
    });
}

TEST(Assignment, LongChainsAndDecoratorStacksStayWithinTheNestingLimit) {
    // Flat syntax, nested IR: every further target or decorator adds one level.
    std::string chain;
    // 1500 targets exceed the limit of 1000 levels although the source itself has no nesting.
    for (int i = 0; i < 1500; ++i) chain += "a = ";
    chain += "1";
    const std::string too_deep = error_text("Program nested too deeply: more than 1000 levels");
    EXPECT_EQ(convert_test::convert_statement(chain), too_deep);

    std::string decorators;
    // Each decorator wraps the value in one more call, so a tall stack meets the same limit with a
    // single target.
    for (int i = 0; i < 1500; ++i) decorators += "@d\n";
    EXPECT_EQ(convert_test::convert_statement(decorators + "x = 1"), too_deep);

    // A chain of 100 targets is well below the limit and must still convert, so the check does not
    // simply refuse long input. rfind with position 0 tests only how the text begins.
    std::string short_chain;
    for (int i = 0; i < 100; ++i) short_chain += "a = ";
    EXPECT_EQ(convert_test::convert_statement(short_chain + "1").rfind("Op { opcode: SetLocals", 0), 0u);
}

TEST(Assignment, TooFewChildrenIsRejected) {
    // The grammar never builds such a node; apply the converter to one that has a single child.
    EXPECT_EQ(apply_converter(&morvel::frontend::convert_assignment, "(x)", "group"),
              error_text("assignment requires at least lvalue and rvalue"));
    // The same error on another kind of node, this time the root of the parsed source, whose
    // single child is the expression x.
    EXPECT_EQ(apply_converter(&morvel::frontend::convert_assignment, "x", "source_file"),
              error_text("assignment requires at least lvalue and rvalue"));
}

TEST(Assignment, BuildAssignmentByTargetForm) {
    using morvel::ir::IR;
    using morvel::ir::IROpCode;
    using morvel::ir::ir_debug_text;
    using morvel::frontend::build_assignment;

    // The last two arguments are the span of the new assignment. The target keeps its own
    // positions, 3 to 4 here.
    EXPECT_EQ(ir_debug_text(build_assignment(IR::make_ref("x", 3, 4), IR::make_int(1), 7, 9)),
              assign(ref("x", 3, 4), int_(1), 7, 9));
    // A tuple target switches on unpacking even when it holds a single name.
    EXPECT_EQ(ir_debug_text(build_assignment(IR::make_tuple(morvel::ir::node_list(IR::make_ref("x", 1, 2))),
                                             IR::make_int(1), 0, 5)),
              set_locals(tuple({ref("x", 1, 2)}), int_(1), true, 0, 5));

    // The member's own positions and keyword map are not carried over to the store.
    morvel::ir::OpNode member;
    // GetItem(o, 2) with the value 1 has to become SetItem(o, 2, 1) at 0 to 5. The keyword "k" and
    // the span 40 to 50 are there so that anything left over from the read would be visible in the
    // text.
    member.opcode = IROpCode::GetItem;
    member.args = morvel::ir::node_list(IR::make_ref("o", 0, 1), IR::make_int(2));
    member.kwargs.insert("k", IR::make_int(3));
    member.start_byte = 40;
    member.end_byte = 50;
    EXPECT_EQ(ir_debug_text(build_assignment(IR::make_op(std::move(member)), IR::make_int(1), 0, 5)),
              op("SetItem", {ref("o", 0, 1), int_(2), int_(1)}, 0, 5));

    // Any other operation is a value-like target: stored as one name.
    EXPECT_EQ(ir_debug_text(build_assignment(IR::make_op(IROpCode::Add, {}), IR::make_int(1), 0, 5)),
              assign(op0("Add", {}), int_(1), 0, 5));
}

// Applies the unpacking converter directly to the target node. One item still gives a tuple, so
// callers need no special case for it.
TEST(Assignment, UnpackItemsAlwaysGivesATuple) {
    EXPECT_EQ(apply_converter(&morvel::frontend::convert_unpack_items, "(x,) = t", "unpack_items"),
              tuple({ref("x", 1, 2)}));
    // The starred item becomes a nested ("*", "y") tuple beside the plain ref, in the same form as
    // in whole assignments.
    EXPECT_EQ(apply_converter(&morvel::frontend::convert_unpack_items, "(x, *y) = t", "unpack_items"),
              tuple({ref("x", 1, 2), tuple({str("*"), str("y")})}));
}

}  // namespace assignment_test
