// CallKw: the argument split, keywords bound by name into VM functions, keyword dicts for Python
// callables, and the checks on the names tuple.
#include "call_test_support.h"

#include <vector>

namespace vm_test {
namespace {

using morvel::vm::VM;

// CallKw is run against VM functions and Python callables, with the stack holding the callee, the
// positional values, the keyword values and last the tuple of names. A VM function gets keywords
// written into its locals by name, while a Python callable gets them as a dict. Most tests build
// the call through keyword_call and compare the printed result; the remaining ones assemble it
// directly to use counted values or bad names.
class KeywordCallsTest : public CountedTest {};

// f(a, b=2, c=3) with one further local d, returning (a, b, c, d).
CodeRef three_parameters() {
    Assembler f("f");
    for (const char* local : {"a", "b", "c", "d"}) f.local(local);
    // The first three locals become the parameters, so d starts as None unless a keyword sets it.
    // The two defaults belong to the last two parameters, b and c; a has none.
    f.params(3).defaults({Value::small_int(2), Value::small_int(3)});
    for (const char* local : {"a", "b", "c", "d"}) f.load_local(local);
    f.op(OpCode::BuildTuple, 4).op(OpCode::Return);
    return f.build();
}

struct KeywordCase {
    const char* what;
    std::vector<int64_t> positional;
    // A list of pairs and not a map, because the cases need repeated names and a fixed order.
    std::vector<std::pair<const char*, int64_t>> keywords;
    const char* expected;
};

// Calls `callee` (owned) with the ints and keywords of the case.
morvel::Result<Value, VMError> keyword_call(VM& vm, TestHost& host, const KeywordCase& c,
                                            const std::function<void(Assembler&)>& push_callee) {
    Assembler m;
    // The callee has to lie under all the arguments, so it is pushed before them.
    push_callee(m);
    for (int64_t n : c.positional) m.load_int(n);
    // Builds the source of a Python tuple. The comma after each name matters: one keyword b gives
    // "('b',)", which is a tuple, where "('b')" would be a plain string. Without keywords the text
    // is "()".
    std::string names = "(";
    for (const auto& [name, value] : c.keywords) {
        m.load_int(value);
        names += std::string("'") + name + "',";
    }
    names += ")";
    m.load_const(py_eval(names.c_str()));
    // The operand holds the positional count above the low byte and the keyword count in it: two
    // positional values and one keyword give (2 << 8) | 1 = 0x0201. More than 255 keywords would
    // spill into the positional count.
    m.op(OpCode::CallKw, static_cast<uint32_t>((c.positional.size() << 8) | c.keywords.size())).op(OpCode::Return);
    return run(vm, host, m.build());
}

TEST_F(KeywordCallsTest, vm_functions_bind_keywords_by_name) {
    // Values settle in the order default, positional, keyword, with a later keyword winning over
    // an earlier one. For {a: 1, c: 5} with no positional value, b keeps its default 2, which
    // gives (1, 2, 5, None).
    const KeywordCase cases[] = {
        {"one positional, one keyword", {1}, {{"b", 5}}, "(1, 5, 3, None)"},
        {"two positional and one keyword (argument 0x0201)", {1, 4}, {{"c", 6}}, "(1, 4, 6, None)"},
        {"a keyword overrides its positional value", {1, 4}, {{"b", 7}}, "(1, 7, 3, None)"},
        {"a repeated keyword keeps the last value", {1}, {{"c", 8}, {"c", 9}}, "(1, 2, 9, None)"},
        {"an unknown keyword is ignored", {1}, {{"zz", 8}}, "(1, 2, 3, None)"},
        {"a keyword may set a local that is no parameter", {1}, {{"d", 4}}, "(1, 2, 3, 4)"},
        {"keywords only", {}, {{"a", 1}, {"c", 5}}, "(1, 2, 5, None)"},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        auto result = keyword_call(vm, host, c, [](Assembler& m) { make_function(m, three_parameters(), "f"); });
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(text_of(*result), c.expected);
        // The callee's frame must be gone from the VM once the call has returned.
        EXPECT_TRUE(vm.call_stack.empty());
        release(vm, *result);
    }
}

TEST_F(KeywordCallsTest, counted_keyword_values_replaced_or_unbound_give_their_counts_back) {
    VM vm;
    TestHost host;
    Assembler m;
    make_function(m, three_parameters(), "f");
    // f(big(1), b=big(2), b=big(3), zz=big(4)): the first b and zz bind nothing in the end.
    m.load_const(big(1)).load_const(big(2)).load_const(big(3)).load_const(big(4));
    // 0x0103 is one positional value and three keywords. Of the four big integers only big(1) and
    // big(3) end up in the tuple; big(2) is replaced by the second b, and big(4) has no local to
    // go to.
    m.load_const(py_eval("('b', 'b', 'zz')")).op(OpCode::CallKw, 0x0103).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(text_of(*result), "(1125899906842625, 1125899906842627, 3, None)");
    release(vm, *result);
}

TEST_F(KeywordCallsTest, python_callables_receive_a_keyword_dict) {
    // The callable sorts its keyword items, so the expected text does not depend on the dict's
    // order. In the second case x ends as 5 and the empty positional part shows as ().
    const KeywordCase cases[] = {
        {"positional and keywords", {1, 2}, {{"x", 3}}, "((1, 2), [('x', 3)])"},
        {"a repeated keyword keeps the last value", {}, {{"x", 3}, {"y", 4}, {"x", 5}}, "((), [('x', 5), ('y', 4)])"},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        auto result = keyword_call(vm, host, c, [](Assembler& m) {
            m.load_const(py_eval("lambda *a, **k: (a, sorted(k.items()))"));
        });
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(text_of(*result), c.expected);
        release(vm, *result);
    }
}

TEST_F(KeywordCallsTest, python_callables_asking_for_the_context_get_it_first) {
    VM vm;
    TestHost host;
    // PyUnicode_FromString returns a new reference, and steal takes it over without adding
    // another.
    host.context_object = morvel::py::Ref::steal(PyUnicode_FromString("CTX"));
    // keyword_call reads only the positional values and the keywords, so the description and the
    // expected text stay empty.
    const KeywordCase c{"", {1}, {{"k", 2}}, ""};
    auto result = keyword_call(vm, host, c, [](Assembler& m) {
        // The pass_context attribute is what asks for the context. It arrives ahead of the
        // positional 1 and does not appear among the keywords.
        m.load_const(py_exec("class C:\n    pass_context = True\n    def __call__(self, *a, **k):\n"
                             "        return (a, k)\nresult = C()\n"));
    });
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(text_of(*result), "(('CTX', 1), {'k': 2})");
    release(vm, *result);
}

TEST_F(KeywordCallsTest, the_names_must_be_a_tuple) {
    struct Case {
        const char* what;
        Value names;  // owned
    };
    // The list holds a perfectly usable name and is refused all the same: the check is on the
    // tuple type, not on whether the names can be read.
    const Case cases[] = {
        {"an int", Value::small_int(1)},
        {"a list", py_eval("['b']")},
        {"nil", Value::nil()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        Assembler m;
        make_function(m, three_parameters(), "f");
        m.load_int(1).load_int(2).load_const(c.names).op(OpCode::CallKw, 0x0101).op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), VMErrorKind::TypeError);
        EXPECT_EQ(result.error().message(), "expected tuple for kw_names");
    }
}

TEST_F(KeywordCallsTest, errors_of_the_callee_and_of_the_names) {
    struct Case {
        const char* what;
        // Pushing is put off to a function because make_function works on the assembler of the
        // case being run.
        std::function<void(Assembler&)> push_callee;
        const char* names;
        VMErrorKind kind;
        const char* message;
    };
    // The ([],) rows pass the tuple check and fail on the name inside it, with the same error on
    // both roads. The last row shows that an exception from the callee keeps its kind, and that a
    // KeyError's message is the quoted key.
    const Case cases[] = {
        {"a bad function index", [](Assembler& m) { m.load_const(Value::function(2)); }, "('b',)",
         VMErrorKind::RuntimeError, "invalid function index 2 (table has 0 entries)"},
        {"an unhashable name, for a VM function",
         [](Assembler& m) { make_function(m, three_parameters(), "f"); }, "([],)", VMErrorKind::TypeError,
         "unhashable type: 'list'"},
        {"an unhashable name, for a Python callable",
         [](Assembler& m) { m.load_const(py_eval("lambda *a, **k: k")); }, "([],)", VMErrorKind::TypeError,
         "unhashable type: 'list'"},
        {"a Python callee that raises", [](Assembler& m) { m.load_const(py_eval("lambda *a, **k: k['nope']")); },
         "('b',)", VMErrorKind::KeyError, "'nope'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        Assembler m;
        c.push_callee(m);
        // The one keyword value is a counted big integer, so each failing call has something to
        // give back. Operand 0x0001 means no positional values and one keyword.
        m.load_const(big(1)).load_const(py_eval(c.names)).op(OpCode::CallKw, 0x0001).op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), c.kind);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

}  // namespace
}  // namespace vm_test
