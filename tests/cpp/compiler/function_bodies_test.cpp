// Function definitions and lambdas in both compilers: where names live inside a body, parameter
// lists and defaults, the function table of the standalone compiler, body_ir, lambda naming and
// closure patching, and the engine's function-body driver.
#include "compiled_code.h"
#include "ir/ir_binary.h"
#include "ir/ir_tree_ops.h"
#include "ir_builder.h"
#include "values/bigint.h"

#include <gtest/gtest.h>

namespace {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;

// The code of the first function constant of a module compiled by each compiler.
struct BothFunctions {
    // Holds the function's code, or null if the module failed to compile or has no function among
    // its constants.
    CodeRef engine;
    CodeRef standalone;
};

// Both fields first hold the compiled modules and are then replaced by the function found in each.
// Only the function's code is returned, so tests that look at the module compile it themselves.
BothFunctions first_function(const IR& program) {
    BothFunctions both{compile_engine(program), compile_standalone(program)};
    auto first_nested = [](const CodeRef& module) {
        // Constants are searched in index order, so plain values ahead of the function are
        // skipped. The test of module in the condition lets a failed compile end as a null result
        // instead of a crash.
        for (size_t i = 0; module && i < module->constants().size(); ++i)
            if (auto code = nested_code(module, i)) return code;
        return CodeRef();
    };
    both.engine = first_nested(both.engine);
    both.standalone = first_nested(both.standalone);
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(both.engine && both.standalone);
    return both;
}

TEST(FunctionBodies, NamesReadFromTheScopeAreWrittenThere) {
    // y is read before it is assigned, which ties it to the enclosing scope: its later store is
    // StoreScope. z is only assigned, so it becomes a local. Its slot is 1 because y holds slot 0
    // even though y is never stored there.
    auto f = first_function(program(fn_def("f", list(), block(id("y"), assign("y", num(1)), assign("z", num(2))))));
    for (const CodeRef& code : {f.engine, f.standalone}) {
        EXPECT_EQ(listing(code),
                  "PushBlock 0; LoadScope 0; PopTop; LoadConst 0; DupTop; StoreScope 0; PopTop; LoadConst 1; DupTop; "
                  "StoreLocal 1; PopBlock 0; Return");
        // A scope-written name still gets a slot that nothing writes.
        EXPECT_EQ(code->varnames(), (std::vector<std::string>{"y", "z"}));
        EXPECT_EQ(code->nlocals(), 2u);
        // The name table lists what is reached by name; z is reached by slot and does not appear.
        EXPECT_EQ(code->names(), std::vector<std::string>{"y"});
    }
}

TEST(FunctionBodies, ParametersAreAlwaysLocal) {
    // Here b is read from the scope and a is assigned from it. Being a parameter, a keeps slot 0
    // for both the store and the final load, and the name table index 0 belongs to b.
    auto f = first_function(program(fn_def("f", list(id("a")), block(id("b"), assign("a", id("b")), id("a")))));
    for (const CodeRef& code : {f.engine, f.standalone}) {
        EXPECT_EQ(listing(code),
                  "PushBlock 1; LoadScope 0; PopTop; LoadScope 0; DupTop; StoreLocal 0; PopTop; LoadLocal 0; PopBlock 0; "
                  "Return");
        EXPECT_EQ(code->nargs(), 1u);
        EXPECT_EQ(code->name(), "f");
    }
}

TEST(FunctionBodies, StandaloneBodiesWriteThroughNamesTheEnclosingCodeKnows) {
    // z is a module variable; w only an attribute name of the module code.
    auto f = first_function(program(assign("z", num(0)), op(IROpCode::GetAttr, ref("o"), str("w")),
                                    fn_def("f", list(), block(assign("z", num(1)), assign("w", num(2)), assign("v", num(3))))));
    // The engine compiles the body without regard to the module's names: z, w and v are all plain
    // locals in slots 0, 1 and 2.
    EXPECT_EQ(listing(f.engine),
              "PushBlock 0; LoadConst 0; DupTop; StoreLocal 0; PopTop; LoadConst 1; DupTop; StoreLocal 1; PopTop; "
              "LoadConst 2; DupTop; StoreLocal 2; PopBlock 0; Return");
    // The standalone compiler stores z and w in the scope, and even an attribute name is enough
    // for that. Only v, unknown outside, is local, and its slot is still 2 because the other two
    // keep theirs.
    EXPECT_EQ(listing(f.standalone),
              "PushBlock 0; LoadConst 0; DupTop; StoreScope 0; PopTop; LoadConst 1; DupTop; StoreScope 1; PopTop; "
              "LoadConst 2; DupTop; StoreLocal 2; PopBlock 0; Return");
}

TEST(FunctionBodies, ParameterListsAndDefaults) {
    // A parameter may be a bare name or a (name, default) pair, with the name as identifier, Ref
    // or string. The number 7 names nothing and is dropped, which leaves seven names. Negated
    // literals are folded, since a default is stored as a constant and not as code.
    auto f = first_function(program(fn_def(
        "f",
        list(id("a"), num(7), tuple(id("b"), num(5)), tuple(ref("c"), op(IROpCode::Neg, num(1))),
             tuple(str("d"), op(IROpCode::Neg, real(2.5))), tuple(id("e"), str("s")), tuple(id("g"), none()), star("rest")),
        id("a"))));
    for (const CodeRef& code : {f.engine, f.standalone}) {
        EXPECT_EQ(code->varnames(), (std::vector<std::string>{"a", "b", "c", "d", "e", "g", "rest"}));
        // The star parameter is counted among the arguments, so its index is 6, the last of seven.
        EXPECT_EQ(code->nargs(), 7u);
        EXPECT_EQ(code->vararg_idx(), 6);
        // Five defaults belong to b, c, d, e and g. An explicit none() counts as a default of
        // None, unlike a, which has no default at all.
        ASSERT_EQ(code->defaults().size(), 5u);
        EXPECT_EQ(constant_text(code->defaults()[0]), "5");
        EXPECT_EQ(constant_text(code->defaults()[1]), "-1");
        EXPECT_EQ(constant_text(code->defaults()[2]), "-2.5");
        EXPECT_EQ(constant_text(code->defaults()[3]), "s");
        EXPECT_EQ(constant_text(code->defaults()[4]), "None");
        EXPECT_EQ(listing(code), "LoadLocal 0; Return");
    }
}

TEST(FunctionBodies, NegatedSmallestIntegerDefaultIsABigInteger) {
    // Negating -9223372036854775808 gives 9223372036854775808, one more than int64_t can hold.
    // Folding therefore has to move to a big integer instead of overflowing.
    auto f = first_function(
        program(fn_def("f", list(tuple(id("a"), op(IROpCode::Neg, num(std::numeric_limits<int64_t>::min())))), id("a"))));
    for (const CodeRef& code : {f.engine, f.standalone}) {
        ASSERT_EQ(code->defaults().size(), 1u);
        EXPECT_EQ(constant_text(code->defaults()[0]), "9223372036854775808");
    }
}

TEST(FunctionBodies, StarBeforeAnotherParameterCountsThePrecedingNames) {
    // The star's name is given as a string here, where star() would give an identifier; both are
    // accepted. One name comes before it, so its index is 1.
    auto f = first_function(program(fn_def("f", list(str("a"), tuple(str("*"), str("rest"))), num(0))));
    for (const CodeRef& code : {f.engine, f.standalone}) {
        EXPECT_EQ(code->varnames(), (std::vector<std::string>{"a", "rest"}));
        EXPECT_EQ(code->vararg_idx(), 1);
    }
}

TEST(FunctionBodies, OnlyTheEngineTakesAnyIndexableNodeAsParameterPairAndList) {
    // The pair is a ListLiteral operation instead of a Tuple. The engine reads b with default 5
    // from it, while the standalone compiler skips the entry and ends with no parameter.
    auto pairs = first_function(program(fn_def("f", list(op(IROpCode::ListLiteral, id("b"), num(5))), num(0))));
    EXPECT_EQ(pairs.engine->varnames(), std::vector<std::string>{"b"});
    EXPECT_EQ(pairs.engine->defaults().size(), 1u);
    EXPECT_TRUE(pairs.standalone->varnames().empty());
    // The same difference one level up: the parameter list itself is a ListLiteral, which the
    // standalone compiler treats as having no parameters.
    auto container = first_function(program(fn_def("f", op(IROpCode::ListLiteral, id("a")), num(0))));
    EXPECT_EQ(container.engine->nargs(), 1u);
    EXPECT_EQ(container.standalone->nargs(), 0u);
}

TEST(FunctionBodies, StandaloneFunctionTableHoldsNestedBodiesInnermostFirst) {
    // A body enters the table once it is finished, and inner finishes inside outer. The order is
    // therefore inner 0, outer 1, other 2, and a function's index is known before the code around
    // it needs it.
    IR source = program(fn_def("outer", list(), block(fn_def("inner", list(), num(1)), num(2))),
                        fn_def("other", list(), num(3)));
    morvel::compiler::PureCompiler compiler;
    auto result = compiler.compile(source);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->functions.size(), 3u);
    EXPECT_EQ(result->functions[0].name, "inner");
    EXPECT_EQ(result->functions[1].name, "outer");
    EXPECT_EQ(result->functions[2].name, "other");
    // outer's code refers to inner by its table index; the module to outer and other.
    ASSERT_FALSE(result->functions[1].constants.empty());
    EXPECT_EQ(result->functions[1].constants[0].bits, morvel::abi::vm_function(0).bits);
    EXPECT_EQ(result->module.constants[0].bits, morvel::abi::vm_function(1).bits);
    EXPECT_EQ(result->module.constants[1].bits, morvel::abi::vm_function(2).bits);

