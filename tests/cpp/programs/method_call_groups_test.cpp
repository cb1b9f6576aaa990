// A struct method called on a local with locals (the run form's LocalMethodCall groups) and a
// field of a local read at once (LocalField) against the instruction-by-instruction run:
// whatever the receiver is, whatever the method or the call does, the two runs agree on
// results, errors, positions, records and counts.
#include "grouped_call_runs.h"

#include "bytecode/run_code.h"
#include "host/vm_function.h"
#include "objects/types/struct_proxy_conversion.h"

#include <string>

namespace programs_test {
namespace method_call_groups_test {

using morvel::compiler::InternalOp;

// Covers calls whose arguments are plain locals. A call with a computed argument such as `p.at(v +
// 1)` is looked for by has_offset_method_call instead.
bool has_method_call(const morvel::compiler::CodeObject& code) {
    return has_group(code, InternalOp::LocalMethodCall2, InternalOp::LocalMethodCall6);
}

// The same op is given twice because this group has a single form: one argument, a local plus or
// minus a constant.
bool has_offset_method_call(const morvel::compiler::CodeObject& code) {
    return has_group(code, InternalOp::LocalMethodCallOffset5, InternalOp::LocalMethodCallOffset5);
}

bool has_local_field(const morvel::compiler::CodeObject& code) {
    return has_group(code, InternalOp::LocalField, InternalOp::LocalField);
}

// `source` makes the group `has` looks for, agrees with its stepped run and gives `result` or
// fails with `error_kind`.
void expect_grouped_outcome(const char* what, const std::string& source, bool (*has)(const morvel::compiler::CodeObject&),
                            const char* result, const char* error_kind) {
    SCOPED_TRACE(std::string(what) + ":\n" + source);
    auto code = compile_source(source);
    // A failed ASSERT leaves only this helper, so the caller's loop goes on with its next row.
    ASSERT_TRUE(code.ok()) << code.error();
    // Without this check a row whose source made no group would still agree with its stepped run,
    // and the comparison would say nothing about the group.
    EXPECT_TRUE(has(**code));
    expect_agreed_outcome(source, result, error_kind);
}

// Struct definitions with methods make method objects, which need the engine's forms.
class MethodCallGroupsTest : public ProgramTest {
protected:
    // The forms go in before the test body compiles or runs anything, since gtest calls SetUp
    // ahead of each test.
    void SetUp() override {
        ProgramTest::SetUp();
        morvel::hosts::install_vm_function_forms();
        morvel::types::install_struct_word_forms();
    }
};

// The name `at` is a method in Line, a field with a function as its default in Shadow, and a field
// without a default in Plain, so one call text `p.at(v)` meets all three. Shadow's function takes
// no `self`: it gets `x` alone. `bad` fails for an index past its one-element list but returns 1
// for index 0. `make` is static and takes no receiver either.
const char* const kTypes =
    "struct Line {\n  slope\n  offset\n  at(self, x) => { self.slope * x + self.offset }\n"
    "  get(self) => { self.slope }\n  three(self, a, b, c) => { a * 100 + b * 10 + c + self.offset }\n"
    "  same(self, other) => { self == other }\n  size(self, xs) => { len(xs) + self.offset }\n"
    "  bad(self, x) => { [1][x] }\n  bump(self, x) => {\n    self.offset = self.offset + x\n    self.offset\n  }\n"
    "  add(self, x, y = 10) => { x + y }\n  many(self, *rest) => { len(rest) }\n"
    "  down(self, k) => { if k == 0 { self.offset } else { 1 + self.down(k - 1) } }\n"
    "  @static make(n) => { n * 2 }\n}\n"
    "struct Shadow {\n  at = (x) => { x * 100 }\n}\n"
    "struct Plain {\n  at\n}\n";

// A row of `k`'s loop (call_loop).
struct CallCase {
    const char* what;
    const char* receiver;
    const char* value;
    // Written in terms of `p` and `v`, the only locals call_loop sets up for it.
    const char* call;
    // The text of what the third and last round gave, not a sum; a receiver changed by one round
    // is still changed in the next.
    const char* result;
    const char* error_kind = "";
};

// `k` calls `call` in a loop on its locals `p` (the receiver) and `v`, after kTypes.
std::string call_loop(const char* receiver, const char* value, const char* call) {
    // Storing the call's result in `t` keeps it out of tail position. All three rounds pass
    // through the same call site with the same receiver, so a later round also tests whatever the
    // first one left there. The closing `str(t)` lets one text field hold the expected value of
    // any row.
    return std::string(kTypes) + "k = (n) => {\n  p = " + receiver + "\n  v = " + value +
           "\n  t = None\n  i = 0\n  while i < n {\n    t = " + call + "\n    i = i + 1\n  }\n  str(t)\n}\nk(3)\n";
}

TEST_F(MethodCallGroupsTest, whatever_the_receiver_and_the_method_the_call_agrees_with_the_stepped_run) {
    // `p.at(v)` on `Line(3, 7)` with 5 is 3 * 5 + 7 = 22. `p.bump(v)` keeps its store from round
    // to round: the offset goes 7, 9, 11, 13. The text row gets through the multiplication, as 3 *
    // "ab" repeats the text, and fails when 7 is added to it. `p.get(v)` drops the extra argument
    // and returns the slope, whereas `p.three(v)` fails for want of two more. In the last row the
    // receiver is the type itself, and its static `make` gives 4 * 2.
    const CallCase cases[] = {
        {"an instance method", "Line(3, 7)", "5", "p.at(v)", "22"},
        {"no arguments", "Line(3, 7)", "5", "p.get()", "3"},
        {"three arguments, one local thrice", "Line(3, 7)", "1", "p.three(v, v, v)", "118"},
        {"a product past the small ints", "Line(3, 7)", "2 ** 70", "p.at(v)", "3541774862152233910279"},
        {"a float", "Line(3, 7)", "0.5", "p.at(v)", "8.5"},
        {"a counted argument", "Line(3, 7)", "[1, 2]", "p.size(v)", "9"},
        {"the receiver as its own argument", "Line(3, 7)", "None", "p.same(p)", "True"},
        {"a text the body cannot multiply and add", "Line(3, 7)", "\"ab\"", "p.at(v)", "", "TypeError"},
        {"an error in the method", "Line(3, 7)", "5", "p.bad(v)", "", "IndexError"},
        {"a store into the receiver", "Line(3, 7)", "2", "p.bump(v)", "13"},
        {"a static method through the instance", "Line(3, 7)", "5", "p.make(v)", "10"},
        {"a field holding a function shadows the method", "Shadow()", "5", "p.at(v)", "500"},
        {"a field holding a number", "Plain(4)", "5", "p.at(v)", "", "TypeError"},
        // This host raises a struct's missing member as a RuntimeError (the text is the AttributeError's).
        {"a missing method", "Line(3, 7)", "5", "p.nope(v)", "", "RuntimeError"},
        {"too few arguments", "Line(3, 7)", "5", "p.three(v)", "", "TypeError"},
        {"an argument past the parameters", "Line(3, 7)", "5", "p.get(v)", "3"},
        {"a default filled", "Line(3, 7)", "5", "p.add(v)", "15"},
        {"*args", "Line(3, 7)", "5", "p.many(v, v)", "2"},
        {"a list", "[4, 5, 6]", "5", "p.index(v)", "1"},
        {"a dict", "{\"a\": 1}", "\"a\"", "p.get(v)", "1"},
        {"a text", "\"abc\"", "\"b\"", "p.find(v)", "1"},
        {"an int", "5", "1", "p.at(v)", "", "AttributeError"},
        {"None", "None", "1", "p.at(v)", "", "AttributeError"},
        {"a struct type", "Line", "4", "p.make(v)", "8"},
    };
    for (const CallCase& c : cases) {
        expect_grouped_outcome(c.what, call_loop(c.receiver, c.value, c.call), has_method_call, c.result, c.error_kind);
    }
}

// A method given a local plus or minus a small-int constant (LocalMethodCallOffset5): the sum is
// computed where it lies only while it stays a small int; any other local, receiver or method
// runs the members one by one.
TEST_F(MethodCallGroupsTest, whatever_the_local_offset_and_the_method_the_call_agrees_with_the_stepped_run) {
    // Small ints end at 2 ** 46 - 1 above and -(2 ** 46) below, so adding or taking 1 there must
    // give a correct big int: 3 * 2 ** 46 + 7 is 211106232532999. The `v - 0` in the recursion row
    // is there to give the call its offset shape; `down` then adds 1 for each of 40 levels to the
    // offset 7, making 47. `p.bad(v - 5)` indexes with 0 and returns 1, while `p.bad(v + 1)`
    // indexes with 6 and raises.
    const CallCase cases[] = {
        {"a local plus a constant", "Line(3, 7)", "5", "p.at(v + 1)", "25"},
        {"a local minus a constant", "Line(3, 7)", "5", "p.at(v - 1)", "19"},
        {"a sum just past the small ints", "Line(3, 7)", "2 ** 46 - 1", "p.at(v + 1)", "211106232532999"},
        {"a difference just past the small ints", "Line(1, 0)", "-(2 ** 46)", "p.at(v - 1)", "-70368744177665"},
        {"a big int local", "Line(1, 0)", "2 ** 70", "p.at(v - 1)", "1180591620717411303423"},
        {"a float local", "Line(3, 7)", "0.5", "p.at(v + 1)", "11.5"},
        {"a text local, which cannot be added to", "Line(3, 7)", "\"ab\"", "p.at(v + 1)", "", "TypeError"},
        {"a recursion through the same site", "Line(3, 7)", "40", "p.down(v - 0)", "47"},
        {"an error in the method", "Line(3, 7)", "5", "p.bad(v - 5)", "1"},
        {"an index past the list in the method", "Line(3, 7)", "5", "p.bad(v + 1)", "", "IndexError"},
        {"too few arguments", "Line(3, 7)", "5", "p.three(v + 1)", "", "TypeError"},
        {"a default filled", "Line(3, 7)", "5", "p.add(v + 1)", "16"},
        {"a static method through the instance", "Line(3, 7)", "5", "p.make(v + 1)", "12"},
        {"a field holding a function shadows the method", "Shadow()", "5", "p.at(v + 1)", "600"},
        {"a Python receiver", "[4, 5, 6]", "9", "p.index(v - 4)", "1"},
        {"a missing method", "Line(3, 7)", "5", "p.nope(v + 1)", "", "RuntimeError"},
        {"None", "None", "1", "p.at(v + 1)", "", "AttributeError"},
    };
    for (const CallCase& c : cases) {
        expect_grouped_outcome(c.what, call_loop(c.receiver, c.value, c.call), has_offset_method_call, c.result,
                               c.error_kind);
    }
    // With `j + 1` equal to 2 the four calls give 12, 0, 32 and 3, which the factor 100 packs into
    // 12003203. `r` is the first field of A but the second of B, so a field position kept from the
    // other type would read `pad`, or nothing, and show in the digits.
    const AgreedCase sites[] = {
        {"two types in turn at one site",
         "struct A {\n  r\n  area(self, k) => { self.r * 10 + k }\n}\nstruct B {\n  pad\n  r\n  area(self, k) => { self.r - k }\n}\n"
         "k = () => {\n  t = 0\n  j = 1\n  for s in [A(1), B(0, 2), A(3), B(0, 5)] {\n    t = t * 100 + s.area(j + 1)\n  }\n  t\n}\nk()\n",
         "12003203"},
    };
    expect_cases_agree(sites);
}

// `k` reads `p.<field>` in a loop, from its local `p`.
TEST_F(MethodCallGroupsTest, whatever_the_field_holds_the_read_agrees_with_the_stepped_run) {
    // `receiver` is bound to the local `p`, and `field` is the bare name put after `p.` in the
    // loop.
    struct Case {
        const char* what;
        const char* receiver;
        const char* field;
        const char* result;
        const char* error_kind = "";
    };
    // Box instances hold their values in fields, while the range and the int are Python objects
    // answering by attribute. A name that is missing raises a RuntimeError on a struct but an
    // AttributeError on None.
    const Case cases[] = {
        {"an int", "Box(4, None)", "v", "4"},
        {"a float", "Box(0.25, None)", "v", "0.25"},
        {"a big int", "Box(2 ** 80, None)", "v", "1208925819614629174706176"},
        {"a text", "Box(\"t\", None)", "v", "t"},
        {"a list", "Box([1, 2], None)", "v", "[1, 2]"},
        {"an instance", "Box(Box(1, 2), None)", "v", "Box(v=1, w=2)"},
        {"the second field", "Box(1, 2)", "w", "2"},
        {"a missing field", "Box(1, 2)", "u", "", "RuntimeError"},
        {"a Python object's attribute", "range(3, 9)", "stop", "9"},
        {"an int's attribute", "5", "real", "5"},
        {"None", "None", "v", "", "AttributeError"},
    };
    for (const Case& c : cases) {
        // The read is stored in `t` and repeated three times at one site, so the later rounds run
        // after the site has already met the receiver's type.
        const std::string source =
            std::string("struct Box {\n  v\n  w\n  twice(self) => { self.v * 2 }\n}\nk = (n) => {\n  p = ") + c.receiver +
            "\n  t = None\n  i = 0\n  while i < n {\n    t = p." + c.field +
            "\n    i = i + 1\n  }\n  str(t)\n}\nk(3)\n";
        expect_grouped_outcome(c.what, source, has_local_field, c.result, c.error_kind);
    }
}

TEST_F(MethodCallGroupsTest, sites_that_meet_several_types_rebindings_and_redefinitions_agree_with_the_stepped_run) {
    // In the first case each round adds `area` and `r` as two digits: A(1) gives 10 + 1 = 11, B(0,
    // 2) gives 3 + 2 = 05, and so on to 66 for A(6). In the redefinition case `old` keeps its
    // first type, with 1 + 2 = 3 a time, so `first` is 33. The new P has its fields in the other
    // order, so P(3, 4) has `b` 3 and `a` 4 and gives 8 + 3 = 11; the second round makes 413 and
    // the whole 33413.
    const AgreedCase cases[] = {
        {"three types in turn at one call site and one field site",
         "struct A {\n  r\n  area(self) => { self.r * 10 }\n}\nstruct B {\n  pad\n  r\n  area(self) => { self.r + 1 }\n}\n"
         "struct C {\n  r\n  area = () => { 0 }\n}\n"
         "k = () => {\n  t = 0\n  for s in [A(1), B(0, 2), A(3), C(4), B(0, 5), A(6)] {\n    t = t * 100 + s.area() + s.r\n  }\n  t\n}\nk()\n",
         "110533041166"},
        {"inherited and overridden methods, one reading super",
         "struct Animal {\n  name\n  speak(self) => { self.name + \" speaks\" }\n  kind(self) => { \"animal\" }\n}\n"
         "struct Dog extends(Animal) {\n  speak(self) => { self.name + \" barks\" }\n}\n"
         "struct Puppy extends(Dog) {\n  speak(self) => { super.speak() + \" softly\" }\n}\n"
         "k = () => {\n  t = []\n  for a in [Animal(\"a\"), Dog(\"d\"), Puppy(\"p\"), Dog(\"e\")] {\n    t.append(a.speak())\n"
         "    t.append(a.kind())\n  }\n  str(t)\n}\nk()\n",
         "['a speaks', 'animal', 'd barks', 'animal', 'p barks softly', 'animal', 'e barks', 'animal']"},
        {"a type defined again between two rounds",
         "struct P {\n  a\n  b\n  f(self) => { self.a }\n}\nk = (ps) => {\n  t = 0\n  for p in ps {\n    t = t * 10 + p.f() + p.b\n  }\n"
         "  t\n}\nold = P(1, 2)\nfirst = k([old, old])\nstruct P {\n  b\n  a\n  f(self) => { self.a * 2 }\n}\n"
         "first * 1000 + k([old, P(3, 4), old])\n",
         "33413"},
        {"the method rebinds its own receiver",
         "struct Box {\n  v\n  swap(self, other) => {\n    self = other\n    self.v\n  }\n}\nk = () => {\n  a = Box(1)\n  b = Box(2)\n"
         "  t = a.swap(b)\n  t * 10 + a.v\n}\nk()\n",
         "21"},
        // A module-level name is a local of the module's frame: the method's store reaches it,
        // and `self` alone keeps the instance until the method returns.
        {"the method rebinds the module frame's local that held its receiver",
         "struct Box {\n  v\n  take(self) => {\n    reset()\n    self.v\n  }\n}\nb = Box([1, 2])\nreset = () => {\n  b = None\n}\n"
         "r = b.take()\nstr(r) + str(b)\n",
         "[1, 2]None"},
        {"a hashed instance refuses the store inside its method",
         "struct Box {\n  v\n  bump(self, x) => {\n    self.v = self.v + x\n    self.v\n  }\n}\nk = () => {\n  p = Box(1)\n"
         "  d = {p: 1}\n  x = 1\n  p.bump(x)\n}\nk()\n",
         "", "RuntimeError"},
        {"recursion through the method",
         "struct R {\n  base\n  down(self, n) => {\n    if n == 0 { return self.base }\n    m = n - 1\n    self.down(m) + 1\n  }\n}\n"
         "k = () => {\n  r = R(5)\n  n = 50\n  r.down(n)\n}\nk()\n",
         "55"},
        // A local no store reached is passed as its load reads it.
        {"an argument bound on one road only",
         "struct Box {\n  v\n  f(self, x) => { x }\n}\nk = (n) => {\n  b = Box(1)\n  if n > 0 { v = 1 }\n  b.f(v)\n}\nk(0)\n",
         "None"},
        {"a field holding a function, read and called, and a method read as a value",
         "struct Box {\n  v\n  twice(self, x) => { x * 2 }\n}\nk = () => {\n  p = Box((x) => { x + 1 })\n  f = p.v\n  g = p.twice\n"
         "  f(3) * 10 + g(3)\n}\nk()\n",
         "46"},
    };
    // Rebinding `self` in `swap` changes the method's own name only: the call returns 2 from the
    // other box, and the caller's `a` still reads 1, hence 21. In the last case the field's
    // function is called without a receiver and gives 4, while `p.twice` read as a value keeps its
    // receiver and gives 6: 4 * 10 + 6 is 46.
    expect_cases_agree(cases);
}

TEST_F(MethodCallGroupsTest, method_calls_and_field_reads_of_locals_make_the_groups) {
    // The number of arguments goes from none to four, and `+ 1` keeps each call out of tail
    // position. The sources only define `k`, so `p` needs no type here: the group is chosen from
    // the shape of the code.
    const char* const calls[] = {
        "k = (p, x) => { p.at(x) + 1 }\n",
        "k = (p) => { p.get() + 1 }\n",
        "k = (p, a, b, c, d) => { p.four(a, b, c, d) + 1 }\n",
    };
    expect_groups_made(calls, has_method_call);
    // The second source reads two different fields of one local within a single expression.
    const char* const fields[] = {"k = (p) => { p.v + 1 }\n", "k = (p, x) => { p.v * x + p.w }\n"};
    expect_groups_made(fields, has_local_field);
}

TEST_F(MethodCallGroupsTest, an_error_in_the_method_keeps_its_records_and_position) {
    // `m` is computed in a statement of its own, so the argument is a plain local. `k(5)` then
    // indexes the one-element list with 4, and the error arises inside `bad`, one frame below the
    // call it is reported through.
    expect_callee_error_records(
        "struct Line {\n  v\n  bad(self, x) => { [1][x] }\n}\nk = (n) => {\n  p = Line(1)\n  m = n - 1\n  r = p.bad(m)\n  r\n}\nk(5)\n",
        "bad", "p.bad(m)");
    // The same failure with the subtraction inside the call, which takes the offset group: the
    // call's recorded text must still be the whole `p.bad(n - 1)`.
    expect_callee_error_records(
        "struct Line {\n  v\n  bad(self, x) => { [1][x] }\n}\nk = (n) => {\n  p = Line(1)\n  r = p.bad(n - 1)\n  r\n}\nk(5)\n",
        "bad", "p.bad(n - 1)");
}

TEST_F(MethodCallGroupsTest, the_depth_limit_stops_both_runs_at_the_same_call) {
    // Here the receiver is the method's own `self`, a local like any other. Each source asks for a
    // hundred nested calls below the first, and the `+ 1` after each call keeps the caller's frame
    // on the stack. Working out `m` beforehand keeps the first source on the plain method group.
    const std::string sources[] = {
        "struct R {\n  v\n  down(self, n) => {\n    if n == 0 { return 0 }\n    m = n - 1\n    self.down(m) + 1\n  }\n}\n"
        "R(0).down(100)\n",
        // The argument computed in the group (LocalMethodCallOffset5).
        "struct R {\n  v\n  down(self, n) => {\n    if n == 0 { return 0 }\n    self.down(n - 1) + 1\n  }\n}\n"
        "R(0).down(100)\n",
    };
    // Both sources must hit the limit at the same depth as their stepped runs: a group that
    // counted its callee's frame early or late would stop one call away.
    expect_depth_limits_agree(sources);
}

// The loop has a call with a plain local, one with no arguments and one with a computed argument,
// and `at` and `get` read fields of `self`, so the method groups and the field group all come up
// in each round.
TEST_F(MethodCallGroupsTest, a_periodic_check_inside_the_group_stops_the_run_at_its_instruction) {
    // Wherever the check falls among the members of the loop's method calls and field reads.
    expect_interrupt_at_each_instruction(
        "struct Line {\n  slope\n  offset\n  at(self, x) => { self.slope * x + self.offset }\n  get(self) => { self.slope }\n}\n"
        "run = (n) => {\n  p = Line(3, 7)\n  i = 0\n  while i < n {\n    p.at(i)\n    p.get()\n    p.at(i - 1)\n    i = i + 1\n  }\n  i\n}\n"
        "run(50)\n",
        90);
}

}  // namespace method_call_groups_test
}  // namespace programs_test
