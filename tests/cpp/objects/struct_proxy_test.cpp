// MorvelStruct driven through the Python C API: what a proxy made from a slot holds and shows,
// attribute reads and writes with their refusals, bound-method copies, dir(), the slot counts
// a proxy takes and gives back, and proxies that outlive their registry.
#include "proxy_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace proxytest;

// Each test gets its own registry with a Point type. Tests reason in slot counts: a new slot
// starts with one count, owned by the test or by the slot that refers to it, and every proxy or
// bound copy of a live slot adds one.
class StructProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_classes();
        handles_ = object_table().live_slots();
        // The three lists are the field names, the instance methods and the static methods, in
        // that order.
        point = world.add_type({"Point", {"x", "y"}, {"move", "scale"}, {"create"}});
    }
    void TearDown() override {
        // A test must not end with an exception pending. It is cleared after the check so that the
        // garbage collection below, which can run Python finalisers, starts without one.
        EXPECT_FALSE(PyErr_Occurred());
        PyErr_Clear();
        // Proxies caught in reference cycles of the test's Python code go while their
        // registry still lives.
        collect_garbage();
    }

    // Destroyed only after TearDown has run, so proxies freed by the collection there can still
    // give their counts back.
    ProxyWorld world;
    uint32_t point = 0;
    std::size_t handles_ = 0;
};

TEST_F(StructProxyTest, a_slot_becomes_a_proxy_holding_its_fields_and_one_count) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    Ref proxy = world.proxy_of(p);
    ASSERT_TRUE(proxy);
    // One count from make and one taken by the proxy.
    EXPECT_EQ(world.count(p), 2u);
    EXPECT_EQ(text_of(eval("repr(p)", {{"p", proxy.get()}}).get()), "Point(x=1, y=2)");
    EXPECT_EQ(text_of(eval("str(p)", {{"p", proxy.get()}}).get()), "Point(x=1, y=2)");
    EXPECT_EQ(text_of(eval("(p.x, p.y)", {{"p", proxy.get()}}).get()), "(1, 2)");
    EXPECT_EQ(text_of(eval("type(p).__name__, type(p).__module__", {{"p", proxy.get()}}).get()),
              "('MorvelStruct', 'morvel._zolt')");
    EXPECT_EQ(text_of(eval("bool(p)", {{"p", proxy.get()}}).get()), "True");
    const MorvelStruct& data = data_of(proxy.get());
    EXPECT_EQ(data.type_name, "Point");
    EXPECT_EQ(struct_proxy_type_name(proxy.get()), std::optional<std::string>("Point"));
    EXPECT_EQ(struct_proxy_type_name(Py_None), std::nullopt);
    EXPECT_EQ(data.handle, std::optional<uint32_t>(p));
    // Only instance methods are listed here; create is kept apart in static_methods, since it is
    // not bound on reading.
    EXPECT_EQ(data.methods.keys(), (std::vector<std::string>{"move", "scale"}));
    EXPECT_FALSE(data.hashed);
    // Deallocating the proxy gives its count back.
    proxy = Ref();
    EXPECT_EQ(world.count(p), 1u);
}

// Covers three ways a slot cannot be shown: a handle beyond the table, a slot already freed, and a
// live slot whose type index is unknown. The direct conversion reports an error, while the
// conversion of a word hides it behind None.
TEST_F(StructProxyTest, each_failure_to_show_a_slot_leaves_every_count_alone) {
    const uint32_t kept = world.make(point, {Value::small_int(1), Value::small_int(2)});
    const uint32_t orphan = world.make(7, {});  // a type index the table does not have
    const uint32_t freed = world.make(point, {Value::nil(), Value::nil()});
    // make left one count, so this single decrement frees the slot while its handle number remains
    // known to the test.
    ASSERT_TRUE(struct_registry_decref(*world.registry, freed).ok());
    struct Case {
        uint32_t handle;
        std::string message;
    };
    const Case cases[] = {
        {99, "struct instance #99 not found"},
        {freed, "struct instance #" + std::to_string(freed) + " not found"},
        {orphan, "struct type #7 not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto made = struct_to_pyobject(*world.registry, c.handle);
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().kind(), morvel::vm::VMErrorKind::RuntimeError);
        EXPECT_EQ(made.error().message(), c.message);
        // The word conversion shows such a slot as None.
        auto shown = morvel::vm::value_to_python(Value::struct_slot(c.handle));
        ASSERT_TRUE(shown.ok());
        EXPECT_TRUE(shown->is_none());
    }
    EXPECT_EQ(world.count(kept), 1u);
    // The orphan is the case where a count could leak, because its slot is found before the
    // missing type stops the conversion.
    EXPECT_EQ(world.count(orphan), 1u);
}

