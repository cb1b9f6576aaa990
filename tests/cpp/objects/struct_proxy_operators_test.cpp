// Operators of struct proxies: each Python operator calls the type's method with the proxy first
// (also as the right operand), NotImplemented chains, unary and membership refusals, structural
// equality and hashing, and hashing that makes the instance immutable through every proxy.
#include "user_type_test_support.h"

#include "base/siphash.h"
#include "objects/types/operator_methods.h"
#include "objects/types/py_struct_type.h"
#include "objects/types/struct_proxy_operators.h"
#include "proxy_test_support.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using morvel::types::MorvelStructType;
using morvel::types::plain_struct_type;
using usertypetest::eval_with;
using usertypetest::outcome;
using usertypetest::Ref;

// Both pointers are borrowed, so the text behind them has to stay alive until the method has been
// evaluated and stored. String literals meet this by themselves; text built at run time needs an
// owner, which is what sources_ is for.
struct MethodSource {
    const char* name;
    const char* lambda;  // a Python expression of the method
};

// A struct type with one field `tag` and the given methods.
Ref tagged_type(const char* name, std::initializer_list<MethodSource> methods) {
    MorvelStructType type = plain_struct_type(name, {"tag"});
    // Each lambda is evaluated to a callable here and stored under its method name; a name listed
    // twice keeps the later callable.
    for (const MethodSource& method : methods) type.methods.insert_or_assign(method.name, eval_with(method.lambda));
    Ref made = morvel::py::make_instance<MorvelStructType>(std::move(type));
    // This expectation is not fatal, so a failed creation is reported here and the empty Ref still
    // goes back to the caller.
    EXPECT_TRUE(made);
    return made;
}

// The instances used below, each made by calling its type with its tag:
//   a: Adder (op_add), b: Subber (op_sub), n: Declines (op_add returning NotImplemented),
//   e: Every (all twelve arithmetic and bitwise methods and the three unary ones),
//   q: Equal (op_eq always true), l: Less (op_lt), c: Box (op_in), r: Raises (op_add raising),
//   m: Mutates (op_add assigning the proxy's tag).
class ProxyOperators : public ::testing::Test {
protected:
    // The steps depend on each other: the lambda texts come before the types built from them, and
    // all types come before the instances, because eval_in_types can only resolve names already in
    // types_.
    void SetUp() override {
        for (const auto& row : morvel::types::kOperatorMethods) {
            // The starred parameter lets one lambda shape serve unary and binary methods. For e +
            // 2, o is (2,) and the result is ('op_add', 'e', 2); for -e, o is empty and the result
            // is ('op_neg', 'e').
            sources_.push_back("lambda s, *o: ('" + std::string(row.method) + "', s.tag) + o");
        }
        std::vector<MethodSource> every;
        // This is a second loop on purpose: c_str() is taken only once sources_ has stopped
        // growing. Taking it while pushing would leave dangling pointers whenever the vector
        // reallocates and moves its strings. Entry i of sources_ belongs to row i of the table.
        for (size_t i = 0; i < sources_.size(); ++i) {
            every.push_back({morvel::types::kOperatorMethods[i].method.data(), sources_[i].c_str()});
        }
        types_["Every"] = make_every(every);
        types_["Adder"] = tagged_type("Adder", {{"op_add", "lambda s, o: ('op_add', s.tag, o)"}});
        types_["Subber"] = tagged_type("Subber", {{"op_sub", "lambda s, o: ('op_sub', s.tag, o)"}});
        types_["Declines"] = tagged_type("Declines", {{"op_add", "lambda s, o: NotImplemented"}});
        types_["Equal"] = tagged_type("Equal", {{"op_eq", "lambda s, o: True"}});
        types_["Less"] = tagged_type("Less", {{"op_lt", "lambda s, o: ('op_lt', s.tag, o)"}});
        types_["Box"] = tagged_type("Box", {{"op_in", "lambda s, o: o == s.tag"}});
        // A lambda cannot contain a raise statement, so the exception is thrown into an empty
        // generator, which raises it from within an expression.
        types_["Raises"] = tagged_type("Raises", {{"op_add", "lambda s, o: (_ for _ in ()).throw(ValueError('boom'))"}});
        // setattr returns None, so the operator's result is None, which counts as an answer and
        // not as NotImplemented.
        types_["Mutates"] = tagged_type("Mutates", {{"op_add", "lambda s, o: setattr(s, 'tag', o)"}});
        types_["Plain"] = tagged_type("Plain", {});
        types_["Other"] = tagged_type("Other", {});
        const std::pair<const char*, const char*> instances[] = {
            {"a", "Adder('a')"}, {"b", "Subber('b')"}, {"n", "Declines('n')"}, {"e", "Every('e')"},
            {"q", "Equal('q')"}, {"l", "Less('l')"},   {"c", "Box(3)"},         {"r", "Raises('r')"},
            {"m", "Mutates('m')"},
        };
        for (const auto& [name, call] : instances) objects_[name] = eval_in_types(call);
    }