    // Converted, the nesting becomes constants of constants.
    CodeRef module = compile_standalone(source);
    // After conversion the constant holds the code itself, so the walk from module to outer to
    // inner needs no function table.
    CodeRef outer = nested_code(module, 0);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->name(), "outer");
    CodeRef inner = nested_code(outer, 0);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->name(), "inner");
    EXPECT_EQ(listing(inner), "LoadConst 0; Return");
}

TEST(FunctionBodies, NestedCodeGoesWithTheCodeThatHoldsIt) {
    // Other code objects may be alive already, so the test measures against this count.
    uint64_t before = morvel::compiler::live_code_objects();
    {
        IR source = program(fn_def("f", list(), block(fn_def("g", list(), lambda(list(), num(1))), num(2))));
        CodeRef engine = compile_engine(source);
        CodeRef standalone = compile_standalone(source);
        ASSERT_TRUE(engine && standalone);
        EXPECT_EQ(morvel::compiler::live_code_objects(), before + 8);  // module, f, g, lambda: twice
    }
    // The inner scope has dropped the two module references. A nested object still alive here
    // would mean that its holder did not release it, or that something else kept a reference.
    EXPECT_EQ(morvel::compiler::live_code_objects(), before);
}

TEST(FunctionBodies, BodiesKeepTheirIrModulesDoNot) {
    IR body = block(assign("x", add(id("a"), num(1))), id("x"));
    // The body is cloned because the definition takes its own copy, and the original is needed for
    // the comparison below.
    IR source = program(fn_def("f", list(id("a")), morvel::ir::clone_ir(body)));
    auto f = first_function(source);
    for (const CodeRef& code : {f.engine, f.standalone}) {
        ASSERT_TRUE(code->body_ir());
        const auto& bytes = *code->body_ir();
        ASSERT_FALSE(bytes.empty());
        // A leading 0x01 byte comes before the encoded IR, so decoding starts at the second byte.
        EXPECT_EQ(bytes[0], 0x01);
        auto decoded = morvel::ir::decode_ir(std::span<const uint8_t>(bytes).subspan(1));
        ASSERT_TRUE(decoded.ok());
        // The tree is compared as a whole, so the stored bytes must restore the body as it was
        // before compiling.
        EXPECT_TRUE(morvel::ir::ir_equal(*decoded, body));
    }
    for (const CodeRef& module : {compile_engine(source), compile_standalone(source)}) {
        EXPECT_EQ(module->name(), "<module>");
        EXPECT_FALSE(module->body_ir());
        // -1 means that there is no star parameter; 0 would name the first one.
        EXPECT_EQ(module->vararg_idx(), -1);
        EXPECT_FALSE(module->is_pure());
        // Each instruction has one line table entry, and the complexity of a module is its
        // instruction count.
        EXPECT_EQ(module->line_table().size(), module->bytecode().size());
        EXPECT_EQ(module->complexity(), module->bytecode().size());
    }
}

