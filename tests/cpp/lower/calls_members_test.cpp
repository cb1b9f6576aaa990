// Calls, argument lists, the pragma call, member chains and broadcast members.
#include <gtest/gtest.h>

#include <string>

#include "convert_test_support.h"

namespace calls_members_test {

using namespace convert_test;
using namespace convert_test::dbg;

// Fixed at bytes 0 to 1, so it fits only texts that begin with f; a callee further in, such as g
// in `f(g(x))`, needs its own ref.
std::string f() { return ref("f", 0, 1); }

// Both bytes are expected to be 0, and the name is a String rather than a Ref, so rows pin no
// position for an attribute.
std::string get_attr(const std::string& object, std::string_view name) { return op0("GetAttr", {object, str(name)}); }
std::string get_item(const std::string& object, const std::string& key) { return op0("GetItem", {object, key}); }

// Spans are half-open byte offsets: the call in `f(x, 1)` runs from 0 to 7, just past the closing
// parenthesis. Integer literals print no span.
TEST(Calls, ArgumentLists) {
    // In `f(k=1, j=2, k=3)` the map must read k: 3, then j: 2. The first use of k fixes its
    // position and the last one its value.
    expect_statements({
        {"no arguments", "f()", call(f(), {}, 0, 3)},
        {"positional", "f(x, 1)", call(f(), {ref("x", 2, 3), int_(1)}, 0, 7)},
        {"one positional with a trailing comma", "f(1,)", call(f(), {int_(1)}, 0, 5)},
        {"positional and keyword", "f(x, k=1)", call_kw(f(), {ref("x", 2, 3)}, kw("k", int_(1)), 0, 9)},
        {"keywords keep their order", "f(k=1, j=2)", call_kw(f(), {}, kw("k", int_(1)) + ", " + kw("j", int_(2)), 0, 11)},
        {"a repeated key keeps its place and takes the last value", "f(k=1, j=2, k=3)",
         call_kw(f(), {}, kw("k", int_(3)) + ", " + kw("j", int_(2)), 0, 16)},
        {"several positionals then a keyword", "f(a, b, k=1)",
         call_kw(f(), {ref("a", 2, 3), ref("b", 5, 6)}, kw("k", int_(1)), 0, 12)},
        {"one keyword", "f(a=1)", call_kw(f(), {}, kw("a", int_(1)), 0, 6)},
        {"nested calls", "f(g(x))", call(f(), {call(ref("g", 2, 3), {ref("x", 4, 5)}, 2, 6)}, 0, 7)},
        {"a keyword value is any expression", "f(k=a + 1)",
         call_kw(f(), {}, kw("k", op("Add", {ref("a", 4, 5), int_(1)}, 4, 9)), 0, 10)},
    });
}

TEST(Calls, PragmaCall) {
    expect_statements({
        {"pragma call becomes Op Pragma", "x(pragma(\"optimize\", 2))",
         call(ref("x", 0, 1), {op("Pragma", {str("optimize"), int_(2)}, 2, 23)}, 0, 24)},
        {"keyword arguments of a pragma call", "x(pragma(level=2))",
         call(ref("x", 0, 1), {op_kw("Pragma", {}, kw("level", int_(2)), 2, 17)}, 0, 18)},
        {"a pragma method is an ordinary method call", "x.pragma(1)",
         call(get_attr(ref("x", 0, 1), "pragma"), {int_(1)}, 1, 11)},
    });
}

TEST(Calls, CalleeMustBeAName) {
    expect_statements({
        {"parenthesised callee", "(g)(x)", "error: Call without function"},
        {"block callee", "{ g }(x)", "error: Call without function"},
    });
    // The failing call is now an argument, then a keyword value; its error must replace the
    // enclosing call, not leave a partial one.
    EXPECT_EQ(convert_statement("f((g)(1))"), "error: Call without function");
    EXPECT_EQ(convert_statement("f(k=(g)(1))"), "error: Call without function");
    EXPECT_EQ(convert_statement("f(1, k=(g)(1))"), "error: Call without function");
}

// A method call starts at its dot: `a.b(c)` gives a call at 1 to 6. A call of a call starts at its
// own parenthesis, so in `f(1)(2)` the outer call has 4 to 7 and the inner one 0 to 4.
TEST(MemberChains, Shapes) {
    const std::string a = ref("a", 0, 1);
    expect_statements({
        {"attribute", "a.b", get_attr(a, "b")},
        {"attributes nest, each at bytes 0", "a.b.c", get_attr(get_attr(a, "b"), "c")},
        {"method call carries the member's bytes", "a.b(c)", call(get_attr(a, "b"), {ref("c", 4, 5)}, 1, 6)},
        {"method call with keywords", "a.b(1, k=2)", call_kw(get_attr(a, "b"), {int_(1)}, kw("k", int_(2)), 1, 11)},
        {"calling a method's result", "a.b(c)(d)",
         call(call(get_attr(a, "b"), {ref("c", 4, 5)}, 1, 6), {ref("d", 7, 8)}, 6, 9)},
        {"attribute of a call", "f(x).y", get_attr(call(f(), {ref("x", 2, 3)}, 0, 4), "y")},
        {"call of a call", "f(1)(2)", call(call(f(), {int_(1)}, 0, 4), {int_(2)}, 4, 7)},
        {"subscript then attribute", "a[1].b", get_attr(get_item(a, int_(1)), "b")},
        {"subscript with an expression", "a[i + 1]", get_item(a, op("Add", {ref("i", 2, 3), int_(1)}, 2, 7))},
        {"full slice", "a.[1:2]", get_item(a, slice(int_(1), int_(2), none))},
        {"slice subscript", "a[1:]", get_item(a, slice(int_(1), none, none))},
        {"members of a literal", "\"x\".upper()", call(get_attr(str("x"), "upper"), {}, 3, 11)},
        {"members of a list", "[1].b", get_attr(op("ListLiteral", {int_(1)}, 0, 3), "b")},
        {"members of a group", "(a + b).c", get_attr(op("Add", {ref("a", 1, 2), ref("b", 5, 6)}, 1, 6), "c")},
        {"keyword-named method", "d.set(1)", call(get_attr(ref("d", 0, 1), "set"), {int_(1)}, 1, 8)},
        {"a chain continued on the next line", "a\n  .b", get_attr(a, "b")},
    });
}

// The same failing call sits in a different slot each time: base, subscript, method argument, call
// argument, slice start, broadcast operand. A slot that dropped its error would give IR text
// instead.
TEST(MemberChains, ErrorsOfBaseAndMembers) {
    EXPECT_EQ(convert_statement("(g)(1).x"), "error: Call without function");
    EXPECT_EQ(convert_statement("a[(g)(1)]"), "error: Call without function");
    EXPECT_EQ(convert_statement("a.b((g)(1))"), "error: Call without function");
    EXPECT_EQ(convert_statement("a((g)(1))"), "error: Call without function");
    EXPECT_EQ(convert_statement("a.[(g)(1):]"), "error: Call without function");
    EXPECT_EQ(convert_statement("a.[+ (g)(1)]"), "error: Call without function");
}

TEST(MemberChains, LongChainsAreRefusedWhenTooDeep) {
    // A chain is built in a loop; its IR depth grows with every member.
    std::string fits = "a";
    // This gives 998 GetAttr levels over one Ref, close under the 1000 named in the message below,
    // so a converter that spent more levels on each member would fail here.
    for (int i = 0; i < 998; ++i) fits += ".b";
    // rfind with position 0 tests for a prefix: it returns 0 on a match and npos otherwise. Only
    // the outermost Op, the last member, is compared.
    EXPECT_EQ(convert_statement(fits).rfind("Op { opcode: GetAttr", 0), 0u);
    std::string deep = "a";
    // The text has no brackets, so the refusal must speak of the program's depth, not of the
    // source nesting that DeepNestingIsBounded expects.
    for (int i = 0; i < 100000; ++i) deep += ".b";
    EXPECT_EQ(convert_statement(deep), "error: Program nested too deeply: more than 1000 levels");
}

TEST(BroadcastMembers, Operations) {
    const std::string xs = ref("xs", 0, 2);
    // A function or predicate takes the operator slot and leaves the operand None. For `.[.[* 2]]`
    // the inner broadcast has no target of its own, so it becomes the body of an OpLambda whose
    // single parameter `__bcast_x__` is also the hidden target, at bytes -1.
    expect_statements({
        {"binary", "xs.[+ 1]", broadcast(xs, str("+"), int_(1), "Binary")},
        {"binary with a word operator", "xs.[and y]", broadcast(xs, str("and"), ref("y", 8, 9), "Binary")},
        {"binary minus", "xs.[- 1]", broadcast(xs, str("-"), int_(1), "Binary")},
        {"floor division as written", "xs.[// 2]", broadcast(xs, str("//"), int_(2), "Binary")},
        {"unary abs", "xs.[abs]", broadcast(xs, str("abs"), none, "Unary")},
        {"unary minus", "xs.[-]", broadcast(xs, str("-"), none, "Unary")},
        {"filter by a comparison", "xs.[if > 0]", broadcast(xs, str(">"), int_(0), "If")},
        {"filter by a unary operator", "xs.[if not]", broadcast(xs, str("not"), none, "If")},
        {"filter by a predicate", "xs.[if p]", broadcast(xs, ref("p", 7, 8), none, "If")},
        {"function", "xs.[f]", broadcast(xs, ref("f", 4, 5), none, "Lambda")},
        {"ND map of an expression", "xs.[~> -f]",
         broadcast(xs, op0("NdMap", {op("Neg", {ref("f", 8, 9)}, 7, 9), none}), none, "NDMap")},
        {"ND recursion of an expression", "xs.[~~ g]",
         broadcast(xs, op0("NdRecursion", {ref("g", 7, 8), none}), none, "NDRecursion")},
        {"nested broadcast", "xs.[.[* 2]]",
         broadcast(xs,
                   op0("OpLambda", {tuple({tuple({str("__bcast_x__"), none})}),
                                    broadcast(hidden_ref("__bcast_x__"), str("*"), int_(2), "Binary")}),
                   none, "Lambda")},
        {"two broadcasts in a row", "xs.[+ 1].[* 2]",
         broadcast(broadcast(xs, str("+"), int_(1), "Binary"), str("*"), int_(2), "Binary")},
        {"a broadcast then a method", "xs.[abs].sum()",
         call(get_attr(broadcast(xs, str("abs"), none, "Unary"), "sum"), {}, 8, 14)},
    });
}

TEST(BroadcastMembers, DeepNestingIsBounded) {
    std::string nested = "xs";
    for (int i = 0; i < 5000; ++i) nested += ".[";
    nested += "+ 1";
    // As many closers as openers keep the brackets balanced; a text with a syntax error would make
    // convert_statement return its marker instead of the nesting error.
    for (int i = 0; i < 5000; ++i) nested += "]";
    const std::string converted = convert_statement(nested);
    // Only the start of the message is pinned, and the failure output is cut to 200 characters
    // because a wrong result could be very long.
    EXPECT_EQ(converted.rfind("error: Source nested too deeply", 0), 0u) << converted.substr(0, 200);
}

}  // namespace calls_members_test
