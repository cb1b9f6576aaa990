// Compiled matches run on a VM: both compilers' layouts give the value of the case that fits,
// captures reach the body, a guard that refuses gives its captures back, a negative literal
// matches as written, and a subject no case fits fails with the no-match error.
#include "compiled_code.h"
#include "exec/vm/run_loop.h"
#include "exec/vm/vm.h"
#include "host/globals.h"
#include "host/standalone_host.h"
#include "ir_builder.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <gtest/gtest.h>

#include <functional>

namespace match_run_test {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;

// Compiles small match programs with both compilers, runs each result on a VM and compares the
// repr of the value with the expected text. run() turns every outcome into a string, including a
// failed compile and a runtime error, so a table row needs just one expected text for both
// compilers. Where the layout tests pin down instructions, these rows pin down behaviour, and they
// hold however the code is laid out.
template <class... N>
IR match(IR subject, N&&... cases) {
    return op(IROpCode::OpMatch, std::move(subject), IR::make_tuple(morvel::ir::node_list(std::forward<N>(cases)...)));
}
IR when(IR pattern, IR body) { return tuple(std::move(pattern), none(), std::move(body)); }
IR when_if(IR pattern, IR guard, IR body) { return tuple(std::move(pattern), std::move(guard), std::move(body)); }
IR pvar(std::string name) { return IR::make_pattern_var(std::move(name)); }
IR plit(IR value) { return IR::make_pattern_literal(std::move(value)); }
template <class... N>
IR ptuple(N&&... items) { return IR::make_pattern_tuple(morvel::ir::node_list(std::forward<N>(items)...)); }
template <class... N>
IR por(N&&... items) { return IR::make_pattern_or(morvel::ir::node_list(std::forward<N>(items)...)); }

// repr() of the program's value, or "error: " and the error's display text.
std::string run(const CodeRef& code) {
    // A missing code object becomes a text that matches no expected result, so the row fails with
    // a readable message and nothing is dereferenced.
    if (!code) return "<not compiled>";
    morvel::vm::VM vm;
    morvel::hosts::VMHost host(
        std::make_shared<morvel::hosts::Globals>(std::make_shared<morvel::values::StructRegistry>()));
    auto value = morvel::vm::vm_run_code(vm, code, {}, host);
    if (!value.ok()) return "error: " + morvel::vm::vm_error_display(value.error());
    auto object = morvel::vm::value_to_python(*value);
    // The Python object is made first, as it is read from the VM value. The discard comes before
    // the check of the conversion, so the value is given back whether or not it has a Python form.
    morvel::vm::vm_value_discard(vm.structs(), *value);
    if (!object.ok()) return "<no Python form>";
    return object_text(object->get());
}

TEST(MatchRun, TheCaseThatFitsGivesTheValue) {
    struct Row {
        const char* name;
        std::function<IR()> make;
        const char* result;
    };
    const Row rows[] = {
        {"a literal, then a guarded capture",
         [] {
             // 5 is not 1, so the second case binds n to 5; 5 > 3 holds and the body gives 5 * 10
             // = 50. The wildcard is never tried.
             return match(num(5), when(plit(num(1)), str("one")),
                          when_if(pvar("n"), op(IROpCode::Gt, ref("n"), num(3)), op(IROpCode::Mul, ref("n"), num(10))),
                          when(IR::pattern_wildcard(), num(0)));
         },
         "50"},
        {"a negative literal matches as written",
         [] { return match(op(IROpCode::Neg, num(1)), when(plit(none()), str("nil")), when(plit(op(IROpCode::Neg, num(1))), str("minus one"))); },
         "'minus one'"},
        {"a tuple with a star",
         [] {
             // a takes the 1 and the star gathers the remaining items as a list, [2, 3], even
             // though the subject is a tuple.
             return match(tuple(num(1), num(2), num(3)), when(ptuple(pvar("a"), tuple(str("*"), str("rest"))),
                                                              tuple(ref("a"), ref("rest"))));
         },
         "(1, [2, 3])"},
        {"a tuple pattern does not fit a number, alternatives do",
         [] {
             return match(num(4), when(ptuple(pvar("a")), str("tuple")), when(por(plit(num(3)), plit(num(4))), str("three or four")));
         },
         "'three or four'"},
        {"a refusing guard gives its capture back to the next case",
         [] {
             // The guard sees x as 5, and 5 > 10 is false. The wildcard's body then reads x and
             // must find 100, not the 5 left over from the refused case.
             return program(assign("x", num(100)),
                            match(num(5), when_if(pvar("x"), op(IROpCode::Gt, ref("x"), num(10)), str("big")),
                                  when(IR::pattern_wildcard(), ref("x"))));
         },
         "100"},
        {"a match inside a function, its value returned",
         [] {
             // -3 misses the literal 0 and passes the guard, 0 fits the first case, and 8 is
             // refused by the guard and falls through to the wildcard.
             return program(fn_def("sign", list(id("v")),
                                   match(ref("v"), when(plit(num(0)), str("zero")),
                                         when_if(pvar("p"), op(IROpCode::Lt, ref("p"), num(0)), str("negative")),
                                         when(IR::pattern_wildcard(), str("positive")))),
                            list(call(ref("sign"), num(-3)), call(ref("sign"), num(0)), call(ref("sign"), num(8))));
         },
         "['negative', 'zero', 'positive']"},
        {"no case fits", [] { return match(num(7), when(plit(num(1)), str("one"))); },
         "error: No matching pattern"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both compilers get the same tree, while each call of run() starts with a new VM and
        // host, so no state passes from one run to the other.
        IR source = row.make();
        EXPECT_EQ(run(compile_engine(source)), row.result);
        EXPECT_EQ(run(compile_standalone(source)), row.result);
    }
}

}  // namespace match_run_test
