// With statements: the lowering of each binding into enter, guarded body and exit, the
// nesting of several bindings, the hidden names drawn from the process-wide counter
// (also under concurrent conversions), positions, errors and the counter on failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "lower/converter_table.h"
#include "lower/with_statement.h"
#include "statement_test_support.h"

namespace with_statement_test {

using namespace convert_test::dbg;
using namespace statement_test;
using namespace statement_test::shapes;
using morvel::frontend::with_counter;

// The lowering of one binding `name = value` around `inner`, every built node at [s, e].
std::string with_lowering(uint64_t k, const std::string& name, const std::string& value, const std::string& inner,
                          unsigned long long s, unsigned long long e) {
    // One number serves all three hidden names of a binding: for 7 they are `__with_cm_7`,
    // `__with_exc_7` and `__with_ei_7`. Nested bindings need different numbers, or the inner one
    // would overwrite the manager and flag the outer one still has to read.
    const std::string cm = "__with_cm_" + std::to_string(k);
    const std::string exc = "__with_exc_" + std::to_string(k);
    const std::string ei = "__with_ei_" + std::to_string(k);
    // The binding's own name goes through the same helper as the hidden ones, so it too is
    // expected as a hidden reference, without the position it has in the source.
    const auto set_local = [&](const std::string& target, std::string assigned) {
        return op("SetLocals", {tuple({hidden_ref(target)}), std::move(assigned), boolean(false)}, s, e);
    };
    // `__exit__` is looked up on the stored manager, so the value expression is evaluated once
    // however the body ends.
    const auto exit_call = [&](std::initializer_list<std::string> args) {
        return call(op("GetAttr", {hidden_ref(cm), str("__exit__")}, s, e), args, s, e);
    };
    // An OpIf with a single branch and no else: a Tuple holding one pair of negated condition and
    // block.
    const auto if_not = [&](std::string condition, std::string then) {
        const std::string branch =
            tuple({op("Not", {std::move(condition)}, s, e), op("OpBlock", {std::move(then)}, s, e)});
        return op("OpIf", {tuple({branch})}, s, e);
    };
    // The flag is set before `__exit__` is called, so the outer cleanup skips its own call even if
    // this one raises. Items 0 and 1 of the saved exception info are passed on, with none as third
    // argument. A false result raises again; a true one swallows the exception.
    const std::string on_exception = op(
        "OpBlock",
        {set_local(exc, boolean(true)), set_local(ei, op("ExcInfo", {}, s, e)),
         if_not(exit_call({op("GetItem", {hidden_ref(ei), int_(0)}, s, e),
                           op("GetItem", {hidden_ref(ei), int_(1)}, s, e), none}),
                op("OpRaise", {}, s, e))},
        s, e);
    // The one handler lists no exception types and binds no name. The last slot is none because
    // the cleanup belongs to the outer try.
    const std::string inner_try = op("OpTry", {inner, list({tuple({list({}), none, on_exception})}), none}, s, e);
    // Runs for a body that ended without an exception: the flag is still false, so `__exit__` gets
    // three nones. After an exception the flag is true and nothing happens here.
    const std::string cleanup = if_not(hidden_ref(exc), exit_call({none, none, none}));
    // The order matters: the manager is stored before `__enter__` is called on it, and both happen
    // before the outer try, so a failing `__enter__` does not lead to `__exit__`. The flag needs
    // its false value before the try because the cleanup reads it.
    return op("OpBlock",
              {set_local(cm, value),
               set_local(name, call(op("GetAttr", {hidden_ref(cm), str("__enter__")}, s, e), {}, s, e)),
               set_local(exc, boolean(false)), op("OpTry", {inner_try, list({}), cleanup}, s, e)},
              s, e);
}

// The written parts keep their own byte ranges, such as 9 to 13 for `open`, while every node the
// lowering adds spans the whole statement, 0 to 22.
TEST(WithStatement, OneBindingLowersAroundTheBody) {
    // The counter belongs to the process and other tests move it, so expectations start from its
    // current value and not from zero.
    const uint64_t k = with_counter.load();
    const std::string source = "with f = open(p) { a }";
    EXPECT_EQ(convert_test::convert_statement(source),
              with_lowering(k, "f", call(ref("open", 9, 13), {ref("p", 14, 15)}, 9, 16),
                            block({ref("a", 19, 20)}, 17, 22), 0, 22));
    EXPECT_EQ(with_counter.load(), k + 1);
    // The next binding converted takes the next number.
    EXPECT_EQ(convert_test::convert_statement("with g = x {}"),
              with_lowering(k + 1, "g", ref("x", 9, 10), block({}, 11, 13), 0, 13));
}

TEST(WithStatement, SeveralBindingsNestFirstOutermost) {
    const uint64_t k = with_counter.load();
    // The last binding is lowered first, so it takes the smaller number.
    EXPECT_EQ(convert_test::convert_statement("with a = x, b = y { c }"),
              with_lowering(k + 1, "a", ref("x", 9, 10),
                            with_lowering(k, "b", ref("y", 16, 17), block({ref("c", 20, 21)}, 18, 23), 0, 23), 0, 23));
    // Two bindings cost exactly two numbers, although each uses its number in three names.
    EXPECT_EQ(with_counter.load(), k + 2);

    const uint64_t k2 = with_counter.load();
    // The comma after the last binding adds none: one lowering is expected around the body, with
    // one number.
    EXPECT_EQ(convert_test::convert_statement("with a = x, { c }"),
              with_lowering(k2, "a", ref("x", 9, 10), block({ref("c", 14, 15)}, 12, 17), 0, 17));
}

TEST(WithStatement, NestedWithStatementsAndLaterStatements) {
    const uint64_t k = with_counter.load();
    // The inner statement is converted while the body is, before the outer binding draws.
    const std::string inner = with_lowering(k, "b", ref("y", 22, 23), block({ref("c", 26, 27)}, 24, 29), 13, 29);
    // Unlike bindings separated by commas, where both lowerings span the whole statement, the
    // inner statement here keeps its own span 13 to 29 and sits in the outer body's block, 11 to
    // 31.
    EXPECT_EQ(convert_test::convert_program("with a = x { with b = y { c } }\nd"),
              program({with_lowering(k + 1, "a", ref("x", 9, 10), block({inner}, 11, 31), 0, 31), ref("d", 32, 33)}));
}

TEST(WithStatement, FailuresDrawNoNumber) {
    const std::string bad = error_of(kBadNumber);
    const std::string other_bad = error_of(kOtherBadNumber);
    // If both messages were equal, the rows about source order would pass whichever error came
    // first.
    ASSERT_NE(bad, other_bad);
    const uint64_t k = with_counter.load();
    expect_statements({
        {"a failing value", "with f = " + kBadNumber + " { a }", bad},
        {"a failing body", "with f = x { " + kBadNumber + " }", bad},
        {"values and body in source order", "with f = " + kBadNumber + ", g = " + kOtherBadNumber + " { a }", bad},
        {"the second value", "with f = x, g = " + kBadNumber + " { " + kOtherBadNumber + " }", bad},
    });
    using morvel::frontend::convert_with_stmt;
    // The grammar never builds these; a node without bindings is refused before its body is looked at.
    EXPECT_EQ(apply_converter(&convert_with_stmt, "(x)", "group"),
              error_text("with_stmt: requires at least one binding"));
    // A while statement does have a body block, yet the missing bindings are what gets reported.
    EXPECT_EQ(apply_converter(&convert_with_stmt, "while c { a }", "while_stmt"),
              error_text("with_stmt: requires at least one binding"));
    // None of the six failures moved the counter, so a number is drawn only after the values and
    // the body have converted.
    EXPECT_EQ(with_counter.load(), k);
}

TEST(WithStatement, ConcurrentConversionsGetDistinctNumbers) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    const uint64_t before = with_counter.load();
    // Sized before any thread starts and indexed by thread, so each thread appends to its own
    // vector and no lock is needed.
    std::vector<std::vector<std::string>> texts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&texts, t] {
            for (int i = 0; i < kPerThread; ++i) {
                texts[t].push_back(convert_test::convert_statement("with f = x, g = y {}"));
            }
        });
    }
    // The texts and the counter may be read only after all threads have ended.
    for (std::thread& thread : threads) thread.join();

    // The manager's assignment is the one place a binding's number stands as a store target.
    const std::string marker = "SetLocals, args: [Tuple([Ref(\"__with_cm_";
    std::set<uint64_t> numbers;
    for (const auto& list : texts) {
        for (const std::string& text : list) {
            size_t found = 0;
            for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
                // `stoull` stops at the quote that closes the name, so just the number is read.
                numbers.insert(std::stoull(text.substr(at + marker.size())));
                ++found;
            }
            EXPECT_EQ(found, 2u) << text;
        }
    }
    // 2 bindings times 4 threads times 25 statements make 200 numbers; a number handed out twice
    // would shrink the set.
    EXPECT_EQ(numbers.size(), size_t{2 * kThreads * kPerThread});
    EXPECT_EQ(with_counter.load(), before + 2 * kThreads * kPerThread);
    EXPECT_GE(*numbers.begin(), before);
    // 200 distinct numbers inside a range of 200 leave no gap, so every number drawn was used
    // exactly once.
    EXPECT_LT(*numbers.rbegin(), before + 2 * kThreads * kPerThread);
}