    // Does the same work as tagged_type for a method list built at run time, since an
    // initializer_list cannot be made from a vector.
    Ref make_every(const std::vector<MethodSource>& methods) {
        MorvelStructType type = plain_struct_type("Every", {"tag"});
        for (const MethodSource& method : methods) type.methods.insert_or_assign(method.name, eval_with(method.lambda));
        return morvel::py::make_instance<MorvelStructType>(std::move(type));
    }

    // Passes borrowed pointers from types_, which keeps the references while the expression runs.
    // Only types are visible here, not the instances in objects_.
    Ref eval_in_types(const std::string& expression) {
        std::map<std::string, PyObject*> names;
        for (const auto& [name, type] : types_) names[name] = type.get();
        return proxytest::eval(expression, names);
    }

    // repr() of the expression's value over the types and instances, or its exception.
    std::string run(const std::string& expression) {
        // One dictionary serves as both globals and locals. Names inside a lambda body are looked
        // up as globals, so an expression such as (lambda x: Plain(x) == Plain(x))(...) finds
        // Plain only because the types are there.
        Ref scope = Ref::steal(PyDict_New());
        PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
        for (const auto& [name, type] : types_) PyDict_SetItemString(scope.get(), name.c_str(), type.get());
        for (const auto& [name, object] : objects_) PyDict_SetItemString(scope.get(), name.c_str(), object.get());
        Ref value = Ref::steal(PyRun_String(expression.c_str(), Py_eval_input, scope.get(), scope.get()));
        if (!value) return usertypetest::take_exception();
        // The value is turned into text twice: repr(v) gives a string and outcome shows that
        // string's own repr. That is why True is expected as 'True' in quotes, and a tuple
        // containing single quotes appears inside double quotes.
        return outcome("repr(v)", {{"v", value.get()}});
    }

    // Owns the lambda texts that the MethodSource entries of SetUp point into.
    std::vector<std::string> sources_;
    std::map<std::string, Ref> types_;
    std::map<std::string, Ref> objects_;
};

// An expression and the exact text expected for it, which is either the shown value or the
// exception's type and message.
struct Case {
    const char* expression;
    const char* expected;
};

