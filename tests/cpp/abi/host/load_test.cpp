// Opening and checking plugin libraries: each refusal text, the registry left as it was and
// the library closed again, and what a good descriptor turns into.
#include <fstream>
#include <unistd.h>

#include "abi/heap_values.h"
#include "abi/host/plugin_loader.h"
#include "abi/host/plugin_registry.h"
#include "abi/value_ops.h"
#include "fixture_paths.h"

namespace {

using namespace morvel::abi;
using plugin_host_test::fixture_library;
using plugin_host_test::library_is_open;
using plugin_host_test::library_was_closed;

// Looks at all three tables, because a load that fails halfway could leave an entry in just one of
// them.
bool registry_is_empty(const PluginRegistry& registry) {
    return registry.libraries.empty() && registry.functions.empty() && registry.modules.empty();
}

// Each row gives a path, the name it is imported under and the full error text. The rows go from
// paths that cannot be resolved, through files that cannot be opened or lack the entry symbol, to
// descriptors whose contents are refused.
TEST(PluginLoad, RefusesBrokenLibrariesWithTheirTexts) {
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const std::filesystem::path temp = std::filesystem::temp_directory_path() /
                                       ("morvel_plugin_load_" + std::to_string(getpid()));
    std::filesystem::create_directories(temp);
    const std::string not_elf = (temp / "libmorvel_text.so").string();
    std::ofstream(not_elf) << "not a shared library\n";
    // The directory "absent" is not created, so resolving the path fails before there is anything
    // to open.
    const std::string missing = (temp / "absent" / "libmorvel_x.so").string();
    // Eight characters counting the NUL; without the length the string would end at "lib".
    const std::string with_nul = std::string("lib\0x.so", 8);

    struct Case {
        std::string path;
        std::string import_name;
        std::string text;
    };
    // The "fixtur" row is a good library asked for under a name one letter short, so names have to
    // match as a whole and not by prefix. In the last two rows the count is above zero while the
    // table pointer is null; a null pointer with a count of zero is accepted, as
    // EmptyTablesMayBeNull shows.
    const Case cases[] = {
        {missing, "x", "cannot resolve plugin path '" + missing + "': No such file or directory (os error 2)"},
        {with_nul, "x", "cannot resolve plugin path '" + with_nul + "': file name contained an unexpected NUL byte"},
        {not_elf, "text", "cannot load native plugin '" + not_elf + "': dlopen failed"},
        {fixture_library("nosym").string(), "nosym", "plugin 'nosym' missing symbol 'morvel_plugin_init': dlsym failed"},
        {fixture_library("nulldesc").string(), "nulldesc", "plugin 'nulldesc': morvel_plugin_init returned null"},
        {fixture_library("badmagic").string(), "badmagic",
         "plugin 'badmagic': invalid ABI magic 0x12345678 (expected 0x4D565054)"},
        {fixture_library("badabi").string(), "badabi", "plugin 'badabi': ABI version 1 (expected 2)"},
        {fixture_library("misnamed").string(), "misnamed",
         "plugin module name 'other' does not match import spec 'misnamed'"},
        {fixture_library("fixture").string(), "fixtur", "plugin module name 'fixture' does not match import spec 'fixtur'"},
        {fixture_library("nullattrs").string(), "nullattrs", "plugin 'nullattrs': num_attrs=3 but attrs pointer is null"},
        {fixture_library("nullfuncs").string(), "nullfuncs",
         "plugin 'nullfuncs': num_functions=8 but functions pointer is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new registry for every row, so that nothing left by one refusal can hide or cause the
        // next.
        PluginRegistry registry;
        auto loaded = load_native_plugin(registry, c.path, c.import_name);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().kind(), PluginErrorKind::RuntimeError);
        EXPECT_EQ(loaded.error().message(), c.text);
        EXPECT_TRUE(registry_is_empty(registry));
        // Checking for an open library resolves the path with std::filesystem::canonical, which
        // throws when the file does not exist, so rows without a file are skipped.
        if (std::filesystem::exists(c.path)) {
            EXPECT_TRUE(library_was_closed(c.path));
        }
    }
    std::filesystem::remove_all(temp);
}

TEST(PluginLoad, GoodDescriptorGivesAttributesInOrderAndFillsTheRegistry) {
    PluginRegistry registry;
    const std::filesystem::path path = fixture_library("fixture");
    auto loaded = load_native_plugin(registry, path.string(), "fixture");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    // A reference into loaded, which therefore has to stay alive and unchanged for the rest of the
    // test.
    const ModuleObject& module = loaded.value();
    EXPECT_EQ(module.name, "fixture");
    ASSERT_NE(module.shared, nullptr);
    EXPECT_EQ(module.shared->size(), 0u);

    // The functions in the order they are expected among the attributes. All eight must get a
    // marker, including "add", whose name is also used by a plain attribute.
    const std::vector<std::string> functions = {"add", "length", "fail", "fail_silent",
                                                "quit", "counter", "drops", "live"};
    // "add" was an attribute first: the function's marker replaces it in its place.
    const std::vector<std::string> order = {"answer", "add", "ratio", "length", "fail", "fail_silent",
                                            "quit", "counter", "drops", "live"};
    // Has to stop the test on a mismatch, because the loop below indexes the entries up to
    // order.size(). Three attributes and eight functions share one name, which gives 3 + 8 - 1 =
    // 10 entries.
    ASSERT_EQ(module.attributes.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(module.attributes.entries()[i].first, order[i]);

    EXPECT_EQ(module.attributes.find("answer")->bits, vm_small_int(42).bits);
    EXPECT_EQ(double_value(*module.attributes.find("ratio")), 0.5);
    for (const std::string& name : functions) {
        SCOPED_TRACE(name);
        // A function appears in the module as a str, and its text is the key under which the
        // registry holds the function pointer. The loop follows that path from attribute to text
        // to registry.
        const StrPayload* marker = vm_str(*module.attributes.find(name));
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(marker->text(), "__plugin::fixture::" + name);
        EXPECT_TRUE(plugin_find_attr(registry, marker->text()).has_value());
    }
    EXPECT_EQ(registry.functions.size(), functions.size());
    EXPECT_FALSE(plugin_find_attr(registry, "__plugin::fixture::absent").has_value());

    auto ops = plugin_find_module(registry, "fixture");
    ASSERT_TRUE(ops.has_value());
    EXPECT_NE(ops->call_method, nullptr);
    EXPECT_NE(ops->get_attr, nullptr);
    EXPECT_NE(ops->drop_object, nullptr);
    // Libraries are keyed by canonical path, and the module's operations refer to the same library
    // record as the registry instead of a second one.
    EXPECT_EQ(ops->library.get(), registry.libraries.at(std::filesystem::canonical(path)).get());
    EXPECT_FALSE(plugin_find_module(registry, "other").has_value());
}

// A descriptor with no attributes, no functions and no drop callback is still a good one: the
// module and its library are registered, and only the function table stays empty.
TEST(PluginLoad, EmptyTablesMayBeNull) {
    PluginRegistry registry;
    auto loaded = load_native_plugin(registry, fixture_library("bare").string(), "bare");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded.value().attributes.size(), 0u);
    EXPECT_TRUE(registry.functions.empty());
    auto ops = plugin_find_module(registry, "bare");
    ASSERT_TRUE(ops.has_value());
    EXPECT_EQ(ops->drop_object, nullptr);
    EXPECT_EQ(registry.libraries.size(), 1u);
}

// The check for a repeated load compares resolved paths, so another spelling of the path does not
// get the library in a second time.
TEST(PluginLoad, SameLibraryTwiceThroughOneRegistryIsRefusedWhateverThePath) {
    const std::filesystem::path temp = std::filesystem::temp_directory_path() /
                                       ("morvel_plugin_twice_" + std::to_string(getpid()));
    std::filesystem::create_directories(temp);
    const std::filesystem::path link = temp / "libmorvel_fixture.so";
    std::filesystem::create_symlink(std::filesystem::canonical(fixture_library("fixture")), link);
    // Joining paths does not normalise them, so the "." stays in the text and this differs from
    // the first path until it is resolved.
    const std::filesystem::path dotted = fixture_library("fixture").parent_path() / "." / "libmorvel_fixture.so";

    PluginRegistry registry;
    ASSERT_TRUE(load_native_plugin(registry, fixture_library("fixture").string(), "fixture").ok());
    // The same path again, a symlink from another directory, and the path with a dot in it; all
    // three resolve to one file.
    for (const std::filesystem::path& again : {fixture_library("fixture"), link, dotted}) {
        SCOPED_TRACE(again.string());
        auto second = load_native_plugin(registry, again.string(), "fixture");
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().message(), "plugin 'fixture' already loaded");
        // The refusal must neither add an entry nor remove the one from the first load.
        EXPECT_EQ(registry.libraries.size(), 1u);
    }
    // A second registry opens its own reference to the same library.
    PluginRegistry other;
    EXPECT_TRUE(load_native_plugin(other, link.string(), "fixture").ok());
    std::filesystem::remove_all(temp);
}

// Whether a library is open is a question about the whole process, so the last check also needs
// earlier tests to have released their references to the fixture.
TEST(PluginLoad, DroppingTheRegistryClosesTheLibrary) {
    const std::filesystem::path path = fixture_library("fixture");
    {
        PluginRegistry registry;
        ASSERT_TRUE(load_native_plugin(registry, path.string(), "fixture").ok());
        // Shows that the library was open to begin with; otherwise the check after the block would
        // prove nothing.
        EXPECT_TRUE(library_is_open(path));
    }
    EXPECT_TRUE(library_was_closed(path));
}

}  // namespace
