// Lowering of breakpoint(), globals(), locals() and typeof(x) to their operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/lower_builtins.h"
#include "semantic_test_helpers.h"

namespace {

using namespace st;
using morvel::semantic::lower_builtin_calls;

TEST(LowerBuiltinCalls, RuleTable) {
    struct Case {
        std::string name;
        IR input;
        IR expected;
    };
    std::vector<Case> cases;
    // The lambda takes its trees by value and moves them into the row, so each row owns its input
    // and its expected tree.
    auto add = [&](std::string name, IR input, IR expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    // make runs twice because input and expected are separate trees; the row then states that
    // lowering gives back an equal one.
    auto same = [&](std::string name, auto make) { add(std::move(name), make(), make()); };

    add("breakpoint() at the call's positions", at(call_named("breakpoint"), 3, 15),
        at(op(IROpCode::Breakpoint), 3, 15));
    // The callee Ref spans 0 to 7 and the call 0 to 9; the operation takes the span of the call,
    // not that of the name.
    add("globals() through a Ref", at(call(ref("globals", 0, 7)), 0, 9), at(op(IROpCode::Globals), 0, 9));
    add("locals()", call_named("locals"), op(IROpCode::Locals));
    add("typeof(x)", at(call_named("typeof", ref("x")), 2, 11), at(op(IROpCode::TypeOf, ref("x")), 2, 11));
    add("a tail call loses its flag when lowered", tail(call_named("globals")), op(IROpCode::Globals));
    // typeof is lowered with exactly one positional argument and no keyword arguments; this row
    // and the next two miss that on either side.
    same("typeof()", [] { return call_named("typeof"); });
    same("typeof(a, b)", [] { return call_named("typeof", ref("a"), ref("b")); });
    same("typeof(x, k=1)", [] { return with_kwarg(call_named("typeof", ref("x")), "k", i(1)); });
    same("locals(1)", [] { return call_named("locals", i(1)); });
    same("breakpoint(k=1)", [] { return with_kwarg(call_named("breakpoint"), "k", i(1)); });
    // The callee here is a GetAttr operation, not a Ref, so the matching name in it does not
    // count.
    same("a method named typeof", [] { return call(op(IROpCode::GetAttr, ref("o"), s("typeof")), ref("x")); });
    same("names are case-sensitive", [] { return call_named("Globals"); });
    // Even a call that is not lowered is rebuilt without its tail flag, while its positions 1 and
    // 5 are kept.
    add("any other call comes out untailed", tail(at(call_named("f", ref("x")), 1, 5)), at(call_named("f", ref("x")), 1, 5));
    add("nested typeof", call_named("typeof", call_named("typeof", ref("x"))),
        op(IROpCode::TypeOf, op(IROpCode::TypeOf, ref("x"))));
    // The Add keeps its own tail flag, unlike the calls above, while its operand and its keyword
    // value are lowered.
    add("inside an op, its kwargs and a call's callee and kwargs",
        tail(with_kwarg(op(IROpCode::Add, call_named("locals"), i(1)), "k", call_named("globals"))),
        tail(with_kwarg(op(IROpCode::Add, op(IROpCode::Locals), i(1)), "k", op(IROpCode::Globals))));
    // The outer call has another call as its callee, so it stays a call; only the parts inside it
    // are lowered.
    add("inside a callee and call kwargs",
        with_kwarg(call(call_named("globals")), "k", call_named("typeof", i(1))),
        with_kwarg(call(op(IROpCode::Globals)), "k", op(IROpCode::TypeOf, i(1))));
    add("inside collections and slices",
        program(list(call_named("locals")), IR::make_slice(call_named("locals"), none(), none())),
        program(list(op(IROpCode::Locals)), IR::make_slice(op(IROpCode::Locals), none(), none())));
    same("literals and patterns are copied", [] { return tuple(i(1), plit(s("x")), wild(), pvar("v")); });

    for (Case& c : cases) {
        // The text is taken before the pass runs, since the input is compared with it afterwards.
        std::string before = dbg(c.input);
        IR result = lower_builtin_calls(c.input);
        EXPECT_EQ(dbg(result), dbg(c.expected)) << c.name;
        EXPECT_EQ(dbg(c.input), before) << c.name << ": the input must not change";
    }
}

}  // namespace
