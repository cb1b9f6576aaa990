// dead_code_elimination on its own: literal if and while, empty blocks, and match cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/dead_code_elimination.h"
#include "semantic_test_helpers.h"

namespace dead_code_elimination_test {

using namespace st;
using morvel::semantic::dead_code_elimination;
using morvel::semantic::DeadCodeElimination;

// One row of a rewrite table. Both sides are trees, and each row needs its own copies because the
// pass consumes the input.
struct Case {
    std::string name;
    IR input;
    IR expected;
};

void run_table(std::vector<Case>& cases) {
    // Both trees are rendered to text before they are compared, so a failure prints the two forms
    // next to the row's name.
    for (Case& c : cases) EXPECT_EQ(dbg(dead_code_elimination(std::move(c.input))), dbg(c.expected)) << c.name;
}

// A body that identifies itself and is not rewritten by the pass.
IR body(const std::string& name) { return block(call_named(name)); }

TEST(DeadCodeElimination, IfAndWhile) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, IR expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    // Calls the builder twice to get two separate trees, one to be consumed by the pass and one to
    // compare with.
    auto same = [&](std::string name, auto make) { add(std::move(name), make(), make()); };

    add("if True a else b", if_else(tuple(branch(b(true), body("a"))), body("b")), body("a"));
    add("if False a else b", if_else(tuple(branch(b(false), body("a"))), body("b")), body("b"));
    add("if False a", if_(branch(b(false), body("a"))), none());
    add("if 0 a elif '' b else c",
        if_else(tuple(branch(i(0), body("a")), branch(s(""), body("b"))), body("c")), body("c"));
    // A true condition counts only in the first branch. Here x is undecided and may hold at run
    // time, so neither branch can be dropped.
    same("if x a elif True b", [] { return if_(branch(ref("x"), body("a")), branch(b(true), body("b"))); });
    add("if 1 a elif x b takes the first", if_(branch(i(1), body("a")), branch(ref("x"), body("b"))), body("a"));
    // The false branch is not cut out on its own. The falsy rule fires only if every branch is
    // falsy, and x is unknown.
    same("a falsy branch before an undecided one stays",
         [] { return if_(branch(b(false), body("a")), branch(ref("x"), body("b"))); });
    add("NaN is truthy", if_(branch(f(kNaN), body("a"))), body("a"));
    add("-0.0 is falsy", if_else(tuple(branch(f(-0.0), body("a"))), body("b")), body("b"));
    add("None is falsy", if_(branch(none(), body("a"))), none());
    same("bytes are undecided", [] { return if_(branch(bytes("x"), body("a"))); });
    same("decimal is undecided", [] { return if_(branch(decimal("0"), body("a"))); });
    // With no branches there is no condition that could hold, so the else body is the result, or
    // None if there is no else.
    add("no branches, else", if_else(tuple(), body("b")), body("b"));
    add("no branches, no else", if_(), none());
    add("a List branch list", op(IROpCode::OpIf, list(branch(b(true), body("a")))), body("a"));
    same("an if without args", [] { return op(IROpCode::OpIf); });
    same("branch list of another kind", [] { return op(IROpCode::OpIf, ref("x")); });
    // The condition is true, but the branch has no body to return, so the node stays.
    same("a one-element first branch is not taken", [] { return if_(tuple(b(true))); });
    // A falsy branch needs only its condition to be read, so a missing body does not matter here.
    add("a one-element falsy branch counts as falsy", if_else(tuple(tuple(b(false))), body("b")), body("b"));
    // The second branch is a List, so its condition is not read and the branches cannot all be
    // judged falsy.
    same("a branch that is not a tuple blocks the all-falsy rule",
         [] { return if_(branch(b(false), body("a")), list(b(false), body("b"))); });
    add("while False", while_(b(false), body("a")), none());
    add("while 0", while_(i(0), body("a")), none());
    // Only a falsy condition removes a loop. A true one still has its body to run.
    same("while True stays", [] { return while_(b(true), body("a")); });
    same("while x stays", [] { return while_(ref("x"), body("a")); });
    add("an empty block", block(), none());
    same("a block with statements", [] { return block(ref("x")); });
    same("for over an empty list stays",
         [] { return op(IROpCode::OpFor, ref("x"), op(IROpCode::ListLiteral), body("a")); });
    // The inner if is reduced to b before the outer one is visited, and the outer one then returns
    // its already rewritten body.
    add("bottom-up: an if inside a taken branch goes too",
        if_(branch(b(true), if_else(tuple(branch(b(false), body("a"))), body("b")))), body("b"));
    // The range 1 to 9 and the tail mark belong to the if and are not copied onto x.
    add("the result drops the if's own fields", tail(at(if_(branch(b(true), ref("x"))), 1, 9)), ref("x"));
    run_table(cases);
}

