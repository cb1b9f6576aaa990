// Each construct compiled by both compilers: tables of hand-made IR with the expected instructions
// and constants of the finished module code (after jump threading). A row whose standalone
// expectation is empty expects the engine's; rows that differ show one of the listed scheme
// differences between the two compilers.
#include "compiled_code.h"
#include "ir_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace construct_tables_test {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;

// One row names a construct, makes its IR and holds the texts both compilers must produce. Rows
// are filled by position, so field order matters to every table below. Jump operands in the code
// texts are absolute instruction indices counted from 0: in "LoadScope 0; JumpIfFalse 4; LoadConst
// 0; Jump 5; LoadConst 1; Halt" the 4 is the second LoadConst and the 5 is Halt. Adding or
// dropping one instruction therefore shifts the jump targets behind it.
struct Row {
    const char* name;
    // Builds the IR when the row is run, not when the table is written. A vector filled from a
    // braced list copies its elements, so a row has to be copyable; a std::function is, whatever
    // IR itself allows.
    std::function<IR()> make;
    // Compared as one string, so order, operands and the "; " separators all count. The body of a
    // nested function is not listed here but inside its constant.
    const char* engine_code;
    // Entries stand in index order, so LoadConst 2 loads the third one. A nested function shows as
    // {name: its code}, and an empty text means that the module has no constants.
    const char* engine_constants;
    // Must not be null, since its first character is read to decide on the fallback. The two
    // standalone texts fall back independently: the Slice row of the items table gives its own
    // code but keeps the engine's constants.
    const char* standalone_code = "";       // "" = as the engine
    // Because "" already means "same", a row cannot state that the standalone constants are empty
    // while the engine's are not. To override the constants alone, pass "" or the repeated code in
    // the field before.
    const char* standalone_constants = "";  // "" = as the engine
};

// Runs both compilers over each row and compares code, constants and verification result. The
// checks are EXPECT, not ASSERT, so one run reports every mismatch in the table instead of
// stopping at the first.
void check_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        // Lives for one pass of the loop and adds the row name to any failure below; without it a
        // mismatch would show only the two texts, not the construct they belong to.
        SCOPED_TRACE(row.name);
        IR program = row.make();
        // Both compilers receive the same IR object, the engine first, so a compile step that
        // changed its input could show up as a difference in the standalone texts.
        CodeRef engine = compile_engine(program);
        CodeRef standalone = compile_standalone(program);
        EXPECT_EQ(listing(engine), row.engine_code);
        EXPECT_EQ(constants_text(engine), row.engine_constants);
        EXPECT_EQ(listing(standalone), *row.standalone_code ? row.standalone_code : row.engine_code);
        EXPECT_EQ(constants_text(standalone), *row.standalone_constants ? row.standalone_constants : row.engine_constants);
        // Matching texts are not enough: the finished code of both compilers must also pass
        // verification, where an empty text means no failure. Any other text is printed by the
        // failed comparison.
        EXPECT_EQ(verification_failure(engine), "");
        EXPECT_EQ(verification_failure(standalone), "");
    }
}

// A sequence keeps one value for Halt. A statement that leaves a value is followed by PopTop
// unless it is last, as in 1 then 2: "LoadConst 0; PopTop; LoadConst 1". SetAttr, SetItem and a
// function definition leave nothing, so no PopTop follows them, and a program that ends with one
// loads None instead.
TEST(ConstructTables, StatementSequences) {
    // In the last row both ways through the if must leave one value: the definition consumes its
    // own, so None is loaded at index 7 and again at 9 for the false case. MakeFunction carries
    // the StoreScope index of the name plus one, hence 2 for g, whose scope index is 1.
    check_rows({
        {"empty program", [] { return program(); }, "LoadConst 0; Halt", "None"},
        {"two expressions", [] { return program(num(1), num(2)); }, "LoadConst 0; PopTop; LoadConst 1; Halt", "1, 2"},
        {"SetAttr leaves nothing",
         [] { return program(op(IROpCode::SetAttr, ref("o"), str("a"), num(1)), num(2)); },
         "LoadScope 0; LoadConst 0; SetAttr 1; LoadConst 1; Halt", "1, 2"},
        {"ending with SetItem",
         [] { return program(op(IROpCode::SetItem, ref("a"), num(0), num(1))); },
         "LoadScope 0; LoadConst 0; LoadConst 1; SetItem; LoadConst 2; Halt", "0, 1, None"},
        {"a function definition leaves nothing",
         [] { return program(fn_def("f", list(), num(1)), num(2)); },
         "LoadConst 0; MakeFunction 1; DupTop; StoreLocal 0; StoreScope 0; LoadConst 1; Halt",
         "{f: LoadConst 0; Return}, 2"},
        {"Nop and an empty Push leave nothing",
         [] { return program(op(IROpCode::Nop), op(IROpCode::Push), num(3)); }, "LoadConst 0; Halt", "3"},
        {"Push with an operand, Pop",
         [] { return program(op(IROpCode::Push, num(4), num(5)), op(IROpCode::Pop)); },
         "LoadConst 0; PopTop; PopTop; Halt", "4"},
        {"value body of an if branch that defines a function",
         [] { return if_only(ref("c"), fn_def("g", list(), num(1))); },
         "LoadScope 0; JumpIfFalse 9; LoadConst 0; MakeFunction 2; DupTop; StoreLocal 0; StoreScope 1; LoadConst 1; Jump 10; "
         "LoadConst 1; Halt",
         "{g: LoadConst 0; Return}, None"},
    });
}

