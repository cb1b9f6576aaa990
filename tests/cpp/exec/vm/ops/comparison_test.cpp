// Equality and ordering: the native rules across kinds (ints, big ints, floats, complex, bools,
// nil), what is left to Python, NaN, structural equality of struct instances, and errors raised
// by Python comparisons.
#include "ops_test_support.h"

#include "exec/vm/ops/comparison.h"

namespace comparison_test {

using namespace opstest;
using morvel::vm::ops::equal;
using morvel::vm::ops::not_equal;
using morvel::vm::ops::ordering;
using morvel::vm::ops::OrderingOp;
using morvel::vm::ops::value_equal;
using namespace morvel::values;

// Checks equality and ordering of words, from native number pairs to pairs that Python must
// decide. The table tests send each row through one dispatcher: equality takes just the two words,
// while orderings also need a host that can run the Python operator. The struct tests add a
// registry and a VM context scope, because a struct word is only an index into that registry.
// Another test reads the host's call counter to tell native answers from delegated ones.
enum class Cmp { Eq, Ne, Lt, Le, Gt, Ge };

struct Row {
    Cmp op;
    const char* a;
    const char* b;
    const char* expect;  // "true", "false", or a result/error description
};

// Each call makes its own PythonHost, so rows share no host state. Only the four orderings use it.
morvel::Result<Value, VMError> compare(Cmp op, Value a, Value b) {
    PythonHost host;
    switch (op) {
        case Cmp::Eq: return equal(a, b);
        case Cmp::Ne: return not_equal(a, b);
        case Cmp::Lt: return ordering(host, OrderingOp::Lt, a, b);
        case Cmp::Le: return ordering(host, OrderingOp::Le, a, b);
        case Cmp::Gt: return ordering(host, OrderingOp::Gt, a, b);
        case Cmp::Ge: return ordering(host, OrderingOp::Ge, a, b);
    }
    // The switch returns for all six enumerators; this line just gives the function a result on
    // every path.
    return Value::nil();
}

// Expands the two shorthands to the description of a bool word. Other text passes unchanged, so a
// row can expect an error or an object such as 'yes'.
std::string want(const char* expect) {
    std::string_view text(expect);
    if (text == "true") return "bool True";
    if (text == "false") return "bool False";
    return std::string(text);
}

void run_rows(std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
        Words words;
        SCOPED_TRACE(std::string(row.a) + " cmp" + std::to_string(static_cast<int>(row.op)) + " " + row.b);
        EXPECT_EQ(outcome(compare(row.op, words.of(row.a), words.of(row.b))), want(row.expect));
    }
}

class Comparison : public BalancedTest {};

TEST_F(Comparison, EqualityAcrossNumericKinds) {
    // 2**60 and 2**60 + 1 round to the same double, so big ints have to be compared as integers. A
    // complex number equals a real one only when its imaginary part is zero: 3 equals 3+0j, but 1j
    // does not equal 1. NaN is unequal even to NaN, also inside a complex.
    run_rows({
        {Cmp::Eq, "1", "1.0", "true"},
        {Cmp::Eq, "1.0", "1", "true"},
        {Cmp::Eq, "-0.0", "0.0", "true"},
        {Cmp::Eq, "0", "-0.0", "true"},
        {Cmp::Eq, "2**60", "2**60", "true"},
        {Cmp::Eq, "2**60", "2**60 + 1", "false"},
        {Cmp::Eq, "1", "2**60", "false"},
        {Cmp::Eq, "2**46", "2**46", "true"},
        {Cmp::Eq, "3", "3+0j", "true"},
        {Cmp::Eq, "1+2j", "1+2j", "true"},
        {Cmp::Eq, "1.5", "1.5+0j", "true"},
        {Cmp::Eq, "1j", "1", "false"},
        {Cmp::Eq, "complex(float('nan'), 0)", "complex(float('nan'), 0)", "false"},
        {Cmp::Eq, "float('nan')", "float('nan')", "false"},
        {Cmp::Eq, "float('inf')", "float('inf')", "true"},
        {Cmp::Ne, "float('nan')", "float('nan')", "true"},
        {Cmp::Ne, "1", "1.0", "false"},
        {Cmp::Ne, "2**60", "2**61", "true"},
        {Cmp::Ne, "3+0j", "3", "false"},
    });
}

