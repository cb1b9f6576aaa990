// Calling into plugins: conversions of results, errors and exit requests, plugin objects with
// their methods, attributes and release, and the library kept open by what refers to it.
#include "abi/heap_values.h"
#include "abi/host/plugin_calls.h"
#include "abi/host/plugin_loader.h"
#include "abi/value_ops.h"
#include "fixture_paths.h"

namespace calls_test {

using namespace morvel::abi;
using plugin_host_test::fixture_library;
using plugin_host_test::library_is_open;
using plugin_host_test::library_was_closed;

// Plugin callbacks of the test itself, for results a real plugin would rarely give.
PluginResult scripted;
// One counter for the three scripted callbacks together. It is global and keeps its value between
// tests, so a test that checks it sets it to zero first.
int scripted_calls = 0;
// Handles passed to record_drop, in call order, with repeats kept so that a second drop of one
// handle would show. A test clears it before use.
std::vector<uint64_t> dropped;

// The name and arguments are ignored and the whole of scripted is copied into the caller's slot,
// so scripted has to be set before the call.
void scripted_function(PluginResult* out, const char*, const uint64_t*, uint64_t) {
    ++scripted_calls;
    *out = scripted;
}
void scripted_method(PluginResult* out, uint64_t, const char*, const uint64_t*, uint64_t) {
    ++scripted_calls;
    *out = scripted;
}
void scripted_attr(PluginResult* out, uint64_t, const char*) {
    ++scripted_calls;
    *out = scripted;
}
void record_drop(uint64_t handle) { dropped.push_back(handle); }

// Loads the fixture plugin into a registry of its own and keeps the module's operations for the
// calls. A test gets a separate registry for each Fixture, and both members let go of the library
// when it ends.
struct Fixture {
    PluginRegistry registry;
    PluginObjectOps ops;