TEST_F(ProxyOperators, EveryTwoOperandOperatorCallsItsMethodWithTheProxyFirst) {
    using morvel::types::OperatorMethod;
    const OperatorMethod arithmetic[] = {OperatorMethod::Add,  OperatorMethod::Sub,    OperatorMethod::Mul,
                                         OperatorMethod::Div,  OperatorMethod::FloorDiv, OperatorMethod::Mod,
                                         OperatorMethod::Pow,  OperatorMethod::BAnd,   OperatorMethod::BOr,
                                         OperatorMethod::BXor, OperatorMethod::LShift, OperatorMethod::RShift};
    for (OperatorMethod id : arithmetic) {
        // The enum value doubles as the row index, so the table's order has to match the enum's.
        const auto& row = morvel::types::kOperatorMethods[static_cast<size_t>(id)];
        const std::string symbol(row.symbol);
        const std::string expected = "\"('" + std::string(row.method) + "', 'e', 2)\"";
        EXPECT_EQ(run("e " + symbol + " 2"), expected) << symbol;
        // Only operators whose operands can change places reach the right operand's method.
        const bool commutative = id == OperatorMethod::Add || id == OperatorMethod::Mul ||
                                 id == OperatorMethod::BAnd || id == OperatorMethod::BOr ||
                                 id == OperatorMethod::BXor;
        // Refused with the VM's text, which names the struct by its type.
        const std::string refused = "TypeError: unsupported operand type(s) for " + std::string(symbol) +
                                    ": 'int' and 'Every'";
        // For 2 + e the expected text is the same as for e + 2, because the proxy is still passed
        // first. For 2 - e the int declines and the struct's op_sub is not tried, as swapping the
        // operands would change the meaning. For ** the text has the bare symbol, without Python's
        // usual "or pow()".
        EXPECT_EQ(run("2 " + symbol + " e"), commutative ? expected : refused) << "reflected " << symbol;
    }
    // The lambda collects every extra argument, so a modulus that was passed on would show up as a
    // fourth element, 7.
    EXPECT_EQ(run("pow(e, 2, 7)"), "\"('op_pow', 'e', 2)\"") << "the modulus is not passed on";
    EXPECT_EQ(run("-e, +e, ~e"), "\"(('op_neg', 'e'), ('op_pos', 'e'), ('op_bnot', 'e'))\"");
}

TEST_F(ProxyOperators, MissingMethodsAndNotImplementedFallToTheOtherOperandOrToPython) {
    const Case cases[] = {
        {"a + 1", "\"('op_add', 'a', 1)\""},
        {"1 + a", "\"('op_add', 'a', 1)\""},
        // When nothing answers, the text names the structs by their types, as the VM's does.
        {"a - 1", "TypeError: unsupported operand type(s) for -: 'Adder' and 'int'"},
        {"a - b", "TypeError: unsupported operand type(s) for -: 'Adder' and 'Subber'"},
        {"b + a", "\"('op_add', 'a', Subber(tag='b'))\""},
        {"n + a", "\"('op_add', 'a', Declines(tag='n'))\""},
        {"n + 1", "TypeError: unsupported operand type(s) for +: 'Declines' and 'int'"},
        {"r + 1", "ValueError: boom"},
        {"-a", "TypeError: bad operand type for unary op: 'Adder'"},
        {"~b", "TypeError: bad operand type for unary op: 'Subber'"},
        // A method may assign fields of the proxy it is given.
        {"(m + 'z', m.tag)", "\"(None, 'z')\""},
    };
    // In n + a the left method returns NotImplemented, so a is asked next and receives n as its
    // argument. In b + a the left type has no op_add at all, with the same effect. An exception,
    // as in r + 1, ends the search at once.
    for (const Case& c : cases) EXPECT_EQ(run(c.expression), c.expected) << c.expression;
}

TEST_F(ProxyOperators, MembershipCallsOpInOrRefuses) {
    const Case cases[] = {
        {"3 in c, 4 in c, 4 not in c", "'(True, False, True)'"},
        {"3 in a", "TypeError: argument of type 'Adder' is not iterable"},
        {"3 in Declines(1)", "TypeError: argument of type 'Declines' is not iterable"},
    };
    // Having some operator method is not enough: Adder and Declines define op_add but not op_in,
    // so membership is refused. The not in form is Python's negation of the op_in answer.
    for (const Case& c : cases) EXPECT_EQ(run(c.expression), c.expected) << c.expression;
}

