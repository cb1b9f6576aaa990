// Slices, subscript members on their own, assignment targets, and the messages of
// broadcast members and subscripts on trees the grammar does not make.
#include <gtest/gtest.h>

#include <string>

#include "convert_test_support.h"
#include "lower/converter_table.h"
#include "lower/members.h"

namespace indexing_test {

using namespace convert_test;
using namespace convert_test::dbg;
using morvel::frontend::Converter;
using morvel::frontend::KindArgs;

// Built with op0, which takes no offsets, unlike the op calls below for Neg and Add; the position
// shows only in the refs inside.
std::string get_attr(const std::string& object, std::string_view name) { return op0("GetAttr", {object, str(name)}); }
std::string get_item(const std::string& object, const std::string& key) { return op0("GetItem", {object, key}); }
// The object is fixed at bytes 0 to 1, so this fits only sources whose first character is the `a`
// being subscripted.
std::string a_item(const std::string& key) { return get_item(ref("a", 0, 1), key); }

// A slice has three parts, with None for each one left out, so `a[:]` and `a[::]` convert alike. A
// minus folds into the number only when it stands directly before a literal and is the sole one:
// `-1` becomes Int -1, but `--1` keeps two Neg operations around Int 1. In `a[b[1:2]::2]` the
// first colon is part of the start value, which leaves the stop empty and the step 2.
TEST(Slices, Bounds) {
    expect_statements({
        {"start and stop", "a[1:2]", a_item(slice(int_(1), int_(2), none))},
        {"all empty", "a[:]", a_item(slice(none, none, none))},
        {"two colons, all empty", "a[::]", a_item(slice(none, none, none))},
        {"step only", "a[::2]", a_item(slice(none, none, int_(2)))},
        {"all three", "a[1:2:3]", a_item(slice(int_(1), int_(2), int_(3)))},
        {"stop only", "a[:3]", a_item(slice(none, int_(3), none))},
        {"white space before the colon", "a[ : 3]", a_item(slice(none, int_(3), none))},
        {"negative step is folded", "a[::-1]", a_item(slice(none, none, int_(-1)))},
        {"negative start is folded", "a[-2:]", a_item(slice(int_(-2), none, none))},
        {"negative float is folded", "a[-1.5:]", a_item(slice(flt(-1.5), none, none))},
        {"negated name stays", "a[:-n]", a_item(slice(none, op("Neg", {ref("n", 4, 5)}, 3, 5), none))},
        {"double negation stays", "a[--1:]", a_item(slice(op("Neg", {op("Neg", {int_(1)}, 3, 5)}, 2, 5), none, none))},
        {"colons of a nested slice belong to it", "a[b[1:2]::2]",
         a_item(slice(get_item(ref("b", 2, 3), slice(int_(1), int_(2), none)), none, int_(2)))},
        {"full slice member", "a.[::2]", a_item(slice(none, none, int_(2)))},
        {"bounds are expressions", "a[i + 1:]", a_item(slice(op("Add", {ref("i", 2, 3), int_(1)}, 2, 7), none, none))},
    });
    // A bound that fails to convert ends the whole statement with its own message; this check puts
    // the failure in the start, the next one in the step.
    EXPECT_EQ(convert_statement("a[(g)(1):]"), "error: Call without function");
    EXPECT_EQ(convert_statement("a[:1:(g)(1)]"), "error: Call without function");
}

TEST(Slices, SubscriptsOnTheirOwn) {
    using morvel::frontend::convert_fullslice;
    using morvel::frontend::convert_index;
    using morvel::frontend::convert_slice_range;
    // Run on the index node alone, the converter returns the bare key; the GetItem around it in
    // the rows above is added by a caller.
    EXPECT_EQ(convert_node_with(convert_index, "a[1]", "index"), int_(1));
    EXPECT_EQ(convert_node_with(convert_index, "a[1:]", "index"), slice(int_(1), none, none));
    // The empty block is a node of another kind, used because it gives the converter nothing to
    // work on.
    EXPECT_EQ(convert_node_with(convert_index, "{}", "block"), "error: index: no children");
    EXPECT_EQ(convert_node_with(convert_fullslice, "a.[:2]", "fullslice"), slice(none, int_(2), none));
    EXPECT_EQ(convert_node_with(convert_fullslice, "{}", "block"), "error: fullslice: no children");
    // A plain subscript has a child, but it is a literal and not a slice_range, so this reaches a
    // different refusal than the empty node.
    EXPECT_EQ(convert_node_with(convert_fullslice, "a[1]", "index"), "error: fullslice: expected slice_range");
    EXPECT_EQ(convert_node_with(convert_slice_range, "(x)", "group"), "error: slice_range: no colons found");
    // An unclosed subscript recovers with an empty slice_range.
    EXPECT_EQ(convert_any("a[:"), program({a_item(slice(none, none, none))}));
}

TEST(AssignmentTargets, ReadFormOfThePath) {
    using morvel::frontend::convert_setattr;
    const std::string obj = ref("obj", 0, 3);
    // Converts only the setattr node, the path left of the equals sign, so the assigned `v`
    // appears in no expected text.
    const auto target = [](const std::string& source) {
        return convert_node_with(morvel::frontend::convert_setattr, source, "setattr");
    };
    EXPECT_EQ(target("obj.x = v"), get_attr(obj, "x"));
    EXPECT_EQ(target("obj[k] = v"), get_item(obj, ref("k", 4, 5)));
    // The path nests from left to right: obj.x is read first, and the slice is then applied to
    // that result.
    EXPECT_EQ(target("obj.x[1:2] = v"), get_item(get_attr(obj, "x"), slice(int_(1), int_(2), none)));
    EXPECT_EQ(target("obj.a[i] = v"), get_item(get_attr(obj, "a"), ref("i", 6, 7)));
    EXPECT_EQ(target("obj.a.b = v"), get_attr(get_attr(obj, "a"), "b"));
    EXPECT_EQ(target("obj.[1:] = v"), get_item(obj, slice(int_(1), none, none)));
    // Calls inside the path are kept: the store goes to what the call returns.
    EXPECT_EQ(target("obj.f(1).x = v"), get_attr(call(get_attr(obj, "f"), {int_(1)}, 3, 8), "x"));
    // No store can be made of a call or a broadcast at the end of the path.
    EXPECT_EQ(target("obj.f() = v"), "error: setattr: cannot assign to a callattr member");
    EXPECT_EQ(target("obj.a(1) = v"), "error: setattr: cannot assign to a callattr member");
    // The last member of the path decides the message. The second pair of parentheses is a member
    // of its own, so the refusal names call_member and not callattr.
    EXPECT_EQ(target("obj.a(1)(2) = v"), "error: setattr: cannot assign to a call_member member");
    EXPECT_EQ(target("obj.[+ 1] = v"), "error: setattr: cannot assign to a broadcast member");
    // Errors of the base and keys pass through.
    EXPECT_EQ(target("obj[(g)(1)] = v"), "error: Call without function");
    EXPECT_EQ(convert_node_with(convert_setattr, "{}", "block"), "error: setattr: no children");
}

// Adapts convert_broadcast_member, which needs the target as a third argument, to the signature
// convert_node_with can call. The target is a Ref `t` made without a position, which the expected
// text matches with hidden_ref.
morvel::frontend::ConvertResult broadcast_over_t(Converter& cv, TSNode node, const KindArgs&) {
    return morvel::frontend::convert_broadcast_member(cv, node, morvel::ir::IR::make_ref("t"));
}

TEST(BroadcastMembers, TreesTheGrammarDoesNotMake) {
    EXPECT_EQ(convert_node_with(broadcast_over_t, "{}", "block"), "error: broadcast: no children");
    // A broadcast_op without operands is itself the operation: it converts to None.
    EXPECT_EQ(convert_node_with(broadcast_over_t, "xs.[f]", "broadcast"),
              broadcast(hidden_ref("t"), ref("f", 4, 5), none, "Lambda"));
    // Error recovery fills missing parts with zero-width MISSING nodes.
    EXPECT_EQ(convert_any("xs.[<]"), program({broadcast(ref("xs", 0, 2), str("<"), ref("", 5, 5), "Binary")}));
    // Empty brackets still give a Broadcast, with None as the operand, rather than an error.
    EXPECT_EQ(convert_any("xs.[]"), program({broadcast(ref("xs", 0, 2), str(""), none, "Unary")}));
    EXPECT_EQ(convert_any("xs.[if]"), program({broadcast(ref("xs", 0, 2), str(""), none, "If")}));
}

}  // namespace indexing_test
