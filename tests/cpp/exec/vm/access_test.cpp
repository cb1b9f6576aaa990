// GetAttr, SetAttr, GetItem and SetItem as the dispatch loop runs them: struct instances, struct
// type objects and enum type objects answered by the VM, every other receiver through the host
// on its Python form, the missing-attribute texts, and the counts of operands and results.
#include "vm_test_support.h"

#include "exec/vm/type_object_map.h"
#include "objects/types/struct_builder.h"
#include "runtime/enum_table.h"
#include "runtime/python_values.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value_ops.h"

#include <string>
#include <vector>

namespace vm_test {
namespace access_test {

using morvel::values::FieldSpec;
using morvel::values::ObjectRef;
using morvel::vm::VM;

// Adds nothing to CountedTest except a suite name for the tests below.
class AccessTest : public CountedTest {};

std::string display(const VMError& error) { return morvel::vm::vm_error_display(error); }

// str() of the result, or the error's display text; the result is given back.
std::string outcome(VM& vm, morvel::Result<Value, VMError> result) {
    if (!result) return display(result.error());
    // The text is read first, because the release gives up the count that came with the result. An
    // error carries no value to release.
    std::string text = text_of(*result);
    release(vm, *result);
    return text;
}

// A method table entry for a Python callable made from `expression`.
ObjectRef callable(const char* expression) { return ObjectRef::adopt(py_eval(expression).index()); }

// Point: fields x (default 0), name and _secret; method x (shadowed by the field) and area;
// static method origin.
uint32_t define_point(VM& vm) {
    morvel::types::StructDefinition definition;
    definition.name = "Point";
    // The order of the fields is the order of the words in an instance, which make_point follows
    // with x, name, secret. Changing it here means changing it there.
    definition.fields.emplace_back("x", Value::small_int(0));
    definition.fields.emplace_back("name");
    definition.fields.emplace_back("_secret");
    // "x" names both a field and a method, so a read through an instance shows which of the two
    // wins.
    definition.methods.insert_or_assign("x", callable("lambda self: 'method x'"));
    definition.methods.insert_or_assign("area", callable("lambda self: 0"));
    definition.static_methods.insert_or_assign("origin", callable("lambda: 'origin'"));
    morvel::types::TraitTable traits;
    auto index = morvel::types::define_struct_type(vm.structs(), traits, std::move(definition));
    EXPECT_TRUE(index.ok());
    // A failed definition is reported by the EXPECT, which does not stop the test; index 0 only
    // gives the caller something to go on with.
    return index.ok() ? *index : 0;
}

// A Point instance (count 1) with the given field words (handed over).
Value make_point(VM& vm, uint32_t type, Value x, Value name, Value secret = Value::nil()) {
    // The words go in with the counts they carry, so a caller must not release them afterwards.
    auto slot = morvel::values::struct_registry_alloc(vm.structs(), type, {x, name, secret});
    EXPECT_TRUE(slot.ok());
    return Value::struct_slot(slot.ok() ? *slot : 0);
}

// Runs `receiver.attribute` with the receiver handed in as the only argument.
morvel::Result<Value, VMError> get_attr(VM& vm, TestHost& host, Value receiver, const std::string& attribute) {
    Assembler code;
    code.params(1);
    code.load_local("receiver").op(OpCode::GetAttr, code.name(attribute)).op(OpCode::Halt);
    return run(vm, host, code.build(), {receiver});
}

// Runs `receiver.attribute = value; receiver.attribute` (receiver and value handed over).
morvel::Result<Value, VMError> set_then_get(VM& vm, TestHost& host, Value receiver, const std::string& attribute,
                                            Value value) {
    Assembler code;
    // The locals are first named in the order of the arguments: receiver, then value.
    code.params(2);
    uint32_t name = code.name(attribute);
    code.load_local("receiver").load_local("value").op(OpCode::SetAttr, name);
    // SetAttr has used up the receiver and the value, so the receiver is loaded once more for the
    // read.
    code.load_local("receiver").op(OpCode::GetAttr, name).op(OpCode::Halt);
    return run(vm, host, code.build(), {receiver, value});
}

// Returns a reference the caller owns and must give back, or null after a failed lookup, which is
// why callers use Py_XDECREF.
PyObject* object_of(Value handle) {
    auto object = morvel::values::object_table_get(handle.index());
    EXPECT_TRUE(object.ok());
    return object.ok() ? *object : nullptr;
}

// --- items ---------------------------------------------------------------------------------

TEST_F(AccessTest, get_item_follows_python_subscription) {
    struct Case {
        const char* receiver;
        const char* index;
        const char* expected;
    };
    // The failing rows expect Python's own exception type and message: an index past the end, a
    // missing key and an index of the wrong type.
    const Case cases[] = {
        {"[10, 20, 30]", "-1", "30"},
        {"[10, 20, 30]", "0", "10"},
        {"[10, 20, 30]", "10", "IndexError: list index out of range"},
        {"'word'", "1", "o"},
        {"{'a': 1, 2: 'b'}", "'a'", "1"},
        {"{'a': 1, 2: 'b'}", "2", "b"},
        {"{'a': 1}", "'z'", "KeyError: 'z'"},
        {"(1, 2)", "'x'", "TypeError: tuple indices must be integers or slices, not str"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        // Operand 0 selects the plain form: the receiver is pushed first, then one index.
        code.load_const(py_eval(c.receiver)).load_const(py_eval(c.index)).op(OpCode::GetItem, 0).op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build())), c.expected) << c.receiver << "[" << c.index << "]";
    }
}