TEST_F(Comparison, EqualityOfBoolsNilAndWhatPythonDecides) {
    // BadEq raises 'k' from == and 'n' from !=, so not_equal must ask Python for != and not negate
    // the answer of equal. It raises from the right-hand side as well, through Python's reflected
    // call. EqBad's comparison succeeds, but its result has no truth value: equality always
    // reduces the answer to a bool, and that step can fail.
    run_rows({
        {Cmp::Eq, "None", "None", "true"},
        {Cmp::Eq, "None", "0", "false"},
        {Cmp::Eq, "0", "None", "false"},
        {Cmp::Eq, "None", "''", "false"},
        {Cmp::Eq, "True", "False", "false"},
        {Cmp::Eq, "True", "True", "true"},
        {Cmp::Eq, "1", "True", "true"},
        {Cmp::Eq, "True", "1.0", "true"},
        {Cmp::Eq, "2", "True", "false"},
        {Cmp::Eq, "2**60", "float(2**60)", "true"},
        {Cmp::Eq, "'a'", "'a'", "true"},
        {Cmp::Eq, "[1, 2]", "[1, 2]", "true"},
        {Cmp::Eq, "'a'", "1", "false"},
        {Cmp::Ne, "'a'", "'b'", "true"},
        {Cmp::Ne, "None", "0", "true"},
        {Cmp::Ne, "(1,)", "(1,)", "false"},
        {Cmp::Eq, "BadEq()", "1", "KeyError: 'k'"},
        {Cmp::Eq, "1", "BadEq()", "KeyError: 'k'"},
        {Cmp::Ne, "BadEq()", "1", "KeyError: 'n'"},
        {Cmp::Eq, "EqBad()", "1", "ValueError: no truth here"},
    });
}

TEST_F(Comparison, TheSameWordIsEqualUnlessItIsAFloat) {
    Words words;
    Value big = words.of("2**60");
    Value nan = words.of("float('nan')");
    Value text = words.of("'x'");
    EXPECT_EQ(outcome(equal(big, big)), "bool True");
    // Identical words cannot be taken as equal before floats are ruled out, since NaN differs from
    // itself.
    EXPECT_EQ(outcome(equal(nan, nan)), "bool False");
    EXPECT_EQ(outcome(equal(text, text)), "bool True");
    // value_equal gives a plain C++ bool, where equal wraps the answer in a word.
    auto same = value_equal(big, big);
    ASSERT_TRUE(same.ok());
    EXPECT_TRUE(*same);
}

TEST_F(Comparison, Orderings) {
    // 2**1100 is beyond the largest double, so comparing it with 1e308 by converting it would
    // overflow. Comparisons with NaN are false in every direction. Unlike equality, an ordering
    // hands back what Python returned: Odd() < 1 yields the object 'yes', not a bool. None <= None
    // is a TypeError although None equals None.
    run_rows({
        {Cmp::Lt, "1", "2**50", "true"},
        {Cmp::Lt, "2**50", "2**51", "true"},
        {Cmp::Gt, "-2**60", "-2**61", "true"},
        {Cmp::Ge, "2**60", "2**60", "true"},
        {Cmp::Le, "2**60 + 1", "2**60", "false"},
        {Cmp::Lt, "-2**46", "2**46 - 1", "true"},
        {Cmp::Le, "1", "1.0", "true"},
        {Cmp::Lt, "1", "1.5", "true"},
        {Cmp::Gt, "2.5", "2", "true"},
        {Cmp::Ge, "-0.0", "0.0", "true"},
        {Cmp::Lt, "1.0", "float('nan')", "false"},
        {Cmp::Lt, "float('nan')", "1.0", "false"},
        {Cmp::Le, "float('nan')", "float('nan')", "false"},
        {Cmp::Ge, "float('nan')", "1", "false"},
        {Cmp::Gt, "float('inf')", "2**45", "true"},
        {Cmp::Lt, "2**60", "1.5", "false"},
        {Cmp::Gt, "2**1100", "1e308", "true"},
        {Cmp::Lt, "'a'", "'b'", "true"},
        {Cmp::Lt, "True", "2", "true"},
        {Cmp::Lt, "[1]", "[2]", "true"},
        {Cmp::Lt, "Odd()", "1", "object 'yes'"},
        {Cmp::Lt, "1", "None", "TypeError: '<' not supported between instances of 'int' and 'NoneType'"},
        {Cmp::Ge, "1j", "2j", "TypeError: '>=' not supported between instances of 'complex' and 'complex'"},
        {Cmp::Le, "None", "None", "TypeError: '<=' not supported between instances of 'NoneType' and 'NoneType'"},
    });
}

// Struct words need their registry; these tests make one with two types of the same shape.
class StructComparison : public BalancedTest {
protected:
    // Both types have the same field names, so instances of Point and Other can differ by type
    // index alone.
    void SetUp() override {
        BalancedTest::SetUp();
        point_ = struct_registry_add_type(registry_, StructType("Point", {"x", "y"}));
        other_ = struct_registry_add_type(registry_, StructType("Other", {"x", "y"}));
    }
    // An instance whose fields are the words of Python expressions; the Words owner holds it.
    Value instance(Words& words, uint32_t type, std::initializer_list<const char*> fields) {
        FieldArray values;
        for (const char* field : fields) {
            Value w = words.of(field);
            // The Words object already owns this word and will release it, so the instance needs a
            // reference of its own.
            EXPECT_TRUE(value_clone(w).ok());
            values.push_back(w);
        }
        // The registry takes over the field array by move, and the new slot is handed to Words,
        // which releases it at the end of the test body while the fixture's registry is still
        // alive.
        return words.keep(Value::struct_slot(struct_registry_alloc(registry_, type, std::move(values)).value()));
    }