TEST(WithStatement, ManyBindingsStayWithinTheNestingLimit) {
    // Each binding nests the next one three levels deeper (block, outer try, inner try).
    std::string source = "with ";
    // 400 bindings at three levels each come to about 1200, above the limit of 1000, so the
    // conversion must answer with an error instead of a tree.
    for (int i = 0; i < 400; ++i) source += "f = x, ";
    source += "{}";
    EXPECT_EQ(convert_test::convert_statement(source), error_text("Program nested too deeply: more than 1000 levels"));
}

TEST(WithStatement, HelperShapes) {
    using morvel::ir::IR;
    using morvel::ir::ir_debug_text;
    // Called directly with 3 and 8, which match no source, to show that the given span reaches the
    // nodes built, including the GetAttr inside the call.
    EXPECT_EQ(ir_debug_text(morvel::frontend::make_set_local(3, 8, "n", IR::make_int(1))),
              op("SetLocals", {tuple({hidden_ref("n")}), int_(1), boolean(false)}, 3, 8));
    EXPECT_EQ(ir_debug_text(morvel::frontend::make_method_call(3, 8, "m", "close", morvel::ir::node_list(IR::none()))),
              call(op("GetAttr", {hidden_ref("m"), str("close")}, 3, 8), {none}, 3, 8));
}

}  // namespace with_statement_test
