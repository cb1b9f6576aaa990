// Proxies coming back into the VM: their own live slot, or a new slot registered by type name
// (nested, shared and cyclic proxies included), the counts on both sides, and the detaching of
// struct words from lists of named values.
#include "proxy_test_support.h"

#include "runtime/value_counts.h"

#include <gtest/gtest.h>

namespace {

using namespace proxytest;
using morvel::vm::value_from_python;
using morvel::vm::value_to_python;

// Collects Refs into a vector by moving each one in. A braced list would not do for this, because
// the elements of an initializer_list are const and cannot be moved from.
template <class... R>
std::vector<Ref> refs(R&&... items) {
    std::vector<Ref> out;
    (out.push_back(std::forward<R>(items)), ...);
    return out;
}

// make_node(value, next): a Node proxy without a handle.
PyObject* make_node(PyObject*, PyObject* args) {
    // PyTuple_GET_ITEM checks neither type nor bounds, so the Python caller must pass exactly two
    // arguments. The items belong to the argument tuple, and Ref::borrow takes a reference of its
    // own for the proxy to keep.
    auto made = make_struct_proxy("Node", {"value", "next"},
                                  refs(Ref::borrow(PyTuple_GET_ITEM(args, 0)), Ref::borrow(PyTuple_GET_ITEM(args, 1))),
                                  {}, {}, {});
    // release() gives the reference up to the interpreter, which owns what a C function returns.
    return made.ok() ? std::move(made).value().release() : nullptr;
}

// Has static storage because PyCFunction_New keeps a pointer to the definition rather than a copy;
// it must outlive every function object made from it.
PyMethodDef kMakeNode{"make_node", &make_node, METH_VARARGS, nullptr};

// The registry is a member, so it is still alive during TearDown, when the remaining proxies are
// collected. Proxies held by a test's local variables are gone by then.
class StructConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_classes();
        point = world.add_type({"Point", {"x", "y"}, {"move"}});
    }
    void TearDown() override {
        // A Python error left pending fails the test that caused it and is then cleared, so that
        // it cannot surface in the next one.
        EXPECT_FALSE(PyErr_Occurred());
        PyErr_Clear();
        // Proxies caught in reference cycles of the test's Python code go while their
        // registry still lives.
        collect_garbage();
    }

    // A proxy without a handle, as a struct type object makes them.
    Ref loose(const std::string& type_name, std::vector<std::string> names, std::vector<Ref> values) {
        // The proxy has its type only as a name and carries its own field values, with no handle,
        // so nothing in a registry refers to it until it is converted.
        auto made = make_struct_proxy(type_name, std::move(names), std::move(values), {}, {}, {});
        EXPECT_TRUE(made.ok());
        return made.ok() ? std::move(made).value() : Ref();
    }

    Ref number(long n) { return Ref::steal(PyLong_FromLong(n)); }

    // Its scope makes this registry the current one for the whole test. Tests that need another
    // registry, or none, open a further VmContextScope on top.
    ProxyWorld world;
    uint32_t point = 0;
};

// The count of 3 is made up of one from make, one held by the proxy and one for the word just
// returned. The size of 1 checked below shows that no second slot was created.
TEST_F(StructConversionTest, a_proxy_whose_slot_lives_here_is_that_slot_with_one_more_count) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    Ref proxy = world.proxy_of(p);
    // Set directly on the proxy's data, after the slot was made, so the slot can learn of it only
    // through the conversion.
    as_struct_proxy(proxy.get())->value().hashed = true;
    auto word = value_from_python(proxy.get());
    ASSERT_TRUE(word.ok());
    EXPECT_EQ(word->bits, Value::struct_slot(p).bits);
    EXPECT_EQ(world.count(p), 3u);
    // The proxy's hashed flag carries over to the slot.
    EXPECT_EQ(world.registry->slots[p].hashed, 1);
    EXPECT_EQ(world.registry->slots.size(), 1u);
    ASSERT_TRUE(struct_registry_decref(*world.registry, p).ok());
}