TEST(FunctionBodies, OnlyTheLambdaBoundByTheAssignmentTakesItsName) {
    // The inner lambda is the outer one's result, not the value of the assignment. The name f must
    // be used up by the outer lambda and not carried into its body.
    IR source = program(assign("f", lambda(list(), lambda(list(), num(1)))));
    for (const CodeRef& module : {compile_engine(source), compile_standalone(source)}) {
        CodeRef outer = nested_code(module, 0);
        ASSERT_TRUE(outer);
        EXPECT_EQ(outer->name(), "f");
        // MakeFunction has operand 0 for the unnamed lambda; the named ones in the next test have
        // operands from 1 up.
        EXPECT_EQ(listing(outer), "LoadConst 0; MakeFunction 0; Return");
        CodeRef inner = nested_code(outer, 0);
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->name(), "<lambda>");
    }
}

TEST(FunctionBodies, ClosurePatchingInsideFunctions) {
    // g was read from the scope before it is bound: its store goes to the scope and nothing is
    // patched; h is local and patches the lambda bound before it.
    auto f = first_function(program(fn_def(
        "outer", list(),
        block(id("g"), assign("f", lambda(list(), num(1))), assign("g", lambda(list(), num(2))),
              assign("h", lambda(list(), num(3)))))));
    for (const CodeRef& code : {f.engine, f.standalone}) {
        EXPECT_EQ(listing(code),
                  "PushBlock 0; LoadScope 0; PopTop; LoadConst 0; MakeFunction 2; DupTop; StoreLocal 0; PopTop; "
                  "LoadConst 1; MakeFunction 1; DupTop; StoreScope 0; PopTop; LoadConst 2; MakeFunction 3; DupTop; "
                  "StoreLocal 2; LoadLocal 0; LoadLocal 2; PatchClosure 2; PopBlock 0; Return");
    }
}

