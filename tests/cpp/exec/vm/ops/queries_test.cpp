// Membership, identity, truth and type names: Python's `in` and its error text, identity of
// words and of handles, the truth rule shared with `not`, and every row of the type-name rules,
// enum variants and struct proxies through the interop hooks included.
#include "ops_test_support.h"

#include "exec/vm/ops/queries.h"
#include "values/symbol_table.h"

#include <cstring>

namespace {

using namespace opstest;
using namespace morvel::values;
using morvel::vm::ops::contains;
using morvel::vm::ops::identical;
using morvel::vm::ops::not_contains;
using morvel::vm::ops::TypeNameHooks;
using morvel::vm::ops::to_bool;
using morvel::vm::ops::type_of;

// Operands start as Python expressions, become words through Words, and go to the query under
// test. A result usually passes through outcome, which turns it or its error into one line of text
// and gives its word back, so values and failures share a table column. Operands stay owned by a
// Words object that ends before TearDown compares the live counts. The type-name tests also depend
// on process-wide hooks, which must be empty again when the test that installs them ends.
class Queries : public BalancedTest {};

TEST_F(Queries, MembershipIsPythonsIn) {
    struct Row {
        const char* item;
        const char* container;
        const char* in;
        const char* not_in;
    };
    // 2**60 is evaluated once for the item and once inside the list, so equality has to find it,
    // not identity. 2.0 is found in {2} because equal numbers hash alike. [1] fails on hashing
    // before any key is compared. An error reads the same in both columns, since only an answer
    // can be negated.
    const Row rows[] = {
        {"2", "[1, 2, 3]", "bool True", "bool False"},
        {"5", "[1, 2]", "bool False", "bool True"},
        {"'b'", "'abc'", "bool True", "bool False"},
        {"2**60", "[2**60]", "bool True", "bool False"},
        {"2.0", "{2}", "bool True", "bool False"},
        {"None", "{None: 1}", "bool True", "bool False"},
        // Python's error keeps its kind.
        {"1", "5", "TypeError: argument of type 'int' is not iterable",
         "TypeError: argument of type 'int' is not iterable"},
        {"[1]", "{1: 2}", "TypeError: unhashable type: 'list'", "TypeError: unhashable type: 'list'"},
        {"1", "None", "TypeError: argument of type 'NoneType' is not iterable",
         "TypeError: argument of type 'NoneType' is not iterable"},
    };
    PythonHost host;
    for (const Row& row : rows) {
        Words words;
        SCOPED_TRACE(std::string(row.item) + " in " + row.container);
        Value item = words.of(row.item);
        Value container = words.of(row.container);
        // Both calls get the same two words, and Words gives each back once after them, so neither
        // call may use up an operand's count.
        EXPECT_EQ(outcome(contains(host, item, container)), row.in);
        EXPECT_EQ(outcome(not_contains(host, item, container)), row.not_in);
    }
}

TEST_F(Queries, IdentityIsTheSameWordOrTheSameObject) {
    Words words;
    Value big1 = words.of("2**60");
    Value big2 = words.of("2**60");
    Value nan = words.of("float('nan')");
    // One list is converted twice to get two handles for one object. The handles keep it alive
    // after the reference from eval is dropped.
    PyObject* list = eval("[1, 2]");
    Value handle1 = words.keep(morvel::vm::value_from_python(list).value());
    Value handle2 = words.keep(morvel::vm::value_from_python(list).value());
    Py_DECREF(list);
    // If the two words were equal, the handle row below would pass on a plain word comparison and
    // prove nothing about the object behind them.
    ASSERT_NE(handle1, handle2);
    struct Row {
        Value a;
        Value b;
        bool same;
    };
    // Identity is neither numeric nor Python equality: two separately made 2**60 words differ, 0.0
    // and -0.0 differ by their sign bit, and 1 differs from True by its kind, while a NaN word is
    // identical to itself. The struct slots are bare indexes that hold no count, so they are not
    // given to Words.
    const Row rows[] = {
        {Value::small_int(1), Value::small_int(1), true},
        {big1, big1, true},
        {big1, big2, false},
        {Value::nil(), Value::nil(), true},
        {nan, nan, true},
        {Value::from_double(0.0), Value::from_double(-0.0), false},
        {handle1, handle2, true},
        {handle1, words.of("[1, 2]"), false},
        {Value::small_int(1), Value::boolean(true), false},
        {Value::struct_slot(2), Value::struct_slot(2), true},
    };
    for (const Row& row : rows) {
        auto same = identical(row.a, row.b);
        ASSERT_TRUE(same.ok());
        EXPECT_EQ(*same, row.same) << describe(row.a) << " is " << describe(row.b);
    }
}

TEST_F(Queries, TruthFollowsTheRuleOfNotAndTheConditionalJumps) {
    struct Row {
        const char* v;
        const char* expect;
    };
    // NaN counts as true because it is not zero, also as the imaginary part of a complex. A
    // container is judged by its length, so [0] is true. An exception from __bool__ comes out as
    // the error, with its own kind.
    const Row rows[] = {
        {"0", "bool False"},          {"0.0", "bool False"},  {"-0.0", "bool False"},
        {"None", "bool False"},       {"False", "bool False"}, {"0j", "bool False"},
        {"''", "bool False"},         {"[]", "bool False"},    {"{}", "bool False"},
        {"float('nan')", "bool True"}, {"2**60", "bool True"}, {"-1", "bool True"},
        {"'a'", "bool True"},         {"[0]", "bool True"},    {"complex(0, float('nan'))", "bool True"},
        {"BadBool()", "ValueError: no truth here"},
    };
    for (const Row& row : rows) {
        Words words;
        SCOPED_TRACE(row.v);
        EXPECT_EQ(outcome(to_bool(words.of(row.v))), row.expect);
    }
    // These indexes belong to nothing this test has registered, so the answer has to come from the
    // kind of word alone.
    EXPECT_EQ(outcome(to_bool(Value::struct_slot(0))), "bool True");
    EXPECT_EQ(outcome(to_bool(Value::function(0))), "bool True");
}

TEST_F(Queries, TypeNamesOfWordsAndPythonObjects) {
    struct Row {
        const char* v;
        const char* name;
    };
    // The names are not Python's own: None is nil, a str is string, a frozenset is set, and a
    // class is a function just as len is. An instance of a Python class gets the class name in
    // lower case. A complex has a word kind of its own but still reads object. Proxy gives proxy
    // only while no struct-proxy hook is installed.
    const Row rows[] = {
        {"2**80", "int"},          {"7", "int"},
        {"True", "bool"},          {"1.5", "float"},
        {"float('nan')", "float"}, {"1j", "object"},
        {"None", "nil"},           {"'abc'", "string"},
        {"[]", "list"},            {"(1,)", "tuple"},
        {"{}", "dict"},            {"set()", "set"},
        {"frozenset()", "set"},    {"b''", "bytes"},
        {"bytearray()", "bytearray"}, {"lambda: 0", "function"},
        {"len", "function"},       {"Point", "function"},
        {"Point()", "point"},      {"math", "module"},
        {"range(3)", "range"},     {"Proxy('Shape')", "proxy"},
    };
    for (const Row& row : rows) {
        Words words;
        SCOPED_TRACE(row.v);
        EXPECT_EQ(outcome(type_of(words.of(row.v))), std::string("object '") + row.name + "'");
    }
    EXPECT_EQ(outcome(type_of(Value::function(4))), "object 'function'");
    EXPECT_EQ(outcome(type_of(Value::symbol(9))), "object 'symbol'");
}

TEST_F(Queries, FixedTypeNamesAreInternedStrings) {
    Words words;
    Value first = words.keep(type_of(Value::small_int(1)).value());
    // The operands differ in kind, a small int and a big one, yet both names must be the same str
    // object. Each call returns a word the caller owns, hence keep.
    Value second = words.keep(type_of(words.of("2**70")).value());
    auto same = identical(first, second);
    ASSERT_TRUE(same.ok());
    EXPECT_TRUE(*same);
}

TEST_F(Queries, TypeNamesOfStructInstances) {
    StructRegistry registry;
    // Declared after the registry so that it is destroyed before it.
    VmContextScope scope({nullptr, nullptr, nullptr, &registry});
    uint32_t point = struct_registry_add_type(registry, StructType("Point", {"x"}));
    uint32_t live = struct_registry_alloc(registry, point, {Value::small_int(1)}).value();
    // Only one type was added, so id 7 names none. The allocation still succeeds, and type_of has
    // to fall back to object.
    uint32_t wrong_type = struct_registry_alloc(registry, 7, {Value::small_int(1)}).value();
    EXPECT_EQ(outcome(type_of(Value::struct_slot(live))), "object 'Point'");
    EXPECT_EQ(outcome(type_of(Value::struct_slot(wrong_type))), "object 'object'");
    EXPECT_EQ(outcome(type_of(Value::struct_slot(99))), "object 'object'");
    // Once its count is given back the slot is dead, and asking for its type must still yield the
    // fallback name, as for slot 99, which was never allocated.
    ASSERT_TRUE(struct_registry_decref(registry, wrong_type).ok());
    EXPECT_EQ(outcome(type_of(Value::struct_slot(wrong_type))), "object 'object'");
    ASSERT_TRUE(struct_registry_decref(registry, live).ok());
}

TEST_F(Queries, TypeNamesOfEnumVariantsAndStructProxiesComeFromTheInteropHooks) {
    TypeNameHooks hooks;
    hooks.enum_type_name = [](uint32_t symbol, std::string* out) {
        // Returning false leaves the name to type_of, which is why symbol 6 still reads symbol.
        if (symbol != 5) return false;
        *out = "Color";
        return true;
    };
    // Instances of the test class Proxy stand for struct proxies.
    hooks.struct_proxy_type_name = [](PyObject* object) -> PyObject* {
        // The dictionary lends this reference, so it is not released.
        PyObject* proxy_class = PyDict_GetItemString(test_namespace(), "Proxy");
        // A null result means the object is not a proxy, and the ordinary rule applies: Point()
        // still gives point. For a proxy the hook returns a new reference.
        if (PyObject_IsInstance(object, proxy_class) != 1) return nullptr;
        return PyObject_GetAttrString(object, "type_name");
    };
    morvel::vm::ops::install_type_name_hooks(hooks);
    {
        Words words;
        EXPECT_EQ(outcome(type_of(Value::symbol(5))), "object 'Color'");
        EXPECT_EQ(outcome(type_of(Value::symbol(6))), "object 'symbol'");
        EXPECT_EQ(outcome(type_of(words.of("Proxy('Shape')"))), "object 'Shape'");
        EXPECT_EQ(outcome(type_of(words.of("Point()"))), "object 'point'");
    }
    // Hooks outlive the test, so empty ones are put back. Otherwise Proxy('Shape') would read
    // Shape in the general type-name table too.
    morvel::vm::ops::install_type_name_hooks({});
}

}  // namespace
