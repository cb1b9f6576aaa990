// SuperProxy and BoundMorvelMethod as the VM makes them: methods read through `super` bound to
// the one instance with the type that defines them, the refusal of unknown names, the texts,
// and calls that pass the instance first.
#include "proxy_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace proxytest;

// Holds the world in which structs and their proxies live. GoogleTest calls TearDown before the
// fixture's members are destroyed, which the garbage collection there depends on.
class MethodObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { ensure_classes(); }
    // Reports an exception that a test left pending, then clears it so that it cannot disturb the
    // collection below or the next test.
    void TearDown() override {
        EXPECT_FALSE(PyErr_Occurred());
        PyErr_Clear();
        // Proxies caught in reference cycles of the test's Python code go while their
        // registry still lives.
        collect_garbage();
    }

    // A function labelled by its return value.
    Ref labelled(const std::string& label) {
        // The returned tuple reveals which function ran, what it received as `self`, and the
        // remaining positional and keyword arguments, so a single call checks the whole binding.
        return python_function("def f(self, *args, **kwargs):\n    return ('" + label + "', self, args, kwargs)\n");
    }

    ProxyWorld world;
};

TEST_F(MethodObjectsTest, super_binds_each_ancestor_method_to_the_same_instance_with_its_source) {
    // The struct type itself defines no methods here. The table handed to the proxy below decides
    // what `super` offers, and the source map names the defining type.
    const uint32_t child = world.add_type({"Child", {"x"}});
    const uint32_t c = world.make(child, {Value::small_int(1)});
    Ref instance = world.proxy_of(c);
    PyMethodTable methods;
    methods.insert_or_assign("greet", labelled("Root.greet"));
    methods.insert_or_assign("speak", labelled("Middle.speak"));
    methods.insert_or_assign("plain", labelled("plain"));
    // The source map has no entry for `plain`, so its bound method reports no source struct.
    // `instance.clone()` gives the proxy its own reference and leaves `instance` usable for the
    // identity checks below.
    auto made = make_super_proxy(instance.clone(), std::move(methods), {{"greet", "Root"}, {"speak", "Middle"}}, c,
                                 world.registry);
    ASSERT_TRUE(made.ok());
    Ref super = std::move(made).value();
    EXPECT_EQ(text_of(eval("repr(s)", {{"s", super.get()}}).get()), "<SuperProxy (3 methods)>");
    struct Case {
        const char* method;
        std::optional<std::string> source;
        const char* label;
    };
    const Case cases[] = {
        {"greet", "Root", "Root.greet"},
        {"speak", "Middle", "Middle.speak"},
        {"plain", std::nullopt, "plain"},
    };
    for (const Case& c_ : cases) {
        SCOPED_TRACE(c_.method);
        Ref bound = eval(std::string("s.") + c_.method, {{"s", super.get()}});
        const BoundMorvelMethod* method = as_bound_method(bound.get());
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->source_struct, c_.source);
        EXPECT_EQ(method->handle, std::optional<uint32_t>(c));
        EXPECT_EQ(method->instance.get(), instance.get());
        // For m(2, k=3) item 0 is the label, item 1 the instance itself, and the slice from 2
        // gives ((2,), {'k': 3}). The instance is thus put in front and does not appear among the
        // arguments.
        EXPECT_EQ(text_of(eval("m(2, k=3)[0], m(2, k=3)[1] is i, m(2, k=3)[2:]",
                               {{"m", bound.get()}, {"i", instance.get()}})
                              .get()),
                  "('" + std::string(c_.label) + "', True, ((2,), {'k': 3}))");
    }
    // Reading methods takes no count: only the instance proxy holds one.
    EXPECT_EQ(world.count(c), 2u);
    // A near miss such as 'gret' gets the same plain text as an unrelated name: no similar method
    // is suggested.
    EXPECT_EQ(raised_by("s.missing", {{"s", super.get()}}), "AttributeError: super has no method 'missing'");
    EXPECT_EQ(raised_by("s.gret", {{"s", super.get()}}), "AttributeError: super has no method 'gret'");
    // The class's own attributes come first.
    EXPECT_EQ(text_of(eval("type(s).__name__", {{"s", super.get()}}).get()), "SuperProxy");
}

// The receiver may be an ordinary Python object. With no handle given, the missing handle passes
// on to the methods read from the proxy, while calls still receive the receiver first.
TEST_F(MethodObjectsTest, a_super_proxy_of_a_receiver_that_is_no_struct_carries_no_handle) {
    PyMethodTable methods;
    methods.insert_or_assign("run", labelled("run"));
    Ref receiver = eval("object()");
    auto made = make_super_proxy(receiver.clone(), std::move(methods), {}, std::nullopt, {});
    ASSERT_TRUE(made.ok());
    // `super` is a borrowed view into the object owned by `made`, so `made` must outlive its use.
    const SuperProxy* super = as_super_proxy(made->get());
    ASSERT_NE(super, nullptr);
    EXPECT_FALSE(super->handle.has_value());
    Ref bound = eval("s.run", {{"s", made->get()}});
    EXPECT_FALSE(as_bound_method(bound.get())->handle.has_value());
    EXPECT_EQ(text_of(eval("s.run()[1] is r", {{"s", made->get()}, {"r", receiver.get()}}).get()), "True");
    EXPECT_EQ(text_of(eval("repr(s)", {{"s", made->get()}}).get()), "<SuperProxy (1 methods)>");
}

// The two classes are recognised by the as_* helpers, which return null for an object of another
// kind. TearDown also checks that these misses leave no exception behind.
TEST_F(MethodObjectsTest, neither_class_can_be_made_from_python_but_both_are_recognised) {
    Ref func = labelled("f");
    auto bound = make_bound_method(func.clone(), Ref::none(), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(bound.ok());
    // Only the start of the message is compared, so the type name in the rest of it is not fixed
    // here.
    EXPECT_EQ(raised_by("type(m)(1, 2)", {{"m", bound->get()}}).rfind("TypeError: cannot create", 0), 0u);
    EXPECT_EQ(text_of(eval("repr(m), m.func is f, m.instance", {{"m", bound->get()}, {"f", func.get()}}).get()),
              "('<BoundMorvelMethod>', True, None)");
    EXPECT_EQ(as_super_proxy(bound->get()), nullptr);
    EXPECT_EQ(as_bound_method(func.get()), nullptr);
    EXPECT_EQ(as_struct_proxy(bound->get()), nullptr);
    // `func` can be read but not assigned from Python, so a bound method cannot be redirected
    // after it was made.
    EXPECT_EQ(raised_by("m.func = 1", {{"m", bound->get()}}).rfind("AttributeError", 0), 0u);
}

// The wrapper must neither replace nor wrap an exception raised by the function. The quotes in the
// expected text come from KeyError itself, whose str() is the repr of its key.
TEST_F(MethodObjectsTest, an_exception_of_the_method_passes_through_unchanged) {
    Ref func = python_function("def f(self, *args):\n    raise KeyError('inside')\n");
    auto bound = make_bound_method(func.clone(), Ref::none(), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(bound.ok());
    EXPECT_EQ(raised_by("m(1)", {{"m", bound->get()}}), "KeyError: 'inside'");
}

}  // namespace
