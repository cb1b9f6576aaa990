// Leaving regions early: break, continue and return close exactly the blocks, handlers and finally
// parts between them and their target, innermost first; a finally part copied at an exit is
// compiled without itself in sight. Both compilers behave alike here.
#include "compiled_code.h"
#include "ir_builder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;

// One source tree and the exact listing that both compilers must give for it. Jump operands in the
// listings are instruction indexes counted from 0, so adding or removing one instruction also
// shifts the targets after it.
struct UnwindRow {
    const char* name;
    std::function<IR()> make;
    const char* code;  // of the module, or of its first function when `in_function`
    bool in_function = false;
};

// Compiles each row with both compilers against a single expected text, so a difference between
// the two shows as a failure of one of them.
void check_unwinding(const std::vector<UnwindRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows with a return need a function around them, so the tree becomes the body of a
        // function f without parameters.
        IR source = row.in_function ? program(fn_def("f", list(), row.make())) : row.make();
        for (CodeRef code : {compile_engine(source), compile_standalone(source)}) {
            // The module code then only defines f, so the comparison moves to its first nested
            // code, where the regions are.
            if (row.in_function) code = nested_code(code, 0);
            EXPECT_EQ(listing(code), row.code);
        }
    }
}

// The jump alone does not show what a break closes; the instructions before it do. In the first
// row the loop lies inside the try, so the break is a bare Jump 4. In the second the try lies
// inside the loop, so PopHandler and a copy of the finally part (LoadConst 0; PopTop) come before
// Jump 10. A break from a for loop also drops the iterator with PopTop, because ForIter reaches
// the same target, 14, with the iterator already gone.
TEST(RegionUnwinding, BreakAndContinue) {
    check_unwinding({
        {"break in a loop inside a try leaves the finally part to the try",
         [] { return try_stmt(while_loop(ref("c"), brk()), list(), num(9)); },
         "SetupFinally 9; LoadScope 0; JumpIfFalse 4; Jump 4; LoadConst 0; PopHandler; LoadConst 1; PopTop; Jump 12; "
         "LoadConst 1; PopTop; ResumeUnwind; Halt"},
        {"break out of a try inside the loop runs its finally part",
         [] { return while_loop(ref("c"), try_stmt(brk(), list(), num(9))); },
         "LoadScope 0; JumpIfFalse 10; SetupFinally 7; PopHandler; LoadConst 0; PopTop; Jump 10; LoadConst 0; PopTop; "
         "ResumeUnwind; LoadConst 1; Halt"},
        {"break out of a try with an except handler removes the handler",
         [] { return for_loop(id("x"), ref("xs"), try_stmt(brk(), list(handler(list(), none(), num(0))), none())); },
         "PushBlock 0; LoadScope 0; GetIter; ForIter 14; StoreLocal 0; SetupExcept 9; PopHandler; PopTop; Jump 14; "
         "LoadConst 0; ClearException; Jump 12; PopTop; Jump 3; PopBlock 0; LoadConst 1; Halt"},
        {"continue in an except handler clears the exception",
         [] { return for_loop(id("x"), ref("xs"), try_stmt(num(1), list(handler(list(), none(), cont())), none())); },
         "PushBlock 0; LoadScope 0; GetIter; ForIter 13; StoreLocal 0; SetupExcept 9; LoadConst 0; PopHandler; Jump 11; "
         "ClearException; Jump 3; PopTop; Jump 3; PopBlock 0; LoadConst 1; Halt"},
        {"break out of a block closes the block",
         [] { return while_loop(ref("c"), block(num(0), block(num(1), brk()))); },
         "LoadScope 0; JumpIfFalse 9; LoadConst 0; PopTop; PushBlock 2147483648; LoadConst 1; PopTop; PopBlock 1; Jump 9; "
         "LoadConst 2; Halt"},
    });
}

// The return value is loaded first and waits on the stack while the regions are closed, which is
// why each copied finally part must pop its own value. In the first row the body needs two
// PopHandler, for except and finally, but the handler needs only one, as its except entry is
// already gone. A return inside a finally part must not copy that part again, or compiling it
// would not end.
TEST(RegionUnwinding, Return) {
    check_unwinding({
        {"return in body and handler of a try with handlers and finally",
         [] { return try_stmt(ret(num(1)), list(handler(list(str("E")), none(), ret(num(2)))), num(9)); },
         "SetupFinally 18; SetupExcept 8; LoadConst 0; PopHandler; PopHandler; LoadConst 1; PopTop; Return; "
         "CheckExcMatch 2; JumpIfTrue 11; Jump 17; LoadConst 3; ClearException; PopHandler; LoadConst 1; PopTop; Return; "
         "Raise 1; LoadConst 1; PopTop; ResumeUnwind",
         true},
        {"return runs the finally parts innermost first",
         [] { return try_stmt(try_stmt(ret(num(1)), list(), num(8)), list(), num(9)); },
         "SetupFinally 13; SetupFinally 10; LoadConst 0; PopHandler; LoadConst 1; PopTop; PopHandler; LoadConst 2; PopTop; "
         "Return; LoadConst 1; PopTop; ResumeUnwind; LoadConst 2; PopTop; ResumeUnwind",
         true},
        {"a return inside the finally part is compiled once per copy",
         [] { return try_stmt(ret(num(1)), list(), ret(num(2))); },
         "SetupFinally 5; LoadConst 0; PopHandler; LoadConst 1; Return; LoadConst 1; Return", true},
        {"return from an except handler needs no handler instructions",
         [] { return try_stmt(num(1), list(handler(list(), none(), ret(num(2)))), none()); },
         "SetupExcept 4; LoadConst 0; PopHandler; Jump 6; LoadConst 1; Return; Return", true},
    });
}

// The finally part appears three times: after the return value at index 5, after the inner loop
// ends at 10, and on the exception path at 15. Each copy ends in Jump 0, the start of the outer
// loop; the inner loop starts at 3, so a continue bound to the wrong loop would show as Jump 3.
TEST(RegionUnwinding, ContinueInsideAFinallyPartTargetsTheLoopAroundTheTry) {
    // The finally part is copied at the return inside the inner loop; its continue belongs to the
    // outer loop, the one around the try, never to the inner one.
    IR source = program(fn_def(
        "f", list(), while_loop(ref("c"), try_stmt(while_loop(ref("d"), ret(num(1))), list(), block(cont())))));
    for (CodeRef module : {compile_engine(source), compile_standalone(source)}) {
        EXPECT_EQ(listing(nested_code(module, 0)),
                  "LoadScope 0; JumpIfFalse 18; SetupFinally 15; LoadScope 1; JumpIfFalse 10; LoadConst 0; PopHandler; "
                  "PushBlock 0; PopBlock 0; Jump 0; LoadConst 1; PopHandler; PushBlock 0; PopBlock 0; Jump 0; PushBlock 0; "
                  "PopBlock 0; Jump 0; LoadConst 1; Return");
    }
}

}  // namespace