TEST(ConstructTables, SingleInstructionOpcodes) {
    check_rows({
        {"ExcInfo", [] { return op(IROpCode::ExcInfo); }, "LoadException 1; Halt", ""},
        {"TypeOf without operand", [] { return op(IROpCode::TypeOf); }, "TypeOf; Halt", ""},
        {"TypeOf", [] { return op(IROpCode::TypeOf, num(1)); }, "LoadConst 0; TypeOf; Halt", "1"},
        {"Breakpoint", [] { return op(IROpCode::Breakpoint); }, "Breakpoint; LoadConst 0; Halt", "None"},
        {"Pragma", [] { return op(IROpCode::Pragma, str("x")); }, "LoadConst 0; Halt", "None"},
        {"Globals and Locals", [] { return program(op(IROpCode::Globals), op(IROpCode::Locals)); },
         "Globals; PopTop; Locals; Halt", ""},
        {"NdEmptyTopos", [] { return op(IROpCode::NdEmptyTopos); }, "NdEmptyTopos; Halt", ""},
        {"a pattern node outside match", [] { return IR::make_pattern_var("p"); }, "LoadConst 0; Halt", "None"},
    });
}

// Literals mostly test how constants are shared. Sharing cannot rest on Python equality alone,
// since 1 == 1.0 and 0.0 == -0.0 would merge values that differ, while NaN is unequal to itself
// and would never be merged.
TEST(ConstructTables, Literals) {
    // Captured by value in its row below, which also negates it. The standalone compiler is
    // expected to give both signs a single entry, so LoadConst 0 appears twice there.
    double nan = std::numeric_limits<double>::quiet_NaN();
    // The four integers lie on both sides of a limit at 2^46: 70368744177663 and -70368744177664
    // are the last ones within it, the other two the first beyond. Loading looks the same on
    // either side, and each value keeps its exact digits.
    check_rows({
        {"small and big integers",
         [] { return program(num((int64_t{1} << 46) - 1), num(int64_t{1} << 46), num(-(int64_t{1} << 46)),
                             num(-(int64_t{1} << 46) - 1)); },
         "LoadConst 0; PopTop; LoadConst 1; PopTop; LoadConst 2; PopTop; LoadConst 3; Halt",
         "70368744177663, 70368744177664, -70368744177664, -70368744177665"},
        {"equal integers share, 1 and 1.0 do not",
         [] { return program(num(7), real(1.0), num(7), num(1)); },
         "LoadConst 0; PopTop; LoadConst 1; PopTop; LoadConst 0; PopTop; LoadConst 2; Halt", "7, 1.0, 1"},
        {"0.0 and -0.0 keep their own entries",
         [] { return program(real(0.0), real(-0.0), real(0.0)); },
         "LoadConst 0; PopTop; LoadConst 1; PopTop; LoadConst 0; Halt", "0.0, -0.0"},
        {"NaN literals: two entries in the engine, one standalone",
         [nan] { return program(real(nan), real(-nan)); }, "LoadConst 0; PopTop; LoadConst 1; Halt", "nan, nan",
         "LoadConst 0; PopTop; LoadConst 0; Halt", "nan"},
        {"equal strings: one Python str each in the engine, shared standalone",
         [] { return program(str("s"), str("s"), bytes("b")); },
         "LoadConst 0; PopTop; LoadConst 1; PopTop; LoadConst 2; Halt", "'s', 's', 'b'b''",
         "LoadConst 0; PopTop; LoadConst 0; PopTop; LoadConst 1; Halt", "'s', 'b'b''"},
        {"bool, None, imaginary",
         [] { return program(boolean(true), none(), imaginary("2.5")); },
         "LoadConst 0; PopTop; LoadConst 1; PopTop; LoadConst 2; Halt", "True, None, 2.5j"},
        {"collection nodes",
         [] {
             // The entries are built inside the maker, then moved into the node, so every call
             // yields a fresh dict. The key is loaded before its value: 'k' is constant 3, and the
             // 1 reuses constant 0 from the list.
             std::vector<morvel::ir::DictEntry> entries;
             entries.push_back({str("k"), num(1)});
             // The slice loads all three parts, even those that are None, and its two None parts
             // share constant 4. Empty collections still need a build instruction, as BuildTuple 0
             // shows.
             return program(list(num(1), num(2)), tuple(), set(num(3)), IR::make_dict(std::move(entries)),
                            IR::make_slice(none(), num(2), none()));
         },
         "LoadConst 0; LoadConst 1; BuildList 2; PopTop; BuildTuple 0; PopTop; LoadConst 2; BuildSet 1; PopTop; "
         "LoadConst 3; LoadConst 0; BuildDict 1; PopTop; LoadConst 4; LoadConst 1; LoadConst 4; BuildSlice 3; Halt",
         "1, 2, 3, 'k', None"},
    });
}

// Binary operators load left, then right, and apply one instruction. Null coalescing tests only
// for None, so a left value of 0 or False is kept. Or and And pass both operands through ToBool,
// so their result is a bool and not the deciding operand as in Python. The OrPop jumps keep the
// left value when they jump and drop it otherwise, which leaves one value on either path.
TEST(ConstructTables, Operators) {
    // The Mul with three operands shows what ignored means: 5 is not even compiled, so it is
    // missing from the constants.
    check_rows({
        {"binary", [] { return add(num(1), ref("x")); }, "LoadConst 0; LoadScope 0; Add; Halt", "1"},
        {"Div and TrueDiv are Div; In, NotIn, Is, IsNot renumbered",
         [] {
             // All six use the same operands, so the constants stay "1, 2" and the rows differ in
             // the operator alone. Div and TrueDiv must give the same instruction.
             return program(op(IROpCode::Div, num(1), num(2)), op(IROpCode::TrueDiv, num(1), num(2)),
                            op(IROpCode::In, num(1), num(2)), op(IROpCode::NotIn, num(1), num(2)),
                            op(IROpCode::Is, num(1), num(2)), op(IROpCode::IsNot, num(1), num(2)));
         },
         "LoadConst 0; LoadConst 1; Div; PopTop; LoadConst 0; LoadConst 1; Div; PopTop; LoadConst 0; LoadConst 1; In; "
         "PopTop; LoadConst 0; LoadConst 1; NotIn; PopTop; LoadConst 0; LoadConst 1; Is; PopTop; LoadConst 0; "
         "LoadConst 1; IsNot; Halt",
         "1, 2"},
        {"one Tuple operand is the operand pair; extra operands are ignored",
         [] { return program(op(IROpCode::Sub, tuple(num(1), num(2))), op(IROpCode::Mul, num(3), num(4), num(5))); },
         "LoadConst 0; LoadConst 1; Sub; PopTop; LoadConst 2; LoadConst 3; Mul; Halt", "1, 2, 3, 4"},
        {"unary", [] { return op(IROpCode::BNot, num(1)); }, "LoadConst 0; BNot; Halt", "1"},
        {"null coalescing", [] { return op(IROpCode::NullCoalesce, ref("a"), ref("b")); },
         "LoadScope 0; JumpIfNotNoneOrPop 3; LoadScope 1; Halt", ""},
        {"or", [] { return op(IROpCode::Or, ref("a"), ref("b")); },
         "LoadScope 0; ToBool; JumpIfTrueOrPop 5; LoadScope 1; ToBool; Halt", ""},
        {"and over one List operand", [] { return op(IROpCode::And, list(ref("a"), ref("b"))); },
         "LoadScope 0; ToBool; JumpIfFalseOrPop 5; LoadScope 1; ToBool; Halt", ""},
    });
}