// SetUp has already added a Point, so two types share the name and the slot has to take the later
// index.
TEST_F(StructConversionTest, a_proxy_without_a_slot_is_registered_by_the_newest_type_of_its_name) {
    const uint32_t newer = world.add_type({"Point", {"x", "y"}});
    Ref proxy = loose("Point", {"x", "y"}, refs(number(5), eval("'text'")));
    auto word = value_from_python(proxy.get());
    ASSERT_TRUE(word.ok());
    ASSERT_TRUE(word->is_struct());
    const uint32_t made = word->index();
    const StructSlot& slot = world.registry->slots[made];
    EXPECT_EQ(slot.type_index, newer);
    // The integer 5 becomes a plain VM integer, while the string stays a Python object behind a
    // handle.
    EXPECT_EQ(slot.fields[0].as_int(), 5);
    EXPECT_TRUE(slot.fields[1].is_py_object());
    // The word and the proxy each hold a count; the proxy now names the new slot.
    EXPECT_EQ(world.count(made), 2u);
    EXPECT_EQ(data_of(proxy.get()).handle, std::optional<uint32_t>(made));
    // Converted again, it is the same slot.
    auto again = value_from_python(proxy.get());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->bits, word->bits);
    EXPECT_EQ(world.count(made), 3u);
    // Both words and the proxy hold one count each. The two discards take 3 down to 1, and
    // dropping the proxy then frees the slot.
    morvel::vm::vm_value_discard(*world.registry, *word);
    morvel::vm::vm_value_discard(*world.registry, *again);
    proxy = Ref();
    EXPECT_FALSE(world.live(made));
}

TEST_F(StructConversionTest, a_proxy_of_an_unknown_type_or_without_a_registry_stays_a_python_object) {
    Ref proxy = loose("Nowhere", {"x"}, refs(number(1)));
    struct Case {
        const char* label;
        bool registry_current;
    };
    const Case cases[] = {{"no type of that name", true}, {"no registry current", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Replaces the fixture's registry for this round only. The second case passes a null
        // registry, so there is nowhere to look up a type or allocate a slot.
        VmContextScope scope(VmThreadContext{nullptr, nullptr, nullptr, c.registry_current ? world.registry.get() : nullptr});
        auto word = value_from_python(proxy.get());
        ASSERT_TRUE(word.ok());
        ASSERT_TRUE(word->is_py_object());
        auto back = value_to_python(*word);
        // The round trip must give back the very same object, not an equal copy. Together with the
        // checks after the loop, this shows that falling back leaves the proxy without a handle
        // and allocates no slot.
        EXPECT_EQ(back->get(), proxy.get());
        (void)value_drop(*word);
    }
    EXPECT_FALSE(data_of(proxy.get()).handle.has_value());
    EXPECT_EQ(struct_registry_live_count(*world.registry), 0u);
}

TEST_F(StructConversionTest, a_hashed_proxy_registered_again_gives_a_hashed_slot) {
    Ref proxy = loose("Point", {"x", "y"}, refs(number(1), number(2)));
    // Marked while no slot exists yet; the flag has to be carried into the slot that conversion
    // allocates.
    as_struct_proxy(proxy.get())->value().mark_hashed();
    auto word = value_from_python(proxy.get());
    ASSERT_TRUE(word.ok());
    EXPECT_EQ(world.registry->slots[word->index()].hashed, 1);
    morvel::vm::vm_value_discard(*world.registry, *word);
}

TEST_F(StructConversionTest, a_proxy_of_another_registry_is_registered_here_and_gives_its_old_count_back) {
    // Constructing this world makes its registry the current one, which is why the fixture's
    // registry is put back in front before the conversion below.
    ProxyWorld other;
    const uint32_t other_point = other.add_type({"Point", {"x", "y"}});
    const uint32_t theirs = other.make(other_point, {Value::small_int(7), Value::small_int(8)});
    Ref proxy = other.proxy_of(theirs);
    EXPECT_EQ(other.count(theirs), 2u);
    // This registry has a live slot under the same handle, of another instance.
    const uint32_t mine = world.make(point, {Value::small_int(0), Value::small_int(0)});
    // Both registries number their slots from 0, so the handles are equal on purpose. A conversion
    // that looked only at the handle would return this unrelated Point instead of registering the
    // proxy.
    ASSERT_EQ(mine, theirs);
    VmContextScope here(VmThreadContext{nullptr, nullptr, nullptr, world.registry.get()});
    auto word = value_from_python(proxy.get());
    ASSERT_TRUE(word.ok());
    EXPECT_NE(word->index(), mine);
    EXPECT_EQ(world.count(mine), 1u);
    EXPECT_EQ(world.registry->slots[word->index()].fields[0].as_int(), 7);
    // The count falls from 2 to 1: the proxy gave its own back when it moved to this registry, and
    // the one from make remains.
    EXPECT_EQ(other.count(theirs), 1u);
    EXPECT_EQ(data_of(proxy.get()).live_registry().get(), world.registry.get());
    morvel::vm::vm_value_discard(*world.registry, *word);
}

TEST_F(StructConversionTest, nested_loose_proxies_become_nested_slots_children_first) {
    (void)world.add_type({"Line", {"start", "end"}});
    Ref a = loose("Point", {"x", "y"}, refs(number(0), number(0)));
    Ref b = loose("Point", {"x", "y"}, refs(number(3), number(4)));
    // Clones go into the outer proxy so that the test keeps a and b and can read the handles they
    // receive during the conversion.
    Ref outer = loose("Line", {"start", "end"}, refs(a.clone(), b.clone()));
    auto word = value_from_python(outer.get());
    ASSERT_TRUE(word.ok());
    const uint32_t start = *data_of(a.get()).handle;
    const uint32_t end = *data_of(b.get()).handle;
    // Slots are numbered as they are allocated, so 0 and 1 for the points and 2 for the line prove
    // that the children came first. A parent needs their handles for its own field words.
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 1u);
    EXPECT_EQ(word->index(), 2u);
    const StructSlot& slot = world.registry->slots[word->index()];
    EXPECT_EQ(slot.fields[0].bits, Value::struct_slot(start).bits);
    EXPECT_EQ(slot.fields[1].bits, Value::struct_slot(end).bits);
    // Each child: its parent's field and its proxy.
    EXPECT_EQ(world.count(start), 2u);
    EXPECT_EQ(world.count(end), 2u);
    // Shown again, the tree comes back.
    Ref shown = world.proxy_of(word->index());
    EXPECT_EQ(text_of(shown.get()), "Line(start=Point(x=0, y=0), end=Point(x=3, y=4))");
    shown = Ref();
    morvel::vm::vm_value_discard(*world.registry, *word);
    // Dropping the outer proxy after the word leaves the Line slot without holders, and freeing it
    // returns the counts its fields held on the points. The points still live through a and b
    // until those are dropped as well.
    outer = Ref();
    a = Ref();
    b = Ref();
    EXPECT_EQ(struct_registry_live_count(*world.registry), 0u);
}