TEST_F(StructProxyTest, a_struct_word_without_a_current_registry_shows_as_none) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    // An empty context hides the registry for the rest of the test body. The slot itself stays
    // alive, and the count below shows that the failed lookup took nothing from it.
    VmContextScope none(VmThreadContext{});
    auto shown = morvel::vm::value_to_python(Value::struct_slot(p));
    ASSERT_TRUE(shown.ok());
    EXPECT_TRUE(shown->is_none());
    EXPECT_EQ(world.count(p), 1u);
}

TEST_F(StructProxyTest, missing_attributes_name_the_struct_and_suggest_a_close_name) {
    // Every kind of name has one entry that a misspelling can come close to, so the cases show
    // which kinds a read and a write search. A read suggests fields, methods and static methods.
    const uint32_t shape = world.add_type({"Shape", {"length", "width"}, {"rotate"}, {"unit_square"}});
    const uint32_t s = world.make(shape, {Value::small_int(3), Value::small_int(4)});
    Ref proxy = world.proxy_of(s);
    struct Case {
        const char* code;
        const char* raised;
    };
    const Case cases[] = {
        {"p.z", "AttributeError: 'Shape' has no attribute 'z'"},
        {"p.lenght", "AttributeError: 'Shape' has no attribute 'lenght'. Did you mean 'length'?"},
        {"p.rotat", "AttributeError: 'Shape' has no attribute 'rotat'. Did you mean 'rotate'?"},
        {"p.unit_squar", "AttributeError: 'Shape' has no attribute 'unit_squar'. Did you mean 'unit_square'?"},
        {"p.z = 1", "AttributeError: 'Shape' has no field 'z'"},
        {"p.widht = 1", "AttributeError: 'Shape' has no field 'widht'. Did you mean 'width'?"},
        // Writes suggest fields only, never methods.
        {"p.rotat = 1", "AttributeError: 'Shape' has no field 'rotat'"},
        {"del p.length", "AttributeError: can't delete attribute"},
        {"del p.nothing", "AttributeError: can't delete attribute"},
        {"getattr(p, 5)", "TypeError: attribute name must be string, not 'int'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(raised_by(c.code, {{"p", proxy.get()}}), c.raised);
    }
    // Nothing was changed by the refused writes.
    EXPECT_EQ(text_of(proxy.get()), "Shape(length=3, width=4)");
}

TEST_F(StructProxyTest, class_attributes_win_over_fields_of_the_same_name) {
    // The field names collide with attributes that every Python object has. The proxy's class is
    // expected to answer, not the values 1 and 2.
    const uint32_t odd = world.add_type({"Odd", {"__class__", "__dir__"}});
    Ref proxy = world.proxy_of(world.make(odd, {Value::small_int(1), Value::small_int(2)}));
    EXPECT_EQ(text_of(eval("p.__class__.__name__", {{"p", proxy.get()}}).get()), "MorvelStruct");
    EXPECT_EQ(text_of(eval("callable(p.__dir__)", {{"p", proxy.get()}}).get()), "True");
}

TEST_F(StructProxyTest, assigning_a_field_changes_only_the_proxy) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    Ref proxy = world.proxy_of(p);
    ASSERT_TRUE(run("p.x = 5\np.y = [1]", {{"p", proxy.get()}}));
    EXPECT_EQ(text_of(proxy.get()), "Point(x=5, y=[1])");
    // The proxy holds a snapshot, so the slot still has 1 after the proxy's x became 5.
    EXPECT_EQ(world.registry->slots[p].fields[0].as_int(), 1);
    // Back in the VM while its slot lives, the proxy is its slot, with the slot's own x.
    auto word = morvel::vm::value_from_python(proxy.get());
    ASSERT_TRUE(word.ok());
    EXPECT_EQ(word->bits, Value::struct_slot(p).bits);
    // One count from make, one from the proxy and one owned by the returned word. The word's count
    // has to be given back by hand at the end of the test.
    EXPECT_EQ(world.count(p), 3u);
    EXPECT_EQ(world.registry->slots[p].fields[0].as_int(), 1);
    ASSERT_TRUE(struct_registry_decref(*world.registry, p).ok());
}