    Fixture() {
        // A constructor cannot use the ASSERT macros, because they return from the enclosing
        // function, so the load is checked with EXPECT.
        auto loaded = load_native_plugin(registry, fixture_library("fixture").string(), "fixture");
        EXPECT_TRUE(loaded.ok());
        ops = plugin_find_module(registry, "fixture").value();
    }
    PluginValueResult call(std::string_view name, std::vector<Value> args = {}) {
        // The registry finds functions by marker text, not by bare name: "live" is looked up as
        // "__plugin::fixture::live". The plugin itself is then given the bare name.
        PluginCallFunctionFn fn = plugin_find_attr(registry, "__plugin::fixture::" + std::string(name)).value();
        return plugin_call_function(fn, name, args, ops);
    }
    // Only for functions that take no arguments and return a small int, such as "live" and
    // "drops".
    int64_t count(std::string_view name) { return small_int_value(call(name).value()); }
};

// The operations stay empty because no row that succeeds has bit 0 of its flags set, so no object
// is built from them.
TEST(PluginResultMapping, StatusFlagsAndMessages) {
    PluginObjectOps ops;
    struct Case {
        PluginResult result;
        bool ok;
        uint64_t value;            // when ok
        PluginErrorKind kind;          // when not
        std::string display;       // when not
    };
    // Each result starts with payload, status and flags, and ends with the message. Status 0 is
    // success; otherwise a message replaces the numbered text. The exit status outranks both the
    // handle flag and the message, so the row with payload 3 gives exit(3). The exit code is the
    // low 32 bits read as signed: 0xFFFFFFFE becomes -2 and the upper half is ignored. A lone \xc3
    // is not valid UTF-8 and turns into U+FFFD.
    const Case cases[] = {
        {{vm_small_int(7).bits, 0, 0, {}, nullptr}, true, vm_small_int(7).bits, {}, ""},
        // Only bit 0 of the flags means a handle.
        {{vm_small_int(7).bits, 0, 0xFE, {}, nullptr}, true, vm_small_int(7).bits, {}, ""},
        {{0, 1, 0, {}, nullptr}, false, 0, PluginErrorKind::RuntimeError, "plugin error (code 1)"},
        {{0, 0xFFFFFFFF, 0, {}, nullptr}, false, 0, PluginErrorKind::RuntimeError, "plugin error (code 4294967295)"},
        {{0, 2, 0, {}, "bad \xc3 text"}, false, 0, PluginErrorKind::RuntimeError, "bad \xEF\xBF\xBD text"},
        {{3, kPluginExitStatus, 1, {}, "ignored"}, false, 0, PluginErrorKind::Exit, "exit(3)"},
        {{0xABCD0000FFFFFFFEull, kPluginExitStatus, 0, {}, nullptr}, false, 0, PluginErrorKind::Exit, "exit(-2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        PluginValueResult mapped = plugin_result_to_value(c.result, ops);
        // Has to stop the test on a mismatch, since the branches below read either the value or
        // the error.
        ASSERT_EQ(mapped.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(mapped.value().bits, c.value);
        } else {
            EXPECT_EQ(mapped.error().kind(), c.kind);
            EXPECT_EQ(mapped.error().display(), c.display);
        }
    }
}

TEST(PluginResultMapping, HandleBecomesObjectDroppedOnceWithItsHandle) {
    dropped.clear();
    // The last member, the library reference, is empty: these callbacks belong to the test
    // program, so nothing has to be kept open for them.
    PluginObjectOps ops{&scripted_method, &scripted_attr, &record_drop, {}};
    PluginValueResult mapped = plugin_result_to_value({77, 0, kPluginResultHandleFlag, {}, nullptr}, ops);
    ASSERT_TRUE(mapped.ok());
    Value object = mapped.value();
    auto parts = plugin_object_parts(object);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->handle, 77u);
    EXPECT_EQ(parts->ops.drop_object, &record_drop);
    // The kind of word decides, not its number: an int that carries 77 is no object.
    EXPECT_FALSE(plugin_object_parts(vm_small_int(77)).has_value());

    // The count goes from 1 to 2 here, back to 1 at the first drop and to 0 at the second, and
    // only the last step may call record_drop.
    vm_value_clone(object);
    vm_drop(object);
    EXPECT_TRUE(dropped.empty());
    vm_drop(object);
    EXPECT_EQ(dropped, std::vector<uint64_t>{77});
}

// Names reach the plugin as C strings, which end at the first NUL, so "a\0b" would arrive as "a"
// and could select a different member. All three wrappers have to refuse it themselves.
TEST(PluginCalls, NameWithNulIsRefusedBeforeThePluginIsAsked) {
    scripted_calls = 0;
    // A success is prepared, so a wrapper that let the name through would return ok and raise the
    // counter.
    scripted = {vm_none().bits, 0, 0, {}, nullptr};
    PluginObjectOps ops;
    // The length is given because construction from the bare literal would stop at the NUL and
    // yield "a".
    const std::string name("a\0b", 3);
    auto function = plugin_call_function(&scripted_function, name, {}, ops);
    auto method = plugin_call_method(1, &scripted_method, name, {}, ops);
    auto attr = plugin_get_attr(1, &scripted_attr, name, ops);
    EXPECT_EQ(scripted_calls, 0);
    ASSERT_FALSE(function.ok());
    ASSERT_FALSE(method.ok());
    ASSERT_FALSE(attr.ok());
    EXPECT_EQ(function.error().message(), "plugin function name contains null byte");
    EXPECT_EQ(method.error().message(), "method name contains null byte");
    EXPECT_EQ(attr.error().message(), "attribute name contains null byte");
    // Without the NUL each wrapper does reach the plugin.
    EXPECT_TRUE(plugin_call_function(&scripted_function, "ab", {}, ops).ok());
    EXPECT_TRUE(plugin_call_method(1, &scripted_method, "ab", {}, ops).ok());
    EXPECT_TRUE(plugin_get_attr(1, &scripted_attr, "ab", ops).ok());
    EXPECT_EQ(scripted_calls, 3);
}

TEST(PluginCalls, FixtureFunctionsConvertArgumentsAndReportErrors) {
    Fixture plugin;
    // Five letters but six bytes, as é takes two in UTF-8; the "length" row expects 6, the byte
    // count.
    Value text = vm_str_from_text("héllo");
    struct Case {
        std::string name;
        std::vector<Value> args;
        bool ok;
        uint64_t value;
        std::string display;
    };
    // Copying a Value into a row adds no reference, so text still has the single one that is
    // dropped at the end. The float sum 0.25 + 0.5 is exact in binary, which lets the result be
    // compared bit by bit.
    const Case cases[] = {
        {"add", {vm_small_int(40), vm_small_int(2)}, true, vm_small_int(42).bits, ""},
        {"add", {vm_float(0.25), vm_float(0.5)}, true, vm_float(0.75).bits, ""},
        {"length", {text}, true, vm_small_int(6).bits, ""},
        {"add", {vm_small_int(1)}, false, 0, "add takes two ints or two floats"},
        {"fail", {}, false, 0, "fixture failure \xEF\xBF\xBD here"},
        {"fail_silent", {}, false, 0, "plugin error (code 7)"},
        {"quit", {}, false, 0, "exit(3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginValueResult result = plugin.call(c.name, c.args);
        ASSERT_EQ(result.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(result.value().bits, c.value);
        } else {
            EXPECT_EQ(result.error().display(), c.display);
        }
    }
    // The argument words were lent: the str is still ours and intact.
    EXPECT_EQ(vm_str(text)->text(), "héllo");
    vm_drop(text);
}

TEST(PluginCalls, ObjectMethodsAttributesAndRelease) {
    Fixture plugin;
    Value counter = plugin.call("counter", {vm_small_int(5)}).value();
    auto parts = plugin_object_parts(counter);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(plugin.count("live"), 1);

    // The counter starts at 5, so a bump by 3 returns 8. The attribute read below must see the
    // same 8, which shows that the handle refers to state kept in the plugin.
    auto bumped = plugin_call_method(parts->handle, parts->ops.call_method, "bump", std::vector{vm_small_int(3)},
                                     parts->ops);
    ASSERT_TRUE(bumped.ok());
    EXPECT_EQ(small_int_value(bumped.value()), 8);
    auto value = plugin_get_attr(parts->handle, parts->ops.get_attr, "value", parts->ops);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(small_int_value(value.value()), 8);
    auto missing_attr = plugin_get_attr(parts->handle, parts->ops.get_attr, "colour", parts->ops);
    ASSERT_FALSE(missing_attr.ok());
    EXPECT_EQ(missing_attr.error().message(), "no such attribute");
    auto missing_method = plugin_call_method(parts->handle, parts->ops.call_method, "spin", {}, parts->ops);
    ASSERT_FALSE(missing_method.ok());
    EXPECT_EQ(missing_method.error().message(), "no such method");

    // With a second reference the first drop must leave the plugin's count of drops at 0.
    vm_value_clone(counter);
    vm_drop(counter);
    EXPECT_EQ(plugin.count("drops"), 0);
    vm_drop(counter);
    EXPECT_EQ(plugin.count("drops"), 1);
    EXPECT_EQ(plugin.count("live"), 0);
}

TEST(PluginCalls, ObjectKeepsTheLibraryOpenAfterTheRegistryGoes) {
    const std::filesystem::path path = fixture_library("fixture");
    // Declared outside the block so that the object outlives the registry and the operations held
    // by Fixture.
    Value counter;
    {
        Fixture plugin;
        counter = plugin.call("counter", {vm_small_int(1)}).value();
    }
    ASSERT_TRUE(library_is_open(path));
    auto parts = plugin_object_parts(counter);
    ASSERT_TRUE(parts.has_value());
    // This runs plugin code after the registry is gone; had the library been closed, the function
    // pointer would lead into unmapped memory.
    auto bumped = plugin_call_method(parts->handle, parts->ops.call_method, "bump", std::vector{vm_small_int(1)},
                                     parts->ops);
    ASSERT_TRUE(bumped.ok());
    EXPECT_EQ(small_int_value(bumped.value()), 2);
    // A copy of the operations counts as a library reference of its own, so the parts go first and
    // leave the object as the last holder.
    parts.reset();
    vm_drop(counter);
    EXPECT_TRUE(library_was_closed(path));
}

}  // namespace calls_test
