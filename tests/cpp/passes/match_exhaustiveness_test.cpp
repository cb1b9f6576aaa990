// The match exhaustiveness check as the analyzer runs it: enum, union and boolean subjects,
// catch-alls and guards, what assignments and declarations teach the walk and where statements
// and functions make it forget, the order and placement of the warnings.
#include <gtest/gtest.h>

#include "passes/analyzer.h"
#include "passes/match_exhaustiveness.h"
#include "semantic_test_helpers.h"

namespace {

using namespace st;
using morvel::semantic::AnalyzerWarning;
using morvel::semantic::new_semantic_analyzer;
using morvel::semantic::SemanticAnalyzer;

// The variants go into a Tuple because the walk records the enum only in that shape; a declaration
// with a List is ignored, as UnexpectedShapesAreSkipped shows.
template <class... Names>
IR enum_def(std::string name, Names... variants) {
    return op(IROpCode::EnumDef, s(std::move(name)), tuple(s(variants)...));
}

// A union variant: its name and field list (empty for a bare variant).
template <class... Fields>
IR variant(std::string name, Fields... fields) {
    // Whether the field list is empty decides which patterns cover the variant: a bare name is
    // enough for variant("Empty") but not for variant("Circle", "r").
    return tuple(s(std::move(name)), list(s(fields)...));
}
template <class... Variants>
IR union_def(std::string name, Variants&&... variants) {
    // Three operands: the name, a list left empty in these tests, and the variants, so the
    // variants must stay in the third place.
    return op(IROpCode::UnionDef, s(std::move(name)), list(), list(std::forward<Variants>(variants)...));
}

// E.V as the converter writes it.
IR member(std::string owner, std::string name) { return op(IROpCode::GetAttr, ref(std::move(owner)), s(std::move(name))); }
// U.V(args): a call of the member.
template <class... Args>
IR construct(std::string owner, std::string name, Args&&... args) {
    // The callee is the same GetAttr that member() builds, which is how a constructor call can be
    // traced back to its union.
    return call(member(std::move(owner), std::move(name)), std::forward<Args>(args)...);
}

IR penum(std::string owner, std::string name) { return IR::make_pattern_enum(std::move(owner), std::move(name)); }
// Without a variant name the result is a plain struct pattern carrying just the union's name,
// which covers no variant.
IR pstruct(std::string owner, std::optional<std::string> variant_name, std::vector<std::string> fields) {
    morvel::ir::PatternStructNode node;
    node.name = std::move(owner);
    node.variant = std::move(variant_name);
    node.fields = std::move(fields);
    return IR::make_pattern_struct(std::move(node));
}
template <class... Alternatives>
IR por(Alternatives&&... alternatives) {
    // The alternatives become one Or pattern in a single case, so the check has to look inside it
    // to find the variants or a wildcard.
    return IR::make_pattern_or(morvel::ir::node_list(std::forward<Alternatives>(alternatives)...));
}
// An unguarded case with a trivial body.
IR arm(IR pattern) { return case_(std::move(pattern), none(), block(i(0))); }
// The guard is a Ref to a name the tests never assign. Its presence alone keeps the case from
// counting, as it might turn out false at run time.
IR guarded(IR pattern) { return case_(std::move(pattern), ref("g"), block(i(0))); }

IR color() { return enum_def("Color", "Red", "Green", "Blue"); }

// Each call uses a new analyzer, so nothing learned from one row can reach the next.
std::vector<AnalyzerWarning> warnings_of(const IR& tree) {
    SemanticAnalyzer analyzer = new_semantic_analyzer();
    auto result = analyzer.analyze(tree);
    // A failed analysis comes back as one warning holding the error text. A row whose tree is
    // rejected then fails on a readable message, even if it expects no warnings.
    if (!result) return {{"error", result.error().message}};
    return std::move(result->warnings);
}

std::vector<std::string> messages_of(const IR& tree) {
    std::vector<std::string> messages;
    for (const AnalyzerWarning& warning : warnings_of(tree)) messages.push_back(warning.message);
    return messages;
}

// Expected whenever the subject has no known type and no unguarded case catches everything.
const std::string kRuntime = "Match has no wildcard branch; exhaustiveness depends on runtime values";

// An empty expected list means that the tree must give no warning at all, not that the warnings
// are left unchecked.
struct Row {
    const char* label;
    IR tree;
    std::vector<std::string> expected;
};

// The whole message list is compared, so a surplus, missing or reordered warning fails the row.
// The label tells which row it was.
void expect_rows(std::vector<Row> rows) {
    for (const Row& row : rows) {
        // Taken before the analysis, so that a change made to the tree in place would show up in
        // the second comparison.
        const std::string before = dbg(row.tree);
        EXPECT_EQ(messages_of(row.tree), row.expected) << row.label;
        EXPECT_EQ(dbg(row.tree), before) << row.label << ": the tree must not change";
    }
}

// A subject such as Color.Red stands for any value of Color: the variant it names does not narrow
// the check. That is why the first row still reports Blue although the subject is plainly Red.
TEST(MatchExhaustiveness, EnumSubjects) {
    std::vector<Row> rows;
    rows.push_back({"a missing variant is named",
                    program(color(), match_(member("Color", "Red"), arm(penum("Color", "Red")), arm(penum("Color", "Green")))),
                    {"Non-exhaustive match on enum 'Color'; missing: Blue"}});
    rows.push_back({"every variant covered",
                    program(color(), match_(member("Color", "Red"), arm(penum("Color", "Red")),
                                            arm(penum("Color", "Green")), arm(penum("Color", "Blue")))),
                    {}});
    rows.push_back({"a wildcard covers the rest",
                    program(color(), match_(member("Color", "Red"), arm(penum("Color", "Red")), arm(wild()))), {}});
    rows.push_back({"a variable pattern covers the rest",
                    program(color(), match_(member("Color", "Red"), arm(pvar("other")))), {}});
    // Red and Green are covered by unguarded cases, so only Blue is left; counting the guarded
    // wildcard would silence the warning.
    rows.push_back({"a guarded wildcard does not count",
                    program(color(), match_(member("Color", "Red"), arm(penum("Color", "Red")),
                                            arm(penum("Color", "Green")), guarded(wild()))),
                    {"Non-exhaustive match on enum 'Color'; missing: Blue"}});
    rows.push_back({"a guarded variant does not count",
                    program(color(), match_(member("Color", "Red"), arm(penum("Color", "Red")),
                                            arm(penum("Color", "Green")), guarded(penum("Color", "Blue")))),
                    {"Non-exhaustive match on enum 'Color'; missing: Blue"}});
    rows.push_back({"alternatives cover each of their variants",
                    program(color(), match_(member("Color", "Red"), arm(por(penum("Color", "Red"), penum("Color", "Green"))),
                                            arm(penum("Color", "Blue")))),
                    {}});
    rows.push_back({"an alternative holding a wildcard is a catch-all",
                    program(color(), match_(member("Color", "Red"), arm(por(penum("Color", "Red"), wild())))), {}});
    // The declaration order is Red, Green, Blue. With Green covered the message lists "Blue, Red",
    // which is alphabetical and not the order of declaration.
    rows.push_back({"missing names are sorted",
                    program(color(), match_(member("Color", "Red"), arm(penum("Color", "Green")))),
                    {"Non-exhaustive match on enum 'Color'; missing: Blue, Red"}});
    // The variant names are all the same, but their owner is Shade, so nothing of Color is
    // covered. Comparing names without the owner would wrongly give no warning.
    rows.push_back({"patterns of another enum do not cover",
                    program(color(), match_(member("Color", "Red"), arm(penum("Shade", "Red")), arm(penum("Shade", "Green")),
                                            arm(penum("Shade", "Blue")))),
                    {"Non-exhaustive match on enum 'Color'; missing: Blue, Green, Red"}});
    // The walk remembers that c holds a Color, not which one: Green is reported as missing
    // although it is the value just assigned.
    rows.push_back({"a variable assigned an enum value",
                    program(color(), assign("c", member("Color", "Green")), match_(ref("c"), arm(penum("Color", "Red")))),
                    {"Non-exhaustive match on enum 'Color'; missing: Blue, Green"}});
    // Copying c to d passes on what is known about c, so the match on d is checked against Color:
    // Red and Green are covered, which leaves Blue.
    rows.push_back({"a variable copied from a tracked one",
                    program(color(), assign("c", member("Color", "Green")), assign("d", ref("c")),
                            match_(ref("d"), arm(penum("Color", "Red")), arm(penum("Color", "Green")))),
                    {"Non-exhaustive match on enum 'Color'; missing: Blue"}});
    // Assigning 5 must drop the earlier entry for c. If it stayed, the row would report missing
    // Color variants instead of the runtime message.
    rows.push_back({"a reassigned variable is untracked again",
                    program(color(), assign("c", member("Color", "Green")), assign("c", i(5)),
                            match_(ref("c"), arm(penum("Color", "Red")))),
                    {kRuntime}});
    // The first match is complete against the one-variant enum and gives nothing; only the second
    // is measured against Red and Green. Reading all declarations before any match would report
    // Green twice.
    rows.push_back({"a redeclared enum replaces the variants for the code after it",
                    program(enum_def("Color", "Red"), match_(member("Color", "Red"), arm(penum("Color", "Red"))),
                            enum_def("Color", "Red", "Green"), match_(member("Color", "Red"), arm(penum("Color", "Red")))),
                    {"Non-exhaustive match on enum 'Color'; missing: Green"}});
    // c is still known as a Color, but the variants of Color are gone after the second assignment.
    // The warning therefore names the enum and has no list of missing variants.
    rows.push_back({"an enum name assigned over is no longer an enum",
                    program(color(), assign("c", member("Color", "Red")), assign("Color", i(1)),
                            match_(ref("c"), arm(penum("Color", "Red")))),
                    {"Non-exhaustive match on enum 'Color'"}});
    // The declaration comes after the match and the walk goes in program order, so Color is
    // unknown at that point and the subject counts as untracked.
    rows.push_back({"a value of an enum not declared yet",
                    program(match_(member("Color", "Red"), arm(penum("Color", "Red"))), color()), {kRuntime}});
    expect_rows(std::move(rows));
}

TEST(MatchExhaustiveness, UnionSubjects) {
    // A lambda, so that each row gets a fresh declaration. Circle has a field and Empty has none,
    // which gives the rows both kinds of variant.
    auto shape = [] { return union_def("Shape", variant("Circle", "r"), variant("Empty")); };
    std::vector<Row> rows;
    rows.push_back({"struct patterns for variants with fields, bare names for the others",
                    program(shape(), assign("s", construct("Shape", "Circle", i(1))),
                            match_(ref("s"), arm(pstruct("Shape", "Circle", {"r"})), arm(penum("Shape", "Empty")))),
                    {}});
    // Circle has the field r, so only a struct pattern covers it. The bare Empty does count, which
    // leaves Circle as the one missing name.
    rows.push_back({"a bare name does not cover a variant with fields",
                    program(shape(), assign("s", construct("Shape", "Circle", i(1))),
                            match_(ref("s"), arm(penum("Shape", "Circle")), arm(penum("Shape", "Empty")))),
                    {"Non-exhaustive match on union 'Shape'; missing: Circle"}});
    // The rule is one-sided: a struct pattern with no fields is accepted for Empty, whereas a bare
    // name is refused for Circle.
    rows.push_back({"a struct pattern covers a variant without fields",
                    program(shape(), match_(member("Shape", "Empty"), arm(pstruct("Shape", "Circle", {"r"})),
                                            arm(pstruct("Shape", "Empty", {})))),
                    {}});
    // The pattern names Shape but no variant, so both variants stay missing instead of the pattern
    // acting as a catch-all.
    rows.push_back({"a plain struct pattern of the union's name covers no variant",
                    program(shape(), match_(member("Shape", "Empty"), arm(pstruct("Shape", std::nullopt, {"r"})))),
                    {"Non-exhaustive match on union 'Shape'; missing: Circle, Empty"}});
    rows.push_back({"a wildcard covers the rest",
                    program(shape(), match_(construct("Shape", "Circle", i(1)), arm(penum("Shape", "Empty")), arm(wild()))),
                    {}});
    rows.push_back({"a union name assigned over is no longer a union",
                    program(shape(), assign("s", member("Shape", "Empty")), assign("Shape", i(1)),
                            match_(ref("s"), arm(penum("Shape", "Empty")))),
                    {"Non-exhaustive match on union 'Shape'"}});
    // make() could return anything, so the subject has no known union, and the Empty pattern does
    // not make the walk infer one.
    rows.push_back({"a call of something other than a union member is untracked",
                    program(shape(), match_(call_named("make"), arm(penum("Shape", "Empty")))), {kRuntime}});
    expect_rows(std::move(rows));
}

TEST(MatchExhaustiveness, BooleanAndUntrackedSubjects) {
    std::vector<Row> rows;
    // The literal's type is remembered for b, not its value: b is True here, yet a case for False
    // is still asked for.
    rows.push_back({"only True", program(assign("b", b(true)), match_(ref("b"), arm(plit(b(true))))),
                    {"Non-exhaustive match on boolean; missing: False"}});
    rows.push_back({"only False", program(match_(b(false), arm(plit(b(false))))),
                    {"Non-exhaustive match on boolean; missing: True"}});
    // The integer 1 is not taken for True. With neither value covered the order is True, then
    // False, unlike the alphabetical lists for enums and unions.
    rows.push_back({"no literal case", program(match_(b(true), arm(plit(i(1))))),
                    {"Non-exhaustive match on boolean; missing: True, False"}});
    rows.push_back({"both", program(match_(b(true), arm(plit(b(false))), arm(plit(b(true))))), {}});
    rows.push_back({"a call result", program(match_(call_named("f"), arm(plit(i(1))))), {kRuntime}});
    rows.push_back({"a call result with a catch-all", program(match_(call_named("f"), arm(plit(i(1))), arm(pvar("x")))),
                    {}});
    rows.push_back({"a name never assigned", program(match_(ref("v"), arm(plit(i(1))))), {kRuntime}});
    // A case list of another shape is not checked at all.
    rows.push_back({"cases in a List", program(op(IROpCode::OpMatch, ref("v"), list(arm(plit(i(1)))))), {}});
    // Here the match operation has the subject as its single operand, so there are no cases to
    // check and no warning is given.
    rows.push_back({"no case list", program(op(IROpCode::OpMatch, ref("v"))), {}});
    expect_rows(std::move(rows));
}

TEST(MatchExhaustiveness, StatementsAndFunctionsForgetWhatTheyLearn) {
    // The helper covers Red alone, so the message shows what the walk knows about the subject:
    // red_missing if it is a Color, kRuntime if it is untracked.
    auto red_only = [](IR subject) { return match_(std::move(subject), arm(penum("Color", "Red"))); };
    const std::string red_missing = "Non-exhaustive match on enum 'Color'; missing: Blue, Green";
    std::vector<Row> rows;
    // The branch may not run, so what its assignment taught is dropped at the end of the if and c
    // is untracked in the match after it.
    rows.push_back({"an assignment inside an if branch",
                    program(color(), if_(branch(ref("p"), block(assign("c", member("Color", "Red"))))), red_only(ref("c"))),
                    {kRuntime}});
    rows.push_back({"inside the branch it is known",
                    program(color(), if_(branch(ref("p"), block(assign("c", member("Color", "Red")), red_only(ref("c")))))),
                    {red_missing}});
    // The state is put back between the parts of the if as well as after it; otherwise the else
    // part would see c as a Color from the branch that was not taken.
    rows.push_back({"the else part starts from the state before the if",
                    program(color(), if_else(tuple(branch(ref("p"), block(assign("c", member("Color", "Red"))))),
                                             block(red_only(ref("c"))))),
                    {kRuntime}});
    // Declarations are forgotten like assignments: the loop body may run zero times, so Color is
    // unknown after the loop.
    rows.push_back({"an enum declared in a loop body",
                    program(while_(ref("p"), block(color())), red_only(member("Color", "Red"))), {kRuntime}});
    rows.push_back({"a for loop", program(color(), op(IROpCode::OpFor, ref("x"), ref("xs"),
                                                      block(assign("c", member("Color", "Red")))),
                                          red_only(ref("c"))),
                    {kRuntime}});
    // The state from before the loop is restored, not merged with that of the body. c counts as a
    // Color again although the body assigns 1 to it.
    rows.push_back({"what was known before a statement stays known after it",
                    program(color(), assign("c", member("Color", "Red")), while_(ref("p"), block(assign("c", i(1)))),
                            red_only(ref("c"))),
                    {red_missing}});
    // Two matches on the same name give different answers: inside the function c is the parameter
    // and untracked, after it the outer c is a Color again. The messages follow in that order.
    rows.push_back({"a parameter hides an outer variable, which is back after the function",
                    program(color(), assign("c", member("Color", "Red")),
                            assign("f", op(IROpCode::OpLambda, tuple(tuple(s("c"), none())), block(red_only(ref("c"))))),
                            red_only(ref("c"))),
                    {kRuntime, red_missing}});
    // The parameter replaces the enum's name inside the body, so Color.Red there is a member of an
    // unknown value and not a variant.
    rows.push_back({"a parameter hides an enum name",
                    program(color(), assign("f", op(IROpCode::OpLambda, tuple(tuple(s("Color"), none())),
                                                    block(red_only(member("Color", "Red")))))),
                    {kRuntime}});
    // Every form of parameter entry hides: a bare name, one with a default, the rest of the arguments.
    rows.push_back({"parameters without default and variadic ones hide too",
                    program(color(), assign("c", member("Color", "Red")), assign("d", member("Color", "Red")),
                            assign("f", op(IROpCode::OpLambda, tuple(s("c"), tuple(s("*"), s("d"))),
                                           block(red_only(ref("c")), red_only(ref("d")))))),
                    {kRuntime, kRuntime}});
    // Without parameters nothing is hidden: the body starts from a copy of what is known outside,
    // both the enum and the variable c.
    rows.push_back({"a function body sees the outer tables",
                    program(color(), assign("c", member("Color", "Red")), assign("f", lambda(block(red_only(ref("c")))))),
                    {red_missing}});
    rows.push_back({"an assignment in a function body is forgotten after it",
                    program(color(), assign("f", lambda(block(assign("c", member("Color", "Red"))))), red_only(ref("c"))),
                    {kRuntime}});
    expect_rows(std::move(rows));
}

TEST(MatchExhaustiveness, WarningsArePlacedAndOrderedOuterFirst) {
    IR inner = at(match_(ref("y"), arm(plit(i(1)))), 10, 20);
    // The inner match is the subject of the outer one and the third match lies within its last
    // arm. The warnings come as the outer match, its subject, then its arms, so a walk that
    // reported children first would fail.
    IR outer = at(match_(std::move(inner), arm(plit(i(2))), arm(case_(plit(i(3)), none(), at(match_(ref("z"), arm(plit(i(4)))), 30, 40)))), 0, 50);
    const std::vector<AnalyzerWarning> warnings = warnings_of(program(std::move(outer)));
    // An assertion and not an expectation, because the loop below indexes the three expected spans
    // by warning number.
    ASSERT_EQ(warnings.size(), 3u);
    const uint64_t expected_spans[3][2] = {{0, 50}, {10, 20}, {30, 40}};
    // Each warning must carry the span of its own match: 0 to 50, 10 to 20 and 30 to 40. All three
    // subjects are untracked, so the message is the same and only the spans tell them apart.
    for (size_t k = 0; k < warnings.size(); ++k) {
        EXPECT_EQ(warnings[k].code, "I103");
        EXPECT_EQ(warnings[k].level, 1);
        EXPECT_EQ(warnings[k].message, kRuntime);
        EXPECT_EQ(warnings[k].start_byte, expected_spans[k][0]) << k;
        EXPECT_EQ(warnings[k].end_byte, expected_spans[k][1]) << k;
    }
}

TEST(MatchExhaustiveness, EachAnalysisStartsWithEmptyTables) {
    // Unlike the helpers above, this test keeps one analyzer for all its runs, since a table left
    // over between them is what it looks for.
    SemanticAnalyzer analyzer = new_semantic_analyzer();
    auto first = analyzer.analyze(program(color(), match_(member("Color", "Red"), arm(penum("Color", "Red")))));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->warnings.size(), 1u);
    EXPECT_EQ(first->warnings[0].message, "Non-exhaustive match on enum 'Color'; missing: Blue, Green");
    // The warnings are handed out with the result and do not stay in the analyzer, so they cannot
    // be reported again by the next run.
    EXPECT_TRUE(analyzer.warnings.empty());
    // The enum of the first run is not known to the second.
    auto second = analyzer.analyze(program(match_(member("Color", "Red"), arm(penum("Color", "Red")))));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->warnings.size(), 1u);
    // A leftover Color table would give the enum message with Blue and Green here; the runtime
    // message proves that the table was emptied.
    EXPECT_EQ(second->warnings[0].message, kRuntime);
    // analyze_ir runs the same analysis and drops the warnings.
    EXPECT_TRUE(analyzer.analyze_ir(program(match_(ref("v"), arm(plit(i(1)))))));
    EXPECT_TRUE(analyzer.warnings.empty());
}