TEST_F(StructProxyTest, a_hashed_instance_refuses_assignment_through_every_proxy) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    Ref first = world.proxy_of(p);
    Ref second = world.proxy_of(p);
    const std::string refusal = "TypeError: cannot mutate 'Point' after it has been hashed (used as dict/set key)";
    EXPECT_EQ(raised_by("p.x = 3", {{"p", first.get()}}), "no exception");
    // mark_hashed sets the proxy's own flag and, as the next check shows, the flag on the slot as
    // well.
    as_struct_proxy(first.get())->value().mark_hashed();
    EXPECT_EQ(world.registry->slots[p].hashed, 1);
    EXPECT_EQ(raised_by("p.x = 4", {{"p", first.get()}}), refusal);
    // The second proxy sees the slot's flag although its own is clear.
    EXPECT_FALSE(data_of(second.get()).hashed);
    EXPECT_EQ(raised_by("p.y = 4", {{"p", second.get()}}), refusal);
    // Deletion is refused first, whatever the flag.
    EXPECT_EQ(raised_by("del p.x", {{"p", second.get()}}), "AttributeError: can't delete attribute");
    // x is 3 from the assignment made before hashing; the refused 4 was not stored.
    EXPECT_EQ(text_of(first.get()), "Point(x=3, y=2)");
    // A proxy made after hashing starts with the slot's flag.
    Ref third = world.proxy_of(p);
    EXPECT_TRUE(data_of(third.get()).hashed);
}

TEST_F(StructProxyTest, an_instance_method_binds_to_a_copy_that_holds_its_own_count) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    Ref proxy = world.proxy_of(p);
    Ref method = eval("p.move", {{"p", proxy.get()}});
    ASSERT_TRUE(method);
    const BoundMorvelMethod* bound = as_bound_method(method.get());
    ASSERT_NE(bound, nullptr);
    // One count from make, one from the proxy and one from the copy inside the bound method. The
    // copy's own count keeps the slot alive even if the original proxy goes away first.
    EXPECT_EQ(world.count(p), 3u);
    EXPECT_NE(bound->instance.get(), proxy.get());
    EXPECT_EQ(text_of(bound->instance.get()), "Point(x=1, y=2)");
    EXPECT_EQ(data_of(bound->instance.get()).handle, std::optional<uint32_t>(p));
    EXPECT_EQ(bound->handle, std::optional<uint32_t>(p));
    EXPECT_FALSE(bound->source_struct.has_value());
    EXPECT_EQ(bound->handle_in(world.registry.get()), std::optional<uint32_t>(p));
    // Field values are the same objects; the copy's hashed flag starts clear.
    as_struct_proxy(proxy.get())->value().hashed = true;
    Ref again = eval("p.scale", {{"p", proxy.get()}});
    EXPECT_FALSE(data_of(as_bound_method(again.get())->instance.get()).hashed);
    // The test's method returns the instance it received followed by its positional and keyword
    // arguments, so element 0 shows that the call passes the bound copy itself.
    EXPECT_EQ(text_of(eval("m(10, k=2)[0] is m.instance, m(10, k=2)[1:]", {{"m", method.get()}}).get()),
              "(True, ((10,), {'k': 2}))");
    method = Ref();
    again = Ref();
    // Both bound methods held a copy with a count. With them gone, only make's count and the
    // proxy's remain.
    EXPECT_EQ(world.count(p), 2u);
}