TEST_F(AccessTest, get_item_slice_form_takes_start_stop_and_step) {
    struct Case {
        const char* start;
        const char* stop;
        const char* step;
        const char* expected;
    };
    // None leaves a bound open. For -3:100:2 on four items, -3 becomes position 1 and 100 is cut
    // to 4, so positions 1 and 3 give [20, 40].
    const Case cases[] = {
        {"1", "None", "None", "[20, 30, 40]"},
        {"None", "2", "None", "[10, 20]"},
        {"None", "None", "-1", "[40, 30, 20, 10]"},
        {"-3", "100", "2", "[20, 40]"},
        {"None", "None", "0", "ValueError: slice step cannot be zero"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.load_const(py_eval("[10, 20, 30, 40]"));
        code.load_const(py_eval(c.start)).load_const(py_eval(c.stop)).load_const(py_eval(c.step));
        // Operand 1 selects the slice form, which takes four words: the receiver, then start, stop
        // and step.
        code.op(OpCode::GetItem, 1).op(OpCode::Halt);
        EXPECT_EQ(outcome(vm, run(vm, host, code.build())), c.expected) << c.start << ":" << c.stop << ":" << c.step;
    }
}

TEST_F(AccessTest, set_item_assigns_through_the_python_form) {
    VM vm;
    TestHost host;
    Value dict = py_eval("{'a': 1}");
    Value list = py_eval("[1, 2, 3]");
    Assembler code;
    code.params(2);
    // SetItem expects the container, the index and the value in that order. big(5) is
    // 1125899906842624 + 5, as the expected text shows.
    code.load_local("dict").load_const(py_text("b")).load_const(big(5)).op(OpCode::SetItem);
    code.load_local("list").load_int(-1).load_const(py_text("last")).op(OpCode::SetItem);
    // The dict is read through its local again, because SetItem pushes no result.
    code.load_local("dict").op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build(), {dict, list})), "{'a': 1, 'b': 1125899906842629}");

    Value kept = py_eval("[1, 2, 3]");
    Assembler again;
    again.params(1);
    // DupTop leaves a second reference to the list under the first assignment. That one succeeds
    // and uses up three words, so the next two loads complete list[5] = 0 on the copy, which is
    // out of range for three items.
    again.load_local("list").op(OpCode::DupTop).load_int(1).load_int(7).op(OpCode::SetItem);
    again.load_int(5).load_int(0).op(OpCode::SetItem).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, again.build(), {kept})), "IndexError: list assignment index out of range");
}

// --- Python objects --------------------------------------------------------------------------

