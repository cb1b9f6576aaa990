// The conversion driver: program and block structure, identifiers, the fallback of kinds
// without a converter, the statement-level import, first-error propagation, the dispatch
// table and the nesting limits.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <map>
#include <string>

#include "convert_test_support.h"
#include "ir/unbuilt_constructs.h"
#include "lower/converter.h"
#include "lower/converter_table.h"
#include "syntax/grammar_language.h"

namespace driver_test {

using namespace convert_test;
using namespace convert_test::dbg;

// EXPECT_EQ does not stop the loop, so one run reports each failing row, and the label tells them
// apart.
void expect_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(convert_program(row.source), row.expected) << row.label;
}

// The two numbers after a name are its first byte and the byte past its last. In `"é"; abc` the
// opening quote is byte 0, é bytes 1 and 2, the closing quote 3, the semicolon 4 and the space 5,
// so abc spans 6 to 9; counting characters would give 5 to 8. A group adds no node, and the name
// inside keeps its own offsets.
TEST(ConversionDriver, ProgramsBlocksAndIdentifiers) {
    expect_rows({
        {"empty text", "", program({})},
        {"only comments and line breaks", "# one\n\n# two\n", program({})},
        {"one identifier", "x", program({ref("x", 0, 1)})},
        {"identifier positions are bytes after a multi-byte character", "\"é\"; abc",
         program({str("é"), ref("abc", 6, 9)})},
        {"statements in order", "a\nb; c", program({ref("a", 0, 1), ref("b", 2, 3), ref("c", 5, 6)})},
        {"empty block", "{}", program({op("OpBlock", {}, 0, 2)})},
        {"block with statements", "{ a; b }", program({op("OpBlock", {ref("a", 2, 3), ref("b", 5, 6)}, 0, 8)})},
        {"comment between statements", "a\n# note\nb", program({ref("a", 0, 1), ref("b", 9, 10)})},
        {"comment inside a block", "{\n# note\na\n}", program({op("OpBlock", {ref("a", 9, 10)}, 0, 12)})},
        {"nested blocks", "{ { x } }",
         program({op("OpBlock", {op("OpBlock", {ref("x", 4, 5)}, 2, 7)}, 0, 9)})},
        {"a group leaves no trace", "(x)", program({ref("x", 1, 2)})},
        {"groups in groups", "(((x)))", program({ref("x", 3, 4)})},
    });
}

// Whether a name is bound depends on how the call is written, not on what its argument converts
// to: the f-string row also passes the Str a, yet binds nothing. Leading dots are dropped from the
// bound name only, so `.utils` binds utils while the call still receives `.utils`. A lone dot
// leaves no name, so the plain call remains.
TEST(ConversionDriver, StatementLevelImportBindsTheModuleName) {
    // The position 0 to 6 is fixed, so this serves only sources that begin with import; the other
    // rows build their own ref.
    const std::string import_call = ref("import", 0, 6);
    expect_rows({
        {"double-quoted name", "import(\"math\")",
         program({op("SetLocals",
                     {tuple({ident("math")}), call(import_call, {str("math")}, 0, 14), boolean(false)}, 0, 14)})},
        {"single-quoted name", "import('json')",
         program({op("SetLocals",
                     {tuple({ident("json")}), call(import_call, {str("json")}, 0, 14), boolean(false)}, 0, 14)})},
        {"triple-quoted name", "import(\"\"\"json\"\"\")",
         program({op("SetLocals",
                     {tuple({ident("json")}), call(import_call, {str("json")}, 0, 18), boolean(false)}, 0, 18)})},
        {"leading dots are dropped from the binding", "import(\".utils\")",
         program({op("SetLocals",
                     {tuple({ident("utils")}), call(import_call, {str(".utils")}, 0, 16), boolean(false)}, 0, 16)})},
        {"two leading dots", "import(\"..utils\")",
         program({op("SetLocals", {tuple({ident("utils")}), call(import_call, {str("..utils")}, 0, 17), boolean(false)},
                     0, 17)})},
        {"a dotted name binds nothing", "import(\"a.b\")", program({call(import_call, {str("a.b")}, 0, 13)})},
        {"a lone dot binds nothing", "import(\".\")", program({call(import_call, {str(".")}, 0, 11)})},
        {"two arguments bind nothing", "import(\"a\", \"b\")",
         program({call(import_call, {str("a"), str("b")}, 0, 16)})},
        {"a keyword argument binds nothing", "import(\"a\", k=1)",
         program({call_kw(import_call, {str("a")}, kw("k", int_(1)), 0, 16)})},
        {"an f-string argument binds nothing", "import(f\"a\")", program({call(import_call, {str("a")}, 0, 12)})},
        {"an identifier argument binds nothing", "import(m)", program({call(import_call, {ref("m", 7, 8)}, 0, 9)})},
        {"a trailing comment leaves the binding", "import(\"os\")  # why\n",
         program({op("SetLocals", {tuple({ident("os")}), call(import_call, {str("os")}, 0, 12), boolean(false)}, 0, 12)})},
        {"an import inside a block binds too", "{ import(\"os\") }",
         program({op("OpBlock",
                     {op("SetLocals", {tuple({ident("os")}), call(ref("import", 2, 8), {str("os")}, 2, 14), boolean(false)},
                         2, 14)},
                     0, 16)})},
        {"a call statement inside a block stays a call", "{ load(\"os\") }",
         program({op("OpBlock", {call(ref("load", 2, 6), {str("os")}, 2, 12)}, 0, 14)})},
        {"another callee is an ordinary call", "load(\"math\")",
         program({call(ref("load", 0, 4), {str("math")}, 0, 12)})},
        {"the import positions follow the call inside the statement", "x; import(\"os\")",
         program({ref("x", 0, 1),
                  op("SetLocals", {tuple({ident("os")}), call(ref("import", 3, 9), {str("os")}, 3, 15), boolean(false)},
                     3, 15)})},
    });
}