TEST_F(StructProxyTest, a_static_method_is_returned_unbound) {
    Ref proxy = world.proxy_of(world.make(point, {Value::small_int(1), Value::small_int(2)}));
    Ref read = eval("p.create", {{"p", proxy.get()}});
    // Compares object identity: reading a static method hands out the stored callable itself, with
    // no bound wrapper around it.
    EXPECT_EQ(read.get(), data_of(proxy.get()).static_methods.find("create")->get());
    // The first value the callable receives is 7, so no instance was put in front of the
    // arguments.
    EXPECT_EQ(text_of(eval("p.create(7)[0]", {{"p", proxy.get()}}).get()), "7");
}

TEST_F(StructProxyTest, dir_lists_fields_then_methods_then_static_methods_in_table_order) {
    Ref proxy = world.proxy_of(world.make(point, {Value::small_int(1), Value::small_int(2)}));
    EXPECT_EQ(text_of(eval("p.__dir__()", {{"p", proxy.get()}}).get()), "['x', 'y', 'move', 'scale', 'create']");
    // Python's dir() sorts whatever __dir__ returns, so the table order is visible only in the
    // direct call above.
    EXPECT_EQ(text_of(eval("dir(p)", {{"p", proxy.get()}}).get()), "['create', 'move', 'scale', 'x', 'y']");
}

TEST_F(StructProxyTest, del_gives_back_exactly_one_count_however_often_it_runs) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    Ref proxy = world.proxy_of(p);
    EXPECT_EQ(world.count(p), 2u);
    // The first call gives the count back and clears the handle; the second finds no handle and
    // does nothing.
    ASSERT_TRUE(run("p.__del__()\np.__del__()", {{"p", proxy.get()}}));
    EXPECT_EQ(world.count(p), 1u);
    EXPECT_FALSE(data_of(proxy.get()).handle.has_value());
    // The snapshot still reads; deallocation gives nothing back a second time.
    EXPECT_EQ(text_of(eval("p.x", {{"p", proxy.get()}}).get()), "1");
    proxy = Ref();
    EXPECT_EQ(world.count(p), 1u);
}

TEST_F(StructProxyTest, a_field_whose_repr_raises_shows_a_question_mark) {
    Ref bad = eval("type('Bad', (), {'__repr__': lambda self: 1 / 0})()");
    const uint32_t p = world.make(point, {py_word(bad.get()), Value::small_int(2)});
    Ref proxy = world.proxy_of(p);
    // The ZeroDivisionError is swallowed and only the failing field is replaced, so y is still
    // shown. TearDown would report the exception if it were left pending.
    EXPECT_EQ(text_of(eval("repr(p)", {{"p", proxy.get()}}).get()), "Point(x=?, y=2)");
    const uint32_t empty = world.add_type({"Empty"});
    EXPECT_EQ(text_of(world.proxy_of(world.make(empty, {})).get()), "Empty()");
}

TEST_F(StructProxyTest, a_field_holding_an_instance_becomes_a_proxy_of_its_own) {
    const uint32_t line = world.add_type({"Line", {"start", "end"}});
    const uint32_t a = world.make(point, {Value::small_int(0), Value::small_int(0)});
    const uint32_t b = world.make(point, {Value::small_int(3), Value::small_int(4)});
    // The counts that make gave for a and b now belong to the fields of the line, so nothing is
    // incremented here.
    const uint32_t l = world.make(line, {Value::struct_slot(a), Value::struct_slot(b)});
    Ref proxy = world.proxy_of(l);
    EXPECT_EQ(text_of(proxy.get()), "Line(start=Point(x=0, y=0), end=Point(x=3, y=4))");
    EXPECT_EQ(text_of(eval("type(p.end) is type(p), p.end.y", {{"p", proxy.get()}}).get()), "(True, 4)");
    EXPECT_EQ(world.count(l), 2u);
    // One count is held by the line's field and one by the nested proxy, which was made together
    // with the outer one.
    EXPECT_EQ(world.count(a), 2u);
    EXPECT_EQ(world.count(b), 2u);
    // The nested proxies are referenced only by the outer proxy's fields, so dropping it also
    // gives back the counts of a and b.
    proxy = Ref();
    EXPECT_EQ(world.count(a), 1u);
    EXPECT_EQ(world.count(b), 1u);
}