// Going children first cannot work when the child is the parent itself, so the field has to end up
// naming the slot being built. The printed True shows that the cycle also survives the way back to
// Python.
TEST_F(StructConversionTest, a_loose_proxy_that_reaches_itself_becomes_a_slot_that_refers_to_itself) {
    const uint32_t node = world.add_type({"Node", {"value", "next"}});
    Ref proxy = loose("Node", {"value", "next"}, refs(number(1), Ref::none()));
    ASSERT_TRUE(run("p.next = p", {{"p", proxy.get()}}));
    auto word = value_from_python(proxy.get());
    ASSERT_TRUE(word.ok());
    const uint32_t slot = word->index();
    EXPECT_EQ(world.registry->slots[slot].type_index, node);
    EXPECT_EQ(world.registry->slots[slot].fields[1].bits, Value::struct_slot(slot).bits);
    // The word, the proxy and the slot's own field.
    EXPECT_EQ(world.count(slot), 3u);
    Ref shown = world.proxy_of(slot);
    EXPECT_EQ(text_of(eval("p.next is p, p.value", {{"p", shown.get()}}).get()), "(True, 1)");
    shown = Ref();
    // Undone before the word is discarded: a slot that holds a count on itself cannot reach zero
    // by giving back outside counts alone.
    ASSERT_TRUE(run("p.next = None", {{"p", proxy.get()}}));
    morvel::vm::vm_value_discard(*world.registry, *word);
    collect_garbage();
}

// Each node is made with the previous one as next, so the returned head leads to a chain of
// 100000. One native call per link could exhaust the stack, both while converting and while
// freeing.
TEST_F(StructConversionTest, a_long_chain_of_loose_proxies_converts_without_deep_native_recursion) {
    (void)world.add_type({"Node", {"value", "next"}});
    Ref maker = python_function(
        "def f(make):\n    head = None\n    for i in range(100000):\n        head = make(i, head)\n    return head\n");
    PyObject* make_node = PyCFunction_New(&kMakeNode, nullptr);
    Ref make = Ref::steal(make_node);
    Ref head = Ref::steal(PyObject_CallOneArg(maker.get(), make.get()));
    ASSERT_TRUE(head);
    auto word = value_from_python(head.get());
    ASSERT_TRUE(word.ok());
    EXPECT_EQ(struct_registry_live_count(*world.registry), 100000u);
    morvel::vm::vm_value_discard(*world.registry, *word);
    // After the word is discarded the head proxy still holds its slot. Dropping it lets the
    // release run down the whole chain, and the live count of 0 shows that no link was left
    // behind.
    head = Ref();
    EXPECT_EQ(struct_registry_live_count(*world.registry), 0u);
}

