// Whole programs through the front half: source text to the debug text of the analysed IR,
// across every statement and expression form the converters handle, and the errors of each
// stage with the stage that reported them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/front_end.h"
#include "ir/ir_debug_text.h"
#include "lower/with_statement.h"
#include "passes/analyzer.h"

namespace {

using morvel::frontend::analyse_source;
using morvel::frontend::FrontEndErrorKind;
using morvel::frontend::new_morvel_parser;
using morvel::frontend::OwnedParser;

// The analysed program's debug text, or "<kind> error: <message>".
std::string front_end(std::string_view source, morvel::semantic::SemanticAnalyzer analyzer) {
    // A parser is made for each call, so nothing left over from one source can reach the next and
    // a row's expected text does not depend on its place in the table. It is declared before the
    // result, so it is destroyed after it.
    OwnedParser parser = new_morvel_parser();
    // When no parser could be made, the marker text matches no expected text in the tables, so the
    // row fails with a readable mismatch instead of dereferencing an empty handle.
    if (!parser) return "<no parser>";
    auto result = analyse_source(*parser, source, analyzer);
    // Failure is handled before value() is touched, so the IR is read only from a successful
    // result. Both outcomes become one string, which lets a single table format hold programs and
    // errors alike.
    if (!result.ok()) {
        return std::string(morvel::frontend::front_end_error_kind_name(result.error().kind)) +
               " error: " + result.error().message;
    }
    // The debug text spells out opcodes, arguments, tail flags and byte ranges, so a comparison
    // also catches a node whose source position moved while its structure stayed the same.
    return morvel::ir::ir_debug_text(result.value().ir);
}

std::string plain(std::string_view source) { return front_end(source, morvel::semantic::new_semantic_analyzer()); }
// It differs from plain only in the analyzer it hands over, so a difference between the two texts
// for one source comes from optimisation: 2 * 3 + 1 becomes Int(7) here.
std::string optimized(std::string_view source) {
    return front_end(source, morvel::semantic::new_optimizing_analyzer());
}

// The fields are pointers to string literals, which live for the whole process, so rows can be
// copied into the vector without owning any text.
struct Row {
    const char* label;
    // It becomes a string_view when handed to the run function, so it must not be null and would
    // end at a NUL byte. The byte-string row stays clear of that by writing \x00 as an escape of
    // the source language, four characters of text that the front end turns into the byte 0.
    const char* source;
    // It is compared with a std::string, so the contents count and not the pointer. The whole text
    // must match, which means that a change to the debug format or to a node's byte range has to
    // be carried into the rows it touches.
    const char* expected;
};

// The run function is a plain pointer, so the same loop serves tables for plain and for optimized.
// Its signature must stay that of those two functions.
void expect_rows(const std::vector<Row>& rows, std::string (*run)(std::string_view)) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row that differs.
    // The label and source are printed because the long expected text alone does not tell which
    // program was run.
    for (const Row& row : rows) EXPECT_EQ(run(row.source), row.expected) << row.label << ":\n" << row.source;
}

