// The sys plugin's native side: its descriptor and attribute values, the exit request, and the
// CPU limit read from cgroup files.
#include <unistd.h>

#include <fstream>

#include "abi/collections.h"
#include "plugin_test_support.h"
#include "plugins/sys/process_info.h"
#include "plugins/sys/sys_plugin.h"

namespace {

using namespace morvel::abi;
using namespace morvel::plugins::sys;
using plugin_test::message_of;
using plugin_test::TempDir;
using plugin_test::Words;

// Linear search over the num_attrs entries, comparing names by content. The result points into the
// descriptor's own array, so it is not to be freed; null means that no entry has the name.
const PluginAttr* find_attr(const PluginDescriptor* d, std::string_view name) {
    for (uint32_t i = 0; i < d->num_attrs; ++i) {
        if (d->attrs[i].name == name) return &d->attrs[i];
    }
    return nullptr;
}

// Copies the text and leaves the word alone, because it belongs to the descriptor. A missing
// attribute also records a failure, while a value of another type only gives the placeholder.
std::string str_attr(const PluginDescriptor* d, std::string_view name) {
    const PluginAttr* attr = find_attr(d, name);
    EXPECT_NE(attr, nullptr) << name;
    const StrPayload* text = attr == nullptr ? nullptr : vm_str(Value{attr->value});
    return text == nullptr ? "<not a str>" : std::string(text->text());
}

TEST(SysDescriptor, FieldsAndAttributes) {
    const PluginDescriptor* d = sys_descriptor();
    // Repeated calls must return the same pointer: the descriptor is built once and shared, so the
    // tests here must not drop its words.
    ASSERT_EQ(d, sys_descriptor());
    EXPECT_EQ(d->magic, 0x4D565054u);
    EXPECT_EQ(d->abi_version, 2u);
    EXPECT_STREQ(d->module_name, "sys");
    EXPECT_STREQ(d->version, "0.1.0");
    ASSERT_EQ(d->num_attrs, 7u);
    const char* names[] = {"PROTOCOL", "argv", "environ", "platform", "executable", "version", "cpu_count"};
    // Names are compared by index, so reordering the attributes fails this test even when the set
    // of names is unchanged.
    for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(d->attrs[i].name, names[i]);
    ASSERT_EQ(d->num_functions, 1u);
    EXPECT_STREQ(d->functions[0], "exit");
    EXPECT_NE(d->call_function, nullptr);
    EXPECT_EQ(d->call_method, nullptr);
    EXPECT_EQ(d->get_attr, nullptr);
    EXPECT_EQ(d->drop_object, nullptr);

    EXPECT_EQ(str_attr(d, "PROTOCOL").size(), 4u);
    EXPECT_EQ(str_attr(d, "platform"), "linux");
    EXPECT_EQ(str_attr(d, "version"), "0.1.1");
    char exe[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(length, 0);
    EXPECT_EQ(str_attr(d, "executable"), std::string(exe, static_cast<size_t>(length)));

    auto argv = vm_list_items(Value{find_attr(d, "argv")->value});
    ASSERT_TRUE(argv.ok());
    ASSERT_FALSE(argv.value().empty());
    EXPECT_NE(std::string(vm_str(argv.value()[0])->text()).find("test_plugins"), std::string::npos);
    // The item list comes with a reference for each word, which is given back here; the argv list
    // itself stays with the descriptor.
    for (Value item : argv.value()) vm_drop(item);

    const Value cpus{find_attr(d, "cpu_count")->value};
    ASSERT_TRUE(has_tag(cpus, Tag::Int));
    EXPECT_GE(small_int_value(cpus), 1);
    EXPECT_EQ(small_int_value(cpus), available_cpu_count());
    // A CPU quota can lower the count below the number of processors online but never raise it
    // above.
    EXPECT_LE(small_int_value(cpus), sysconf(_SC_NPROCESSORS_ONLN));
}

TEST(SysDescriptor, EnvironmentIsTakenAtTheFirstCall) {
    // The descriptor has to exist before setenv runs. If the first call came later, the snapshot
    // would contain the variable and the lookup below would find it.
    const PluginDescriptor* d = sys_descriptor();
    setenv("MORVEL_SYS_PLUGIN_LATE", "1", 1);
    const PluginDescriptor* again = sys_descriptor();
    // Unset before the first assertion, so that an early return cannot leave the variable set for
    // other tests.
    unsetenv("MORVEL_SYS_PLUGIN_LATE");
    ASSERT_EQ(d, again);
    Words w;
    const Value environ_dict{find_attr(d, "environ")->value};
    auto late = vm_dict_get(environ_dict, w.str("MORVEL_SYS_PLUGIN_LATE"));
    ASSERT_TRUE(late.ok());
    // An absent key is a successful lookup with an empty optional, not an error.
    EXPECT_FALSE(late.value().has_value());
    ASSERT_NE(getenv("PATH"), nullptr);
    auto path = vm_dict_get(environ_dict, w.str("PATH"));
    ASSERT_TRUE(path.ok() && path.value().has_value());
    EXPECT_EQ(vm_str(*path.value())->text(), getenv("PATH"));
    vm_drop(*path.value());
}

TEST(SysExit, CodesAndMessages) {
    Words w;
    struct Case {
        std::vector<uint64_t> args;
        uint64_t value;
        const char* message;
    };
    // The code is the low 32 bits of the first argument, read as signed and widened to 64 bits:
    // 2^32 + 5 gives 5, and 2^31 gives -2147483648, stored as 0xFFFFFFFF80000000. A float, a
    // string, None or no argument gives 0, and arguments after the first are ignored, so 7 and 9
    // give 7.
    const Case cases[] = {
        {{vm_small_int(3).bits}, 3, "exit(3)"},
        {{vm_small_int(-1).bits}, 0xFFFFFFFFFFFFFFFFull, "exit(-1)"},
        {{vm_small_int((int64_t{1} << 32) + 5).bits}, 5, "exit(5)"},
        {{vm_small_int(int64_t{1} << 31).bits}, 0xFFFFFFFF80000000ull, "exit(-2147483648)"},
        {{vm_float(3.0).bits}, 0, "exit(0)"},
        {{w.str("3").bits}, 0, "exit(0)"},
        {{vm_none().bits}, 0, "exit(0)"},
        {{}, 0, "exit(0)"},
        {{vm_small_int(7).bits, vm_small_int(9).bits}, 7, "exit(7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Zeroed for each case, so no field can pass on a value left by the case before.
        PluginResult result{};
        sys_call_function(&result, "exit", c.args.data(), c.args.size());
        EXPECT_EQ(result.value, c.value);
        EXPECT_EQ(result.status, kPluginExitStatus);
        EXPECT_EQ(result.flags, 0u);
        EXPECT_EQ(message_of(result), c.message);
    }
    PluginResult quit{};
    // An unknown name is an ordinary error with status 1, distinct from the exit status. No
    // arguments are passed as a null pointer with count 0.
    sys_call_function(&quit, "quit", nullptr, 0);
    EXPECT_EQ(quit.status, 1u);
    EXPECT_EQ(quit.value, 0u);
    EXPECT_EQ(message_of(quit), "unknown function");
}

// An output stream does not create directories, so the parents are made first. The temporary
// stream closes at the end of its statement, which puts the text on disk before the limit is read.
void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(CgroupCpuLimit, QuotasAlongTheGroupPath) {
    TempDir dir;
    const auto root = dir.path();
    // In cpu.max the quota comes before the period, and "max" means no quota. For /box/job, 250000
    // / 100000 is 2.5, rounded down to 2, while the unlimited parent adds no bound.
    write_text(root / "box/cpu.max", "max 100000\n");
    write_text(root / "box/job/cpu.max", "250000 100000\n");
    write_text(root / "tight/cpu.max", "50000 100000\n");
    // The group's own quota allows 4 CPUs but its parent allows 0.5, so every level of the path
    // has to be considered and the smallest taken.
    write_text(root / "tight/inner/cpu.max", "400000 100000\n");
    // The older layout keeps quota and period in separate files under the controller's directory:
    // 300000 / 100000 gives 3, and a quota of -1 means unlimited.
    write_text(root / "cpu,cpuacct/old/cpu.cfs_quota_us", "300000\n");
    write_text(root / "cpu,cpuacct/old/cpu.cfs_period_us", "100000\n");
    write_text(root / "cpu,cpuacct/free/cpu.cfs_quota_us", "-1\n");
    write_text(root / "cpu,cpuacct/free/cpu.cfs_period_us", "100000\n");
    // An empty optional means that no limit was found, which differs from a limit of 0. The memory
    // line names /old, where a CPU quota does exist, yet gives nothing because its controller is
    // not cpu. Malformed lines are passed over without an error.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"0::/box/job\n", 2},
        {"0::/box\n", std::nullopt},
        {"0::/\n", std::nullopt},
        {"0::/tight/inner\n", 1},  // half a CPU higher up wins, and counts as one
        {"0::/missing\n", std::nullopt},
        {"0::/box/../tight\n", std::nullopt},  // a path that climbs is not followed
        {"4:cpu,cpuacct:/old\n1:memory:/x\n", 3},
        {"4:cpuacct,cpu:/free\n", std::nullopt},
        {"2:memory:/old\n", std::nullopt},
        {"garbage\n\n:::\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cgroup_cpu_limit(text, root), expected);
    }
}

}  // namespace
