// The pattern instructions on hand-built pattern records: match cases (MatchPatternVM, BindMatch),
// destructuring (MatchAssignPatternVM), MatchFail and the retired MatchPattern, with the counts of
// subjects, bindings and replaced locals balanced.
#include "vm_test_support.h"

#include "bytecode/compiled_pattern.h"
#include "values/struct_registry.h"
#include "values/value_ops.h"

#include <functional>

namespace vm_test {
namespace patterns_test {

using morvel::compiler::CompiledPattern;
using morvel::compiler::kDiscardSlot;
using morvel::vm::VM;

using P = CompiledPattern;

// Slots of the test programs: the subject is parameter 0, bindings go to a, b, c.
constexpr uint64_t A = 1;
// Each number is a position in the order in which declare_locals names the locals: s is 0, a is 1,
// b is 2, c is 3. Patterns store into locals by these numbers, so the constants and declare_locals
// have to change together.
constexpr uint64_t B = 2;
constexpr uint64_t C = 3;

class PatternsTest : public CountedTest {};

P tuple_of(std::vector<P> elements) { return P::tuple(std::move(elements)); }
// Wraps an immediate integer, so tests can build such a literal without a count to balance.
P literal_int(int64_t n) { return P::literal_of(Value::small_int(n)); }

// Puts failures into the same text form as results, "error <kind>: <message>", so a row's expected
// string can name either outcome and one string comparison covers both.
std::string error_text(const VMError& error) {
    return "error " + std::string(morvel::vm::vm_error_kind_name(error.kind())) + ": " + error.message();
}

// The str() of a result word, given back afterwards; "nil" for nil.
std::string outcome_of(VM& vm, morvel::Result<Value, VMError> result) {
    // A failed run carries no result word, so there is nothing to release on this path.
    if (!result) return error_text(result.error());
    // The text has to be taken before the release, which may drop the word's last count. A bare
    // nil is spelled "nil" to keep it apart from the None that an unset local prints inside a
    // tuple.
    std::string text = result->is_nil() ? "nil" : text_of(*result);
    release(vm, *result);
    return text;
}

// The locals a, b and c of a code whose subject is parameter 0.
void declare_locals(Assembler& code) {
    // The one parameter is the first local declared, so the subject passed to run arrives in slot
    // 0 and a, b and c start out unset, which the tuples print as None.
    code.params(1);
    code.local("s");
    code.local("a");
    code.local("b");
    code.local("c");
}

// s MatchPatternVM; on a match BindMatch and the tuple (a, b, c); on no match the flag (nil).
std::string match(VM& vm, P pattern, Value subject) {
    TestHost host;
    Assembler code;
    declare_locals(code);
    uint32_t index = code.pattern(std::move(pattern));
    // The flag is duplicated because it is needed twice: one copy for JumpIfNone to test, and one
    // that BindMatch discards on a match or Halt returns on no match.
    code.load_local("s").op(OpCode::MatchPatternVM, index).op(OpCode::DupTop);
    uint32_t no_match = code.jump(OpCode::JumpIfNone);
    code.op(OpCode::BindMatch);
    code.load_local("a").load_local("b").load_local("c").op(OpCode::BuildTuple, 3).op(OpCode::Halt);
    // The no-match path lands on its own Halt, past BindMatch and the tuple. That keeps a failed
    // test ("nil") distinct from a match that binds nothing ("(None, None, None)").
    code.patch(no_match, code.here());
    code.op(OpCode::Halt);
    // The run uses up the caller's count of the subject. A test that needs the subject's word
    // again afterwards, or uses it elsewhere too, must take another count first.
    return outcome_of(vm, run(vm, host, code.build(), {subject}));
}

// Makes a VM for this one match. Struct slots and symbols belong to the VM that created them, so
// tests with such subjects must call the overload that takes their VM.
std::string match(P pattern, Value subject) {
    VM vm;
    return match(vm, std::move(pattern), subject);
}

// The destructuring layout of the compilers: s DupTop MatchAssignPatternVM BindMatch, then the
// tuple (what is left of s, a, b, c).
std::string destructure(VM& vm, P pattern, Value subject, uint32_t index_shift = 0) {
    TestHost host;
    Assembler code;
    declare_locals(code);
    // The code holds one pattern record, so a nonzero index_shift makes the instruction name a
    // record that does not exist.
    uint32_t index = code.pattern(std::move(pattern)) + index_shift;
    // DupTop keeps one copy of the subject under the one being taken apart. After BindMatch that
    // lower copy should be the word on top of the stack again.
    code.load_local("s").op(OpCode::DupTop).op(OpCode::MatchAssignPatternVM, index).op(OpCode::BindMatch);
    // BuildTuple takes four words although three are loaded here; the fourth is the subject's
    // remaining copy. If the pattern instructions left a word too many or too few, the tuple's
    // first element would show it.
    code.load_local("a").load_local("b").load_local("c").op(OpCode::BuildTuple, 4).op(OpCode::Halt);
    return outcome_of(vm, run(vm, host, code.build(), {subject}));
}

std::string destructure(P pattern, Value subject) {
    VM vm;
    return destructure(vm, std::move(pattern), subject);
}

// Pattern and subject are functions rather than values. A table is copied out of its braces into a
// vector, and this way no counted word is copied with it; each word is made just before the run
// that uses it up.
struct Row {
    const char* label;
    std::function<P()> pattern;
    std::function<Value()> subject;
    const char* expected;
};

// Each row gets a fresh VM through the two-argument match, so no bindings carry over from one row
// to the next. EXPECT_EQ lets the remaining rows run after a mismatch, and the label tells which
// row it was.
void expect_matches(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(match(row.pattern(), row.subject()), row.expected) << row.label;
}

void expect_destructurings(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(destructure(row.pattern(), row.subject()), row.expected) << row.label;
}

// --- match cases ----------------------------------------------------------------------------

TEST_F(PatternsTest, wildcards_variables_and_literals) {
    // Read "(None, None, None)" as matched without binding and "nil" as not matched. Literals
    // compare by value across number kinds: the integer 1 accepts the float 1.0, and True accepts
    // 1, while 1 against nil is a plain mismatch and not an error.
    expect_matches({
        {"wildcard binds nothing", [] { return P::wildcard(); }, [] { return py_eval("[1]"); }, "(None, None, None)"},
        {"variable binds the subject", [] { return P::variable(B); }, [] { return py_eval("'x'"); }, "(None, 'x', None)"},
        {"1 matches 1.0", [] { return literal_int(1); }, [] { return Value::from_double(1.0); }, "(None, None, None)"},
        {"1 does not match 2", [] { return literal_int(1); }, [] { return Value::small_int(2); }, "nil"},
        {"1 does not match nil", [] { return literal_int(1); }, [] { return Value::nil(); }, "nil"},
        {"nil matches nil", [] { return P::literal_of(Value::nil()); }, [] { return Value::nil(); }, "(None, None, None)"},
        {"big integer against an equal one", [] { return P::literal_of(big(4)); }, [] { return big(4); },
         "(None, None, None)"},
        {"True matches 1 through Python", [] { return P::literal_of(Value::boolean(true)); },
         [] { return Value::small_int(1); }, "(None, None, None)"},
        {"equal strings through Python", [] { return P::literal_of(py_text("abc")); }, [] { return py_text("abc"); },
         "(None, None, None)"},
        {"different strings", [] { return P::literal_of(py_text("abc")); }, [] { return py_text("abd"); }, "nil"},
    });
}

TEST_F(PatternsTest, a_literal_handle_matches_its_own_object_without_asking_python) {
    // Any comparison that reaches this class's __eq__ raises ZeroDivisionError, so a match without
    // an error shows that Python was not asked.
    const char* raising = "type('E', (), {'__eq__': lambda s, o: 1 // 0, '__hash__': None})()";
    Value object = py_eval(raising);
    // The same word is used twice below, once inside the literal and once as the subject, and each
    // use gives back a count. The extra count taken here pays for the second one.
    ASSERT_TRUE(morvel::values::value_clone(object).ok());
    EXPECT_EQ(match(P::literal_of(object), object), "(None, None, None)");
    // Another instance: Python is asked, and its failure is the instruction's error.
    EXPECT_EQ(match(P::literal_of(py_eval(raising)), py_eval(raising)),
              "error ZeroDivisionError: integer division or modulo by zero");
}

TEST_F(PatternsTest, alternatives_take_the_first_match_and_drop_partial_bindings) {
    auto pair = [] { return py_eval("(5, 6)"); };
    // Order decides. The subject 6 stops at the literal 6, so the variable after it is not tried
    // and a stays None; 9 fails against the literal 1 and then binds a through the variable.
    expect_matches({
        {"second alternative", [] { return P::alternatives({literal_int(1), literal_int(6), P::variable(A)}); },
         [] { return Value::small_int(6); }, "(None, None, None)"},
        {"falls through to the variable", [] { return P::alternatives({literal_int(1), P::variable(A)}); },
         [] { return Value::small_int(9); }, "(9, None, None)"},
        {"none matches", [] { return P::alternatives({literal_int(1), literal_int(2)}); },
         [] { return Value::small_int(3); }, "nil"},
        {"a failed alternative leaves no binding",
         [] {
             // Against (5, 6) this alternative binds a to 5 before 6 fails against the literal 1.
             // The next one binds b to 5 and c to 6. The result (None, 5, 6) shows that the 5
             // meant for a was dropped when its alternative failed.
             return P::alternatives({tuple_of({P::variable(A), literal_int(1)}),
                                     tuple_of({P::variable(B), P::variable(C)})});
         },
         pair, "(None, 5, 6)"},
    });
}

TEST_F(PatternsTest, tuple_patterns_follow_arity_and_the_star) {
    auto two = [] { return tuple_of({P::variable(A), P::variable(B)}); };
    // One item before the star and one after it make two the smallest length. For (1, 2, 3, 4), a
    // takes 1, c takes 4 and the star takes the 4 - 2 = 2 items between, [2, 3]; with two items it
    // takes an empty list.
    auto starred = [] { return tuple_of({P::variable(A), P::star(B), P::variable(C)}); };
    // A tuple pattern accepts whatever Python can iterate, so strings, dict keys and generators
    // count as well as lists. A wrong length or a value that cannot be iterated is just no match
    // here, whereas destructuring raises an error for the same values. The star's value is a list
    // even when the subject is a tuple.
    expect_matches({
        {"two of two", two, [] { return py_eval("[1, 2]"); }, "(1, 2, None)"},
        {"two of three", two, [] { return py_eval("[1, 2, 3]"); }, "nil"},
        {"two of a string", two, [] { return py_text("xy"); }, "('x', 'y', None)"},
        {"two of a dict takes its keys", two, [] { return py_eval("{'k': 1, 'j': 2}"); }, "('k', 'j', None)"},
        {"two of a generator", two, [] { return py_eval("(i * i for i in range(2))"); }, "(0, 1, None)"},
        {"a number is no match", two, [] { return Value::small_int(5); }, "nil"},
        {"nil is no match", two, [] { return Value::nil(); }, "nil"},
        {"star in the middle", starred, [] { return py_eval("(1, 2, 3, 4)"); }, "(1, [2, 3], 4)"},
        {"star with nothing between", starred, [] { return py_eval("[1, 4]"); }, "(1, [], 4)"},
        {"star with too few items", starred, [] { return py_eval("[1]"); }, "nil"},
        {"star alone takes a list", [] { return tuple_of({P::star(A)}); }, [] { return py_eval("(7,)"); },
         "([7], None, None)"},
        {"discarding star", [] { return tuple_of({P::variable(A), P::star(kDiscardSlot), P::variable(C)}); },
         [] { return py_eval("range(5)"); }, "(0, None, 4)"},
        {"two stars never match", [] { return tuple_of({P::star(A), P::star(B)}); },
         [] { return py_eval("[1, 2, 3]"); }, "nil"},
        {"nested tuple", [] { return tuple_of({P::variable(A), tuple_of({P::variable(B), P::variable(C)})}); },
         [] { return py_eval("(1, [2, 3])"); }, "(1, 2, 3)"},
        {"nested literal mismatch", [] { return tuple_of({P::variable(A), literal_int(2)}); },
         [] { return py_eval("(1, 3)"); }, "nil"},
        {"a slot named twice keeps the later value", [] { return tuple_of({P::variable(A), P::variable(A)}); },
         [] { return py_eval("(1, 2)"); }, "(2, None, None)"},
    });
}

TEST_F(PatternsTest, deeply_nested_patterns_match_and_destructure) {
    auto nested = [] {
        P pattern = P::variable(A);
        // Each pass wraps the pattern in one more one-element tuple, giving 200 levels around the
        // variable. The subject's range(200) below must use the same depth, or the variable would
        // bind a list instead of 'core', or nothing at all.
        for (int i = 0; i < 200; ++i) pattern = tuple_of({std::move(pattern)});
        return pattern;
    };
    auto subject = [] { return py_eval("__import__('functools').reduce(lambda acc, _: [acc], range(200), 'core')"); };
    EXPECT_EQ(match(nested(), subject()), "('core', None, None)");
    VM vm;
    std::string text = destructure(vm, nested(), subject());
    // Only the end is compared, because the text begins with the untouched subject and its 200
    // opening brackets.
    EXPECT_TRUE(text.ends_with("]]], 'core', None, None)")) << text.substr(text.size() - 40);
    // The outer list has the one item the first level wants, but the inner list has two, so the
    // mismatch comes at the second level and has to travel back out as no match.
    EXPECT_EQ(match(nested(), py_eval("[[1, 2]]")), "nil");
}

TEST_F(PatternsTest, python_failures_while_iterating_are_errors) {
    // Not being iterable is no match, but an exception raised by the iteration itself must reach
    // the caller. The first subject fails when its iterator is asked for, the second when its
    // first item is produced.
    expect_matches({
        {"__iter__ raising", [] { return tuple_of({P::variable(A)}); },
         [] { return py_eval("type('R', (), {'__iter__': lambda s: int('x')})()"); },
         "error ValueError: invalid literal for int() with base 10: 'x'"},
        {"generator raising", [] { return tuple_of({P::variable(A)}); },
         [] { return py_eval("(1 // 0 for _ in range(1))"); },
         "error ZeroDivisionError: integer division or modulo by zero"},
    });
}

// --- struct and enum patterns -------------------------------------------------------------------

Value make_struct(VM& vm, const char* type_name, std::vector<std::string> fields, std::vector<Value> values) {
    // Type and instance both go into this VM's registry, so the returned word means something only
    // to this VM and must be matched with it. The values are given in the order of the field
    // names.
    uint32_t type = morvel::values::struct_registry_add_type(
        vm.structs(), morvel::values::StructType(type_name, std::move(fields)));
    auto slot = morvel::values::struct_registry_alloc(vm.structs(), type, std::move(values));
    EXPECT_TRUE(slot.ok());
    return Value::struct_slot(slot.ok() ? *slot : 0);
}

TEST_F(PatternsTest, struct_patterns_on_struct_instances) {
    struct Case {
        const char* label;
        const char* type_name;
        P pattern;
        const char* expected;
    };
    // These cases hold their patterns directly instead of making them on demand. The list is
    // therefore not const, and each pattern is moved out when its case runs, so a case can run
    // only once.
    std::vector<Case> cases;
    // The instance has x = 1 and y = 2. The pattern lists y first, bound to a, and x second, bound
    // to b, so (2, 1, None) proves that fields are found by name and not by position.
    cases.push_back({"fields bound by name", "Point", P::struct_of("Point", std::nullopt, {{"y", A}, {"x", B}}),
                     "(2, 1, None)"});
    cases.push_back({"no fields", "Point", P::struct_of("Point", std::nullopt, {}), "(None, None, None)"});
    cases.push_back({"another type name", "Point", P::struct_of("Vector", std::nullopt, {{"x", A}}), "nil"});
    cases.push_back({"a field the type lacks", "Point", P::struct_of("Point", std::nullopt, {{"z", A}}), "nil"});
    // A variant is matched against the type name made of union, dot and variant, here
    // "Shape.Circle". The union's name by itself does not cover its variants, as the next case
    // shows.
    cases.push_back({"union variant", "Shape.Circle", P::struct_of("Shape", "Circle", {{"x", A}}),
                     "(1, None, None)"});
    cases.push_back({"union name alone", "Shape.Circle", P::struct_of("Shape", std::nullopt, {}), "nil"});
    cases.push_back({"other variant", "Shape.Circle", P::struct_of("Shape", "Square", {}), "nil"});
    for (Case& c : cases) {
        // A new VM for each case means the registry holds this one instance, so the live count
        // below speaks for this case alone.
        VM vm;
        Value instance = make_struct(vm, c.type_name, {"x", "y"}, {Value::small_int(1), Value::small_int(2)});
        EXPECT_EQ(match(vm, std::move(c.pattern), instance), c.expected) << c.label;
        EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << c.label << ": subject given back";
    }
}

TEST_F(PatternsTest, a_bound_struct_field_keeps_its_own_count) {
    VM vm;
    // The field holds a big integer, which is counted, unlike the small ones above. The instance
    // is gone once the run ends, yet its content must still be readable in the result, so the
    // binding needs a count of its own.
    Value instance = make_struct(vm, "Box", {"content"}, {big(7)});
    EXPECT_EQ(match(vm, P::struct_of("Box", std::nullopt, {{"content", A}}), instance),
              "(1125899906842631, None, None)");
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

TEST_F(PatternsTest, struct_patterns_on_python_objects) {
    auto point_x = [] { return P::struct_of("Point", std::nullopt, {{"x", A}}); };
    // For Python objects the class name stands in for the struct type and attributes for its
    // fields. A missing attribute is no match, but a getter that raises something else is an
    // error. The number 3 does not match a pattern named "int".
    expect_matches({
        {"class Point with x", point_x, [] { return py_eval("type('Point', (), {'x': 4})()"); }, "(4, None, None)"},
        {"class Point without x", point_x, [] { return py_eval("type('Point', (), {})()"); }, "nil"},
        {"another class with x", point_x, [] { return py_eval("type('Spot', (), {'x': 4})()"); }, "nil"},
        {"variant name with its dot", [] { return P::struct_of("Shape", "Circle", {}); },
         [] { return py_eval("type('Shape.Circle', (), {})()"); }, "(None, None, None)"},
        {"a getter that fails", point_x,
         [] { return py_eval("type('Point', (), {'x': property(lambda s: 1 // 0)})()"); },
         "error ZeroDivisionError: integer division or modulo by zero"},
        {"a number is no struct", [] { return P::struct_of("int", std::nullopt, {}); },
         [] { return Value::small_int(3); }, "nil"},
    });
}

TEST_F(PatternsTest, enum_patterns_match_the_symbol_of_their_qualified_name) {
    VM vm;
    uint32_t red = vm.symbols.intern("Color.Red");
    // Green is interned as well, so its pattern below has a symbol to compare with, and the
    // mismatch is between two symbols rather than a result of the comparison with text.
    vm.symbols.intern("Color.Green");
    EXPECT_EQ(match(vm, P::enum_of("Color", "Red"), Value::symbol(red)), "(None, None, None)");
    EXPECT_EQ(match(vm, P::enum_of("Color", "Green"), Value::symbol(red)), "nil");
    EXPECT_EQ(match(vm, P::enum_of("Color", "Red"), py_text("Color.Red")), "nil") << "a symbol exists: only it matches";
    // Without a symbol of that name the Python form is compared with the text.
    EXPECT_EQ(match(vm, P::enum_of("Mood", "Calm"), py_text("Mood.Calm")), "(None, None, None)");
    EXPECT_EQ(match(vm, P::enum_of("Mood", "Calm"), py_text("Mood.Angry")), "nil");
    EXPECT_EQ(match(vm, P::enum_of("Mood", "Calm"), Value::symbol(red)), "nil");
}

// --- the instructions around the test --------------------------------------------------------------

TEST_F(PatternsTest, bind_match_discards_only_the_flag_and_skips_slots_beyond_the_locals) {
    VM vm;
    TestHost host;
    Assembler code;
    declare_locals(code);
    // The locals end at slot 3, so the binding for slot 7 has nowhere to go. It must be skipped
    // without disturbing the one for a.
    uint32_t index = code.pattern(tuple_of({P::variable(A), P::variable(7)}));
    code.load_int(-1);  // a marker under the flag
    code.load_local("s").op(OpCode::MatchPatternVM, index).op(OpCode::BindMatch);
    // The tuple takes a and the word beneath it. That word is the marker -1 only if BindMatch
    // removed exactly one word, the flag.
    code.load_local("a").op(OpCode::BuildTuple, 2).op(OpCode::Halt);
    EXPECT_EQ(outcome_of(vm, run(vm, host, code.build(), {py_eval("(2**70, 8)")})),
              "(-1, 1180591620717411303424)");
}

TEST_F(PatternsTest, bind_match_without_pending_bindings_leaves_the_stack) {
    VM vm;
    TestHost host;
    Assembler code;
    declare_locals(code);
    // With no bindings pending, BindMatch must not take the top word for a flag; if it did, the 5
    // would be gone before Halt.
    code.load_int(5).op(OpCode::BindMatch).op(OpCode::Halt);
    EXPECT_EQ(outcome_of(vm, run(vm, host, code.build(), {Value::nil()})), "5");
}

TEST_F(PatternsTest, a_second_bind_match_binds_again_and_replaced_locals_are_given_back) {
    // The guard layout: the bindings are stored, overwritten, and stored again from the same list.
    VM vm;
    TestHost host;
    Assembler code;
    declare_locals(code);
    uint32_t index = code.pattern(P::variable(A));
    // Two flags are on the stack because each of the two BindMatch instructions discards one.
    code.load_local("s").op(OpCode::MatchPatternVM, index).op(OpCode::DupTop).op(OpCode::BindMatch);
    // This store replaces the value the first BindMatch put into a, so that value's count has to
    // be given back here.
    code.load_const(big(1)).store_local("a");
    // Binding again puts big(2) back in place of big(1), hence a result ending in 626 and not 625.
    // The pending list must therefore outlive the first BindMatch and still hold its value.
    code.op(OpCode::BindMatch).load_local("a").op(OpCode::Halt);
    EXPECT_EQ(outcome_of(vm, run(vm, host, code.build(), {big(2)})), "1125899906842626");
}

TEST_F(PatternsTest, a_missing_match_pattern_is_no_match_and_drops_the_pending_bindings) {
    VM vm;
    TestHost host;
    Assembler code;
    declare_locals(code);
    uint32_t index = code.pattern(P::variable(A));
    // The flag is dropped without a BindMatch, so big(3) stays pending for a when the next test
    // starts.
    code.load_local("s").op(OpCode::MatchPatternVM, index).op(OpCode::PopTop);
    // No record has this index, so the test gives nil and clears what was pending. BindMatch then
    // finds nothing to store and leaves the nil flag in place: the result's first None is that
    // flag, and the second is the unset a.
    code.load_local("s").op(OpCode::MatchPatternVM, index + 1).op(OpCode::BindMatch);
    code.load_local("a").op(OpCode::BuildTuple, 2).op(OpCode::Halt);
    EXPECT_EQ(outcome_of(vm, run(vm, host, code.build(), {big(3)})), "(None, None)");
}

TEST_F(PatternsTest, bindings_never_stored_are_given_back_with_the_frame) {
    VM vm;
    TestHost host;
    Assembler code;
    declare_locals(code);
    uint32_t index = code.pattern(tuple_of({P::variable(A), P::star(B)}));
    // The program halts with the flag as its result, while 2**80 and the star's list are still
    // pending. Nothing will store them, so the end of the frame has to release them.
    code.load_local("s").op(OpCode::MatchPatternVM, index).op(OpCode::Halt);
    EXPECT_EQ(outcome_of(vm, run(vm, host, code.build(), {py_eval("[2**80, 2**81, 'x']")})), "True");
}

TEST_F(PatternsTest, a_failed_test_keeps_the_earlier_pending_bindings) {
    // The second test raises inside a handler's range; the handler's BindMatch still finds the
    // first test's bindings.
    VM vm;
    TestHost host;
    Assembler code;
    declare_locals(code);
    uint32_t first = code.pattern(P::variable(A));
    // Comparing this literal with the subject calls its __eq__, which raises, so the second test
    // ends in an error rather than a flag.
    uint32_t raising = code.pattern(P::literal_of(py_eval("type('E', (), {'__eq__': lambda s, o: 1 // 0})()")));
    code.load_local("s").op(OpCode::MatchPatternVM, first).op(OpCode::PopTop);
    uint32_t setup = code.jump(OpCode::SetupExcept);
    code.load_local("s").op(OpCode::MatchPatternVM, raising).op(OpCode::Halt);
    code.patch(setup, code.here());
    // The second test left no flag, so the 0 gives BindMatch a word to discard. The value loaded
    // from a is then big(5), bound by the first test.
    code.load_int(0).op(OpCode::BindMatch).load_local("a").op(OpCode::Halt);
    EXPECT_EQ(outcome_of(vm, run(vm, host, code.build(), {big(5)})), "1125899906842629");
}

TEST_F(PatternsTest, match_fail_and_the_retired_match_pattern_raise) {
    struct Case {
        const char* label;
        std::function<void(Assembler&)> emit;
        const char* expected;
    };
    // MatchFail's operand is an index into the constants, and a string found there becomes the
    // message. A constant of another kind still raises RuntimeError, a string that cannot be
    // encoded raises Python's own error instead, and an index past the end is reported as an
    // internal fault.
    const Case cases[] = {
        {"MatchFail with the compilers' text",
         [](Assembler& code) { code.op(OpCode::MatchFail, code.constant(py_text("No matching pattern"))); },
         "error RuntimeError: No matching pattern"},
        {"MatchFail with a constant that is no string",
         [](Assembler& code) { code.op(OpCode::MatchFail, code.constant(Value::small_int(3))); }, "error RuntimeError: "},
        {"MatchFail with a str that has no UTF-8 form",
         [](Assembler& code) { code.op(OpCode::MatchFail, code.constant(py_eval("'\\udc80'"))); },
         "error ValueError: 'utf-8' codec can't encode character '\\udc80' in position 0: "
         "surrogates not allowed"},
        {"MatchFail beyond the constants", [](Assembler& code) { code.op(OpCode::MatchFail, 4); },
         "error RuntimeError: WeirdError: MatchFail names constant 4 of 1"},
        {"MatchPattern", [](Assembler& code) { code.op(OpCode::MatchPattern, 0); },
         "error RuntimeError: legacy MatchPattern is no longer emitted"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        c.emit(code);
        // Reached only if the instruction under test fails to raise, in which case the outcome
        // reads "1" instead of an error. The out-of-range row's message counts one constant
        // although its own emitter adds none, so a change here may change that text.
        code.load_int(1).op(OpCode::Halt);
        EXPECT_EQ(outcome_of(vm, run(vm, host, code.build())), c.expected) << c.label;
    }
}

// --- destructuring ------------------------------------------------------------------------------

TEST_F(PatternsTest, destructuring_binds_and_leaves_the_value) {
    // The first element of each result is the value itself, left on the stack as the value of the
    // assignment, followed by a, b and c. So "(4, 4, None, None)" is the subject 4 and then a = 4.
    expect_destructurings({
        {"variable", [] { return P::variable(A); }, [] { return Value::small_int(4); }, "(4, 4, None, None)"},
        {"wildcard", [] { return P::wildcard(); }, [] { return Value::small_int(4); }, "(4, None, None, None)"},
        {"first and rest", [] { return tuple_of({P::variable(A), P::star(B)}); },
         [] { return py_eval("[1, 2, 3]"); }, "([1, 2, 3], 1, [2, 3], None)"},
        {"star between", [] { return tuple_of({P::variable(A), P::star(B), P::variable(C)}); },
         [] { return py_eval("(1, 2)"); }, "((1, 2), 1, [], 2)"},
        {"nested", [] { return tuple_of({P::variable(A), tuple_of({P::variable(B), P::variable(C)})}); },
         [] { return py_eval("(1, (2, 3))"); }, "((1, (2, 3)), 1, 2, 3)"},
        {"big integers from Python", [] { return tuple_of({P::variable(A), P::variable(B)}); },
         [] { return py_eval("[2**64, -2**64]"); }, "([18446744073709551616, -18446744073709551616], "
                                                    "18446744073709551616, -18446744073709551616, None)"},
    });
}

TEST_F(PatternsTest, destructuring_a_value_of_the_wrong_shape_fails) {
    auto two = [] { return tuple_of({P::variable(A), P::variable(B)}); };
    auto starred = [] { return tuple_of({P::variable(A), P::star(B), P::variable(C)}); };
    // An assignment has no other case to fall through to, so a wrong shape raises instead of
    // giving nil. Literals, alternatives, structs and enums are refused as targets even when they
    // would match, as the literal 1 against 1 shows. The generator's message can say 4 values only
    // because all of them were read before the lengths were compared.
    expect_destructurings({
        {"an int", two, [] { return Value::small_int(5); }, "error TypeError: Cannot unpack non-iterable int"},
        {"nil", two, [] { return Value::nil(); }, "error TypeError: Cannot unpack non-iterable NoneType"},
        {"too many", two, [] { return py_eval("[1, 2, 3]"); },
         "error RuntimeError: Cannot unpack 3 values into 2 variables"},
        {"too few for the star", starred, [] { return py_eval("[1]"); },
         "error RuntimeError: Not enough values to unpack: expected at least 2, got 1"},
        {"two stars", [] { return tuple_of({P::star(A), P::star(B)}); }, [] { return py_eval("[1]"); },
         "error RuntimeError: Cannot unpack assignment pattern"},
        {"a literal", [] { return literal_int(1); }, [] { return Value::small_int(1); },
         "error RuntimeError: Cannot unpack assignment pattern"},
        {"alternatives", [] { return P::alternatives({P::variable(A)}); }, [] { return Value::small_int(1); },
         "error RuntimeError: Cannot unpack assignment pattern"},
        {"a struct", [] { return P::struct_of("Point", std::nullopt, {}); }, [] { return Value::small_int(1); },
         "error RuntimeError: Cannot unpack assignment pattern"},
        {"an enum", [] { return P::enum_of("Color", "Red"); }, [] { return Value::small_int(1); },
         "error RuntimeError: Cannot unpack assignment pattern"},
        {"nested mismatch", [two] { return tuple_of({P::variable(A), two()}); }, [] { return py_eval("(1, 2)"); },
         "error TypeError: Cannot unpack non-iterable int"},
        {"a generator is read to its end first", two, [] { return py_eval("(i for i in range(4))"); },
         "error RuntimeError: Cannot unpack 4 values into 2 variables"},
    });
}

TEST_F(PatternsTest, destructuring_with_a_missing_pattern_fails) {
    VM vm;
    // A plain variable would accept any subject, so the error can come only from the index, which
    // is one past the single record.
    EXPECT_EQ(destructure(vm, P::variable(A), py_text("kept"), 1),
              "error RuntimeError: Invalid assignment pattern index");
}

TEST_F(PatternsTest, destructuring_a_struct_instance_is_not_iterating_it) {
    VM vm;
    Value instance = make_struct(vm, "Point", {"x"}, {big(1)});
    // One field against a one-element pattern: the lengths would agree if a struct were iterated
    // over its fields, so the error shows that its kind is refused.
    EXPECT_EQ(destructure(vm, tuple_of({P::variable(A)}), instance),
              "error TypeError: Cannot unpack non-iterable MorvelStruct");
    // The run failed after DupTop had put a second copy of the instance on the stack, so a count
    // of zero means that the error path gave back those copies as well as the parameter.
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

}  // namespace patterns_test
}  // namespace vm_test
