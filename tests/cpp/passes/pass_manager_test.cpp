// The pass manager: the standard list, the fixed-point rule and the iteration limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "passes/pass_manager.h"
#include "semantic_test_helpers.h"

namespace {

using namespace st;
using morvel::ir::Pass;
using morvel::semantic::PassManager;

// Records each application in a shared log; optionally bumps every Int by one, so the tree
// changes in every iteration while any Int is left below `limit`.
class LoggingPass final : public Pass {
public:
    LoggingPass(std::string name, std::vector<std::string>* log, int64_t limit = 0)
        : name_(std::move(name)), log_(log), limit_(limit) {}
    std::string_view pass_name() const override { return name_; }
    IR run(IR tree) const override {
        log_->push_back(name_);
        if (tree.is(IRKind::Int) && tree.as_int() < limit_) return i(tree.as_int() + 1);
        return tree;
    }

private:
    std::string name_;
    std::vector<std::string>* log_;
    int64_t limit_;
};

TEST(PassManager, StandardListAndLimit) {
    PassManager manager = PassManager::standard();
    std::vector<std::string> names;
    for (const auto& pass : manager.passes) names.emplace_back(pass->pass_name());
    EXPECT_EQ(names, (std::vector<std::string>{"blunt_code", "constant_folding", "strength_reduction",
                                               "block_flattening", "dead_code_elimination"}));
    EXPECT_EQ(manager.max_iterations, 10u);
}

TEST(PassManager, RunsPassesInOrderUntilAnIterationChangesNothing) {
    std::vector<std::string> log;
    PassManager manager;
    manager.passes.push_back(std::make_unique<LoggingPass>("first", &log, 3));
    manager.passes.push_back(std::make_unique<LoggingPass>("second", &log));
    IR result = manager.run_passes(i(0));
    // Iterations 1-3 each raise the Int; the fourth changes nothing and ends the loop.
    EXPECT_EQ(dbg(result), "Int(3)");
    EXPECT_EQ(manager.iterations_run(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "first", "second", "first", "second", "first",
                                             "second"}));
}

TEST(PassManager, StopsAtTheIterationLimit) {
    std::vector<std::string> log;
    PassManager manager;
    manager.passes.push_back(std::make_unique<LoggingPass>("bump", &log, 1000));
    IR result = manager.run_passes(i(0));
    EXPECT_EQ(manager.iterations_run(), 10u);
    EXPECT_EQ(log.size(), 10u);
    EXPECT_EQ(dbg(result), "Int(10)");  // the tree after the tenth iteration
}

TEST(PassManager, ZeroIterationsLeaveTheTreeUntouched) {
    std::vector<std::string> log;
    PassManager manager;
    manager.max_iterations = 0;
    manager.passes.push_back(std::make_unique<LoggingPass>("bump", &log, 1000));
    EXPECT_EQ(dbg(manager.run_passes(i(0))), "Int(0)");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(manager.iterations_run(), 0u);
}

TEST(PassManager, AnEmptyListStopsAfterOneIteration) {
    PassManager manager;
    EXPECT_EQ(dbg(manager.run_passes(op(IROpCode::Add, i(1), i(2)))), dbg(op(IROpCode::Add, i(1), i(2))));
    EXPECT_EQ(manager.iterations_run(), 1u);
}

TEST(PassManager, StandardPassesIterationCounts) {
    struct Case {
        std::string name;
        IR input;
        IR expected;
        uint64_t iterations;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing to optimise", program(call_named("f", ref("x"))), program(call_named("f", ref("x"))), 1});
    cases.push_back({"folds and removes code, then one unchanged iteration",
                     program(if_else(tuple(branch(op(IROpCode::Lt, i(2), i(1)), block(call_named("a")))),
                                     call_named("b"))),
                     program(call_named("b")), 2});
    // Iteration 1: blunt_code drops the falsy first branch, folding turns the second condition
    // into False and dead-code elimination takes the else block; iteration 2: block flattening
    // splices that block into the program; iteration 3 changes nothing.
    cases.push_back({"exposed work is taken up by later iterations",
                     program(if_else(tuple(branch(b(false), block(call_named("a"))),
                                           branch(op(IROpCode::Eq, i(1), i(2)), block(call_named("b")))),
                                     block(call_named("c")))),
                     program(call_named("c")), 3});
    cases.push_back({"a NaN literal never reaches the fixed point", program(call_named("f", f(kNaN))),
                     program(call_named("f", f(kNaN))), 10});
    for (Case& c : cases) {
        PassManager manager = PassManager::standard();
        IR result = manager.run_passes(std::move(c.input));
        EXPECT_EQ(dbg(result), dbg(c.expected)) << c.name;
        EXPECT_EQ(manager.iterations_run(), c.iterations) << c.name;
    }
}

// Turns every Float into its negation.
class NegateFloats final : public Pass {
public:
    std::string_view pass_name() const override { return "negate_floats"; }
    IR run(IR tree) const override { return tree.is(IRKind::Float) ? f(-tree.as_float()) : std::move(tree); }
};

TEST(PassManager, FixedPointUsesIeeeEquality) {
    // 0.0 and -0.0 are equal, so flipping a zero's sign is no change.
    PassManager manager;
    manager.passes.push_back(std::make_unique<NegateFloats>());
    EXPECT_EQ(dbg(manager.run_passes(f(0.0))), "Float(-0.0)");
    EXPECT_EQ(manager.iterations_run(), 1u);
    // Any other value flips back and forth until the limit; NaN never equals itself either.
    EXPECT_EQ(dbg(manager.run_passes(f(1.5))), "Float(1.5)");
    EXPECT_EQ(manager.iterations_run(), 10u);
}

}  // namespace