TEST(ConversionDriver, KindsWithoutConverterGoThroughTheFallback) {
    // Error-recovery trees: ERROR nodes have no converter of their own.
    EXPECT_EQ(convert_any(")"), program({none}));
    // The recovered a and b come back as one Tuple statement, and c follows as a statement of its
    // own; with only two names, as in the next check, no Tuple appears.
    EXPECT_EQ(convert_any("a b c"), program({tuple({ref("a", 0, 1), ref("b", 2, 3)}), ref("c", 4, 5)}));
    EXPECT_EQ(convert_any("a b"), program({ref("a", 0, 1), ref("b", 2, 3)}));
    // The lone comma fills an argument slot with None, so the call has one argument, not an empty
    // list.
    EXPECT_EQ(convert_any("f(,)"), program({call(ref("f", 0, 1), {none}, 0, 4)}));
}

TEST(ConversionDriver, FirstErrorEndsTheConversion) {
    const std::string deep = std::string(5000, '(') + "x" + std::string(5000, ')');
    // The limit is spelled out as 3000 and not taken from kMaxSyntaxDepth, so a change of that
    // constant needs a change here, and the 5000 levels above must stay beyond it.
    const std::string too_deep = "error: Source nested too deeply: more than 3000 levels of syntax";
    // `(g)(1)` is the cheap error of this test: it parses, but its conversion is refused. Each
    // check pairs it with the depth error, so the message shows which of the two the walk met
    // first.
    EXPECT_EQ(convert_program("(g)(1)\n" + deep), "error: Call without function");
    EXPECT_EQ(convert_program(deep + "\n(g)(1)"), too_deep);
    EXPECT_EQ(convert_program("x\n{ (g)(1) }\n" + deep), "error: Call without function");
    // Arguments convert from left to right: the deep first one fails before the bad call in the
    // second is reached.
    EXPECT_EQ(convert_program("f(" + deep + ", (g)(1))"), too_deep);
}

TEST(ConversionDriver, EveryDispatchedKindIsAGrammarKind) {
    const TSLanguage* language = tree_sitter_morvel();
    for (const morvel::frontend::ConverterEntry& entry : morvel::frontend::converter_entries()) {
        // With the last argument true the lookup considers named symbols only, and it gives 0 for
        // a name the grammar lacks. A misspelt kind in the table would otherwise go unnoticed, as
        // no parsed node could match it.
        const TSSymbol symbol = ts_language_symbol_for_name(language, entry.kind.data(),
                                                            static_cast<uint32_t>(entry.kind.size()), true);
        EXPECT_NE(symbol, 0) << entry.kind;
        EXPECT_EQ(ts_language_symbol_type(language, symbol), TSSymbolTypeRegular) << entry.kind;
    }
}

TEST(ConversionDriver, NdOperatorsAndTheirBroadcastFormsConvert) {
    // The plain operators have converters of their own (nd_expressions_test.cpp), and so do the
    // broadcast forms.
    EXPECT_NE(convert_program("y = ~> f").find("NdMap"), std::string::npos) << convert_program("y = ~> f");
    // Searching backwards from position 0 can match only at the front, so this is a starts-with
    // test; the text after the Broadcast's opening is left open.
    EXPECT_EQ(convert_program("xs.[~> -f]").rfind("Program([Broadcast", 0), 0u);
}