// The operand of a build instruction counts its parts, or its pairs for a dict: two entries give
// BuildDict 2 although four values are loaded. An f-string with a single part needs no
// BuildString, and one without usable parts becomes the constant ''.
TEST(ConstructTables, BuildersAndFormattedStrings) {
    // Extra items are dropped before compilation, so the 9 in the second dict entry never becomes
    // a constant. FormatValue 5 is conversion 2 doubled plus 1 for the spec loaded before it; a
    // conversion given as the text "r" with no spec yields 0. In the name-part row the code is the
    // same for both compilers and only the constants tell them apart.
    check_rows({
        {"literal operators",
         [] {
             // Unlike a slice node, the Slice operator builds from just the operands it is given:
             // two here, so BuildSlice 2 and no None for a step.
             return program(op(IROpCode::ListLiteral), op(IROpCode::TupleLiteral, num(1)),
                            op(IROpCode::SetLiteral, num(1), num(2)), op(IROpCode::Slice, num(1), num(2)));
         },
         "BuildList 0; PopTop; LoadConst 0; BuildTuple 1; PopTop; LoadConst 0; LoadConst 1; BuildSet 2; PopTop; "
         "LoadConst 0; LoadConst 1; BuildSlice 2; Halt",
         "1, 2"},
        {"dict literal", [] { return op(IROpCode::DictLiteral, list(str("k"), num(1)), tuple(str("j"), num(2), num(9))); },
         "LoadConst 0; LoadConst 1; LoadConst 2; LoadConst 3; BuildDict 2; Halt", "'k', 1, 'j', 2"},
        {"f-string of one text", [] { return op(IROpCode::Fstring, str("a")); }, "LoadConst 0; Halt", "'a'"},
        {"empty f-string", [] { return op(IROpCode::Fstring); }, "LoadConst 0; Halt", "''"},
        {"f-string with conversion and spec",
         [] { return op(IROpCode::Fstring, str("a"), tuple(ref("x"), num(2), str(">4"))); },
         "LoadConst 0; LoadScope 0; LoadConst 1; FormatValue 5; BuildString 2; Halt", "'a', '>4'"},
        {"f-string expression without spec, other parts skipped",
         [] { return op(IROpCode::Fstring, tuple(ref("x"), str("r"), none()), num(5)); },
         "LoadScope 0; FormatValue 0; Halt", ""},
        {"f-string name part: text in the engine, skipped standalone",
         [] { return op(IROpCode::Fstring, id("hi")); }, "LoadConst 0; Halt", "'hi'", "LoadConst 0; Halt", "''"},
    });
}