TEST_F(StructProxyTest, an_instance_met_twice_is_one_proxy_and_a_cycle_ends) {
    const uint32_t node = world.add_type({"Node", {"value", "next"}});
    const uint32_t n = world.make(node, {Value::small_int(1), Value::nil()});
    // n.next = n: the slot refers to itself, taking a count of its own.
    ASSERT_TRUE(struct_registry_incref(*world.registry, n).ok());
    world.registry->slots[n].fields[1] = Value::struct_slot(n);
    {
        Ref proxy = world.proxy_of(n);
        // Two counts were there before, the test's and the slot's own reference to itself. Only
        // one is added although the instance is met twice, because the second meeting reuses the
        // first proxy.
        EXPECT_EQ(world.count(n), 3u);
        EXPECT_EQ(text_of(eval("p.next is p", {{"p", proxy.get()}}).get()), "True");
        EXPECT_EQ(text_of(proxy.get()), "Node(value=1, next=Node(...))");
    }
    // The proxy refers to itself through next, so dropping the last outside reference does not
    // free it. The cycle collector has to run before the count falls back.
    collect_garbage();
    EXPECT_EQ(world.count(n), 2u);
    // A ring larger than a handful of instances closes on the first proxy too.
    constexpr int kRing = 40;
    std::vector<uint32_t> ring;
    for (int i = 0; i < kRing; ++i) ring.push_back(world.make(node, {Value::small_int(i), Value::nil()}));
    for (int i = 0; i < kRing; ++i) {
        // The modulo closes the ring: instance 39 points to instance 0.
        const uint32_t next = ring[(i + 1) % kRing];
        ASSERT_TRUE(struct_registry_incref(*world.registry, next).ok());
        world.registry->slots[ring[i]].fields[1] = Value::struct_slot(next);
    }
    {
        Ref proxy = world.proxy_of(ring[0]);
        Ref around = python_function("def f(p, n):\n    q = p\n    for _ in range(n):\n        q = q.next\n    return q is p\n");
        // Forty steps lead back to the starting proxy and thirty-nine do not, so the ring has
        // exactly forty distinct proxies and no copy of the first.
        EXPECT_EQ(text_of(eval("around(p, 40), around(p, 39)", {{"p", proxy.get()}, {"around", around.get()}}).get()),
                  "(True, False)");
        // One count from make, one from the previous instance in the ring and one from its proxy,
        // which exists although only ring[0] was asked for.
        EXPECT_EQ(world.count(ring[kRing - 1]), 3u);
    }
    collect_garbage();
    EXPECT_EQ(world.count(ring[0]), 2u);
    // Shared instances keep their sharing.
    const uint32_t pair = world.add_type({"Pair", {"left", "right"}});
    const uint32_t leaf = world.make(point, {Value::small_int(1), Value::small_int(1)});
    // Two fields will refer to the leaf and each needs a count of its own; make supplied only one.
    ASSERT_TRUE(struct_registry_incref(*world.registry, leaf).ok());
    Ref both = world.proxy_of(world.make(pair, {Value::struct_slot(leaf), Value::struct_slot(leaf)}));
    EXPECT_EQ(text_of(eval("p.left is p.right", {{"p", both.get()}}).get()), "True");
    // The two fields account for two counts and their single shared proxy for the third.
    EXPECT_EQ(world.count(leaf), 3u);
}

