// Statements together with the expressions they hold: small programs whose conversion
// crosses the assignment, loop, conditional, exception and lambda converters.
#include <gtest/gtest.h>

#include "statement_test_support.h"

namespace statement_programs_test {

using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;

// Converts whole statements and compares the complete nested result, so a change in how one
// converter embeds another's output shows up here. Each row puts an expression or an inner
// statement into a slot of an outer statement, and the inner bytes still count from the start of
// the source. In the counting loop the body block covers 13 to 26, braces included, and the
// assignment inside it 15 to 24.
TEST(StatementPrograms, StatementsWithExpressions) {
    // Not every part has a position: the attribute read and the return stand at 0 and 0, and the
    // slice prints none, while the statements around them keep theirs. Optional parts differ too:
    // a missing finally is a written None, whereas a missing else adds nothing to OpIf. The last
    // row is the only one that unpacks, hence its true flag and two targets.
    expect_statements({
        {"assignment of a sum", "x = a + 1", assign(ref("x", 0, 1), op("Add", {ref("a", 4, 5), int_(1)}, 4, 9), 0, 9)},
        {"item store through a slice key", "obj.x[1:2] = v",
         op("SetItem",
            {op0("GetAttr", {ref("obj", 0, 3), str("x")}), "Slice { start: Int(1), stop: Int(2), step: None }",
             ref("v", 13, 14)},
            0, 14)},
        {"counting loop", "while i < 10 { i = i + 1 }",
         op("OpWhile",
            {op("Lt", {ref("i", 6, 7), int_(10)}, 6, 12),
             block({assign(ref("i", 15, 16), op("Add", {ref("i", 19, 20), int_(1)}, 19, 24), 15, 24)}, 13, 26)},
            0, 26)},
        {"for over a call with a conditional break", "for x in range(3) { if x > 1 { break } }",
         op("OpFor",
            {ref("x", 4, 5), call(ref("range", 9, 14), {int_(3)}, 9, 17),
             block({op("OpIf", {tuple({tuple({op("Gt", {ref("x", 23, 24), int_(1)}, 23, 28),
                                              block({op("OpBreak", {}, 31, 36)}, 29, 38)})})},
                       20, 38)},
                   18, 40)},
            0, 40)},
        {"lambda returning a product", "f = (a, b = 2) => { return a * b }",
         assign(ref("f", 0, 1),
                op("OpLambda",
                   {tuple({str("a"), tuple({str("b"), int_(2)})}),
                    block({op0("OpReturn", {op("Mul", {ref("a", 27, 28), ref("b", 31, 32)}, 27, 32)})}, 18, 34)},
                   4, 34),
                0, 34)},
        {"raise of a call in a handler", "try { f(1) } except { e: E => { raise W(e) } }",
         op("OpTry",
            {block({call(ref("f", 6, 7), {int_(1)}, 6, 10)}, 4, 12),
             list({tuple({list({str("E")}), str("e"),
                          block({op("OpRaise", {call(ref("W", 38, 39), {ref("e", 40, 41)}, 38, 42)}, 32, 42)},
                                30, 44)})}),
             none},
            0, 46)},
        {"unpacking a call result", "a, b = divmod(7, 2)",
         set_locals(tuple({ref("a", 0, 1), ref("b", 3, 4)}), call(ref("divmod", 7, 13), {int_(7), int_(2)}, 7, 19),
                    true, 0, 19)},
    });
}

}  // namespace statement_programs_test