TEST_F(AccessTest, python_object_attributes_are_read_and_assigned) {
    VM vm;
    TestHost host;
    Value object = py_eval("__import__('types').SimpleNamespace(count=1)");
    EXPECT_EQ(outcome(vm, set_then_get(vm, host, object, "label", py_text("new"))), "new");
    // The first run was handed the count on object, so a second object is made instead of using
    // that one again.
    Value again = py_eval("__import__('types').SimpleNamespace(count=1)");
    EXPECT_EQ(outcome(vm, get_attr(vm, host, again, "count")), "1");
}

TEST_F(AccessTest, missing_python_attribute_gets_a_hint_only_when_one_is_close) {
    struct Case {
        const char* receiver;
        const char* attribute;
        const char* expected;
    };
    // Two edits in the five letters of "valeu" are still close enough for a hint, while two in the
    // four letters of "nmae" are not, as the instance cases further down show.
    const Case cases[] = {
        {"__import__('types').SimpleNamespace(value=1)", "valeu",
         "AttributeError: 'types.SimpleNamespace' object has no attribute 'valeu'. Did you mean 'value'?"},
        {"__import__('types').SimpleNamespace(value=1)", "zzz",
         "AttributeError: 'types.SimpleNamespace' object has no attribute 'zzz'"},
        {"'text'", "uper", "AttributeError: 'str' object has no attribute 'uper'. Did you mean 'upper'?"},
        // Only names that begin with "_" are close: no hint.
        {"__import__('types').SimpleNamespace(_hidden=1)", "hidden",
         "AttributeError: 'types.SimpleNamespace' object has no attribute 'hidden'"},
        // A getter that raises another kind keeps its own text, without a hint.
        {"type('P', (), {'prop': property(lambda self: 1 // 0)})()", "prop",
         "ZeroDivisionError: integer division or modulo by zero"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        EXPECT_EQ(outcome(vm, get_attr(vm, host, py_eval(c.receiver), c.attribute)), c.expected) << c.attribute;
    }
}

TEST_F(AccessTest, get_attr_on_an_empty_stack_asks_none) {
    VM vm;
    TestHost host;
    Assembler code;
    // Nothing was loaded, so the receiver is taken to be None and the read gives None's class
    // rather than a stack error.
    code.op(OpCode::GetAttr, code.name("__class__")).op(OpCode::Halt);
    EXPECT_EQ(outcome(vm, run(vm, host, code.build())), "<class 'NoneType'>");
}

TEST_F(AccessTest, name_index_out_of_range_is_refused) {
    for (OpCode op : {OpCode::GetAttr, OpCode::SetAttr}) {
        VM vm;
        TestHost host;
        Assembler code;
        // The name table holds one entry, so index 0 is its one valid index and operand 3 lies
        // past the end.
        code.name("only");
        // Two words are on the stack, enough for SetAttr as well as GetAttr, so the name index is
        // the one thing wrong with the code.
        code.load_const(py_text("receiver")).load_int(1).op(op, 3).op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), VMErrorKind::RuntimeError);
        EXPECT_EQ(display(result.error()), "invalid name index 3 (names len=1)");
    }
}

// --- struct instances ------------------------------------------------------------------------

