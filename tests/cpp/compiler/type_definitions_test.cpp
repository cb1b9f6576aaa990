// Struct, trait, enum and union definitions compiled by both compilers: the instructions (field
// defaults as run-time code before the definition instruction), the descriptor constant each
// instruction names, method bodies as code of their own, and a stack depth the analysis knows.
#include "compiled_code.h"
#include "ir_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace type_definitions_test {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;
using morvel::compiler::OpCode;

// (name, has-default, default) as the front end writes a field.
IR field(std::string name) { return tuple(str(std::move(name)), boolean(false), none()); }
// The flag, not the value, says that there is a default. A field given none() here still counts as
// having one, unlike the field built by the overload above.
IR field(std::string name, IR value) { return tuple(str(std::move(name)), boolean(true), std::move(value)); }
// (name, function, static) with the function an OpLambda over (parameters, body).
IR method(std::string name, IR params, IR body, bool is_static = false) {
    // The function is a lambda without a name of its own, yet the expected descriptors show its
    // code under the method's name, as in {area: ...}.
    return tuple(str(std::move(name)), lambda(std::move(params), std::move(body)), boolean(is_static));
}
// A none() where the function would be marks the method as abstract. The static flag is
// independent of that, so a method can be both, which the descriptor shows as ('make', None,
// True).
IR abstract_method(std::string name, bool is_static = false) {
    return tuple(str(std::move(name)), none(), boolean(is_static));
}

// A definition is checked in two halves: code holds the instructions, and descriptor the constant
// they refer to. The listing prints only the index of that constant, so a wrong field list or
// default count would be invisible in code alone.
struct Row {
    const char* name;
    std::function<IR()> make;
    const char* code;
    const char* descriptor;                  // the constant the definition instruction names
    const char* standalone_descriptor = "";  // "" = as the engine
};

// The constant named by the first definition instruction of the module code.
std::string definition_descriptor(const CodeRef& code) {
    if (!code) return "<none>";
    // Only the code given is searched, not the functions nested in it, and the search stops at the
    // first definition. A row with two definitions would leave the second one's descriptor
    // unchecked.
    for (const auto& instruction : code->bytecode()) {
        switch (instruction.op) {
        case OpCode::MakeStruct:
        case OpCode::MakeTrait:
        case OpCode::MakeEnum:
        // The argument of these four instructions is an index into the constants. In "LoadConst 0;
        // MakeStruct 1", constant 0 is the default value and constant 1 the descriptor.
        case OpCode::MakeUnion: return descriptor_text(code, instruction.arg);
        default: break;
        }
    }
    // A text in angle brackets cannot equal an expected descriptor, so a missing definition fails
    // the comparison with a readable message.
    return "<no definition>";
}

// Runs each row through both compilers and requires the same instructions from them; only the
// descriptor may differ, and only where the row says so.
void check_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IR program = row.make();
        CodeRef engine = compile_engine(program);
        CodeRef standalone = compile_standalone(program);
        EXPECT_EQ(listing(engine), row.code);
        EXPECT_EQ(listing(standalone), row.code);
        EXPECT_EQ(definition_descriptor(engine), row.descriptor);
        // The first character decides: an empty string ends at once, so the engine's descriptor is
        // expected from the standalone compiler too.
        EXPECT_EQ(definition_descriptor(standalone), *row.standalone_descriptor ? row.standalone_descriptor : row.descriptor);
        for (const CodeRef& code : {engine, standalone}) {
            EXPECT_EQ(verification_failure(code), "");
            // A fatal assertion leaves check_rows but not the test that called it, so the
            // remaining rows of this table are skipped. It has to come before the lines that read
            // through code.
            ASSERT_TRUE(code);
            EXPECT_TRUE(code->max_stack_depth().has_value()) << listing(code);
            // Method bodies are code objects of their own with their own stack, so a known depth
            // for the module says nothing about them.
            for (const CodeRef& nested : nested_codes(code)) EXPECT_TRUE(nested->max_stack_depth().has_value());
        }
    }
}