// Matches inside a broadcast are not entered; nor are the shapes the walk does not expect.
TEST(MatchExhaustiveness, UnexpectedShapesAreSkipped) {
    morvel::ir::BroadcastNode node;
    // On its own this match gives the runtime warning, as a row above shows, so an empty result
    // means that the walk did not go into the broadcast.
    node.operator_ = match_(ref("v"), arm(plit(i(1))));
    std::vector<Row> rows;
    rows.push_back({"a match inside a broadcast", program(IR::make_broadcast(std::move(node))), {}});
    // The declaration is passed over because its variants are in a List, so Color stays unknown
    // and the match falls back to the runtime message.
    rows.push_back({"an enum declaration without a tuple",
                    program(op(IROpCode::EnumDef, s("Color"), list(s("Red"))), match_(member("Color", "Red"), arm(penum("Color", "Red")))),
                    {kRuntime}});
    // The 7 is skipped without ending the check: the valid case after it is still read, and as it
    // is no catch-all the warning appears.
    rows.push_back({"a case that is not a tuple, next to an unguarded one",
                    program(match_(ref("v"), i(7), arm(plit(i(1))))), {kRuntime}});
    // With two targets neither c nor d is recorded, even though the value is a known enum member,
    // so the match on c finds nothing.
    rows.push_back({"an assignment with two targets teaches nothing",
                    program(color(), op(IROpCode::SetLocals, tuple(ref("c"), ref("d")), member("Color", "Red"), b(false)),
                            match_(ref("c"), arm(penum("Color", "Red")))),
                    {kRuntime}});
    expect_rows(std::move(rows));
}

}  // namespace

namespace {

// The walk keeps its own stack: a match below 100000 nested statements and functions is found.
TEST(MatchExhaustiveness, DeepTreesAreWalkedWithoutNativeRecursion) {
    IR tree = match_(ref("v"), arm(plit(i(1))));
    // Each round adds an if and a lambda around the match, so 50000 rounds give the 100000 nested
    // levels.
    for (int k = 0; k < 50000; ++k) {
        tree = if_(branch(ref("p"), std::move(tree)));
        tree = lambda(std::move(tree));
    }
    // One message is expected: the match at the bottom is reached, and reached once. The tree is
    // moved in, which spares a copy of the whole nest.
    EXPECT_EQ(messages_of(program(std::move(tree))), std::vector<std::string>{kRuntime});
}

}  // namespace