TEST_F(AccessTest, instance_attributes_fields_first_then_static_methods) {
    struct Case {
        const char* attribute;
        const char* expected;
    };
    // The one-letter slips "nam" and "are" are one edit from a four-letter name and "orgin" one
    // from a six-letter name. The hints draw on fields, methods and static methods alike.
    const Case cases[] = {
        {"x", "1125899906842631"},  // the field, not the method of the same name
        {"name", "p"},
        {"nam", "'Point' has no attribute 'nam'. Did you mean 'name'?"},
        // Two swapped letters cost two edits: similarity 0.5, below the threshold.
        {"nmae", "'Point' has no attribute 'nmae'"},
        {"are", "'Point' has no attribute 'are'. Did you mean 'area'?"},
        {"orgin", "'Point' has no attribute 'orgin'. Did you mean 'origin'?"},
        // "_secret" is a field, but never a suggestion.
        {"_secre", "'Point' has no attribute '_secre'"},
        {"zzz", "'Point' has no attribute 'zzz'"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        uint32_t type = define_point(vm);
        Value point = make_point(vm, type, big(7), py_text("p"));
        EXPECT_EQ(outcome(vm, get_attr(vm, host, point, c.attribute)), c.expected) << c.attribute;
        // The receiver was handed to the run, so it must be gone on the failing rows too; a count
        // kept by the error path would leave 1 here.
        EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << c.attribute;
    }
}

TEST_F(AccessTest, a_counted_field_is_pushed_with_a_count_of_its_own) {
    VM vm;
    TestHost host;
    uint32_t type = define_point(vm);
    Value point = make_point(vm, type, big(1), py_text("p"));
    Assembler code;
    code.params(1);
    uint32_t x = code.name("x");
    // Two reads of the field, then the instance is dropped: the words read must outlive it.
    code.load_local("receiver").op(OpCode::GetAttr, x).load_local("receiver").op(OpCode::GetAttr, x);
    // Storing nil over the local drops the instance while both field words wait on the stack. Add
    // then needs them alive: 1125899906842625 twice is 2251799813685250.
    code.load_const(Value::nil()).store_local("receiver").op(OpCode::Add).op(OpCode::Halt);
    auto result = run(vm, host, code.build(), {point});
    ASSERT_TRUE(result.ok()) << display(result.error());
    EXPECT_EQ(text_of(*result), "2251799813685250");
    release(vm, *result);
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

TEST_F(AccessTest, static_method_on_an_instance_is_the_stored_callable) {
    VM vm;
    TestHost host;
    uint32_t type = define_point(vm);
    Value point = make_point(vm, type, Value::small_int(1), py_text("p"));
    auto result = get_attr(vm, host, point, "origin");
    ASSERT_TRUE(result.ok()) << display(result.error());
    ASSERT_TRUE(result->is_py_object());
    // object() gives a reference of its own, which is returned below together with the one from
    // object_of.
    auto stored = vm.structs().types[type].static_methods.find("origin")->object();
    ASSERT_TRUE(stored.ok());
    PyObject* pushed = object_of(*result);
    // The pointers are compared, so a wrapper or a bound form of the callable would fail even if
    // it behaved the same.
    EXPECT_EQ(pushed, *stored);
    Py_XDECREF(pushed);
    Py_DECREF(*stored);
    // Gives up the count that came with the run's result; the two references above were extra ones
    // taken for the comparison.
    release(vm, *result);
}

TEST_F(AccessTest, instance_method_is_bound_to_its_instance) {
    VM vm;
    TestHost host;
    uint32_t type = define_point(vm);
    // The instance is made in the call and handed over, so the test keeps no count on it and the
    // final live count speaks for the VM alone.
    auto result = get_attr(vm, host, make_point(vm, type, Value::small_int(1), py_text("p")), "area");
    ASSERT_TRUE(result.ok()) << display(result.error());
    EXPECT_EQ(text_of(*result), "<BoundMorvelMethod>");
    release(vm, *result);
    // Any count the bound method held on its instance has to go with the release above.
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

TEST_F(AccessTest, set_attr_replaces_a_declared_field_and_gives_back_the_old_word) {
    VM vm;
    TestHost host;
    uint32_t type = define_point(vm);
    Value point = make_point(vm, type, big(1), py_text("p"));
    // The field starts as big(1), which ends in 625; reading 626 back shows the new word in its
    // place.
    EXPECT_EQ(outcome(vm, set_then_get(vm, host, point, "x", big(2))), "1125899906842626");
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
}

// Tries `receiver.attribute = value` and reads field x afterwards through a handler, so that the
// instance is seen after the refusal.
struct Refusal {
    // The text of the caught exception, or "no error" when the assignment went through.
    std::string error;
    // Stays empty when the run did not end with the expected pair.
    std::string x_after;
};

Refusal refused_set(VM& vm, TestHost& host, Value receiver, const std::string& attribute) {
    Assembler code;
    code.params(1);
    // The jump target is not known yet; it is patched below once the handler's position is.
    uint32_t setup = code.jump(OpCode::SetupExcept);
    code.load_local("receiver").load_const(big(9)).op(OpCode::SetAttr, code.name(attribute));
    // Reached when the assignment is not refused. The result is then a plain text and not a pair,
    // so the caller sees "no error" and an empty x_after, and both comparisons fail.
    code.load_const(py_text("no error")).op(OpCode::Halt);
    code.patch(setup, code.here());
    // The exception goes into a local first, which lets the handler load it and then the field in
    // the order of the pair.
    code.op(OpCode::LoadException, 0).store_local("message");
    code.load_local("message").load_local("receiver").op(OpCode::GetAttr, code.name("x"));
    // Packs the message and the field's value into one result, since a run hands back a single
    // word.
    code.op(OpCode::BuildTuple, 2).op(OpCode::Halt);
    auto result = run(vm, host, code.build(), {receiver});
    if (!result) return {display(result.error()), ""};
    Refusal seen;
    auto tuple = morvel::vm::value_to_python(*result);
    // PyTuple_GET_ITEM checks neither type nor length, so both are tested first.
    if (tuple && PyTuple_Check(tuple->get()) && PyTuple_GET_SIZE(tuple->get()) == 2) {
        // The item is borrowed from the tuple; its text is copied into seen before the tuple and
        // the result are given up.
        seen.error = morvel::vm::python_str_or_empty(PyTuple_GET_ITEM(tuple->get(), 0));
        seen.x_after = morvel::vm::python_str_or_empty(PyTuple_GET_ITEM(tuple->get(), 1));
    } else {
        seen.error = text_of(*result);
    }
    release(vm, *result);
    return seen;
}

TEST_F(AccessTest, set_attr_refusals_leave_the_instance_unchanged) {
    struct Case {
        const char* attribute;
        bool hashed;
        const char* expected;
    };
    const Case cases[] = {
        {"x", true, "cannot mutate 'Point' after it has been hashed (used as dict/set key)"},
        {"name", true, "cannot mutate 'Point' after it has been hashed (used as dict/set key)"},
        {"colour", false, "'Point' has no attribute 'colour'"},
        {"nme", false, "'Point' has no attribute 'nme'. Did you mean 'name'?"},
        // Methods are not replaced through an instance; the hint never offers the name written.
        {"area", false, "'Point' has no attribute 'area'"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        uint32_t type = define_point(vm);
        Value point = make_point(vm, type, big(4), py_text("p"));
        // Sets the mark directly instead of using the instance as a dict key. It must be in place
        // before the run, because SetAttr consults it there.
        vm.structs().slots[point.index()].hashed = c.hashed ? 1 : 0;
        Refusal seen = refused_set(vm, host, point, c.attribute);
        EXPECT_EQ(seen.error, c.expected) << c.attribute;
        // The refused value big(9) ends in 633; finding 628, from big(4), shows that the field was
        // not written before the refusal.
        EXPECT_EQ(seen.x_after, "1125899906842628") << c.attribute;
        // Neither the refusal nor the handler may keep the instance alive once the run is over.
        EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << c.attribute;
    }
}

// --- type objects ----------------------------------------------------------------------------

TEST_F(AccessTest, struct_type_object_reaches_only_static_methods) {
    struct Case {
        const char* attribute;
        const char* expected;
    };
    // "nam" is answered with 'name' although the type object refuses to read that field: hints are
    // drawn from more names than the type object can reach.
    const Case cases[] = {
        {"origin", "<function <lambda>"},
        // Fields and methods belong to instances; their own names are no hint.
        {"x", "'Point' has no attribute 'x'"},
        {"area", "'Point' has no attribute 'area'"},
        {"nam", "'Point' has no attribute 'nam'. Did you mean 'name'?"},
        {"zzz", "'Point' has no attribute 'zzz'"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        uint32_t type = define_point(vm);
        // The Python class is empty, so "origin" cannot come from it. The map entry made below,
        // from this object to the type index, is what ties it to Point.
        Value type_object = py_eval("type('Point', (), {})");
        PyObject* object = object_of(type_object);
        vm.struct_type_objects.insert(object, type);
        // The map has taken a count of its own, so the one from object_of can go.
        Py_XDECREF(object);
        std::string seen = outcome(vm, get_attr(vm, host, type_object, c.attribute));
        // A function's text goes on with its address; an error text is compared whole.
        if (c.expected[0] == '<') {
            // Only the first part is compared, cut to the length of the expected text.
            EXPECT_EQ(seen.substr(0, std::string(c.expected).size()), c.expected) << c.attribute;
        } else {
            EXPECT_EQ(seen, c.expected) << c.attribute;
        }
    }
}

TEST_F(AccessTest, unregistered_type_objects_go_to_the_host) {
    VM vm;
    TestHost host;
    uint32_t type = define_point(vm);
    Value registered = py_eval("type('Point', (), {})");
    PyObject* object = object_of(registered);
    vm.struct_type_objects.insert(object, type);
    Py_XDECREF(object);
    // Another object with the same name is no type of this VM: Python answers.
    Value other = py_eval("type('Point', (), {'origin': 'plain'})");
    // The map goes by the object and not by its name, so this second "Point" is read as an
    // ordinary Python class with its own "origin".
    EXPECT_EQ(outcome(vm, get_attr(vm, host, other, "origin")), "plain");
    // A registered type object does not fall back to Python: even __name__, which Python classes
    // have, is reported as missing.
    EXPECT_EQ(outcome(vm, get_attr(vm, host, registered, "__name__")), "'Point' has no attribute '__name__'");
}

TEST_F(AccessTest, enum_type_object_gives_variant_symbols) {
    VM vm;
    TestHost host;
    const std::vector<std::string> variants = {"Red", "Green"};
    auto index = morvel::vm::register_enum_type(vm.enums, "Color", variants, vm.symbols);
    ASSERT_TRUE(index.ok());
    // A bare object is enough, since the variants come from the enum table and not from attributes
    // of this object.
    Value enum_object = py_eval("object()");
    PyObject* object = object_of(enum_object);
    vm.enum_type_objects.insert(object, *index);
    Py_XDECREF(object);

    Value kept = enum_object;
    // Copying the word alone adds no count. Each get_attr below uses one up, so the second run
    // needs this extra one.
    ASSERT_TRUE(morvel::values::value_clone(kept).ok());
    auto green = get_attr(vm, host, enum_object, "Green");
    ASSERT_TRUE(green.ok()) << display(green.error());
    // A variant comes back as a symbol and not as a Python object; its text joins the enum's name
    // and the variant's with a dot.
    ASSERT_TRUE(green->is_symbol());
    EXPECT_EQ(vm.symbols.text(green->index()), "Color.Green");

    auto purple = get_attr(vm, host, kept, "Purple");
    ASSERT_FALSE(purple.ok());
    // The text comes from the enum table and has no "AttributeError:" in front, unlike a miss on a
    // Python object.
    EXPECT_EQ(display(purple.error()), "enum 'Color' has no variant 'Purple'");
}

TEST_F(AccessTest, type_object_map_keeps_its_objects_alive) {
    morvel::vm::TypeObjectMap map;
    PyObject* object = PyList_New(0);
    Py_ssize_t before = Py_REFCNT(object);
    map.insert(object, 3);
    map.insert(object, 4);  // re-pointed, not counted twice
    // Two inserts of one object cost a single count, and the later index 4 replaces 3.
    EXPECT_EQ(Py_REFCNT(object), before + 1);
    EXPECT_EQ(map.find(object), 4u);
    // An object that was not inserted gives no index, which is distinct from a valid index 0.
    EXPECT_EQ(map.find(Py_None), std::nullopt);
    map.clear();
    // The clear gives back the map's count and leaves the test's own, which the last line drops.
    EXPECT_EQ(Py_REFCNT(object), before);
    EXPECT_TRUE(map.empty());
    Py_DECREF(object);
}

}  // namespace access_test
}  // namespace vm_test