// Attribute names share one index table with scope names: o takes 0 and a takes 1, whether a is
// written as a string or as a name node. For writes the stack order is object then value, and for
// items container, key, value.
TEST(ConstructTables, AttributesItemsBroadcastAndNd) {
    // The Broadcast operand adds up flags: 1 for a filter, 2 when an operand was loaded, 8 for an
    // ND map. A none operand is not loaded and sets no flag, and a filter of 1 is not a Bool, so
    // that row expects 2, not 3. GetItem 1 means that the slice parts lie on the stack unbuilt,
    // while GetItem 0 takes one finished key.
    check_rows({
        {"attributes",
         [] { return program(op(IROpCode::GetAttr, ref("o"), str("a")), op(IROpCode::SetAttr, ref("o"), id("a"), num(1))); },
         "LoadScope 0; GetAttr 1; PopTop; LoadScope 0; LoadConst 0; SetAttr 1; LoadConst 1; Halt", "1, None"},
        {"item read and write",
         [] { return program(op(IROpCode::GetItem, ref("x"), num(0)), op(IROpCode::SetItem, ref("x"), num(0), num(1))); },
         "LoadScope 0; LoadConst 0; GetItem 0; PopTop; LoadScope 0; LoadConst 0; LoadConst 1; SetItem; LoadConst 2; Halt",
         "0, 1, None"},
        {"item read with a Slice node: built in the engine, three values standalone",
         [] { return op(IROpCode::GetItem, ref("x"), IR::make_slice(num(1), num(2), num(3))); },
         "LoadScope 0; LoadConst 0; LoadConst 1; LoadConst 2; BuildSlice 3; GetItem 0; Halt", "1, 2, 3",
         "LoadScope 0; LoadConst 0; LoadConst 1; LoadConst 2; GetItem 1; Halt", ""},
        {"broadcast operator, filter without operand",
         [] { return op(IROpCode::Broadcast, ref("xs"), ref("f"), none(), boolean(true)); },
         "LoadScope 0; LoadScope 1; Broadcast 1; Halt", ""},
        {"broadcast operator with operand; a filter that is no Bool is false",
         [] { return op(IROpCode::Broadcast, ref("xs"), str("+"), num(1), num(1)); },
         "LoadScope 0; LoadConst 0; LoadConst 1; Broadcast 2; Halt", "'+', 1"},
        {"broadcast node over ND map, filtered",
         [] {
             // Broadcasting over NdMap loads the inner f and sets a flag rather than running NdMap
             // first: 8 for the map plus 1 for the If type gives 9. The operand 9 is not loaded in
             // this form, which is why the row expects no constants.
             morvel::ir::BroadcastNode node;
             node.target = ref("xs");
             node.operator_ = op(IROpCode::NdMap, ref("f"));
             node.operand = num(9);
             node.broadcast_type = morvel::ir::BroadcastType::If;
             return IR::make_broadcast(std::move(node));
         },
         "LoadScope 0; LoadScope 1; Broadcast 9; Halt", ""},
        {"broadcast node with operand",
         [] {
             // The target is left unset here, so f is the first value loaded. The operand follows
             // it and sets flag 2.
             morvel::ir::BroadcastNode node;
             node.operator_ = ref("f");
             node.operand = num(9);
             return IR::make_broadcast(std::move(node));
         },
         "LoadScope 0; LoadConst 0; Broadcast 2; Halt", "9"},
        {"ND with two operands", [] { return op(IROpCode::NdMap, ref("d"), ref("f")); },
         "LoadScope 0; LoadScope 1; NdMap 0; Halt", ""},
        {"ND with a none second operand: the declaration form",
         [] { return op(IROpCode::NdRecursion, ref("f"), none()); }, "LoadScope 0; NdRecursion 1; Halt", ""},
        {"ND with one operand: declaration in the engine, nil standalone",
         [] { return op(IROpCode::NdMap, ref("f")); }, "LoadScope 0; NdMap 1; Halt", "", "LoadConst 0; Halt", "None"},
        {"ND without operands", [] { return op(IROpCode::NdRecursion); }, "LoadConst 0; Halt", "None"},
    });
}

// Each condition jumps to the next test when false, and each branch that can finish jumps to the
// common end with one value on the stack. Without an else, None fills the last case. A branch that
// ends in Return gets no Jump, since control cannot get past it.
TEST(ConstructTables, Conditionals) {
    // With an empty branch list the whole construct is None and the else value 5 is not compiled.
    // When the standalone compiler rejects the only branch it goes on to the else part instead, so
    // those rows end in 2. In the row with 7 as first operand just the constants show the
    // difference, as both listings read "LoadConst 0; Halt".
    check_rows({
        {"if else", [] { return if_else(ref("c"), num(1), num(2)); },
         "LoadScope 0; JumpIfFalse 4; LoadConst 0; Jump 5; LoadConst 1; Halt", "1, 2"},
        {"if without else gives nil", [] { return if_only(ref("c"), num(1)); },
         "LoadScope 0; JumpIfFalse 4; LoadConst 0; Jump 5; LoadConst 1; Halt", "1, None"},
        {"two branches",
         [] { return op(IROpCode::OpIf, list(tuple(ref("a"), num(1)), tuple(ref("b"), num(2)))); },
         "LoadScope 0; JumpIfFalse 4; LoadConst 0; Jump 9; LoadScope 1; JumpIfFalse 8; LoadConst 1; Jump 9; LoadConst 2; "
         "Halt",
         "1, 2, None"},
        {"no branches: nil, the else part not compiled", [] { return op(IROpCode::OpIf, list(), num(5)); },
         "LoadConst 0; Halt", "None"},
        {"a branch that is not a pair is skipped",
         [] { return op(IROpCode::OpIf, list(tuple(ref("a")), tuple(ref("b"), num(2)))); },
         "LoadScope 0; JumpIfFalse 4; LoadConst 0; Jump 5; LoadConst 1; Halt", "2, None"},
        {"a branch ending in return",
         [] { return if_else(ref("c"), ret(num(1)), num(2)); },
         "LoadScope 0; JumpIfFalse 4; LoadConst 0; Return; LoadConst 1; Halt", "1, 2"},
        {"block body of a branch: its statements, no block",
         [] { return if_only(ref("c"), block(num(1), num(2))); },
         "LoadScope 0; JumpIfFalse 6; LoadConst 0; PopTop; LoadConst 1; Jump 7; LoadConst 2; Halt", "1, 2, None"},
        {"a first operand without items: no branches in the engine, one standalone",
         [] { return op(IROpCode::OpIf, num(7), num(2)); }, "LoadConst 0; Halt", "None", "LoadConst 0; Halt", "2"},
        {"an Op as branch pair: accepted by the engine only",
         [] { return op(IROpCode::OpIf, list(op(IROpCode::ListLiteral, ref("c"), num(1))), num(2)); },
         "LoadScope 0; JumpIfFalse 4; LoadConst 0; Jump 5; LoadConst 1; Halt", "1, 2", "LoadConst 0; Halt", "2"},
    });
}

// Blocks differ by where they stand: at module level PushBlock has 2^31 set and PopBlock has 1,
// while in a function both are 0. An empty block has nothing to enclose and is just None.
TEST(ConstructTables, Blocks) {
    check_rows({
        {"module block", [] { return block(num(1)); }, "PushBlock 2147483648; LoadConst 0; PopBlock 1; Halt", "1"},
        {"empty block", [] { return block(); }, "LoadConst 0; Halt", "None"},
        {"function block",
         [] { return program(fn_def("f", list(), block(num(1)))); },
         "LoadConst 0; MakeFunction 1; DupTop; StoreLocal 0; StoreScope 0; LoadConst 1; Halt",
         "{f: PushBlock 0; LoadConst 0; PopBlock 0; Return}, None"},
    });
}