// Byte ranges are zero-based, end-exclusive and count from the start of the whole source. In the
// first row "x = 1 + 2 * y" covers 0 to 13, the newline is byte 13, and z on the second line is
// therefore Ref("z", 14, 15). Some nodes carry 0 and 0 instead of a range, among them GetAttr,
// GetItem, Fstring, OpReturn and the comparisons made from a chain. The last argument of SetLocals
// is true for the unpacking targets and false for a single name.
TEST(FrontEndPrograms, StatementsAndExpressions) {
    // Several rows pin a rewrite. The chain 0 <= i < n becomes And(Le(0, i), Lt(i, n)), with i
    // present twice under the same range 10 to 11. A spread list becomes a helper call on flagged
    // pairs: [0, *xs, 9] gives (false, 0), (true, xs), (false, 9), and the helper's name has range
    // -1, -1 because it is not in the source. In the f-string, !r:>8 gives Int(2) and ">8", while
    // a bare field gives Int(0) and None. Only the call returned from the recursive lambda has
    // tail set to true.
    expect_rows(
        {
            {"assignment and arithmetic", "x = 1 + 2 * y\nz = -x // 3 % 4 ** 2",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"x\", 0, 1)]), Op { opcode: Add, "
             "args: [Int(1), Op { opcode: Mul, args: [Int(2), Ref(\"y\", 12, 13)], kwargs: {}, tail: false, "
             "start_byte: 8, end_byte: 13 }], kwargs: {}, tail: false, start_byte: 4, end_byte: 13 }, "
             "Bool(false)], kwargs: {}, tail: false, start_byte: 0, end_byte: 13 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"z\", 14, 15)]), Op { opcode: Mod, args: [Op { opcode: FloorDiv, "
             "args: [Op { opcode: Neg, args: [Ref(\"x\", 19, 20)], kwargs: {}, tail: false, start_byte: 18, "
             "end_byte: 20 }, Int(3)], kwargs: {}, tail: false, start_byte: 18, end_byte: 25 }, "
             "Op { opcode: Pow, args: [Int(4), Int(2)], kwargs: {}, tail: false, start_byte: 28, "
             "end_byte: 34 }], kwargs: {}, tail: false, start_byte: 18, end_byte: 34 }, Bool(false)], "
             "kwargs: {}, tail: false, start_byte: 14, end_byte: 34 }])"},
            {"chained assignment", "a = b = 7",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"a\", 0, 1)]), Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"b\", 4, 5)]), Int(7), Bool(false)], kwargs: {}, tail: false, start_byte: 0, "
             "end_byte: 9 }, Bool(false)], kwargs: {}, tail: false, start_byte: 0, end_byte: 9 }])"},
            {"unpacking with a starred target", "first, *rest = items\n(p, (q, r)) = pair",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"first\", 0, 5), Tuple([String(\"*\"), "
             "String(\"rest\")])]), Ref(\"items\", 15, 20), Bool(true)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 20 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"p\", 22, 23), "
             "Tuple([Ref(\"q\", 26, 27), Ref(\"r\", 29, 30)])]), Ref(\"pair\", 35, 39), Bool(true)], "
             "kwargs: {}, tail: false, start_byte: 21, end_byte: 39 }])"},
            {"attribute and item stores", "obj.field = 1\nobj.items[0] = 2",
             "Program([Op { opcode: SetAttr, args: [Ref(\"obj\", 0, 3), String(\"field\"), Int(1)], "
             "kwargs: {}, tail: false, start_byte: 0, end_byte: 13 }, Op { opcode: SetItem, "
             "args: [Op { opcode: GetAttr, args: [Ref(\"obj\", 14, 17), String(\"items\")], kwargs: {}, "
             "tail: false, start_byte: 0, end_byte: 0 }, Int(0), Int(2)], kwargs: {}, tail: false, "
             "start_byte: 14, end_byte: 30 }])"},
            {"if, elif and else", "if a { 1 } elif b { 2 } else { 3 }",
             "Program([Op { opcode: OpIf, args: [Tuple([Tuple([Ref(\"a\", 3, 4), Op { opcode: OpBlock, "
             "args: [Int(1)], kwargs: {}, tail: false, start_byte: 5, end_byte: 10 }]), Tuple([Ref(\"b\", 16, "
             "17), Op { opcode: OpBlock, args: [Int(2)], kwargs: {}, tail: false, start_byte: 18, "
             "end_byte: 23 }])]), Op { opcode: OpBlock, args: [Int(3)], kwargs: {}, tail: false, "
             "start_byte: 29, end_byte: 34 }], kwargs: {}, tail: false, start_byte: 0, end_byte: 34 }])"},
            {"if as a value", "v = if ok { 1 } else { 0 }",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"v\", 0, 1)]), Op { opcode: OpIf, "
             "args: [Tuple([Tuple([Ref(\"ok\", 7, 9), Op { opcode: OpBlock, args: [Int(1)], kwargs: {}, "
             "tail: false, start_byte: 10, end_byte: 15 }])]), Op { opcode: OpBlock, args: [Int(0)], "
             "kwargs: {}, tail: false, start_byte: 21, end_byte: 26 }], kwargs: {}, tail: false, "
             "start_byte: 4, end_byte: 26 }, Bool(false)], kwargs: {}, tail: false, start_byte: 0, "
             "end_byte: 26 }])"},
            {"while with break and continue",
             "while True {\n  n = n - 1\n  if n > 5 { continue }\n  if n < 0 { break }\n}",
             "Program([Op { opcode: OpWhile, args: [Bool(true), Op { opcode: OpBlock, "
             "args: [Op { opcode: SetLocals, args: [Tuple([Ref(\"n\", 15, 16)]), Op { opcode: Sub, "
             "args: [Ref(\"n\", 19, 20), Int(1)], kwargs: {}, tail: false, start_byte: 19, end_byte: 24 }, "
             "Bool(false)], kwargs: {}, tail: false, start_byte: 15, end_byte: 24 }, Op { opcode: OpIf, "
             "args: [Tuple([Tuple([Op { opcode: Gt, args: [Ref(\"n\", 30, 31), Int(5)], kwargs: {}, "
             "tail: false, start_byte: 30, end_byte: 35 }, Op { opcode: OpBlock, "
             "args: [Op { opcode: OpContinue, args: [], kwargs: {}, tail: false, start_byte: 38, "
             "end_byte: 46 }], kwargs: {}, tail: false, start_byte: 36, end_byte: 48 }])])], kwargs: {}, "
             "tail: false, start_byte: 27, end_byte: 48 }, Op { opcode: OpIf, "
             "args: [Tuple([Tuple([Op { opcode: Lt, args: [Ref(\"n\", 54, 55), Int(0)], kwargs: {}, "
             "tail: false, start_byte: 54, end_byte: 59 }, Op { opcode: OpBlock, args: [Op { opcode: OpBreak, "
             "args: [], kwargs: {}, tail: false, start_byte: 62, end_byte: 67 }], kwargs: {}, tail: false, "
             "start_byte: 60, end_byte: 69 }])])], kwargs: {}, tail: false, start_byte: 51, end_byte: 69 }], "
             "kwargs: {}, tail: false, start_byte: 11, end_byte: 71 }], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 71 }])"},
            {"for over a range with a tuple target", "for (i, v) in enumerate(xs) { total = total + i * v }",
             "Program([Op { opcode: OpFor, args: [Tuple([Ref(\"i\", 5, 6), Ref(\"v\", 8, 9)]), "
             "Call { func: Ref(\"enumerate\", 14, 23), args: [Ref(\"xs\", 24, 26)], kwargs: {}, "
             "start_byte: 14, end_byte: 27, tail: false }, Op { opcode: OpBlock, "
             "args: [Op { opcode: SetLocals, args: [Tuple([Ref(\"total\", 30, 35)]), Op { opcode: Add, "
             "args: [Ref(\"total\", 38, 43), Op { opcode: Mul, args: [Ref(\"i\", 46, 47), Ref(\"v\", 50, "
             "51)], kwargs: {}, tail: false, start_byte: 46, end_byte: 51 }], kwargs: {}, tail: false, "
             "start_byte: 38, end_byte: 51 }, Bool(false)], kwargs: {}, tail: false, start_byte: 30, "
             "end_byte: 51 }], kwargs: {}, tail: false, start_byte: 28, end_byte: 53 }], kwargs: {}, "
             "tail: false, start_byte: 0, end_byte: 53 }])"},
            {"function as a lambda with defaults and a tail call",
             "f = (n, acc = 1, *more) => {\n  if n <= 1 { return acc }\n  return f(n - 1, acc * n)\n}",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"f\", 0, 1)]), Op { opcode: OpLambda, "
             "args: [Tuple([String(\"n\"), Tuple([String(\"acc\"), Int(1)]), "
             "Tuple([String(\"*\"), String(\"more\")])]), Op { opcode: OpBlock, args: [Op { opcode: OpIf, "
             "args: [Tuple([Tuple([Op { opcode: Le, args: [Ref(\"n\", 34, 35), Int(1)], kwargs: {}, "
             "tail: false, start_byte: 34, end_byte: 40 }, Op { opcode: OpBlock, "
             "args: [Op { opcode: OpReturn, args: [Ref(\"acc\", 50, 53)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 0 }], kwargs: {}, tail: false, start_byte: 41, end_byte: 55 }])])], "
             "kwargs: {}, tail: false, start_byte: 31, end_byte: 55 }, Op { opcode: OpReturn, "
             "args: [Call { func: Ref(\"f\", 65, 66), args: [Op { opcode: Sub, args: [Ref(\"n\", 67, 68), "
             "Int(1)], kwargs: {}, tail: false, start_byte: 67, end_byte: 72 }, Op { opcode: Mul, "
             "args: [Ref(\"acc\", 74, 77), Ref(\"n\", 80, 81)], kwargs: {}, tail: false, start_byte: 74, "
             "end_byte: 81 }], kwargs: {}, start_byte: 65, end_byte: 82, tail: true }], kwargs: {}, "
             "tail: false, start_byte: 0, end_byte: 0 }], kwargs: {}, tail: false, start_byte: 27, "
             "end_byte: 84 }], kwargs: {}, tail: false, start_byte: 4, end_byte: 84 }, Bool(false)], "
             "kwargs: {}, tail: false, start_byte: 0, end_byte: 84 }])"},
            {"decorated function", "@memo\nfib = (n) => { n }",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"fib\", 6, 9)]), Call { func: Ref(\"memo\", "
             "1, 5), args: [Op { opcode: OpLambda, args: [Tuple([String(\"n\")]), "
             "Op { opcode: OpBlock, args: [Ref(\"n\", 21, 22)], kwargs: {}, tail: false, start_byte: 19, "
             "end_byte: 24 }], kwargs: {}, tail: false, start_byte: 12, end_byte: 24 }], kwargs: {}, "
             "start_byte: 0, end_byte: 0, tail: false }, Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 24 }])"},
            {"calls with positional and keyword arguments", "print(a, b, sep=\", \", end=\"\")\nobj.method(1, key=x)",
             "Program([Call { func: Ref(\"print\", 0, 5), args: [Ref(\"a\", 6, 7), Ref(\"b\", 9, 10)], "
             "kwargs: {\"sep\": String(\", \"), \"end\": String(\"\")}, start_byte: 0, end_byte: 29, "
             "tail: false }, Call { func: Op { opcode: GetAttr, args: [Ref(\"obj\", 30, 33), "
             "String(\"method\")], kwargs: {}, tail: false, start_byte: 0, end_byte: 0 }, args: [Int(1)], "
             "kwargs: {\"key\": Ref(\"x\", 48, 49)}, start_byte: 33, end_byte: 50, tail: false }])"},
            {"try with handlers, binding and finally",
             "try {\n  risky()\n} except {\n  e: ValueError | KeyError => { log(e) }\n  _ => { raise }\n} finally {\n  "
             "close()\n}",
             "Program([Op { opcode: OpTry, args: [Op { opcode: OpBlock, args: [Call { func: Ref(\"risky\", 8, "
             "13), args: [], kwargs: {}, start_byte: 8, end_byte: 15, tail: false }], kwargs: {}, "
             "tail: false, start_byte: 4, end_byte: 17 }, List([Tuple([List([String(\"ValueError\"), "
             "String(\"KeyError\")]), String(\"e\"), Op { opcode: OpBlock, args: [Call { func: Ref(\"log\", "
             "59, 62), args: [Ref(\"e\", 63, 64)], kwargs: {}, start_byte: 59, end_byte: 65, tail: false }], "
             "kwargs: {}, tail: false, start_byte: 57, end_byte: 67 }]), Tuple([List([]), None, "
             "Op { opcode: OpBlock, args: [Op { opcode: OpRaise, args: [], kwargs: {}, tail: false, "
             "start_byte: 77, end_byte: 82 }], kwargs: {}, tail: false, start_byte: 75, end_byte: 84 }])]), "
             "Op { opcode: OpBlock, args: [Call { func: Ref(\"close\", 99, 104), args: [], kwargs: {}, "
             "start_byte: 99, end_byte: 106, tail: false }], kwargs: {}, tail: false, start_byte: 95, "
             "end_byte: 108 }], kwargs: {}, tail: false, start_byte: 0, end_byte: 108 }])"},
            {"raise of a constructed error", "raise ValueError(\"bad\")",
             "Program([Op { opcode: OpRaise, args: [Call { func: Ref(\"ValueError\", 6, 16), "
             "args: [String(\"bad\")], kwargs: {}, start_byte: 6, end_byte: 23, tail: false }], kwargs: {}, "
             "tail: false, start_byte: 0, end_byte: 23 }])"},
            {"pragmas", "pragma(\"tco\", True)\npragma(\"optimize\", 2)\nx = 1",
             "Program([Op { opcode: Pragma, args: [String(\"tco\"), Bool(true)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 19 }, Op { opcode: Pragma, args: [String(\"optimize\"), Int(2)], "
             "kwargs: {}, tail: false, start_byte: 20, end_byte: 41 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"x\", 42, 43)]), Int(1), Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 42, end_byte: 47 }])"},
            {"list, tuple, set and dict literals", "a = [1, 2]\nb = tuple(1, 2)\nc = set(3)\nd = {\"k\": 1, 2: b}",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"a\", 0, 1)]), Op { opcode: ListLiteral, "
             "args: [Int(1), Int(2)], kwargs: {}, tail: false, start_byte: 4, end_byte: 10 }, Bool(false)], "
             "kwargs: {}, tail: false, start_byte: 0, end_byte: 10 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"b\", 11, 12)]), Op { opcode: TupleLiteral, args: [Int(1), Int(2)], "
             "kwargs: {}, tail: false, start_byte: 15, end_byte: 26 }, Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 11, end_byte: 26 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"c\", 27, 28)]), "
             "Op { opcode: SetLiteral, args: [Int(3)], kwargs: {}, tail: false, start_byte: 31, "
             "end_byte: 37 }, Bool(false)], kwargs: {}, tail: false, start_byte: 27, end_byte: 37 }, "
             "Op { opcode: SetLocals, args: [Tuple([Ref(\"d\", 38, 39)]), Op { opcode: DictLiteral, "
             "args: [Tuple([String(\"k\"), Int(1)]), Tuple([Int(2), Ref(\"b\", 54, 55)])], kwargs: {}, "
             "tail: false, start_byte: 42, end_byte: 56 }, Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 38, end_byte: 56 }])"},
            {"collections with spreads", "a = [0, *xs, 9]\nd = {**base, \"k\": 1}\ns = set(*xs)",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"a\", 0, 1)]), "
             "Call { func: Ref(\"__morvel_spread_list\", -1, -1), args: [Op { opcode: TupleLiteral, "
             "args: [Op { opcode: TupleLiteral, args: [Bool(false), Int(0)], kwargs: {}, tail: false, "
             "start_byte: 5, end_byte: 6 }, Op { opcode: TupleLiteral, args: [Bool(true), Ref(\"xs\", 9, "
             "11)], kwargs: {}, tail: false, start_byte: 8, end_byte: 11 }, Op { opcode: TupleLiteral, "
             "args: [Bool(false), Int(9)], kwargs: {}, tail: false, start_byte: 13, end_byte: 14 }], "
             "kwargs: {}, tail: false, start_byte: 4, end_byte: 15 }], kwargs: {}, start_byte: 4, "
             "end_byte: 15, tail: false }, Bool(false)], kwargs: {}, tail: false, start_byte: 0, "
             "end_byte: 15 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"d\", 16, 17)]), "
             "Call { func: Ref(\"__morvel_spread_dict\", -1, -1), args: [Op { opcode: TupleLiteral, "
             "args: [Op { opcode: TupleLiteral, args: [Bool(true), Ref(\"base\", 23, 27)], kwargs: {}, "
             "tail: false, start_byte: 21, end_byte: 27 }, Op { opcode: TupleLiteral, args: [Bool(false), "
             "String(\"k\"), Int(1)], kwargs: {}, tail: false, start_byte: 29, end_byte: 35 }], kwargs: {}, "
             "tail: false, start_byte: 20, end_byte: 36 }], kwargs: {}, start_byte: 20, end_byte: 36, "
             "tail: false }, Bool(false)], kwargs: {}, tail: false, start_byte: 16, end_byte: 36 }, "
             "Op { opcode: SetLocals, args: [Tuple([Ref(\"s\", 37, 38)]), "
             "Call { func: Ref(\"__morvel_spread_set\", -1, -1), args: [Op { opcode: TupleLiteral, "
             "args: [Op { opcode: TupleLiteral, args: [Bool(true), Ref(\"xs\", 46, 48)], kwargs: {}, "
             "tail: false, start_byte: 45, end_byte: 48 }], kwargs: {}, tail: false, start_byte: 41, "
             "end_byte: 49 }], kwargs: {}, start_byte: 41, end_byte: 49, tail: false }, Bool(false)], "
             "kwargs: {}, tail: false, start_byte: 37, end_byte: 49 }])"},
            {"indexing and slices", "a = xs[1]\nb = xs[1:3]\nc = xs[::-1]\nd = xs[-2:]",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"a\", 0, 1)]), Op { opcode: GetItem, "
             "args: [Ref(\"xs\", 4, 6), Int(1)], kwargs: {}, tail: false, start_byte: 0, end_byte: 0 }, "
             "Bool(false)], kwargs: {}, tail: false, start_byte: 0, end_byte: 9 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"b\", 10, 11)]), Op { opcode: GetItem, args: [Ref(\"xs\", 14, 16), "
             "Slice { start: Int(1), stop: Int(3), step: None }], kwargs: {}, tail: false, start_byte: 0, "
             "end_byte: 0 }, Bool(false)], kwargs: {}, tail: false, start_byte: 10, end_byte: 21 }, "
             "Op { opcode: SetLocals, args: [Tuple([Ref(\"c\", 22, 23)]), Op { opcode: GetItem, "
             "args: [Ref(\"xs\", 26, 28), Slice { start: None, stop: None, step: Int(-1) }], kwargs: {}, "
             "tail: false, start_byte: 0, end_byte: 0 }, Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 22, end_byte: 34 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"d\", 35, 36)]), "
             "Op { opcode: GetItem, args: [Ref(\"xs\", 39, 41), Slice { start: Int(-2), stop: None, "
             "step: None }], kwargs: {}, tail: false, start_byte: 0, end_byte: 0 }, Bool(false)], kwargs: {}, "
             "tail: false, start_byte: 35, end_byte: 46 }])"},
            {"f-strings", "s = f\"{name}: {value!r:>8} and {n + 1}\"",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"s\", 0, 1)]), Op { opcode: Fstring, "
             "args: [Tuple([Ref(\"name\", 7, 11), Int(0), None]), String(\": \"), Tuple([Ref(\"value\", 15, "
             "20), Int(2), String(\">8\")]), String(\" and \"), Tuple([Op { opcode: Add, args: [Ref(\"n\", "
             "32, 33), Int(1)], kwargs: {}, tail: false, start_byte: 32, end_byte: 37 }, Int(0), None])], "
             "kwargs: {}, tail: false, start_byte: 0, end_byte: 0 }, Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 39 }])"},
            {"comparison chains and logic", "ok = 0 <= i < n and not done or x in ys",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"ok\", 0, 2)]), Op { opcode: Or, "
             "args: [Op { opcode: And, args: [Op { opcode: And, args: [Op { opcode: Le, args: [Int(0), "
             "Ref(\"i\", 10, 11)], kwargs: {}, tail: false, start_byte: 0, end_byte: 0 }, Op { opcode: Lt, "
             "args: [Ref(\"i\", 10, 11), Ref(\"n\", 14, 15)], kwargs: {}, tail: false, start_byte: 0, "
             "end_byte: 0 }], kwargs: {}, tail: false, start_byte: 0, end_byte: 0 }, Op { opcode: Not, "
             "args: [Ref(\"done\", 24, 28)], kwargs: {}, tail: false, start_byte: 0, end_byte: 0 }], "
             "kwargs: {}, tail: false, start_byte: 5, end_byte: 28 }, Op { opcode: In, args: [Ref(\"x\", 32, "
             "33), Ref(\"ys\", 37, 39)], kwargs: {}, tail: false, start_byte: 32, end_byte: 39 }], "
             "kwargs: {}, tail: false, start_byte: 5, end_byte: 39 }, Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 39 }])"},
            {"big and based literals", "a = 123456789012345678901234567890\nb = 0x1F\nc = 0b101\nd = 1.5e3\ne = 2.5d\n"
             "f = 3j",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"a\", 0, 1)]), "
             "BigInt(123456789012345678901234567890), Bool(false)], kwargs: {}, tail: false, start_byte: 0, "
             "end_byte: 34 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"b\", 35, 36)]), Int(31), "
             "Bool(false)], kwargs: {}, tail: false, start_byte: 35, end_byte: 43 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"c\", 44, 45)]), Int(5), Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 44, end_byte: 53 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"d\", 54, 55)]), "
             "Float(1500.0), Bool(false)], kwargs: {}, tail: false, start_byte: 54, end_byte: 63 }, "
             "Op { opcode: SetLocals, args: [Tuple([Ref(\"e\", 64, 65)]), Decimal(\"2.5\"), Bool(false)], "
             "kwargs: {}, tail: false, start_byte: 64, end_byte: 72 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"f\", 73, 74)]), Imaginary(\"3\"), Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 73, end_byte: 79 }])"},
            {"strings and byte strings", "a = \"tab\\there\"\nb = b\"\\x00\\xff\"\nc = 'single'",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"a\", 0, 1)]), String(\"tab\\there\"), "
             "Bool(false)], kwargs: {}, tail: false, start_byte: 0, end_byte: 15 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"b\", 16, 17)]), Bytes([0, 255]), Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 16, end_byte: 31 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"c\", 32, 33)]), "
             "String(\"single\"), Bool(false)], kwargs: {}, tail: false, start_byte: 32, end_byte: 44 }])"},
            {"member chains", "r = a.b.c(1).d[2]",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"r\", 0, 1)]), Op { opcode: GetItem, "
             "args: [Op { opcode: GetAttr, args: [Call { func: Op { opcode: GetAttr, "
             "args: [Op { opcode: GetAttr, args: [Ref(\"a\", 4, 5), String(\"b\")], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 0 }, String(\"c\")], kwargs: {}, tail: false, start_byte: 0, "
             "end_byte: 0 }, args: [Int(1)], kwargs: {}, start_byte: 7, end_byte: 12, tail: false }, "
             "String(\"d\")], kwargs: {}, tail: false, start_byte: 0, end_byte: 0 }, Int(2)], kwargs: {}, "
             "tail: false, start_byte: 0, end_byte: 0 }, Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 17 }])"},
            {"builtins lowered by the analyzer", "t = typeof(x)\ng = globals()",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"t\", 0, 1)]), Op { opcode: TypeOf, "
             "args: [Ref(\"x\", 11, 12)], kwargs: {}, tail: false, start_byte: 4, end_byte: 13 }, "
             "Bool(false)], kwargs: {}, tail: false, start_byte: 0, end_byte: 13 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"g\", 14, 15)]), Op { opcode: Globals, args: [], kwargs: {}, tail: false, "
             "start_byte: 18, end_byte: 27 }, Bool(false)], kwargs: {}, tail: false, start_byte: 14, "
             "end_byte: 27 }])"},
            {"lambda passed to a call", "ys = map((v) => { v * 2 }, xs)",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"ys\", 0, 2)]), Call { func: Ref(\"map\", "
             "5, 8), args: [Op { opcode: OpLambda, args: [Tuple([String(\"v\")]), "
             "Op { opcode: OpBlock, args: [Op { opcode: Mul, args: [Ref(\"v\", 18, 19), Int(2)], kwargs: {}, "
             "tail: false, start_byte: 18, end_byte: 23 }], kwargs: {}, tail: false, start_byte: 16, "
             "end_byte: 25 }], kwargs: {}, tail: false, start_byte: 9, end_byte: 25 }, Ref(\"xs\", 27, 29)], "
             "kwargs: {}, start_byte: 5, end_byte: 30, tail: false }, Bool(false)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 30 }])"},
            {"statements on one line with semicolons and comments", "a = 1; b = 2 # note\nc = a + b",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"a\", 0, 1)]), Int(1), Bool(false)], "
             "kwargs: {}, tail: false, start_byte: 0, end_byte: 5 }, Op { opcode: SetLocals, "
             "args: [Tuple([Ref(\"b\", 7, 8)]), Int(2), Bool(false)], kwargs: {}, tail: false, start_byte: 7, "
             "end_byte: 12 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"c\", 20, 21)]), Op { opcode: Add, "
             "args: [Ref(\"a\", 24, 25), Ref(\"b\", 28, 29)], kwargs: {}, tail: false, start_byte: 24, "
             "end_byte: 29 }, Bool(false)], kwargs: {}, tail: false, start_byte: 20, end_byte: 29 }])"},
            {"empty program", "",
             "Program([])"},
        },
        plain);
}