TEST(DeadCodeElimination, MatchCases) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, IR expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    auto same = [&](std::string name, auto make) { add(std::move(name), make(), make()); };

    // The wildcard matches everything, so the later case is unreachable. The name x stays as the
    // first statement of a block so that it is still evaluated.
    add("a first unguarded wildcard reduces to its body, scrutinee kept",
        match_(ref("x"), case_(wild(), none(), body("a")), case_(pvar("y"), none(), body("b"))),
        block(ref("x"), body("a")));
    add("with a literal scrutinee the body alone", match_(i(3), case_(wild(), none(), body("a"))), body("a"));
    // The variable pattern also matches everything, which makes case c unreachable, but its case
    // must stay because the match has to bind y.
    add("a variable pattern keeps its case and drops the rest",
        match_(ref("x"), case_(plit(i(1)), none(), body("a")), case_(pvar("y"), none(), body("b")),
               case_(wild(), none(), body("c"))),
        match_(ref("x"), case_(plit(i(1)), none(), body("a")), case_(pvar("y"), none(), body("b"))));
    add("guard False is removed",
        match_(ref("x"), case_(plit(i(1)), b(false), body("a")), case_(plit(i(2)), none(), body("b"))),
        match_(ref("x"), case_(plit(i(2)), none(), body("b"))));
    // A true guard is replaced by None and the case is rebuilt with three elements, which drops
    // the fourth.
    add("guard True is dropped, extra elements too",
        match_(ref("x"), tuple(plit(i(1)), b(true), body("a"), ref("extra")), case_(plit(i(2)), none(), body("b"))),
        match_(ref("x"), case_(plit(i(1)), none(), body("a")), case_(plit(i(2)), none(), body("b"))));
    // Guards are settled before the wildcard is looked for. The false case goes, the guard 1 is
    // cleared, and the wildcard is then first and reduces to its body.
    add("a wildcard whose guard was True reduces",
        match_(ref("x"), case_(plit(i(1)), b(false), body("a")), case_(wild(), i(1), body("b")),
               case_(pvar("z"), none(), body("c"))),
        block(ref("x"), body("b")));
    // The guard g may fail at run time, in which case the match goes on to y, so nothing after the
    // wildcard may be cut.
    same("a guarded wildcard is no catch-all",
         [] { return match_(ref("x"), case_(wild(), ref("g"), body("a")), case_(pvar("y"), none(), body("b"))); });
    // Removing the only case would leave the match empty, so the pass falls back to the full
    // incoming list with its guards intact.
    add("only case with guard False keeps all incoming cases",
        match_(ref("x"), case_(plit(i(1)), b(false), body("a"))),
        match_(ref("x"), case_(plit(i(1)), b(false), body("a"))));
    add("all cases dropped: the incoming List becomes a Tuple",
        op(IROpCode::OpMatch, ref("x"), list(case_(plit(i(1)), s(""), body("a")))),
        match_(ref("x"), case_(plit(i(1)), s(""), body("a"))));
    // The case list is rebuilt as a Tuple even when no case is removed or changed.
    add("a List case list comes out as a Tuple",
        op(IROpCode::OpMatch, ref("x"), list(case_(plit(i(1)), none(), body("a")))),
        match_(ref("x"), case_(plit(i(1)), none(), body("a"))));
    same("an empty case list", [] { return match_(ref("x")); });
    add("an empty List case list becomes a Tuple", op(IROpCode::OpMatch, ref("x"), list()), match_(ref("x")));
    add("a bytes guard stays", match_(ref("x"), case_(wild(), bytes("a"), body("a")), case_(pvar("y"), none(), body("b"))),
        match_(ref("x"), case_(wild(), bytes("a"), body("a")), case_(pvar("y"), none(), body("b"))));
    // The first case has only two elements, so it does not count as a catch-all. It still occupies
    // first place, and the wildcard after it therefore cannot reduce the match.
    add("a malformed case is kept as it is",
        match_(ref("x"), tuple(wild(), none()), case_(wild(), none(), body("a"))),
        match_(ref("x"), tuple(wild(), none()), case_(wild(), none(), body("a"))));
    // Dropping a case replaces only the case list: the kwarg, the range 4 to 40 and the tail mark
    // stay on the match.
    add("the rewritten match keeps its fields",
        tail(at(with_kwarg(match_(ref("x"), case_(plit(i(1)), b(false), body("a")), case_(pvar("y"), none(), body("b"))),
                           "k", i(1)), 4, 40)),
        tail(at(with_kwarg(match_(ref("x"), case_(pvar("y"), none(), body("b"))), "k", i(1)), 4, 40)));
    // Reducing to a block creates a new node, so the match's range and tail mark are lost, in
    // contrast to the row above. The call f stays ahead of the body.
    add("the reduction block has no positions",
        tail(at(match_(call_named("f"), case_(wild(), none(), ref("r"))), 4, 40)),
        block(call_named("f"), ref("r")));
    // The rule requires exactly two arguments, a scrutinee and a case list.
    same("a match with three args", [] { return op(IROpCode::OpMatch, ref("x"), tuple(), ref("y")); });
    same("a match whose case list is of another kind", [] { return op(IROpCode::OpMatch, ref("x"), ref("cases")); });
    run_table(cases);
}

TEST(DeadCodeElimination, PassInterface) {
    DeadCodeElimination pass;
    EXPECT_EQ(pass.pass_name(), "dead_code_elimination");
    // An empty block is the smallest input that the pass changes visibly, which shows that run
    // reaches the rewrite.
    EXPECT_EQ(dbg(pass.run(block())), "None");
}

}  // namespace dead_code_elimination_test