// In sync mode the loop body writes locals and copies them to the scope in one go: before the jump
// back, before a break and at the exit. That holds only while no other code can look at the scope
// in between, so a call or a broadcast in the body forces a StoreScope at every assignment.
TEST(ConstructTables, WhileLoops) {
    // Break does its own flush and then jumps past the one at the exit: it leaves index 6 for 9,
    // while a false condition goes to 7 and flushes there. A loop leaves no value of its own, so
    // None is loaded behind it.
    check_rows({
        {"module loop without calls: sync mode",
         [] {
             // The first assignment gives x a local slot, so the condition reads LoadLocal 0. Each
             // pass stores the sum in the slot, copies it to the scope at 14 and 15 and returns to
             // 6; a false condition goes to 17, which copies once more.
             return program(assign("x", num(0)),
                            while_loop(op(IROpCode::Lt, id("x"), num(3)), assign("x", add(id("x"), num(1)))));
         },
         "LoadConst 0; DupTop; DupTop; StoreLocal 0; StoreScope 0; PopTop; LoadLocal 0; LoadConst 1; Lt; JumpIfFalse 17; "
         "LoadLocal 0; LoadConst 2; Add; StoreLocal 0; LoadLocal 0; StoreScope 0; Jump 6; LoadLocal 0; StoreScope 0; "
         "LoadConst 3; Halt",
         "0, 3, 1, None"},
        {"module loop with a call: stores reach the scope at once",
         [] { return while_loop(ref("c"), assign("x", call(ref("f")))); },
         "LoadScope 0; JumpIfFalse 8; LoadScope 1; Call 0; DupTop; StoreLocal 0; StoreScope 2; Jump 0; LoadConst 0; Halt",
         "None"},
        {"break in a sync loop flushes and skips the exit flush",
         [] { return while_loop(ref("c"), block(assign("x", num(1)), brk())); },
         "LoadScope 0; JumpIfFalse 7; LoadConst 0; StoreLocal 0; LoadLocal 0; StoreScope 1; Jump 9; LoadLocal 0; "
         "StoreScope 1; LoadConst 1; Halt",
         "1, None"},
        {"a call inside a dict entry is a call too: no sync mode",
         [] {
             // The call is hidden inside a dict entry, so the search for calls must go into keys
             // and values too. If it missed this one, x would stay in its local slot while f runs
             // and f could see an old value in the scope.
             std::vector<morvel::ir::DictEntry> entries;
             entries.push_back({str("k"), call(ref("f"))});
             return while_loop(ref("c"), block(assign("x", IR::make_dict(std::move(entries)))));
         },
         "LoadScope 0; JumpIfFalse 10; LoadConst 0; LoadScope 1; Call 0; BuildDict 1; DupTop; StoreLocal 0; StoreScope 2; "
         "Jump 0; LoadConst 1; Halt",
         "'k', None", "", "'k', None"},
        {"a broadcast runs code too: no sync mode",
         [] { return while_loop(ref("c"), assign("x", op(IROpCode::Broadcast, ref("xs"), ref("f"), none(), boolean(false)))); },
         "LoadScope 0; JumpIfFalse 9; LoadScope 1; LoadScope 2; Broadcast 0; DupTop; StoreLocal 0; StoreScope 3; Jump 0; "
         "LoadConst 0; Halt",
         "None"},
        {"continue jumps to the condition",
         [] { return while_loop(ref("c"), cont()); }, "LoadScope 0; JumpIfFalse 3; Jump 0; LoadConst 0; Halt", "None"},
    });
}