TEST_F(StructConversionTest, detaching_turns_struct_words_into_proxy_handles_and_gives_the_count_back) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    // Now 2: one from make and one for the word in the list. Detaching returns the latter while
    // the new proxy takes one, so the total is 2 again afterwards.
    ASSERT_TRUE(struct_registry_incref(*world.registry, p).ok());  // the entry's count
    std::vector<morvel::vm::NameMap::Entry> entries = {
        {"n", Value::small_int(3)},
        {"p", Value::struct_slot(p)},
        {"f", Value::from_double(1.5)},
    };
    ASSERT_TRUE(morvel::vm::detach_struct_values(entries, *world.registry).ok());
    EXPECT_EQ(entries[0].value.bits, Value::small_int(3).bits);
    EXPECT_EQ(entries[2].value.bits, Value::from_double(1.5).bits);
    ASSERT_TRUE(entries[1].value.is_py_object());
    // The slot: its first count and the proxy's.
    EXPECT_EQ(world.count(p), 2u);
    auto proxy = value_to_python(entries[1].value);
    ASSERT_TRUE(proxy.ok());
    EXPECT_EQ(text_of(proxy->get()), "Point(x=1, y=2)");
    // The returned reference and the word in the list both keep the proxy alive, so both must go
    // before its count on the slot is given back.
    proxy->reset();
    (void)value_drop(entries[1].value);
    EXPECT_EQ(world.count(p), 1u);
}

TEST_F(StructConversionTest, detaching_a_dead_slot_is_an_internal_error) {
    const uint32_t p = world.make(point, {Value::nil(), Value::nil()});
    ASSERT_TRUE(struct_registry_decref(*world.registry, p).ok());
    // Two ways to be invalid: handle 0 was allocated and then freed by its last decref, while 40
    // lies beyond the slots that exist.
    std::vector<morvel::vm::NameMap::Entry> entries = {{"p", Value::struct_slot(p)}, {"q", Value::struct_slot(40)}};
    // Each bad entry is passed alone as a one-element span, so the failure of the first cannot
    // hide the second.
    auto dead = morvel::vm::detach_struct_values(std::span(entries).first(1), *world.registry);
    ASSERT_FALSE(dead.ok());
    EXPECT_EQ(dead.error().message(), "WeirdError: StructRegistry: dead handle on decref");
    auto beyond = morvel::vm::detach_struct_values(std::span(entries).last(1), *world.registry);
    ASSERT_FALSE(beyond.ok());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(beyond.error().message().rfind("WeirdError: ", 0), 0u);
    // The entry that failed still holds its struct word; it was not replaced by a half-made proxy
    // handle.
    EXPECT_TRUE(entries[0].value.is_struct());
}

TEST_F(StructConversionTest, bound_methods_and_super_proxies_name_a_handle_only_in_their_own_registry) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    Ref func = python_function(kEcho);
    auto bound = make_bound_method_for_slot(func.clone(), *world.registry, p, std::string("Base"));
    ASSERT_TRUE(bound.ok());
    const BoundMorvelMethod* method = as_bound_method(bound->get());
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->source_struct, std::optional<std::string>("Base"));
    EXPECT_EQ(world.count(p), 2u);  // the instance proxy's count only
    // Gives the other registry a live slot with the same handle as p, both being the first in
    // their registries. The empty results below therefore depend on which registry is asked, not
    // on whether such a slot exists.
    ProxyWorld other;
    (void)other.make(other.add_type({"Point", {"x", "y"}}), {Value::nil(), Value::nil()});
    EXPECT_EQ(method->handle_in(world.registry.get()), std::optional<uint32_t>(p));
    EXPECT_FALSE(method->handle_in(other.registry.get()).has_value());
    EXPECT_FALSE(method->handle_in(nullptr).has_value());

    PyMethodTable methods;
    methods.insert_or_assign("greet", func.clone());
    // The super proxy shares the bound method's instance proxy, so that proxy gives its count back
    // only after both objects are reset. The decref at the end then removes the last count, the
    // one from make.
    auto super = make_super_proxy(method->instance.clone(), std::move(methods), {{"greet", "Root"}}, p,
                                  world.registry);
    ASSERT_TRUE(super.ok());
    EXPECT_EQ(as_super_proxy(super->get())->handle_in(world.registry.get()), std::optional<uint32_t>(p));
    EXPECT_FALSE(as_super_proxy(super->get())->handle_in(other.registry.get()).has_value());
    // Once the slot is gone, the handle names nothing.
    bound->reset();
    super->reset();
    ASSERT_TRUE(struct_registry_decref(*world.registry, p).ok());
    EXPECT_FALSE(world.live(p));
}

}  // namespace