// With three operands, the shape of the third decides its role: a list of names means traits, a
// single name means a base, and a list of method tuples means methods. The descriptor starts with
// name, fields and number of defaults. Traits and bases are added together once either is present,
// with methods after them; methods alone follow directly as the fourth item.
TEST(TypeDefinitions, StructDescriptorsFollowTheOperandRoles) {
    check_rows({
        {"fields, one with a literal default",
         [] { return op(IROpCode::OpStruct, str("P"), tuple(field("x"), field("y", num(0)))); },
         "LoadConst 0; MakeStruct 1; LoadConst 2; Halt", "('P', (('x', False), ('y', True)), 1)"},
        {"defaults that are expressions run as code, in field order",
         [] {
             // The defaults are pushed as a, b, c, and the 3 in the descriptor tells the
             // instruction how many values to take. Evaluating them in another order would attach
             // values to the wrong fields, and would change the order of side effects such as the
             // call of f.
             return op(IROpCode::OpStruct, str("P"),
                       tuple(field("a", op(IROpCode::Neg, num(1))), field("b", call(ref("f"))),
                             field("c", add(ref("k"), num(2)))));
         },
         "LoadConst 0; Neg; LoadScope 0; Call 0; LoadScope 1; LoadConst 1; Add; MakeStruct 2; LoadConst 3; Halt",
         "('P', (('a', True), ('b', True), ('c', True)), 3)"},
        {"implemented traits only, as three operands",
         [] { return op(IROpCode::OpStruct, str("S"), tuple(field("v")), list(str("T1"), str("T2"))); },
         "MakeStruct 0; LoadConst 1; Halt", "('S', (('v', False),), 0, ('T1', 'T2'), None)"},
        {"a base struct alone, as three operands",
         [] { return op(IROpCode::OpStruct, str("B"), tuple(), str("A")); }, "MakeStruct 0; LoadConst 1; Halt",
         "('B', (), 0, (), ('A',))"},
        {"methods alone, as three operands",
         [] { return op(IROpCode::OpStruct, str("M"), tuple(), list(method("one", tuple(), num(1)))); },
         "MakeStruct 0; LoadConst 1; Halt", "('M', (), 0, [('one', {one: LoadConst 0; Return}, False)])"},
        {"an extends clause without methods: four operands",
         [] { return op(IROpCode::OpStruct, str("C"), tuple(), list(), list(str("A"), str("B"))); },
         "MakeStruct 0; LoadConst 1; Halt", "('C', (), 0, (), ('A', 'B'))"},
        {"methods without traits or bases keep the short layout",
         [] {
             // The empty trait list and the none() base only hold the places of the operands
             // before the methods, so the descriptor keeps four items. The methods stay in source
             // order, and self is the first parameter, hence LoadLocal 0 in area.
             return op(IROpCode::OpStruct, str("Sq"), tuple(field("s")), list(), none(),
                       list(method("area", tuple(id("self")), op(IROpCode::Mul, op(IROpCode::GetAttr, ref("self"), str("s")),
                                                                    op(IROpCode::GetAttr, ref("self"), str("s")))),
                            method("unit", tuple(), call(ref("Sq"), num(1)), true), abstract_method("name"),
                            abstract_method("make", true)));
         },
         "MakeStruct 0; LoadConst 1; Halt",
         "('Sq', (('s', False),), 0, [('area', {area: LoadLocal 0; GetAttr 0; LoadLocal 0; GetAttr 0; Mul; Return}, False), "
         "('unit', {unit: LoadScope 0; LoadConst 0; Call 1; Return}, True), ('name', None, False), ('make', None, True)])"},
        {"traits, bases and methods: the long layout with methods",
         [] {
             // With traits and bases present, the methods move to the sixth place, after ('T',)
             // and ('B',). The default of w is the only one, so the count is 1 and one LoadConst
             // precedes MakeStruct.
             return op(IROpCode::OpStruct, str("D"), tuple(field("w", num(2))), list(str("T")), list(str("B")),
                       list(method("get", tuple(id("self")), op(IROpCode::GetAttr, ref("self"), str("w")))));
         },
         "LoadConst 0; MakeStruct 1; LoadConst 2; Halt",
         "('D', (('w', True),), 1, ('T',), ('B',), [('get', {get: LoadLocal 0; GetAttr 0; Return}, False)])"},
        {"an unnamed struct, a trait list with an unnamed item, a base given as a name",
         [] { return op(IROpCode::OpStruct, num(7), tuple(), list(str("T"), num(1)), str("B")); },
         "MakeStruct 0; LoadConst 1; Halt", "('<struct>', (), 0, ('T',), ('B',))"},
        {"a has-default flag without a value gives the instruction a nil default",
         [] { return op(IROpCode::OpStruct, str("P"), tuple(tuple(str("x"), boolean(true)), num(3))); },
         "LoadConst 0; MakeStruct 1; LoadConst 0; Halt", "('P', (('x', True),), 1)"},
    });
}

