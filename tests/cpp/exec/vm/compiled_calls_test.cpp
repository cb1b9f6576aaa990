// Programs with functions, closures, lambdas, defaults, keyword and tail calls, compiled from IR
// by both compilers and run on the VM: the compilers' call sequences and the handlers agree.
#include "call_test_support.h"

#include "compiler/compile_program.h"
#include "compiler/ir_builder.h"
#include "compiler/unified_compiler.h"

#include <functional>

namespace vm_test {
namespace {

using namespace irb;
using morvel::vm::VM;

class CompiledCallsTest : public CountedTest {};

IR sub(IR a, IR b) { return op(IROpCode::Sub, std::move(a), std::move(b)); }
IR mul(IR a, IR b) { return op(IROpCode::Mul, std::move(a), std::move(b)); }
IR lt(IR a, IR b) { return op(IROpCode::Lt, std::move(a), std::move(b)); }
IR eq(IR a, IR b) { return op(IROpCode::Eq, std::move(a), std::move(b)); }

// fn fib(n) { if n < 2 { return n } return fib(n - 1) + fib(n - 2) }  fib(15)
IR fib_program() {
    return program(fn_def("fib", list(id("n")),
                          block(if_only(lt(ref("n"), num(2)), block(ret(ref("n")))),
                                ret(add(call(ref("fib"), sub(ref("n"), num(1))), call(ref("fib"), sub(ref("n"), num(2))))))),
                   call(ref("fib"), num(15)));
}

// fn make(k) { fn add_k(x) { return x + k } return add_k }  make(5)(3)
IR closure_program() {
    return program(fn_def("make", list(id("k")),
                          block(fn_def("add_k", list(id("x")), block(ret(add(ref("x"), ref("k"))))), ret(ref("add_k")))),
                   call(call(ref("make"), num(5)), num(3)));
}

// double = lambda x: x * 2; double(21)
IR lambda_program() {
    return program(assign("double", lambda(list(id("x")), mul(ref("x"), num(2)))), call(ref("double"), num(21)));
}

// fn g(a, b=10) { return a * 100 + b }  g(1) * 1000 + g(2, 3)
IR defaults_program() {
    return program(fn_def("g", list(id("a"), tuple(id("b"), num(10))), block(ret(add(mul(ref("a"), num(100)), ref("b"))))),
                   add(mul(call(ref("g"), num(1)), num(1000)), call(ref("g"), num(2), num(3))));
}

// fn g(a, b=10, c=20) { return a * 100 + b * 10 + c }  g(1, c=5)
IR keyword_program() {
    return program(fn_def("g", list(id("a"), tuple(id("b"), num(10)), tuple(id("c"), num(20))),
                          block(ret(add(add(mul(ref("a"), num(100)), mul(ref("b"), num(10))), ref("c"))))),
                   call_kw(ref("g"), morvel::ir::node_list(num(1)), "c", num(5)));
}

// fn count(n, acc) { if n == 0 { return acc } return count(n - 1, acc + 1) }  count(20000, 0),
// the recursive call marked as a tail call.
IR tail_program() {
    return program(fn_def("count", list(id("n"), id("acc")),
                          block(if_only(eq(ref("n"), num(0)), block(ret(ref("acc")))),
                                ret(tail_call(ref("count"), sub(ref("n"), num(1)), add(ref("acc"), num(1)))))),
                   call(ref("count"), num(20000), num(0)));
}

// fn outer() { ev = lambda n: n == 0 or od(n - 1); od = lambda n: n != 0 and ev(n - 1); return ev(10) }
// outer()  -- the lambdas of one body see each other through the patched closures.
IR mutual_lambdas_program() {
    IR or_node = op(IROpCode::Or, eq(ref("n"), num(0)), call(ref("od"), sub(ref("n"), num(1))));
    IR and_node = op(IROpCode::And, op(IROpCode::Ne, ref("n"), num(0)), call(ref("ev"), sub(ref("n"), num(1))));
    return program(fn_def("outer", list(),
                          block(assign("ev", lambda(list(id("n")), std::move(or_node))),
                                assign("od", lambda(list(id("n")), std::move(and_node))), ret(call(ref("ev"), num(9))))),
                   call(ref("outer")));
}

struct Compiler {
    const char* name;
    std::function<morvel::Result<CodeRef, morvel::compiler::CompileFailure>(const IR&)> compile;
};

const Compiler kCompilers[] = {
    {"pipeline entry (standalone first)",
     [](const IR& source) {
         morvel::compiler::UnifiedCompiler engine;
         return morvel::compiler::compile_program(engine, source);
     }},
    {"engine compiler",
     [](const IR& source) {
         morvel::compiler::UnifiedCompiler engine;
         return engine.compile_module(source);
     }},
};

TEST_F(CompiledCallsTest, compiled_programs_with_calls_run_to_their_results) {
    struct Case {
        const char* what;
        std::function<IR()> make;
        const char* expected;
    };
    const Case cases[] = {
        {"recursion (fib)", fib_program, "610"},
        {"a closure over a parameter", closure_program, "8"},
        {"a lambda bound to a name", lambda_program, "42"},
        {"default arguments", defaults_program, "110203"},
        {"a keyword call", keyword_program, "205"},
        {"self tail calls", tail_program, "20000"},
        {"lambdas of one body calling each other", mutual_lambdas_program, "False"},
    };
    for (const Compiler& compiler : kCompilers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(compiler.name) + ": " + c.what);
            auto code = compiler.compile(c.make());
            ASSERT_TRUE(code.ok()) << code.error().message;
            VM vm;
            vm.frame_depth_limit = 64;  // fib needs 15 frames; the tail calls must need none
            TestHost host;
            auto result = run(vm, host, std::move(*code));
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(text_of(*result), c.expected);
            release(vm, *result);
        }
    }
}

}  // namespace
}  // namespace vm_test