// With 100000 instances, a conversion, deallocation or slot release that used a native call per
// link could exhaust the stack. Each of the three is exercised here.
TEST_F(StructProxyTest, a_long_chain_converts_and_goes_away_without_deep_native_recursion) {
    const uint32_t node = world.add_type({"Node", {"value", "next"}});
    constexpr int kLength = 100000;
    uint32_t head = world.make(node, {Value::small_int(0), Value::nil()});
    const uint32_t tail = head;
    // Built from the tail towards the head; each new instance takes over the count of the one
    // before it, so the test itself owns only the head's count.
    for (int i = 1; i < kLength; ++i) head = world.make(node, {Value::small_int(i), Value::struct_slot(head)});
    {
        Ref proxy = world.proxy_of(head);
        ASSERT_TRUE(proxy);
        // Even the last instance already has its proxy, so the whole chain is converted up front
        // and not on first access.
        EXPECT_EQ(world.count(tail), 2u);
        Ref walked = eval("walk(p)", {{"p", proxy.get()},
                                      {"walk", python_function("def f(p):\n    n = 0\n    while p is not None:\n"
                                                               "        n += 1\n        p = p.next\n    return n\n")
                                                   .get()}});
        EXPECT_EQ(text_of(walked.get()), std::to_string(kLength));
        // The text stops at a fixed depth instead of following the whole chain.
        Ref shown = eval("repr(p)", {{"p", proxy.get()}});
        // A full text would need at least the eleven characters of "Node(value=" per instance,
        // over a million in all, so this bound can only hold if the text is cut short.
        EXPECT_LT(PyUnicode_GetLength(shown.get()), 10000);
        EXPECT_NE(text_of(shown.get()).find("Node(...)"), std::string::npos);
    }
    // The chain has no cycle, so dropping the head proxy is enough to release every count without
    // a collection.
    EXPECT_EQ(world.count(tail), 1u);
    // Gives back the test's only count. Freeing the head releases its next, and so on down to the
    // tail, until no slot is live.
    ASSERT_TRUE(struct_registry_decref(*world.registry, head).ok());
    EXPECT_EQ(struct_registry_live_count(*world.registry), 0u);
}

TEST_F(StructProxyTest, a_proxy_that_outlives_its_registry_never_touches_another_one) {
    const uint32_t p = world.make(point, {Value::small_int(1), Value::small_int(2)});
    Ref proxy = world.proxy_of(p);
    Ref method = eval("p.move", {{"p", proxy.get()}});
    // The VM goes away, and another registry becomes current with a live slot of that handle.
    {
        VmContextScope none(VmThreadContext{});
        world.registry.reset();
    }
    ProxyWorld other;
    const uint32_t other_point = other.add_type({"Point", {"x", "y"}});
    const uint32_t unrelated = other.make(other_point, {Value::small_int(8), Value::small_int(9)});
    // The test means something only if the handle numbers coincide: a proxy that looked at the
    // number alone would then reach this unrelated slot.
    ASSERT_EQ(unrelated, p);
    // Field values and methods were copied into the proxy, so reading and calling still work
    // without the old registry.
    EXPECT_EQ(text_of(eval("p.x, p.move(1)[1]", {{"p", proxy.get()}}).get()), "(1, (1,))");
    Ref copy = eval("p.scale", {{"p", proxy.get()}});
    // A copy bound after the registry has gone carries no handle, so it has no count to give back
    // later.
    EXPECT_FALSE(as_bound_method(copy.get())->handle.has_value());
    // This method was bound while the old registry lived; asking for its handle in a different
    // registry must yield nothing.
    EXPECT_FALSE(as_bound_method(method.get())->handle_in(other.registry.get()).has_value());
    ASSERT_TRUE(run("p.__del__()", {{"p", proxy.get()}}));
    method = Ref();
    copy = Ref();
    proxy = Ref();
    // The explicit __del__ and the release of two bound methods and the proxy have all passed
    // without taking a count from the other registry's slot.
    EXPECT_EQ(other.count(unrelated), 1u);
    EXPECT_EQ(other.registry->slots[unrelated].fields[0].as_int(), 8);
}

TEST_F(StructProxyTest, the_old_value_of_a_field_goes_only_after_the_write_has_finished) {
    // A field value whose finaliser reads the proxy back runs after the write has finished.
    Ref proxy = world.proxy_of(world.make(point, {Value::small_int(1), Value::small_int(2)}));
    // The Spy is referenced only by the field, so assigning 5 drops its last reference and runs
    // the finaliser. It must read 5: the new value is already in place and the proxy can be read
    // again.
    Ref scope = run("class Spy:\n    def __del__(self):\n        seen.append(p.x)\nseen = []\np.x = Spy()\np.x = 5\n",
                    {{"p", proxy.get()}});
    ASSERT_TRUE(scope);
    EXPECT_EQ(text_of(PyDict_GetItemString(scope.get(), "seen")), "[5]");
}