// A range whose step is a nonzero integer literal counts in local slots, with no call and no
// iterator. The direction must be known at compile time, so a computed step takes the generic
// path; a zero step does too, because counting by 0 would never end and Python's range raises the
// error itself.
TEST(ConstructTables, ForLoops) {
    // The low part of ForRangeInt is the distance to the exit: 65540 is 65536 + 4, from index 5 to
    // PopBlock at 9. ForRangeStep holds the step as a byte above the index it returns to, so 65541
    // is step 1 and index 5. A step of 200 does not fit a signed byte and is added with LoadConst,
    // Add and StoreLocal before a plain Jump. On the generic path break pops the iterator first,
    // while continue must leave it for ForIter.
    check_rows({
        {"range with one argument",
         [] { return for_loop(id("i"), range_call(morvel::ir::node_list(num(10))), id("i")); },
         "PushBlock 0; LoadConst 0; StoreLocal 0; LoadConst 1; StoreLocal 1; ForRangeInt 65540; LoadLocal 0; PopTop; "
         "ForRangeStep 65541; PopBlock 0; LoadConst 2; Halt",
         "0, 10, None"},
        {"range counting down by a literal -1",
         [] {
             // The negated literal is folded into the step, so neither 1 nor -1 shows up in the
             // constants. As a byte -1 is 255, and 255 * 65536 + 5 gives 16711685. ForRangeInt
             // grows by 32768 against the upward loop, from 65540 to 98308, to mark the direction.
             return for_loop(id("i"), range_call(morvel::ir::node_list(num(10), num(0), op(IROpCode::Neg, num(1)))),
                             num(0));
         },
         "PushBlock 0; LoadConst 0; StoreLocal 0; LoadConst 1; StoreLocal 1; ForRangeInt 98308; LoadConst 1; PopTop; "
         "ForRangeStep 16711685; PopBlock 0; LoadConst 2; Halt",
         "10, 0, None"},
        {"range with a step beyond a byte",
         [] { return for_loop(id("i"), op(IROpCode::Call, id("range"), num(0), num(5), num(200)), num(0)); },
         "PushBlock 0; LoadConst 0; StoreLocal 0; LoadConst 1; StoreLocal 1; ForRangeInt 65544; LoadConst 0; PopTop; "
         "LoadLocal 0; LoadConst 2; Add; StoreLocal 0; Jump 5; PopBlock 0; LoadConst 3; Halt",
         "0, 5, 200, None"},
        {"range with a step that is not a literal: the generic path",
         [] { return for_loop(id("i"), range_call(morvel::ir::node_list(num(0), num(5), ref("s"))), num(0)); },
         "PushBlock 0; LoadScope 0; LoadConst 0; LoadConst 1; LoadScope 1; Call 3; GetIter; ForIter 12; StoreLocal 0; "
         "LoadConst 0; PopTop; Jump 7; PopBlock 0; LoadConst 2; Halt",
         "0, 5, None"},
        {"range with step 0: the generic path, where range reports it",
         [] { return for_loop(id("i"), range_call(morvel::ir::node_list(num(0), num(5), num(0))), num(1)); },
         "PushBlock 0; LoadScope 0; LoadConst 0; LoadConst 1; LoadConst 0; Call 3; GetIter; ForIter 12; StoreLocal 0; "
         "LoadConst 2; PopTop; Jump 7; PopBlock 0; LoadConst 3; Halt",
         "0, 5, 1, None"},
        {"range() without arguments: the generic path",
         [] { return for_loop(id("i"), range_call({}), num(1)); },
         "PushBlock 0; LoadScope 0; Call 0; GetIter; ForIter 9; StoreLocal 0; LoadConst 0; PopTop; Jump 4; PopBlock 0; "
         "LoadConst 1; Halt",
         "1, None"},
        {"generic loop with break and continue",
         [] { return for_loop(id("x"), ref("xs"), if_else(id("x"), brk(), cont())); },
         "PushBlock 0; LoadScope 0; GetIter; ForIter 10; StoreLocal 0; LoadLocal 0; JumpIfFalse 9; PopTop; Jump 10; "
         "Jump 3; PopBlock 0; LoadConst 0; Halt",
         "None"},
        {"a loop variable that existed is saved and restored",
         [] { return program(assign("i", num(5)), for_loop(id("i"), ref("xs"), num(0))); },
         "LoadConst 0; DupTop; DupTop; StoreLocal 0; StoreScope 0; PopTop; LoadLocal 0; StoreLocal 1; PushBlock 2; "
         "LoadScope 1; GetIter; ForIter 16; StoreLocal 0; LoadConst 1; PopTop; Jump 11; PopBlock 0; LoadLocal 1; "
         "StoreLocal 0; LoadConst 2; Halt",
         "5, 0, None"},
        {"loops nested over one variable save it in slots of their own",
         [] {
             // The outer loop saves i in slot 1 and the inner one in slot 2. With a shared slot
             // the inner save would overwrite the 0 kept by the outer loop, and i would end as the
             // last item of xs. The third loop starts after both are done, so it can use slot 1
             // again.
             return program(assign("i", num(0)), for_loop(id("i"), ref("xs"), for_loop(id("i"), ref("ys"), num(1))),
                            for_loop(id("i"), ref("zs"), num(2)));
         },
         "LoadConst 0; DupTop; DupTop; StoreLocal 0; StoreScope 0; PopTop; LoadLocal 0; StoreLocal 1; PushBlock 2; "
         "LoadScope 1; GetIter; ForIter 29; StoreLocal 0; LoadLocal 0; StoreLocal 2; PushBlock 3; LoadScope 2; GetIter; "
         "ForIter 23; StoreLocal 0; LoadConst 1; PopTop; Jump 18; PopBlock 0; LoadLocal 2; StoreLocal 0; LoadConst 2; "
         "PopTop; Jump 11; PopBlock 0; LoadLocal 1; StoreLocal 0; LoadConst 2; PopTop; LoadLocal 0; StoreLocal 1; "
         "PushBlock 3; LoadScope 3; GetIter; ForIter 44; StoreLocal 0; LoadConst 3; PopTop; Jump 39; PopBlock 0; "
         "LoadLocal 1; StoreLocal 0; LoadConst 2; Halt",
         "0, 1, None, 2"},
        {"tuple target with a star in the middle",
         [] { return for_loop(tuple(id("a"), star("b"), id("c")), ref("xs"), num(0)); },
         "PushBlock 0; LoadScope 0; GetIter; ForIter 11; UnpackEx 257; StoreLocal 0; StoreLocal 1; StoreLocal 2; "
         "LoadConst 0; PopTop; Jump 3; PopBlock 0; LoadConst 1; Halt",
         "0, None"},
        {"nested tuple target",
         [] { return for_loop(tuple(id("a"), tuple(id("b"), id("c"))), ref("xs"), num(0)); },
         "PushBlock 0; LoadScope 0; GetIter; ForIter 12; UnpackSequence 2; StoreLocal 0; UnpackSequence 2; StoreLocal 1; "
         "StoreLocal 2; LoadConst 0; PopTop; Jump 3; PopBlock 0; LoadConst 1; Halt",
         "0, None"},
    });
}