TEST(FrontEndPrograms, OptimizingAnalyzerFoldsAndPrunes) {
    expect_rows(
        {
            {"constant arithmetic folds", "x = 2 * 3 + 1",
             "Program([Op { opcode: SetLocals, args: [Tuple([Ref(\"x\", 0, 1)]), Int(7), Bool(false)], "
             "kwargs: {}, tail: false, start_byte: 0, end_byte: 13 }])"},
            {"a literal condition keeps only its branch", "if True { a } else { b }",
             "Program([Ref(\"a\", 10, 11)])"},
            {"a loop that never runs goes", "while False { x = 1 }\ny = 2",
             "Program([None, Op { opcode: SetLocals, args: [Tuple([Ref(\"y\", 22, 23)]), Int(2), "
             "Bool(false)], kwargs: {}, tail: false, start_byte: 22, end_byte: 27 }])"},
            {"a pragma turns optimisation off", "pragma(\"optimize\", 0)\nx = 2 * 3",
             "Program([Op { opcode: Pragma, args: [String(\"optimize\"), Int(0)], kwargs: {}, tail: false, "
             "start_byte: 0, end_byte: 21 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"x\", 22, 23)]), "
             "Op { opcode: Mul, args: [Int(2), Int(3)], kwargs: {}, tail: false, start_byte: 26, "
             "end_byte: 31 }, Bool(false)], kwargs: {}, tail: false, start_byte: 22, end_byte: 31 }])"},
        },
        optimized);
}

