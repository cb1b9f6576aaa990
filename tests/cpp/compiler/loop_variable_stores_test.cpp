// The walk that keeps a range loop whose body stores to its variable off the range road (the
// counter lives in that variable's slot): which constructs count as such a store, and which road
// both compilers then take.
#include "compiled_code.h"
#include "compiler/loop_variable_stores.h"
#include "ir_builder.h"

#include <gtest/gtest.h>

#include <optional>

namespace loop_variable_stores_test {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::body_stores_to;
using morvel::compiler::CodeRef;
using morvel::compiler::OpCode;

// Builds small loop bodies as IR and checks them at two levels. The rows of cases() go straight to
// body_stores_to, which must tell whether the body stores to i. The rows of roads() are whole
// programs that both compilers translate, and their bytecode is then searched for ForRangeInt (the
// range road) or ForIter (the general one). The short helpers up here wrap the IR constructors so
// that a row reads much like the source it stands for.
template <class... N>
IR match(IR subject, N&&... cases) {
    return op(IROpCode::OpMatch, std::move(subject), list(std::forward<N>(cases)...));
}
// A case is the triple (pattern, guard, body). With no guard and a body of 0, the pattern is the
// only part of the case that can store anything.
IR when(IR pattern) { return tuple(std::move(pattern), none(), num(0)); }
IR pstruct(std::vector<std::string> fields) {
    return IR::make_pattern_struct(morvel::ir::PatternStructNode{"P", std::nullopt, std::move(fields)});
}
template <class... N>
IR ptuple(N&&... items) { return IR::make_pattern_tuple(morvel::ir::node_list(std::forward<N>(items)...)); }
template <class... N>
IR por(N&&... items) { return IR::make_pattern_or(morvel::ir::node_list(std::forward<N>(items)...)); }
IR pvar(std::string name) { return IR::make_pattern_var(std::move(name)); }
// A star is not a pattern node but a pair of two texts, so the walk has to take the second text as
// a stored name.
IR pstar(std::string name) { return tuple(str("*"), str(std::move(name))); }
IR print_of(IR value) { return call(ref("print"), std::move(value)); }

struct Case {
    const char* what;
    IR body;
    bool stores;
};

std::vector<Case> cases() {
    std::vector<Case> rows;
    auto row = [&](const char* what, IR body, bool stores) { rows.push_back(Case{what, std::move(body), stores}); };
    // Stores to i.
    row("assignment", assign("i", num(1)), true);
    row("assignment to a Ref target", op(IROpCode::SetLocals, tuple(ref("i")), num(1)), true);
    row("assignment through the names operand", assign_to(id("i"), morvel::ir::node_list(num(1))), true);
    row("unpacking", op(IROpCode::SetLocals, tuple(id("j"), id("i")), ref("pair")), true);
    row("starred unpacking", op(IROpCode::SetLocals, tuple(id("j"), star("i")), ref("xs")), true);
    // The target is (a, (b, (i))): i lies three tuples deep, and a walk that looked only at the
    // outer names would miss it.
    row("nested target", op(IROpCode::SetLocals, tuple(id("a"), tuple(id("b"), tuple(id("i")))), ref("t")), true);
    row("list target", assign_to(list(id("a"), id("i")), morvel::ir::node_list(ref("t"))), true);
    // The inner loop's iterable and body leave i alone; its loop variable is the store.
    row("a nested loop's variable", for_loop(id("i"), ref("xs"), num(0)), true);
    row("a nested loop's target", for_loop(tuple(id("k"), id("i")), ref("pairs"), num(0)), true);
    // Defining a function binds its name in the enclosing code, so the definition itself is the
    // store. The type definitions in the next four rows count for the same reason.
    row("named function", fn_def("i", list(), num(0)), true);
    row("struct", op(IROpCode::OpStruct, id("i"), list()), true);
    row("trait", op(IROpCode::TraitDef, id("i"), list(), list()), true);
    row("enum", op(IROpCode::EnumDef, id("i"), list(id("A"))), true);
    row("union", op(IROpCode::UnionDef, id("i"), list(), list()), true);
    // The handler carries its bound name as a text, not as an identifier node.
    row("except binding", try_stmt(num(0), list(handler(none(), str("i"), num(1))), none()), true);
    row("match variable", match(ref("v"), when(pvar("i"))), true);
    // Each field name of a struct pattern is also a capture. Here i comes second, so looking at
    // the first field is not enough.
    row("match struct field", match(ref("v"), when(pstruct({"a", "i"}))), true);
    row("match star", match(ref("v"), when(ptuple(pvar("a"), pstar("i")))), true);
    row("match alternative", match(ref("v"), when(por(ptuple(pvar("i"), pvar("a")), ptuple(pvar("a"), pvar("i"))))),
        true);
    // The store lies below an if, a block, a while and another block, behind a print that only
    // reads i.
    row("deep in statements", if_else(ref("c"), block(while_loop(ref("c"), block(print_of(ref("i")), assign("i", num(2))))),
                                      num(0)),
        true);
    row("inside a call's argument", print_of(assign("i", num(1))), true);
    // The lambda's assignment does not count, so the answer must come from the statement after it.
    // A walk that gave up at the lambda would wrongly say false.
    row("a lambda's store after its own", program(lambda(list(), assign("i", num(1))), assign("i", num(3))), true);
    // No store to i.
    row("loads only", program(print_of(add(ref("i"), num(1))), for_loop(id("k"), ref("i"), ref("i"))), false);
    row("other names", program(assign("j", ref("i")), for_loop(tuple(id("k"), id("m")), ref("i"), num(0))), false);
    // The text "i" names a variable only in certain places, such as a handler's binding or a star;
    // as an argument or an assigned value it is plain data.
    row("the name as a text", program(print_of(str("i")), assign("j", str("i"))), false);
    // These change the object that i refers to, while the variable keeps referring to the same
    // object.
    row("attribute and item stores", program(op(IROpCode::SetAttr, ref("i"), str("x"), num(1)),
                                             op(IROpCode::SetItem, ref("i"), num(0), num(1))),
        false);
    // The parameter and the assignment both belong to the lambda's own frame, so the loop's slot
    // is untouched.
    row("a lambda's body", lambda(list(id("i")), assign("i", num(1))), false);
    row("a named function's body", fn_def("f", list(id("i")), block(assign("i", num(1)), for_loop(id("i"), ref("xs"), num(0)))),
        false);
    // Here i is a field and an enum member; the names bound in the enclosing code are P and E.
    row("types of other names", program(op(IROpCode::OpStruct, id("P"), list(id("i"))), op(IROpCode::EnumDef, id("E"), list(id("i")))),
        false);
    row("except binding of another name", try_stmt(assign("j", ref("i")), list(handler(none(), str("e"), ref("i"))), none()),
        false);
    row("match captures of other names",
        match(ref("i"), when(pvar("a")), when(pstruct({"a"})), when(ptuple(pvar("b"), pstar("rest"))), when(pvar("_"))),
        false);
    return rows;
}

TEST(LoopVariableStores, TheWalkFindsEveryConstructThatStoresToTheName) {
    for (const Case& row : cases()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(body_stores_to(row.body, "i"), row.stores);
    }
}

// Looks at this code object's own instructions and does not descend into nested functions, so a
// loop inside a function needs that function's code passed in.
bool has_op(const CodeRef& code, OpCode op) {
    for (auto instruction : code->bytecode())
        if (instruction.op == op) return true;
    return false;
}

IR range_loop(std::string variable, IR body) {
    return for_loop(id(std::move(variable)), range_call(morvel::ir::node_list(num(3))), std::move(body));
}

struct Road {
    const char* what;
    IR source;
    bool range_road;
};

// Each program's last loop decides; everything before it only sets the scene.
std::vector<Road> roads() {
    std::vector<Road> rows;
    auto row = [&](const char* what, IR source, bool range_road) {
        rows.push_back(Road{what, std::move(source), range_road});
    };
    row("a body that only reads the variable", range_loop("i", block(print_of(ref("i")))), true);
    row("a body that assigns it", range_loop("i", block(print_of(ref("i")), assign("i", num(0)))), false);
    // The walk skips the lambda's body, and f is the one name the loop body itself binds. The call
    // does no harm either, since i was not a module name before the loop.
    row("a closure in the body that assigns its own copy",
        range_loop("i", block(assign("f", lambda(list(), assign("i", num(0)))), call(ref("f")))), true);
    // The body has no store of its own, but a function called from module level may assign the
    // module's i while the loop runs, so the counter cannot live there.
    row("module level, a call in the body, the variable already a module name",
        program(assign("i", num(7)), range_loop("i", block(call(ref("reset"))))), false);
    row("module level, a call in the body, a new name", program(assign("j", num(7)), range_loop("i", block(call(ref("reset"))))),
        true);
    // i is a module name as two rows above, but without a call nothing outside the body gets a
    // chance to change it.
    row("module level, the variable already a module name, no call in the body",
        program(assign("i", num(7)), range_loop("i", block(assign("total", add(ref("total"), ref("i")))))), true);
    return rows;
}

TEST(LoopVariableStores, BothCompilersKeepTheRangeRoadOnlyForBodiesThatCannotStore) {
    for (const Road& row : roads()) {
        SCOPED_TRACE(row.what);
        for (const CodeRef& code : {compile_engine(row.source), compile_standalone(row.source)}) {
            ASSERT_TRUE(code);
            // The two checks are opposites, so a row passes only if one of the opcodes is present
            // and the other is absent.
            EXPECT_EQ(has_op(code, OpCode::ForRangeInt), row.range_road);
            EXPECT_EQ(has_op(code, OpCode::ForIter), !row.range_road);
        }
    }
}

// In a function a call cannot reach the function's own slots, so the range road stays.
TEST(LoopVariableStores, InAFunctionACallInTheBodyKeepsTheRangeRoad) {
    // The parameter makes i a known name before the loop, as the earlier assignment does in the
    // module row that loses the range road; what differs is that this i is a local of f.
    IR source = fn_def("f", list(id("i")), block(range_loop("i", block(call(ref("reset")))), ref("i")));
    for (const CodeRef& module : {compile_engine(source), compile_standalone(source)}) {
        ASSERT_TRUE(module);
        std::vector<CodeRef> functions = nested_codes(module);
        // Stops the test before functions[0] is read from an empty list.
        ASSERT_EQ(functions.size(), 1u);
        EXPECT_TRUE(has_op(functions[0], OpCode::ForRangeInt));
    }
}

}  // namespace loop_variable_stores_test