// Code after SetupExcept or SetupFinally is guarded until PopHandler. Handlers are tested in
// order, and Raise 1 at the end passes on an exception that none of them took. A finally part is
// compiled once for each way out: after the body, after a handler, and on unwinding, where
// ResumeUnwind carries on with the exception. Its own value is popped, so the result stays that of
// the body or handler.
TEST(ConstructTables, Exceptions) {
    // With handlers and finally both, SetupFinally comes first and so lies outside. The body must
    // then remove two guards, a handler only the outer one, and Raise 1 at 17 still falls under
    // the finally code at 18. In the last row nothing follows Raise 0, not even the second raise
    // or Halt, because control cannot get there.
    check_rows({
        {"one typed handler with a binding",
         [] { return try_stmt(num(1), list(handler(list(str("E")), str("e"), num(2))), none()); },
         "SetupExcept 4; LoadConst 0; PopHandler; Jump 13; CheckExcMatch 1; JumpIfTrue 7; Jump 12; LoadException 0; "
         "StoreLocal 0; LoadConst 2; ClearException; Jump 13; Raise 1; Halt",
         "1, 'E', 2"},
        {"two type names jump to the same handler",
         [] { return try_stmt(num(1), list(handler(list(str("E"), str("F")), none(), num(2))), none()); },
         "SetupExcept 4; LoadConst 0; PopHandler; Jump 13; CheckExcMatch 1; JumpIfTrue 9; CheckExcMatch 2; JumpIfTrue 9; "
         "Jump 12; LoadConst 3; ClearException; Jump 13; Raise 1; Halt",
         "1, 'E', 'F', 2"},
        {"only a finally part",
         [] { return try_stmt(num(1), list(), num(9)); },
         "SetupFinally 6; LoadConst 0; PopHandler; LoadConst 1; PopTop; Jump 9; LoadConst 1; PopTop; ResumeUnwind; Halt",
         "1, 9"},
        {"neither handlers nor finally", [] { return try_stmt(num(1), list(), none()); }, "LoadConst 0; Halt", "1"},
        {"a catch-all ends the chain",
         [] {
             // Nothing behind the catch-all can be reached, so the second handler is not compiled:
             // 'E' and 3 are missing from the constants, and no Raise 1 closes the chain.
             return try_stmt(num(1), list(handler(list(), none(), num(2)), handler(list(str("E")), none(), num(3))),
                             none());
         },
         "SetupExcept 4; LoadConst 0; PopHandler; Jump 7; LoadConst 1; ClearException; Jump 7; Halt", "1, 2"},
        {"handlers and a finally part",
         [] { return try_stmt(num(1), list(handler(list(str("E")), none(), num(2))), num(9)); },
         "SetupFinally 18; SetupExcept 8; LoadConst 0; PopHandler; PopHandler; LoadConst 1; PopTop; Jump 21; "
         "CheckExcMatch 2; JumpIfTrue 11; Jump 17; LoadConst 3; ClearException; PopHandler; LoadConst 1; PopTop; Jump 21; "
         "Raise 1; LoadConst 1; PopTop; ResumeUnwind; Halt",
         "1, 9, 'E', 2"},
        {"equal type names: two Python strs in the engine, shared standalone",
         [] {
             // The extra 'E' in the engine moves the later entries as well: the second handler
             // checks constant 3 and loads 4 there, but checks 1 and loads 3 in the standalone
             // code.
             return try_stmt(num(1), list(handler(list(str("E")), none(), num(2)), handler(list(str("E")), none(), num(3))),
                             none());
         },
         "SetupExcept 4; LoadConst 0; PopHandler; Jump 17; CheckExcMatch 1; JumpIfTrue 7; Jump 10; LoadConst 2; "
         "ClearException; Jump 17; CheckExcMatch 3; JumpIfTrue 13; Jump 16; LoadConst 4; ClearException; Jump 17; Raise 1; "
         "Halt",
         "1, 'E', 2, 'E', 3",
         "SetupExcept 4; LoadConst 0; PopHandler; Jump 17; CheckExcMatch 1; JumpIfTrue 7; Jump 10; LoadConst 2; "
         "ClearException; Jump 17; CheckExcMatch 1; JumpIfTrue 13; Jump 16; LoadConst 3; ClearException; Jump 17; Raise 1; "
         "Halt",
         "1, 'E', 2, 3"},
        {"types as a Tuple and a name node: typed in the engine, a catch-all standalone",
         [] { return try_stmt(num(1), list(handler(tuple(str("E")), id("e"), num(2))), none()); },
         "SetupExcept 4; LoadConst 0; PopHandler; Jump 13; CheckExcMatch 1; JumpIfTrue 7; Jump 12; LoadException 0; "
         "StoreLocal 0; LoadConst 2; ClearException; Jump 13; Raise 1; Halt",
         "1, 'E', 2", "SetupExcept 4; LoadConst 0; PopHandler; Jump 7; LoadConst 1; ClearException; Jump 7; Halt", "1, 2"},
        {"raise and re-raise",
         [] { return program(op(IROpCode::OpRaise, ref("err")), op(IROpCode::OpRaise)); }, "LoadScope 0; Raise 0", ""},
    });
}