TEST(FrontEndPrograms, EachStageReportsItsErrors) {
    expect_rows(
        {
            {"unclosed block", "if a { b",
             "syntax error: Expected } at line 1, column 9"},
            {"stray operator", "x = * 2",
             "syntax error: Unexpected token '*' at line 1, column 5"},
            {"foreign keyword", "def f(x):\n  return x",
             "syntax error: Unexpected token 'f' at line 1, column 5"},
            {"integer too large for its base", "x = 0xFFFFFFFFFFFFFFFFFF",
             "conversion error: Invalid base-16 number: 0xFFFFFFFFFFFFFFFFFF (number too large to fit in "
             "target type)"},
            {"binary integer too large", "y = 0b11111111111111111111111111111111111111111111111111111111111111111",
             "conversion error: Invalid base-2 number: "
             "0b11111111111111111111111111111111111111111111111111111111111111111 (number too large to fit in "
             "target type)"},
            {"unknown pragma directive", "pragma(\"bogus\", 1)",
             "analysis error: @pragma:0 Unknown pragma directive: 'bogus'. Known: optimize, warning, inline, "
             "pure, cache, debug, tco, jit, nd_mode, nd_workers, nd_memoize, nd_batch_size"},
            {"pragma with a bad value", "pragma(\"optimize\", 9)",
             "analysis error: @pragma:0 Optimization level must be 0-3, got 9"},
        },
        plain);
}