TEST(FunctionBodies, DestructuringInsideAFunctionMirrorsOnlyScopeNames) {
    // The earlier read makes b a scope name, while a is purely local. The pattern binds both to
    // slots first, and then only b is copied on, by LoadLocal 1 and StoreScope 0. Without that
    // copy a later read of b from the scope would miss the new value.
    auto f = first_function(program(fn_def(
        "f", list(), block(id("b"), op(IROpCode::SetLocals, tuple(id("a"), star("b")), ref("t"))))));
    for (const CodeRef& code : {f.engine, f.standalone}) {
        EXPECT_EQ(listing(code),
                  "PushBlock 0; LoadScope 0; PopTop; LoadScope 1; DupTop; MatchAssignPatternVM 0; BindMatch; LoadLocal 1; "
                  "StoreScope 0; PopBlock 0; Return");
        ASSERT_EQ(code->patterns().size(), 1u);
        // The pattern refers to slots and not names: a is a Variable in slot 0, the starred b a
        // Star in slot 1.
        const auto& pattern = code->patterns()[0];
        EXPECT_EQ(pattern.kind, morvel::compiler::PatternKind::Tuple);
        ASSERT_EQ(pattern.children.size(), 2u);
        EXPECT_EQ(pattern.children[0].kind, morvel::compiler::PatternKind::Variable);
        EXPECT_EQ(pattern.children[0].slot, 0u);
        EXPECT_EQ(pattern.children[1].kind, morvel::compiler::PatternKind::Star);
        EXPECT_EQ(pattern.children[1].slot, 1u);
    }
}

TEST(FunctionBodies, EngineFunctionBodyDriver) {
    morvel::compiler::UnifiedCompiler compiler;
    IR body = add(id("a"), id("b"));
    morvel::compiler::FunctionBodySpec spec;
    // The star parameter's name is listed with the others, and star_index tells which one it is.
    spec.params = {"a", "b", "rest"};
    spec.defaults = {morvel::values::Value::small_int(2)};
    // The spec only points to the body, so the IR has to stay alive until the compile call
    // returns.
    spec.body = &body;
    spec.name = "g";
    spec.star_index = 2;
    spec.parent_depth = 0;
    auto code = compiler.compile_function_body(std::move(spec));
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(listing(*code), "LoadLocal 0; LoadLocal 1; Add; Return");
    EXPECT_EQ((*code)->name(), "g");
    EXPECT_EQ((*code)->nargs(), 3u);
    EXPECT_EQ((*code)->vararg_idx(), 2);
    EXPECT_EQ((*code)->defaults().size(), 1u);
    // A body compiled through this call carries no stored IR, unlike the bodies of definitions
    // inside a module.
    EXPECT_FALSE((*code)->body_ir());
    // The same compiler goes on with a module.
    auto module = compiler.compile_module(program(id("a")));
    ASSERT_TRUE(module.ok());
    // The function had a in local slot 0. Here it must be a scope name again, numbered from 0, so
    // no parameter or name of the first compile may remain in the compiler.
    EXPECT_EQ(listing(*module), "LoadScope 0; Halt");
}

}  // namespace