// Stands in for the struct type class: "origin" is a static method of every type object.
PyObject* origin_of_any_type(PyObject* struct_type, std::string_view name) {
    if (name != "origin") return nullptr;
    return PyTuple_Pack(2, struct_type, Py_None);
}

TEST_F(StructProxyTest, a_proxy_made_by_a_struct_type_finds_that_type_s_static_methods_last) {
    Ref type_object = eval("object()");
    // Made without a slot or registry: one field name, no methods, no values, and its own
    // reference to the type object.
    auto made = make_struct_proxy("Point", {"x"}, {}, {}, {}, type_object.clone());
    ASSERT_TRUE(made.ok());
    Ref proxy = std::move(made).value();
    // Without the class of struct types nothing is looked up there.
    EXPECT_EQ(raised_by("p.origin", {{"p", proxy.get()}}), "AttributeError: 'Point' has no attribute 'origin'");
    // The lookup is installed for the whole process and not for this proxy, so it has to be reset
    // below or it would still be in force for later tests.
    install_struct_type_static_method_lookup(&origin_of_any_type);
    EXPECT_EQ(text_of(eval("p.origin[0] is t", {{"p", proxy.get()}, {"t", type_object.get()}}).get()), "True");
    EXPECT_EQ(raised_by("p.other", {{"p", proxy.get()}}), "AttributeError: 'Point' has no attribute 'other'");
    install_struct_type_static_method_lookup(nullptr);
    // A field without a value reads None and shows nothing.
    EXPECT_EQ(text_of(proxy.get()), "Point()");
    EXPECT_FALSE(data_of(proxy.get()).handle.has_value());
}

TEST_F(StructProxyTest, code_run_while_del_gives_the_slot_back_meets_the_borrow_error) {
    // The finaliser finds p through the globals of this scope, so the proxy is stored there before
    // the Spy can die. It catches the error itself, because Python does not pass on exceptions
    // raised in a finaliser.
    Ref scope = run("seen = []\nclass Spy:\n    def __del__(self):\n        try:\n            seen.append(p.x)\n"
                    "        except RuntimeError as e:\n            seen.append(str(e))\n");
    ASSERT_TRUE(scope);
    Ref spy = eval("Spy()", {{"Spy", PyDict_GetItemString(scope.get(), "Spy")}});
    const uint32_t p = world.make(point, {py_word(spy.get()), Value::small_int(2)});
    spy = Ref();
    Ref proxy = world.proxy_of(p);
    ASSERT_EQ(PyDict_SetItemString(scope.get(), "p", proxy.get()), 0);
    // The slot alone keeps the Spy; the proxy's count is its last one. Giving that back frees
    // the slot and the Spy, whose finaliser reads the proxy while __del__ still holds it.
    Ref zero = Ref::steal(PyLong_FromLong(0));
    // The proxy's snapshot holds the Spy as well; overwriting x leaves the slot as its only owner.
    ASSERT_EQ(PyObject_SetAttrString(proxy.get(), "x", zero.get()), 0);
    // Drops make's count. The slot now lives on the proxy's count alone, so the __del__ call below
    // is what frees it.
    ASSERT_TRUE(struct_registry_decref(*world.registry, p).ok());
    Ref result = Ref::steal(PyObject_CallMethod(proxy.get(), "__del__", nullptr));
    // The call itself succeeds; the borrow error reaches only the code in the finaliser.
    ASSERT_TRUE(result);
    EXPECT_FALSE(world.live(p));
    EXPECT_EQ(text_of(PyDict_GetItemString(scope.get(), "seen")), "['Already mutably borrowed']");
    // The scope and the Spy class's finaliser refer to each other, so the scope could otherwise
    // hold the proxy until a garbage collection.
    ASSERT_EQ(PyDict_DelItemString(scope.get(), "p"), 0);
}

}  // namespace