// A trait descriptor places the bases before the fields and then the number of defaults. A methods
// operand adds a fifth item even when its list is empty, so a reader must go by the length and not
// by whether there are methods. MakeUnion is followed directly by Halt because it leaves nil
// itself, while the other definitions need a LoadConst for the module's value.
TEST(TypeDefinitions, TraitEnumAndUnionDescriptors) {
    // A trait field may also be a pair of name and default, where the value decides: ('a', 5) has
    // a default, and ('b', none) has none. The enum row with a node that is no name is the one
    // place where the compilers differ: the engine keeps an empty name in its position, and the
    // standalone compiler drops it.
    check_rows({
        {"a trait of three operands",
         [] { return op(IROpCode::TraitDef, str("T"), list(str("Base")), tuple(field("t", num(1)), field("u"))); },
         "LoadConst 0; MakeTrait 1; LoadConst 2; Halt", "('T', ('Base',), (('t', True), ('u', False)), 1)"},
        {"a trait field written as (name, default)",
         [] { return op(IROpCode::TraitDef, str("T"), list(), tuple(tuple(str("a"), num(5)), tuple(str("b"), none()))); },
         "LoadConst 0; MakeTrait 1; LoadConst 2; Halt", "('T', (), (('a', True), ('b', False)), 1)"},
        {"a trait with methods, abstract and static",
         [] {
             // Parameters are given as list() here and as tuple() in the struct tests, so both
             // spellings are covered.
             return op(IROpCode::TraitDef, str("Shape"), list(), tuple(),
                       list(abstract_method("area"), method("describe", list(id("self")), str("shape")),
                            method("origin", list(), num(0), true)));
         },
         "MakeTrait 0; LoadConst 1; Halt",
         "('Shape', (), (), 0, [('area', None, False), ('describe', {describe: LoadConst 0; Return}, False), "
         "('origin', {origin: LoadConst 0; Return}, True)])"},
        {"a trait with an empty methods list has five items",
         [] { return op(IROpCode::TraitDef, str("E"), list(), tuple(), list()); }, "MakeTrait 0; LoadConst 1; Halt",
         "('E', (), (), 0, [])"},
        {"an enum",
         [] { return op(IROpCode::EnumDef, str("Color"), tuple(str("Red"), str("Green"))); },
         "MakeEnum 0; LoadConst 1; Halt", "('Color', ('Red', 'Green'))"},
        {"an enum variant list holding a node that is no name",
         [] { return op(IROpCode::EnumDef, str("E"), tuple(str("A"), num(1), id("B"))); }, "MakeEnum 0; LoadConst 1; Halt",
         "('E', ('A', '', 'B'))", "('E', ('A', 'B'))"},
        {"a union with typed and bare fields; its instruction leaves nil",
         [] {
             // Only field names reach the descriptor: the type of r is dropped, and the bare a and
             // the pair (b, none) come out alike. Empty keeps an empty tuple, so a variant without
             // fields still has its place.
             return op(IROpCode::UnionDef, str("Shape"), list(str("T")),
                       list(tuple(str("Circle"), list(tuple(str("r"), str("float")))),
                            tuple(str("Pair"), list(str("a"), tuple(str("b"), none()))), tuple(str("Empty"), list())));
         },
         "MakeUnion 0; Halt", "('Shape', ('T',), (('Circle', ('r',)), ('Pair', ('a', 'b')), ('Empty', ())))"},
    });
}

