// Try statements (body, handler triples with types and bindings, finally part) and raise
// statements, with their conversion order and error messages.
#include <gtest/gtest.h>

#include "lower/converter_table.h"
#include "statement_test_support.h"

namespace exceptions_test {

using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;

// One except clause as a Tuple of types, binding and block. The types are a List of name strings,
// empty for the wildcard `_`; the binding is a Str, or None when the clause names no variable.
std::string handler(std::string types, std::string binding, std::string block_text) {
    return tuple({std::move(types), std::move(binding), std::move(block_text)});
}

// OpTry takes the body, a List of handlers and the finally block. The List is there even when no
// clause is written, while a missing finally part is None; `finally {}` gives an empty OpBlock
// instead, so the two cases stay distinct. Handlers keep their source order, with the wildcard as
// one more entry.
TEST(TryStatement, HandlersAndFinallyPart) {
    // The block of `try { a }` with its braces at bytes 4 to 9, so it fits only sources that start
    // with exactly that text.
    const std::string body = block({ref("a", 6, 7)}, 4, 9);
    expect_statements({
        {"try alone", "try { a }", op("OpTry", {body, list({}), none}, 0, 9)},
        {"empty blocks", "try {} finally {}", op("OpTry", {block({}, 4, 6), list({}), block({}, 15, 17)}, 0, 17)},
        {"finally only", "try { a } finally { b }",
         op("OpTry", {body, list({}), block({ref("b", 20, 21)}, 18, 23)}, 0, 23)},
        {"one type, no binding", "try { a } except { ValueError => { b } }",
         op("OpTry", {body, list({handler(list({str("ValueError")}), none, block({ref("b", 35, 36)}, 33, 38))}), none},
            0, 40)},
        {"binding and two types", "try { a } except { e: ValueError | KeyError => { b } }",
         op("OpTry",
            {body,
             list({handler(list({str("ValueError"), str("KeyError")}), str("e"), block({ref("b", 49, 50)}, 47, 52))}),
             none},
            0, 54)},
        {"wildcard catches everything", "try { a } except { _ => { b } }",
         op("OpTry", {body, list({handler(list({}), none, block({ref("b", 26, 27)}, 24, 29))}), none}, 0, 31)},
        {"wildcard with a binding", "try { a } except { e: _ => { b } }",
         op("OpTry", {body, list({handler(list({}), str("e"), block({ref("b", 29, 30)}, 27, 32))}), none}, 0, 34)},
        {"clauses in source order, then finally",
         "try { a } except { e: ValueError | KeyError => { b } _ => { c } } finally { d }",
         op("OpTry",
            {body,
             list({handler(list({str("ValueError"), str("KeyError")}), str("e"), block({ref("b", 49, 50)}, 47, 52)),
                   handler(list({}), none, block({ref("c", 60, 61)}, 58, 63))}),
             block({ref("d", 76, 77)}, 74, 79)},
            0, 79)},
        {"clauses on separate lines", "try { a } except {\n  E => { b }\n  F => { c }\n}",
         op("OpTry",
            {body, list({handler(list({str("E")}), none, block({ref("b", 28, 29)}, 26, 31)),
                         handler(list({str("F")}), none, block({ref("c", 41, 42)}, 39, 44))}),
             none},
            0, 46)},
    });
}

TEST(TryStatement, ErrorsInWalkOrder) {
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    // If both bad numbers gave the same message, the rows could not tell which one was met first.
    // With distinct messages, a row that holds both proves the order: the text that stands earlier
    // in the source must supply the error.
    ASSERT_NE(bad, other_bad);
    expect_statements({
        {"body before handlers", "try { " + kBadNumber + " } except { _ => { " + kOtherBadNumber + " } }", bad},
        {"a handler", "try { a } except { _ => { " + kBadNumber + " } }", bad},
        {"first clause before second",
         "try { a } except { E => { " + kBadNumber + " } _ => { " + kOtherBadNumber + " } }", bad},
        {"handlers before finally",
         "try { a } except { _ => { " + kBadNumber + " } } finally { " + kOtherBadNumber + " }", bad},
        {"finally part", "try { a } finally { " + kBadNumber + " }", bad},
    });
    // The grammar always gives a try its body; the converter still refuses a node without one.
    EXPECT_EQ(apply_converter(&morvel::frontend::convert_try_stmt, "(x)", "group"),
              error_text("try_stmt: missing body block"));
}

// The number of operands tells the two forms apart: a bare raise has none, and `raise x` has one.
// The converter does not ask for a surrounding handler, as the first row converts a bare raise on
// its own; inside a handler it yields the same empty OpRaise, only with other offsets (26 to 31).
TEST(RaiseStatement, WithAndWithoutValue) {
    // The message of the failing value is expected unchanged, with nothing added by the raise
    // around it.
    const std::string bad = error_of(kBadNumber);
    expect_statements({
        {"bare raise re-raises", "raise", op("OpRaise", {}, 0, 5)},
        {"raise a name", "raise x", op("OpRaise", {ref("x", 6, 7)}, 0, 7)},
        {"raise a call", "raise E(\"m\")", op("OpRaise", {call(ref("E", 6, 7), {str("m")}, 6, 12)}, 0, 12)},
        {"raise inside a handler", "try { a } except { _ => { raise } }",
         op("OpTry",
            {block({ref("a", 6, 7)}, 4, 9), list({handler(list({}), none, block({op("OpRaise", {}, 26, 31)}, 24, 33))}),
             none},
            0, 35)},
        {"a failing value", "raise " + kBadNumber, bad},
    });
}

}  // namespace exceptions_test