// The hidden names of a with-statement come from a process-wide counter, so the expected text
// names them by the counter's value before the run.
TEST(FrontEndPrograms, WithStatementLowering) {
    // The read has to come before the call to plain below, and no other with-statement may be
    // lowered in between, or the names in the expected text would carry a different number from
    // the ones produced.
    const uint64_t k = morvel::frontend::with_counter.load();
    // The template spells out this lowering: @cm takes open(p), f takes @cm.__enter__(), and @exc
    // starts false. The handler sets @exc to true before it calls __exit__ with the exception's
    // details, and raises again if that call returns a false value. The finally part calls
    // __exit__ with three None values only while @exc is still false, so __exit__ is called once
    // on either path, even when the handler raises. Generated nodes take the range of the whole
    // statement, 0 to 27, and the hidden names take -1, -1.
    std::string expected =
        "Program([Op { opcode: OpBlock, args: [Op { opcode: SetLocals, args: [Tuple([Ref(\"@cm\", -1, "
        "-1)]), Call { func: Ref(\"open\", 9, 13), args: [Ref(\"p\", 14, 15)], kwargs: {}, "
        "start_byte: 9, end_byte: 16, tail: false }, Bool(false)], kwargs: {}, tail: false, "
        "start_byte: 0, end_byte: 27 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"f\", -1, -1)]), "
        "Call { func: Op { opcode: GetAttr, args: [Ref(\"@cm\", -1, -1), String(\"__enter__\")], "
        "kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }, args: [], kwargs: {}, start_byte: 0, "
        "end_byte: 27, tail: false }, Bool(false)], kwargs: {}, tail: false, start_byte: 0, "
        "end_byte: 27 }, Op { opcode: SetLocals, args: [Tuple([Ref(\"@exc\", -1, -1)]), Bool(false), "
        "Bool(false)], kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }, Op { opcode: OpTry, "
        "args: [Op { opcode: OpTry, args: [Op { opcode: OpBlock, args: [Call { func: Ref(\"use\", 19, "
        "22), args: [Ref(\"f\", 23, 24)], kwargs: {}, start_byte: 19, end_byte: 25, tail: false }], "
        "kwargs: {}, tail: false, start_byte: 17, end_byte: 27 }, List([Tuple([List([]), None, "
        "Op { opcode: OpBlock, args: [Op { opcode: SetLocals, args: [Tuple([Ref(\"@exc\", -1, -1)]), "
        "Bool(true), Bool(false)], kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }, "
        "Op { opcode: SetLocals, args: [Tuple([Ref(\"@ei\", -1, -1)]), Op { opcode: ExcInfo, args: [], "
        "kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }, Bool(false)], kwargs: {}, tail: false, "
        "start_byte: 0, end_byte: 27 }, Op { opcode: OpIf, args: [Tuple([Tuple([Op { opcode: Not, "
        "args: [Call { func: Op { opcode: GetAttr, args: [Ref(\"@cm\", -1, -1), String(\"__exit__\")], "
        "kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }, args: [Op { opcode: GetItem, "
        "args: [Ref(\"@ei\", -1, -1), Int(0)], kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }, "
        "Op { opcode: GetItem, args: [Ref(\"@ei\", -1, -1), Int(1)], kwargs: {}, tail: false, "
        "start_byte: 0, end_byte: 27 }, None], kwargs: {}, start_byte: 0, end_byte: 27, tail: false }], "
        "kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }, Op { opcode: OpBlock, "
        "args: [Op { opcode: OpRaise, args: [], kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }], "
        "kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }])])], kwargs: {}, tail: false, "
        "start_byte: 0, end_byte: 27 }], kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }])]), "
        "None], kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }, List([]), Op { opcode: OpIf, "
        "args: [Tuple([Tuple([Op { opcode: Not, args: [Ref(\"@exc\", -1, -1)], kwargs: {}, tail: false, "
        "start_byte: 0, end_byte: 27 }, Op { opcode: OpBlock, args: [Call { func: Op { opcode: GetAttr, "
        "args: [Ref(\"@cm\", -1, -1), String(\"__exit__\")], kwargs: {}, tail: false, start_byte: 0, "
        "end_byte: 27 }, args: [None, None, None], kwargs: {}, start_byte: 0, end_byte: 27, "
        "tail: false }], kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }])])], kwargs: {}, "
        "tail: false, start_byte: 0, end_byte: 27 }], kwargs: {}, tail: false, start_byte: 0, "
        "end_byte: 27 }], kwargs: {}, tail: false, start_byte: 0, end_byte: 27 }])";
    // The @ marks a placeholder and occurs nowhere else in the template, so the search cannot hit
    // real text. No placeholder is the beginning of another, so the order of the three does not
    // matter.
    for (const std::string_view hole : {"@cm", "@exc", "@ei"}) {
        // substr(1) drops the @ before the name is put together: with k equal to 5, "@cm" becomes
        // "__with_cm_5" and "@exc" becomes "__with_exc_5". All three share one k, since a single
        // with-statement takes a single counter value.
        const std::string name = "__with_" + std::string(hole.substr(1)) + "_" + std::to_string(k);
        // Each search resumes after the name just written, at an offset that counts in the changed
        // string. The step is therefore name.size() and not hole.size(), and the loop ends when
        // find returns npos.
        for (size_t at = expected.find(hole); at != std::string::npos; at = expected.find(hole, at + name.size())) {
            // The replacement is longer than the placeholder, so the rest of the string moves to
            // the right, while at still points to the start of the inserted name. That is what
            // makes the step in the loop header land exactly behind it.
            expected.replace(at, hole.size(), name);
        }
    }
    // The source is 27 bytes long, which is the end_byte of the generated nodes. The body block
    // keeps its own range, 17 to 27, and the call inside it 19 to 25.
    EXPECT_EQ(plain("with f = open(p) { use(f) }"), expected);
}

