// The deepest IR that producers accept (ir::kMaxIrDepth levels) compiles in both compilers, is
// converted and freed on a thread whose stack is far smaller than the usual 8 MiB.
#include "compiled_code.h"
#include "ir/ir_tree_ops.h"
#include "ir_builder.h"

#include <Python.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;

constexpr size_t kLevels = morvel::ir::kMaxIrDepth;
// Threads get 8 MiB by default here. An optimised build must do with an eighth of that and an
// unoptimised one with a quarter; AddressSanitizer's frames are several times larger still, so
// there the test asks for no more than the default.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kThreadStack = size_t{8} << 20;
#elif defined(__OPTIMIZE__)
constexpr size_t kThreadStack = size_t{1} << 20;
#else
constexpr size_t kThreadStack = size_t{2} << 20;
#endif

// Runs `work` on a new thread with a stack of `bytes`, holding the GIL there.
void run_on_small_stack(size_t bytes, const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
    } job{&work};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    PyThreadState* saved = PyEval_SaveThread();
    int created = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            PyGILState_STATE gil = PyGILState_Ensure();
            (*static_cast<Job*>(raw)->work)();
            PyGILState_Release(gil);
            return nullptr;
        },
        &job);
    if (created == 0) pthread_join(thread, nullptr);
    PyEval_RestoreThread(saved);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
}

struct Shape {
    const char* name;
    std::function<IR()> make;
};

// Each shape nests one construct until the tree is kLevels deep.
std::vector<Shape> deep_shapes() {
    return {
        {"operators", [] {
             IR node = num(0);
             for (size_t i = 1; i < kLevels; ++i) node = add(std::move(node), num(1));
             return node;
         }},
        {"collections", [] {
             IR node = num(0);
             for (size_t i = 1; i < kLevels; ++i) node = list(std::move(node));
             return node;
         }},
        {"conditionals", [] {
             IR node = num(0);
             for (size_t i = 3; i < kLevels; i += 3) node = if_else(ref("c"), std::move(node), num(2));
             return node;
         }},
        {"loops", [] {
             IR node = num(0);
             for (size_t i = 1; i < kLevels; ++i) node = while_loop(ref("c"), std::move(node));
             return node;
         }},
        {"range loops", [] {
             IR node = num(0);
             for (size_t i = 2; i < kLevels; ++i)
                 node = for_loop(id("i"), range_call(morvel::ir::node_list(num(3))), std::move(node));
             return node;
         }},
        {"functions", [] {
             IR node = ret(ref("x"));
             for (size_t i = 2; i < kLevels; ++i) node = fn_def("f", list(id("x")), std::move(node));
             return node;
         }},
        {"lambdas", [] {
             IR node = num(0);
             for (size_t i = 1; i < kLevels; ++i) node = lambda(list(), std::move(node));
             return node;
         }},
        {"try statements with a return inside", [] {
             IR node = ret(num(1));
             for (size_t i = 4; i < kLevels; ++i) node = try_stmt(std::move(node), list(), num(9));
             return program(fn_def("f", list(), std::move(node)));
         }},
        {"loop target", [] {
             IR target = id("a");
             for (size_t i = 3; i < kLevels; ++i) target = tuple(id("b"), std::move(target));
             return for_loop(std::move(target), ref("xs"), num(0));
         }},
    };
}

TEST(CompileDepth, TheDeepestAcceptedIrCompilesOnASmallStack) {
    for (const auto& shape : deep_shapes()) {
        SCOPED_TRACE(shape.name);
        IR source = shape.make();
        size_t depth = morvel::ir::ir_depth(source);
        EXPECT_TRUE(depth <= kLevels && depth >= kLevels - 3) << depth;
        bool compiled = false;
        run_on_small_stack(kThreadStack, [&] {
            CodeRef engine = compile_engine(source);
            CodeRef standalone = compile_standalone(source);
            morvel::compiler::UnifiedCompiler fallback;
            auto program = morvel::compiler::compile_program(fallback, source);
            compiled = engine && standalone && program.ok() && listing(*program) == listing(standalone);
        });
        EXPECT_TRUE(compiled);
    }
}

// Destructuring patterns nest only as deep as the VM matches them (the verifier's bound).
IR nested_destructuring(size_t tuples) {
    IR target = id("a");
    for (size_t i = 1; i < tuples; ++i) target = tuple(id("b"), std::move(target));
    return op(IROpCode::SetLocals, tuple(id("z"), star("rest"), std::move(target)), ref("t"));
}

TEST(CompileDepth, DestructuringPatternsStayWithinTheMatchedDepth) {
    size_t deepest = morvel::compiler::kMaxPatternDepth - 1;  // tuples, the outermost included
    IR fits = nested_destructuring(deepest);
    for (const CodeRef& code : {compile_engine(fits), compile_standalone(fits)}) {
        ASSERT_TRUE(code);
        EXPECT_EQ(verification_failure(code), "");
    }
    IR too_deep = nested_destructuring(deepest + 1);
    morvel::compiler::UnifiedCompiler engine;
    auto engine_result = engine.compile_module(too_deep);
    ASSERT_FALSE(engine_result.ok());
    EXPECT_EQ(engine_result.error().message, "assignment pattern nested too deeply");
    morvel::compiler::PureCompiler standalone;
    auto standalone_result = standalone.compile(too_deep);
    ASSERT_FALSE(standalone_result.ok());
    EXPECT_EQ(morvel::compiler::compile_error_text(standalone_result.error()),
              "SyntaxError: assignment pattern nested too deeply");
}

}  // namespace