TEST(ConversionDriver, EachUnbuiltConstructHasTheRefusingRowAndNoOther) {
    std::map<std::string_view, int> rows;
    for (const morvel::frontend::ConverterEntry& entry : morvel::frontend::converter_entries()) ++rows[entry.kind];
    for (const auto& [kind, count] : rows) EXPECT_EQ(count, 1) << kind << " has " << count << " rows";
    for (const morvel::ir::UnbuiltConstruct& construct : morvel::ir::unbuilt_constructs()) {
        // A row without a kind is refused only by the compilers: its syntax has a converter.
        if (construct.syntax_kind.empty()) continue;
        // begin() and end() come from separate calls, so this relies on converter_entries()
        // handing out the same table each time.
        const auto entry = std::find_if(
            morvel::frontend::converter_entries().begin(), morvel::frontend::converter_entries().end(),
            [&](const morvel::frontend::ConverterEntry& row) { return row.kind == construct.syntax_kind; });
        // ASSERT and not EXPECT, because the next check dereferences the entry.
        ASSERT_NE(entry, morvel::frontend::converter_entries().end()) << construct.syntax_kind;
        // Comparing addresses requires the row to hold the refusing converter itself, not another
        // function that also ends in an error.
        EXPECT_EQ(entry->function, &morvel::frontend::convert_unbuilt_construct) << construct.syntax_kind;
    }
}

std::string repeat(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(ConversionDriver, DeepSyntaxIsRefusedBeforeTheStackRunsOut) {
    // Each parenthesis is one syntax level that leaves no IR level.
    const size_t limit = morvel::frontend::kMaxSyntaxDepth;
    const std::string deep = repeat("(", limit) + "x" + repeat(")", limit);
    EXPECT_EQ(convert_program(deep),
              "error: Source nested too deeply: more than " + std::to_string(limit) + " levels of syntax");

    // Statement and group levels count: this stays within the limit.
    const std::string fits = repeat("(", limit - 3) + "x" + repeat(")", limit - 3);
    // With a limit of 3000 the walk passes 2997 groups, yet the Ref stands directly inside the
    // Program, since groups add nothing to the IR.
    const std::string converted = convert_program(fits);
    EXPECT_EQ(converted.rfind("Program([Ref(\"x\"", 0), 0u) << converted.substr(0, 200);

    // Far beyond the limit: refused just the same, and nothing overflows.
    const std::string very_deep = repeat("(", 100000) + "x" + repeat(")", 100000);
    EXPECT_EQ(convert_program(very_deep).rfind("error: Source nested too deeply", 0), 0u);
}

// pthread_create passes a single pointer, so input and output travel in one object. The test that
// starts the thread owns it and must keep it alive until the join.
struct ThreadJob {
    std::string source;
    std::string result;
};

// The result goes back through the job, so the return value carries nothing. No lock is needed as
// long as the starter reads `result` only after pthread_join.
void* convert_on_thread(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    job->result = convert_program(job->source);
    return nullptr;
}

TEST(ConversionDriver, SmallThreadStacksAreGuardedToo) {
    // 512 KiB cannot hold the deepest nesting the fixed limit admits: the stack check refuses
    // it before the stack runs out.
    const size_t levels = morvel::frontend::kMaxSyntaxDepth - 3;
    // DeepSyntaxIsRefusedBeforeTheStackRunsOut converts this same depth on the test's own thread,
    // so the refusal here has to come from the stack check and not from the fixed limit.
    ThreadJob job{repeat("(", levels) + "x" + repeat(")", levels), {}};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, convert_on_thread, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    // The compared prefix stops before the level count, which varies with the size of the stack
    // frames in a given build.
    EXPECT_EQ(job.result.rfind("error: Source nested too deeply: the native stack ran out after ", 0), 0u)
        << job.result.substr(0, 200);
}

// The Program counts as one IR level, so `limit - 1` blocks fill the limit exactly and `limit`
// blocks exceed it by one. The expected message says Program, not Source: the blocks must still
// fit the syntax limit for this check to be the one that answers.
TEST(ConversionDriver, DeepIrIsRefused) {
    const size_t limit = morvel::ir::kMaxIrDepth;
    // Blocks in blocks: Program, then one OpBlock per level.
    const std::string fits = repeat("{", limit - 1) + repeat("}", limit - 1);
    EXPECT_EQ(convert_program(fits).rfind("Program([Op { opcode: OpBlock", 0), 0u);
    const std::string deep = repeat("{", limit) + repeat("}", limit);
    EXPECT_EQ(convert_program(deep), "error: Program nested too deeply: more than " + std::to_string(limit) + " levels");
}

}  // namespace driver_test