TEST_F(ProxyOperators, ComparisonsUseTheirMethodsThenStructuralEquality) {
    const Case cases[] = {
        {"Plain(1) == Plain(1), Plain(1) != Plain(1)", "'(True, False)'"},
        {"Plain(1) == Plain(2), Plain(1) != Plain(2)", "'(False, True)'"},
        {"Plain(1) == Other(1)", "'False'"},
        {"Plain(1) == 1, Plain(1) != 1", "'(False, True)'"},
        {"Plain([1]) == Plain([1])", "'True'"},
        // Fields compare with ==, not identity: NaN is not equal to itself.
        {"(lambda x: Plain(x) == Plain(x))(float('nan'))", "'False'"},
        {"q == 5, 5 == q", "'(True, True)'"},
        // Without op_ne, != answers the opposite of ==, op_eq included.
        {"q != 5", "'False'"},
        {"l < 3", "\"('op_lt', 'l', 3)\""},
        {"3 > l", "\"('op_lt', 'l', 3)\""},
        {"Plain(1) < Plain(2)", "TypeError: '<' not supported between instances of 'morvel._zolt.MorvelStruct' and 'morvel._zolt.MorvelStruct'"},
        {"Plain(1) >= 0", "TypeError: '>=' not supported between instances of 'morvel._zolt.MorvelStruct' and 'int'"},
    };
    // For 3 > l the int has no answer, so Python tries the mirrored l < 3 and reaches op_lt. The
    // refused orderings carry Python's own text, which names the proxy class and not the struct
    // type.
    for (const Case& c : cases) EXPECT_EQ(run(c.expression), c.expected) << c.expression;

    // Structural equality in C++ too: field names take no part.
    Ref one = eval_in_types("Plain(1)");
    // Same type name and same field value, but a different field name, so equality can only come
    // from the type name and the values.
    MorvelStructType renamed = plain_struct_type("Plain", {"other_name"});
    Ref type = morvel::py::make_instance<MorvelStructType>(std::move(renamed));
    Ref two = proxytest::eval("T(1)", {{"T", type.get()}});
    EXPECT_EQ(morvel::types::struct_proxy_equal(one.get(), two.get()), 1);
    // An object that is not a struct proxy compares as unequal, not as an error.
    EXPECT_EQ(morvel::types::struct_proxy_equal(one.get(), Py_None), 0);
}

TEST_F(ProxyOperators, StructuralHashFollowsTypeNameAndFieldHashes) {
    const Case cases[] = {
        {"hash(Plain(1)) == hash(Plain(1))", "'True'"},
        {"hash(Plain(1)) == hash(Other(1)), hash(Plain(1)) == hash(Plain(2))", "'(False, False)'"},
        {"hash(Plain([1]))", "TypeError: unhashable type: 'list'"},
        {"hash(q)", "TypeError: unhashable type: 'Equal' (defines op_eq without op_hash)"},
        {"len({Plain(1), Plain(1), Plain(2)})", "'2'"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.expression), c.expected) << c.expression;

    // Rebuilds the hash by hand to pin its input: the type name, a separator byte, then the hash
    // of the field. For Plain('x') that is 5 + 1 + 8 = 14 bytes.
    Ref proxy = eval_in_types("Plain('x')");
    const std::string name = "Plain";
    std::vector<uint8_t> bytes(name.begin(), name.end());
    // The byte 0xFF does not occur in UTF-8 text, so it marks where the name ends and the field
    // hashes begin.
    bytes.push_back(0xFF);
    Ref field = Ref::steal(PyUnicode_FromString("x"));
    // Python normally randomises string hashes per process, so the expected value is computed in
    // this run and not written as a constant.
    const auto field_hash = static_cast<uint64_t>(PyObject_Hash(field.get()));
    // Lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(field_hash >> (8 * i)));
    const auto expected = static_cast<Py_hash_t>(morvel::hashing::siphash_1_3({}, bytes));
    // CPython reserves -1 as the error result of a hash function, so a computed -1 has to come out
    // as -2.
    EXPECT_EQ(PyObject_Hash(proxy.get()), expected == -1 ? -2 : expected);
}

