// The two module files loaded as native plugins by the engine's own loader: the descriptor is
// accepted, and the functions, file objects and exit request work through the host's calls.
#include <fstream>
#include <iterator>

#include "abi/boxed.h"
#include "abi/host/plugin_calls.h"
#include "abi/host/plugin_loader.h"
#include "plugin_test_support.h"

namespace {

using namespace morvel::abi;
using plugin_test::TempDir;
using plugin_test::Words;

#if defined(MORVEL_IO_PLUGIN_FILE) && defined(MORVEL_SYS_PLUGIN_FILE)

// Bundles what a call through the host needs: the registry the loader fills, the module's
// attributes, and the object ops looked up by module name. A constructor cannot return an error,
// so a failed load is recorded as a test failure and leaves module and ops at their defaults.
struct Loaded {
    PluginRegistry registry;
    PluginObjectOps ops;
    ModuleObject module;
    std::string name;

    Loaded(const char* file, std::string_view module_name) : name(module_name) {
        auto loaded = load_native_plugin(registry, file, module_name);
        if (!loaded.ok()) {
            ADD_FAILURE() << loaded.error().display();
            return;
        }
        module = std::move(loaded).value();
        ops = plugin_find_module(registry, module_name).value_or(PluginObjectOps{});
    }
    // The registry key joins the prefix, the module name and the function, so "open" on "io" is
    // looked up as "__plugin::io::open". The plugin itself receives the bare function name.
    PluginValueResult call(std::string_view function, const std::vector<Value>& args) {
        auto fn = plugin_find_attr(registry, "__plugin::" + name + "::" + std::string(function));
        EXPECT_TRUE(fn.has_value()) << function;
        return plugin_call_function(*fn, function, args, ops);
    }
};

// Reads the text without dropping the word, so ownership stays with the caller. A word that is not
// a string gives a placeholder, and the comparison then fails with readable output instead of a
// null dereference.
std::string text_of(Value v) {
    const StrPayload* text = vm_str(v);
    return text == nullptr ? "<not a str>" : std::string(text->text());
}

TEST(LoadedIoPlugin, FilesRoundTripThroughTheHostCalls) {
    Loaded io(MORVEL_IO_PLUGIN_FILE, "io");
    // Stops the test after a failed load, since the constructor only records that failure and the
    // lookups below need a filled module.
    ASSERT_EQ(io.module.name, "io");
    const Value* version = io.module.attributes.find("VERSION");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(text_of(*version), "0.1.0");
    const Value* protocol = io.module.attributes.find("PROTOCOL");
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(text_of(*protocol).size(), 4u);
    for (const char* function : {"print", "write", "writeln", "eprint", "input", "open"}) {
        EXPECT_NE(io.module.attributes.find(function), nullptr) << function;
    }

    Words w;
    TempDir dir;
    const std::string path = dir.file("through-host.txt");
    auto file = io.call("open", {w.str(path), w.str("w")});
    ASSERT_TRUE(file.ok()) << file.error().display();
    // This word is deliberately kept out of the Words holder: the test has to choose the moment of
    // the drop to see its effect on the file.
    const Value handle = file.value();
    const PluginObject* object = vm_plugin_object(handle);
    ASSERT_NE(object, nullptr);
    auto written = plugin_call_method(object->handle, object->ops.call_method, "write", std::vector<Value>{w.str("kept")},
                                      object->ops);
    ASSERT_TRUE(written.ok());
    // The whole word is compared, tag included, so the answer has to be the small int 4, the
    // length of "kept".
    EXPECT_EQ(written.value().bits, vm_small_int(4).bits);
    auto name = plugin_get_attr(object->handle, object->ops.get_attr, "name", object->ops);
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(text_of(name.value()), path);
    // The attribute read hands the caller a word of its own, which no holder tracks here.
    vm_drop(name.value());
    // The handle was opened with "w", so reading must fail as an error result, and the handle
    // stays usable for the checks below.
    auto bad = plugin_call_method(object->handle, object->ops.call_method, "read", {}, object->ops);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), "read error: file not opened for reading");
    // Without a mode argument a missing file is an error rather than being created.
    auto missing = io.call("open", {w.str(dir.file("absent"))});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(),
              "FileNotFoundError: No such file or directory (os error 2): '" + dir.file("absent") + "'");

    // Letting go of the last word releases the file, which flushes what was written.
    std::ifstream before(path);
    // This read has to come before the drop. The write has already reported success, yet the path
    // still reads as empty because the text is buffered. A second, fresh stream then reads the
    // content after the drop.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "");
    vm_drop(handle);
    std::ifstream after(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), "kept");
}

TEST(LoadedSysPlugin, AttributesAndExitThroughTheHostCalls) {
    Loaded sys(MORVEL_SYS_PLUGIN_FILE, "sys");
    ASSERT_EQ(sys.module.name, "sys");
    const Value* platform = sys.module.attributes.find("platform");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(text_of(*platform), "linux");
    const Value* cpus = sys.module.attributes.find("cpu_count");
    ASSERT_NE(cpus, nullptr);
    EXPECT_GE(small_int_value(*cpus), 1);
    ASSERT_NE(sys.module.attributes.find("argv"), nullptr);
    ASSERT_NE(sys.module.attributes.find("environ"), nullptr);
    // An exit request does not end the process here. It comes back as a failed result whose kind
    // is Exit, and the display text carries the code.
    auto exit = sys.call("exit", {vm_small_int(3)});
    ASSERT_FALSE(exit.ok());
    EXPECT_EQ(exit.error().kind(), PluginErrorKind::Exit);
    EXPECT_EQ(exit.error().display(), "exit(3)");
}

TEST(LoadedPlugins, ANameOtherThanTheDescriptorsIsRefused) {
    PluginRegistry registry;
    auto wrong = load_native_plugin(registry, MORVEL_IO_PLUGIN_FILE, "sys");
    ASSERT_FALSE(wrong.ok());
    // A refused load must leave no library entry behind in the registry.
    EXPECT_TRUE(registry.libraries.empty());
}

#else

// Compiled when either module path is undefined, so the report shows a skipped test with its
// reason instead of no plugin tests at all.
TEST(LoadedPlugins, NeedTheModulesBuilt) { GTEST_SKIP() << "built without the extension modules"; }

#endif

}  // namespace