    // Declared before scope_, which stores its address; members are destroyed in reverse order, so
    // the scope ends before the registry goes.
    StructRegistry registry_;
    // equal and not_equal take no registry argument, so the context set here is how they reach the
    // fields. The other three entries stay null.
    VmContextScope scope_{{nullptr, nullptr, nullptr, &registry_}};
    uint32_t point_ = 0;
    uint32_t other_ = 0;
};

TEST_F(StructComparison, InstancesOfOneTypeCompareFieldByField) {
    Words words;
    Value p1 = instance(words, point_, {"1", "2**60"});
    Value p2 = instance(words, point_, {"1.0", "2**60"});
    Value p3 = instance(words, point_, {"1", "3"});
    // Same field values as p1 but another type, which alone makes the two unequal.
    Value q = instance(words, other_, {"1", "2**60"});
    // s1 and s2 hold separate string and list objects, so their equality depends on Python
    // comparing the contents.
    Value s1 = instance(words, point_, {"'a'", "[1]"});
    Value s2 = instance(words, point_, {"'a'", "[1]"});
    Value bad1 = instance(words, point_, {"BadEq()", "1"});
    Value bad2 = instance(words, point_, {"2", "BadEq()"});
    EXPECT_EQ(outcome(equal(p1, p2)), "bool True");
    EXPECT_EQ(outcome(equal(p1, p1)), "bool True");
    EXPECT_EQ(outcome(equal(p1, p3)), "bool False");
    EXPECT_EQ(outcome(equal(p1, q)), "bool False");
    EXPECT_EQ(outcome(equal(s1, s2)), "bool True");
    EXPECT_EQ(outcome(not_equal(p1, p2)), "bool False");
    EXPECT_EQ(outcome(not_equal(p1, p3)), "bool True");
    EXPECT_EQ(outcome(not_equal(p1, q)), "bool True");
    // The raising field comes first here, so the walk meets it at once and its exception becomes
    // the result.
    EXPECT_EQ(outcome(equal(bad1, s1)), "KeyError: 'k'");
    // The first unequal pair ends the walk before a raising field is reached.
    EXPECT_EQ(outcome(equal(p1, bad2)), "bool False");
    // The early stop holds with the operands swapped and for not_equal: 2 against 1 settles it in
    // the first field.
    EXPECT_EQ(outcome(not_equal(bad2, p1)), "bool True");
}

TEST_F(StructComparison, AStructAgainstNilIsDecidedWithoutPython) {
    Words words;
    Value p = instance(words, point_, {"1", "2"});
    // Nil has no fields to walk; the pair is unequal whichever side it stands on.
    EXPECT_EQ(outcome(equal(p, words.of("None"))), "bool False");
    EXPECT_EQ(outcome(not_equal(words.of("None"), p)), "bool True");
}

TEST_F(Comparison, NumericOrderingLeavesOtherPairsToTheHost) {
    using morvel::vm::ops::numeric_ordering;
    Words words;
    EXPECT_EQ(numeric_ordering(OrderingOp::Lt, words.of("1"), words.of("2**50")), std::optional<bool>(true));
    // A NaN comparison is a decided false, not an empty optional. Treating it as undecided would
    // send a plain float pair to the host.
    EXPECT_EQ(numeric_ordering(OrderingOp::Ge, words.of("float('nan')"), words.of("1")), std::optional<bool>(false));
    // Empty means undecided, not false: a big int against a float, a bool and a complex operand
    // are all left to the host.
    EXPECT_EQ(numeric_ordering(OrderingOp::Lt, words.of("2**60"), words.of("1.5")), std::nullopt);
    EXPECT_EQ(numeric_ordering(OrderingOp::Lt, words.of("True"), words.of("2")), std::nullopt);
    EXPECT_EQ(numeric_ordering(OrderingOp::Lt, words.of("1j"), words.of("2")), std::nullopt);
    // One host serves both calls, so its counter adds up: still 0 after the int and float pair,
    // then 1 after the strings.
    PythonHost host;
    auto answer = ordering(host, OrderingOp::Lt, words.of("1"), words.of("2.5"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(host.binary_ops, 0);
    auto by_host = ordering(host, OrderingOp::Gt, words.of("'b'"), words.of("'a'"));
    ASSERT_TRUE(by_host.ok());
    EXPECT_EQ(*by_host, Value::boolean(true));
    EXPECT_EQ(host.binary_ops, 1);
}

}  // namespace comparison_test