TEST_F(ProxyOperators, OpHashDecidesAndItsResultIsConverted) {
    Ref minus_one = tagged_type("MinusOne", {{"op_hash", "lambda s: -1"}});
    // 2**70 does not fit a hash value, and the struct reports an overflow, whereas a Python
    // class's __hash__ would have a large int reduced.
    Ref big = tagged_type("Big", {{"op_hash", "lambda s: 2**70"}});
    Ref text = tagged_type("Text", {{"op_hash", "lambda s: 'x'"}});
    // Defining op_hash beside op_eq lifts the refusal that a type with op_eq alone meets.
    Ref both = tagged_type("Both", {{"op_eq", "lambda s, o: False"}, {"op_hash", "lambda s: 42"}});
    const Case cases[] = {
        {"hash(M(0))", "-2"},
        {"hash(W(0))", "42"},
        {"hash(B(0))", "OverflowError: int too big to convert"},
        {"hash(T(0))", "TypeError: 'str' object cannot be interpreted as an integer"},
    };
    for (const Case& c : cases) {
        // outcome is called directly here, so numbers appear once and unquoted, unlike the results
        // of run.
        EXPECT_EQ(outcome(c.expression, {{"M", minus_one.get()}, {"W", both.get()}, {"B", big.get()}, {"T", text.get()}}),
                  c.expected)
            << c.expression;
    }
}

TEST_F(ProxyOperators, HashingFreezesTheProxyOnlyWhenItSucceeds) {
    const Case cases[] = {
        {"(lambda p: (hash(p), setattr(p, 'tag', 2)))(Plain(1))",
         "TypeError: cannot mutate 'Plain' after it has been hashed (used as dict/set key)"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.expression), c.expected) << c.expression;

    Ref equal = eval_in_types("Equal(1)");
    EXPECT_EQ(PyObject_Hash(equal.get()), -1);
    // The failed hash leaves an exception set; it is cleared so that the following API calls do
    // not start with one pending.
    PyErr_Clear();
    EXPECT_FALSE(morvel::types::as_struct_proxy(equal.get())->value().hashed);
    EXPECT_EQ(PyObject_SetAttrString(equal.get(), "tag", Py_None), 0);

    // Here the refusal comes from the field, as a list has no hash, and not from the type's
    // methods. The flag must stay clear in this case too.
    Ref unhashable = eval_in_types("Plain([1])");
    EXPECT_EQ(PyObject_Hash(unhashable.get()), -1);
    PyErr_Clear();
    EXPECT_FALSE(morvel::types::as_struct_proxy(unhashable.get())->value().hashed);
    EXPECT_EQ(PyObject_SetAttrString(unhashable.get(), "tag", Py_None), 0);
}

TEST(ProxyHashing, HashingOneProxyFreezesTheSlotForEveryProxyOfIt) {
    proxytest::ensure_classes();
    proxytest::ProxyWorld world;
    const uint32_t type = world.add_type({"Point", {"x"}});
    const uint32_t slot = world.make(type, {morvel::values::Value::small_int(1)});
    Ref first = world.proxy_of(slot);
    Ref second = world.proxy_of(slot);
    ASSERT_TRUE(first && second);
    // This write changes the second proxy's own copy of x, so it also shows that the later refusal
    // is caused by the hashing and not by the proxy itself.
    EXPECT_EQ(PyObject_SetAttrString(second.get(), "x", Py_None), 0) << "mutable before hashing";
    ASSERT_NE(PyObject_Hash(first.get()), -1);
    // The flag is stored on the shared slot, which is how the second proxy learns of a hash taken
    // through the first.
    EXPECT_TRUE(world.registry->slots[slot].hashed);
    EXPECT_EQ(PyObject_SetAttrString(second.get(), "x", Py_None), -1);
    EXPECT_EQ(usertypetest::take_exception(),
              "TypeError: cannot mutate 'Point' after it has been hashed (used as dict/set key)");
    EXPECT_EQ(PyObject_Hash(first.get()), PyObject_Hash(first.get())) << "hashing again is stable";
}

}  // namespace