// A name is stored twice, in its local slot and in the scope, so one DupTop feeds the two stores.
// A second DupTop keeps the value when the assignment is used as an expression; the loop body in
// the first row does not need it. Simple targets use UnpackSequence, while a star or a nested
// tuple goes through a pattern match that fills the locals, which are then copied to the scope.
TEST(ConstructTables, Assignments) {
    // With three names and two values, c takes the value of b by DupTop, so g is not called again.
    // A surplus value is still evaluated for its effects and then popped. The unpack flag makes
    // even a single name take the one item of t instead of t itself. The second lambda needs a
    // patch because f reads g before g exists; g finds f already there, so one PatchClosure is
    // enough.
    check_rows({
        {"as a statement and as an expression",
         [] { return program(while_loop(ref("c"), assign("x", call(ref("f")))), assign("y", num(1))); },
         "LoadScope 0; JumpIfFalse 8; LoadScope 1; Call 0; DupTop; StoreLocal 0; StoreScope 2; Jump 0; LoadConst 0; PopTop; "
         "LoadConst 1; DupTop; DupTop; StoreLocal 1; StoreScope 3; Halt",
         "None, 1"},
        {"two names, one value",
         [] { return op(IROpCode::SetLocals, tuple(id("a"), id("b")), ref("t")); },
         "LoadScope 0; UnpackSequence 2; DupTop; StoreLocal 0; StoreScope 1; DupTop; DupTop; StoreLocal 1; StoreScope 2; "
         "Halt",
         ""},
        {"two names, two values",
         [] { return op(IROpCode::SetLocals, tuple(id("a"), id("b")), num(1), num(2)); },
         "LoadConst 0; DupTop; StoreLocal 0; StoreScope 0; LoadConst 1; DupTop; DupTop; StoreLocal 1; StoreScope 1; Halt",
         "1, 2"},
        {"three names, two values: each value runs once",
         [] { return op(IROpCode::SetLocals, tuple(id("a"), id("b"), id("c")), call(ref("f")), call(ref("g"))); },
         "LoadScope 0; Call 0; DupTop; StoreLocal 0; StoreScope 1; LoadScope 2; Call 0; DupTop; DupTop; StoreLocal 1; "
         "StoreScope 3; DupTop; DupTop; StoreLocal 2; StoreScope 4; Halt",
         ""},
        {"one name, two values: the surplus value still runs",
         [] { return op(IROpCode::SetLocals, tuple(id("a")), num(1), call(ref("f"))); },
         "LoadConst 0; DupTop; DupTop; StoreLocal 0; StoreScope 0; LoadScope 1; Call 0; PopTop; Halt", "1"},
        {"the unpack flag",
         [] { return op(IROpCode::SetLocals, tuple(id("a")), ref("t"), boolean(true)); },
         "LoadScope 0; UnpackSequence 1; DupTop; DupTop; StoreLocal 0; StoreScope 1; Halt", ""},
        {"the target as keyword operand",
         [] { return assign_to(id("x"), morvel::ir::node_list(num(3))); },
         "LoadConst 0; DupTop; DupTop; StoreLocal 0; StoreScope 0; Halt", "3"},
        {"no target", [] { return op(IROpCode::SetLocals, num(1)); }, "LoadConst 0; Halt", "None"},
        {"destructuring with a star",
         [] { return op(IROpCode::SetLocals, tuple(id("a"), star("rest")), ref("t")); },
         "LoadScope 0; DupTop; MatchAssignPatternVM 0; BindMatch; LoadLocal 0; StoreScope 1; LoadLocal 1; StoreScope 2; "
         "Halt",
         ""},
        {"destructuring a nested tuple of references",
         [] { return op(IROpCode::SetLocals, tuple(id("a"), tuple(id("b"), id("c"))), ref("t")); },
         "LoadScope 0; DupTop; MatchAssignPatternVM 0; BindMatch; LoadLocal 0; StoreScope 1; LoadLocal 1; StoreScope 2; "
         "LoadLocal 2; StoreScope 3; Halt",
         ""},
        {"a lambda takes the name it is bound to",
         [] { return assign("f", lambda(list(), num(1))); },
         "LoadConst 0; MakeFunction 1; DupTop; DupTop; StoreLocal 0; StoreScope 0; Halt", "{f: LoadConst 0; Return}"},
        {"a later lambda of the block patches the earlier one",
         [] { return program(assign("f", lambda(list(), id("g"))), assign("g", lambda(list(), id("f")))); },
         "LoadConst 0; MakeFunction 1; DupTop; DupTop; StoreLocal 0; StoreScope 0; PopTop; LoadConst 1; MakeFunction 2; "
         "DupTop; DupTop; StoreLocal 1; StoreScope 1; LoadLocal 0; LoadLocal 1; PatchClosure 1; Halt",
         "{f: LoadScope 0; Return}, {g: LoadScope 0; Return}"},
    });
}

// A call loads the function, then its arguments, and the operand counts them. A method call
// without keywords skips GetAttr: CallMethod 65538 is 65536 + 2, name index 1 and two arguments.
// Keyword and tail calls fetch the attribute first. Inside a try a tail call must stay a plain
// Call, because control has to come back for PopHandler and the finally part.
TEST(ConstructTables, Calls) {
    // A lambda passed as an argument has no name to take, so MakeFunction gets 0. A definition
    // without a name is still stored, under <fn>, and gets 1 like any first scope name.
    check_rows({
        {"plain call", [] { return call(ref("f"), num(1)); }, "LoadScope 0; LoadConst 0; Call 1; Halt", "1"},
        {"method call",
         [] { return call(op(IROpCode::GetAttr, ref("o"), str("m")), num(1), num(2)); },
         "LoadScope 0; LoadConst 0; LoadConst 1; CallMethod 65538; Halt", "1, 2"},
        {"method call with a keyword",
         [] {
             // CallKw 513 is 2 * 256 + 1: two positional arguments and one keyword. The keyword
             // names are loaded last as one constant tuple, behind the values they belong to.
             return call_kw(op(IROpCode::GetAttr, ref("o"), str("m")), morvel::ir::node_list(num(1), num(2)), "k",
                            num(3));
         },
         "LoadScope 0; GetAttr 1; LoadConst 0; LoadConst 1; LoadConst 2; LoadConst 3; CallKw 513; Halt",
         "1, 2, 3, '('k',)'"},
        {"tail call of a method access",
         [] { return tail_call(op(IROpCode::GetAttr, ref("o"), str("m")), num(1)); },
         "LoadScope 0; GetAttr 1; LoadConst 0; TailCall 1; Halt", "1"},
        {"a tail call inside a try is a plain call",
         [] { return try_stmt(tail_call(ref("f")), list(), num(0)); },
         "SetupFinally 7; LoadScope 0; Call 0; PopHandler; LoadConst 0; PopTop; Jump 10; LoadConst 0; PopTop; ResumeUnwind; "
         "Halt",
         "0"},
        {"Op Call", [] { return op(IROpCode::Call, ref("f"), num(1), num(2)); },
         "LoadScope 0; LoadConst 0; LoadConst 1; Call 2; Halt", "1, 2"},
        {"a lambda argument is anonymous",
         [] { return call(ref("h"), lambda(list(id("x")), id("x"))); },
         "LoadScope 0; LoadConst 0; MakeFunction 0; Call 1; Halt", "{<lambda>: LoadLocal 0; Return}"},
        {"a function without a name is <fn>",
         [] { return program(op(IROpCode::FnDef, none(), list(), num(1))); },
         "LoadConst 0; MakeFunction 1; DupTop; StoreLocal 0; StoreScope 0; LoadConst 1; Halt",
         "{<fn>: LoadConst 0; Return}, None"},
    });
}

}  // namespace construct_tables_test