// Definitions leave nothing on the stack, so in a loop body they need no PopTop, and the value of
// a body that ends with one is nil.
TEST(TypeDefinitions, DefinitionsAreValuelessStatements) {
    // The struct's default reads the loop variable, so each pass pushes a value that the
    // definition must take again. The function f covers the other case, a body whose last
    // statement is a definition.
    IR source = program(for_loop(id("i"), ref("xs"), block(op(IROpCode::EnumDef, str("E"), tuple(str("A"))),
                                                          op(IROpCode::OpStruct, str("P"), tuple(field("x", ref("i")))))),
                        fn_def("f", list(), block(op(IROpCode::TraitDef, str("T"), list(), tuple()))));
    for (const CodeRef& code : {compile_engine(source), compile_standalone(source)}) {
        ASSERT_TRUE(code);
        std::string text = listing(code);
        EXPECT_EQ(text.find("MakeEnum; PopTop"), std::string::npos) << text;
        EXPECT_EQ(text.find("MakeStruct 2; PopTop"), std::string::npos) << text;
        // A value left behind by a definition would make the stack deeper on each pass of the
        // loop, and the analysis could then find no single depth for the loop's start.
        EXPECT_TRUE(code->max_stack_depth().has_value()) << text;
        CodeRef f;
        for (const CodeRef& nested : nested_codes(code))
            if (nested->name() == "f") f = nested;
        // The function is looked up by name because the module's nested codes may include others.
        // If it is missing, the constants are printed to show what was there.
        ASSERT_TRUE(f) << constants_text(code);
        // The nil comes from LoadConst 1 after the definition and before the block closes, so
        // Return finds a value although MakeTrait left none.
        EXPECT_EQ(listing(f), "PushBlock 0; MakeTrait 0; LoadConst 1; PopBlock 0; Return");
        EXPECT_TRUE(f->max_stack_depth().has_value());
    }
}

// The depth analysis takes a definition's defaults off the stack: a struct with three defaults
// inside a loop keeps the same depth on every pass.
TEST(TypeDefinitions, TheDepthAnalysisCountsTheDefaultsADefinitionTakes) {
    // The defaults raise the stack to three values and MakeStruct takes them off, so the second
    // pass starts as empty as the first. Were they not counted, it would start at 3 and disagree
    // with the first.
    IR source = while_loop(ref("c"), op(IROpCode::OpStruct, str("P"),
                                        tuple(field("a", num(1)), field("b", num(2)), field("c", num(3)))));
    for (const CodeRef& code : {compile_engine(source), compile_standalone(source)}) {
        ASSERT_TRUE(code);
        // Three is the exact maximum: the loop condition needs only one value, and the three
        // defaults lie on the stack together just before the definition.
        EXPECT_EQ(code->max_stack_depth(), std::optional<uint64_t>(3)) << listing(code);
        // The number of defaults is stored in the descriptor constant and not in the instruction.
        // Given the bytecode alone, the analysis cannot know how many values are taken, and must
        // report that rather than assume a number.
        auto without_counts = morvel::compiler::verify_stack_depth(code->bytecode());
        ASSERT_FALSE(without_counts.ok());
        EXPECT_EQ(without_counts.error().fault, morvel::compiler::CodeVerifyFault::UnknownDefaultCount);
    }
}

// The standalone compiler gives each method body a function-table entry after those before it;
// its converted descriptor holds that entry's code.
TEST(TypeDefinitions, StandaloneMethodsAreFunctionTableEntries) {
    IR source = program(fn_def("g", list(), num(0)),
                        op(IROpCode::OpStruct, str("S"), tuple(), list(), none(),
                           list(method("a", tuple(), num(1)), method("b", tuple(), num(2)))));
    // The compiler is used directly here because the function table belongs to its own result; the
    // converted code offers only nested code objects.
    morvel::compiler::PureCompiler compiler;
    auto result = compiler.compile(source);
    ASSERT_TRUE(result.ok());
    // One entry for g and one for each of the two methods. The check is fatal because the next
    // lines index the table up to 2.
    ASSERT_EQ(result->functions.size(), 3u);
    EXPECT_EQ(result->functions[0].name, "g");
    EXPECT_EQ(result->functions[1].name, "a");
    EXPECT_EQ(result->functions[2].name, "b");
    CodeRef converted = compile_standalone(source);
    // Both bodies read LoadConst 0 although they return 1 and 2, since each numbers its own
    // constants. The names a and b in the text show that each method is paired with its own entry
    // and not with g, which comes first in the table.
    EXPECT_EQ(definition_descriptor(converted),
              "('S', (), 0, [('a', {a: LoadConst 0; Return}, False), ('b', {b: LoadConst 0; Return}, False)])");
}

}  // namespace type_definitions_test