// Unlike the tables above, this test keeps one parser and one analyzer for all its sources, so it
// also covers reuse after errors from each of the three stages.
TEST(FrontEndPrograms, ErrorKindsNameTheirStage) {
    OwnedParser parser = new_morvel_parser();
    // The parser is dereferenced in the loop, so the test has to stop here if none was made.
    ASSERT_TRUE(parser);
    // It is declared outside the loop on purpose for the reuse check: moving it inside would give
    // each source a new analyzer, and the last comparison would no longer say anything about state
    // left by failures.
    auto analyzer = morvel::semantic::new_semantic_analyzer();
    // The kind is compared as an enum value here, while the tables check the printed name. The
    // sources include an optimize level of 7, outside the accepted 0 to 3, and an enum that lists
    // Red twice, which is refused during conversion, before the analyzer sees it.
    const struct {
        const char* source;
        FrontEndErrorKind kind;
    } cases[] = {
        {"x = (", FrontEndErrorKind::Syntax},
        {"x = 0xFFFFFFFFFFFFFFFFFF", FrontEndErrorKind::Conversion},
        {"pragma(\"optimize\", 7)", FrontEndErrorKind::Analysis},
        {"enum Color { Red; Red }", FrontEndErrorKind::Conversion},
    };
    for (const auto& c : cases) {
        // The order of the cases matters little for the expected kinds, but each one runs on
        // whatever state the previous failure left behind.
        auto result = analyse_source(*parser, c.source, analyzer);
        // This has to be an ASSERT: error() is read in the next lines, and that is meaningful only
        // for a failed result.
        ASSERT_FALSE(result.ok()) << c.source;
        EXPECT_EQ(result.error().kind, c.kind) << c.source;
        // Just the presence of a message is required, since the exact wording for most of these
        // errors is pinned in the table of EachStageReportsItsErrors.
        EXPECT_FALSE(result.error().message.empty()) << c.source;
    }
    // The parser and the analyzer stay usable after failures.
    auto after = analyse_source(*parser, "x = 1", analyzer);
    // value() is read below, so a failure has to end the test here.
    ASSERT_TRUE(after.ok());
    // plain builds a new parser and a new analyzer for the same source, so equal texts mean that
    // the four failures left nothing behind that changes the result, such as shifted byte offsets
    // or a remembered optimize level.
    EXPECT_EQ(morvel::ir::ir_debug_text(after.value().ir), plain("x = 1"));
}