namespace {

// A module of `count` lambdas bound to f0, f1, ... in order, each returning the next one's name.
IR module_of_lambdas(size_t count) {
    // For a count of 3 the lambdas are f0 returning f1, f1 returning f2 and f2 returning f3. The
    // last name is bound nowhere in the module.
    std::vector<IR> statements;
    for (size_t i = 0; i < count; ++i)
        statements.push_back(assign("f" + std::to_string(i), lambda(list(), id("f" + std::to_string(i + 1)))));
    return IR::make_program(std::move(statements));
}

TEST(FunctionBodies, EachLambdaOfABlockPatchesOnlyTheOneBoundBeforeIt) {
    // Linear code however many functions a block binds: the run-time sibling group carries each
    // binding to every earlier function. A name bound again is patched from the latest other one.
    struct Row {
        size_t count;
    };
    // One lambda gives no patch, three give two, and 5000 give 4999. Patching every earlier
    // function at each binding would take 12,497,500 patches for the last row, so a return to
    // quadratic code shows clearly.
    for (const Row row : {Row{1}, Row{3}, Row{5000}}) {
        SCOPED_TRACE(row.count);
        const IR module = module_of_lambdas(row.count);
        for (const CodeRef& code : {compile_engine(module), compile_standalone(module)}) {
            ASSERT_TRUE(code);
            std::vector<std::pair<uint32_t, uint32_t>> patches;  // (patched slot, bound slot)
            const auto bytecode = code->bytecode();
            // Starts at 2 because a patch is preceded by its two loads: first the function to
            // patch, then the newly bound one.
            for (size_t i = 2; i < bytecode.size(); ++i) {
                if (bytecode[i].op != morvel::compiler::OpCode::PatchClosure) continue;
                ASSERT_EQ(bytecode[i - 2].op, morvel::compiler::OpCode::LoadLocal);
                ASSERT_EQ(bytecode[i - 1].op, morvel::compiler::OpCode::LoadLocal);
                patches.emplace_back(bytecode[i - 2].arg, bytecode[i - 1].arg);
            }
            ASSERT_EQ(patches.size(), row.count - 1);
            for (size_t k = 0; k < patches.size(); ++k) {
                // Patch k joins neighbours: f0 receives f1, f1 receives f2, and so on. Slots are
                // turned back into names because the operands are only slot numbers.
                EXPECT_EQ(code->varnames()[patches[k].first], "f" + std::to_string(k));
                EXPECT_EQ(code->varnames()[patches[k].second], "f" + std::to_string(k + 1));
            }
        }
    }
    // Binding a for the second time must not patch a with itself, so the patch goes to b, the
    // latest other function. When c is bound, the latest one is the new a and not b.
    const IR rebound = program(assign("a", lambda(list(), num(1))), assign("b", lambda(list(), num(2))),
                               assign("a", lambda(list(), num(3))), assign("c", lambda(list(), num(4))));
    for (const CodeRef& code : {compile_engine(rebound), compile_standalone(rebound)}) {
        std::string patched;
        const auto bytecode = code->bytecode();
        // Each patch is written as patched>bound, so the expected text shows both the pairs and
        // their order. The first binding of a adds nothing, as no function comes before it.
        for (size_t i = 2; i < bytecode.size(); ++i)
            if (bytecode[i].op == morvel::compiler::OpCode::PatchClosure)
                patched += code->varnames()[bytecode[i - 2].arg] + ">" + code->varnames()[bytecode[i - 1].arg] + " ";
        EXPECT_EQ(patched, "a>b b>a a>c ");
    }
}

}  // namespace