// parse_to_ir takes no analyzer, so the test can tell the converters' work from the analyzer's by
// running one source through both entry points.
TEST(FrontEndPrograms, ParseToIrStopsBeforeAnalysis) {
    OwnedParser parser = new_morvel_parser();
    ASSERT_TRUE(parser);
    // typeof is lowered only by the analyzer, and a bad pragma is refused only there.
    auto converted = morvel::frontend::parse_to_ir(*parser, "t = typeof(x)\npragma(\"optimize\", 9)");
    // Success is itself part of the check: the optimize level 9 is out of range, yet conversion
    // has to let it through as an ordinary integer argument.
    ASSERT_TRUE(converted.ok());
    // Here value() is the IR itself, whereas the result of analyse_source holds it in a member
    // named ir.
    const std::string text = morvel::ir::ir_debug_text(converted.value());
    // The name is still an ordinary call at this point; after analysis the same expression appears
    // as a TypeOf operation, as the builtins row of the first table shows. Searching for a
    // fragment leaves the byte ranges out of the check, and the full text is printed on failure.
    EXPECT_NE(text.find("Call { func: Ref(\"typeof\""), std::string::npos) << text;
    // The value reaches the IR unchanged, so the later refusal can quote the number that was
    // written.
    EXPECT_NE(text.find("Pragma, args: [String(\"optimize\"), Int(9)]"), std::string::npos) << text;
    EXPECT_EQ(plain("t = typeof(x)\npragma(\"optimize\", 9)"),
              "analysis error: @pragma:14 Optimization level must be 0-3, got 9");
}

}  // namespace
