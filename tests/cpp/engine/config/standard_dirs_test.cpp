// The standard directories follow the XDG rule: an absolute, non-empty UTF-8 base variable, else
// the home directory with the kind's default parts, then "morvel"; nothing is created.
#include "engine/config/standard_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "engine/config/scoped_environment.h"

namespace standard_dirs_test {

using morvel::engine::config::config_dir;
using morvel::engine::config::data_dir;
using morvel::engine::config::default_cache_dir;
using morvel::engine::config::join_path;
using morvel::engine::config::state_dir;
using morvel::testing::ScopedEnvironment;

// Sets HOME and the XDG variables through ScopedEnvironment and compares the four directory
// functions with the paths expected. A row of the table gives one value for all the XDG variables
// and one for HOME, where nullopt means unset. Further tests check that the variables are
// independent, that asking for a path creates nothing, and how join_path puts two parts together.
struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string config, cache, data, state;
};

// The home expected when HOME is unset: the password database entry of the current user, or "." if
// there is no usable one. The rows must compute it because it differs between machines.
std::string password_home() {
    passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != '\0' ? entry->pw_dir : ".";
}

TEST(StandardDirs, FollowTheXdgRule) {
    // Invalid UTF-8 is refused in a base variable but kept byte for byte in HOME.
    const std::string bytes_home = "/nowhere/h\xff\xfe";
    const std::string fallback = password_home();
    // An empty HOME is not the same as an unset one: empty gives relative paths such as
    // ".config/morvel", while unset falls back to the password entry. A base of "/etc/u/" gains no
    // second slash.
    const Case cases[] = {
        {"absolute base", "/etc/u", "/nowhere/ann", "/etc/u/morvel", "/etc/u/morvel", "/etc/u/morvel", "/etc/u/morvel"},
        {"trailing slash", "/etc/u/", "/nowhere/ann", "/etc/u/morvel", "/etc/u/morvel", "/etc/u/morvel", "/etc/u/morvel"},
        {"empty base", "", "/nowhere/ann", "/nowhere/ann/.config/morvel", "/nowhere/ann/.cache/morvel",
         "/nowhere/ann/.local/share/morvel", "/nowhere/ann/.local/state/morvel"},
        {"relative base", "conf", "/nowhere/ann", "/nowhere/ann/.config/morvel", "/nowhere/ann/.cache/morvel",
         "/nowhere/ann/.local/share/morvel", "/nowhere/ann/.local/state/morvel"},
        {"base not UTF-8", "/x\xff", "/nowhere/ann", "/nowhere/ann/.config/morvel", "/nowhere/ann/.cache/morvel",
         "/nowhere/ann/.local/share/morvel", "/nowhere/ann/.local/state/morvel"},
        {"home is the root", std::nullopt, "/", "/.config/morvel", "/.cache/morvel", "/.local/share/morvel",
         "/.local/state/morvel"},
        {"empty home", std::nullopt, "", ".config/morvel", ".cache/morvel", ".local/share/morvel",
         ".local/state/morvel"},
        {"home not UTF-8", std::nullopt, bytes_home, bytes_home + "/.config/morvel", bytes_home + "/.cache/morvel",
         bytes_home + "/.local/share/morvel", bytes_home + "/.local/state/morvel"},
        {"no home", std::nullopt, std::nullopt, join_path(fallback, ".config/morvel"),
         join_path(fallback, ".cache/morvel"), join_path(fallback, ".local/share/morvel"),
         join_path(fallback, ".local/state/morvel")},
    };
    for (const Case& c : cases) {
        // Made inside the loop so that one row's variables are restored before the next row sets
        // its own.
        ScopedEnvironment environment;
        environment.set("HOME", c.home);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            environment.set(variable, c.xdg);
        }
        EXPECT_EQ(config_dir(), c.config) << c.name;
        EXPECT_EQ(default_cache_dir(), c.cache) << c.name;
        EXPECT_EQ(data_dir(), c.data) << c.name;
        EXPECT_EQ(state_dir(), c.state) << c.name;
    }
}

TEST(StandardDirs, EachKindReadsOnlyItsOwnVariable) {
    ScopedEnvironment environment;
    environment.set("HOME", "/nowhere/ann");
    // Cleared explicitly, since the environment the tests run in may already define them.
    environment.set("XDG_CONFIG_HOME", std::nullopt);
    environment.set("XDG_CACHE_HOME", std::nullopt);
    environment.set("XDG_DATA_HOME", std::nullopt);
    environment.set("XDG_STATE_HOME", "/var/tmp/s");
    EXPECT_EQ(state_dir(), "/var/tmp/s/morvel");
    EXPECT_EQ(config_dir(), "/nowhere/ann/.config/morvel");
    EXPECT_EQ(data_dir(), "/nowhere/ann/.local/share/morvel");
}

TEST(StandardDirs, AreNeverCreated) {
    // A writable array, because mkdtemp replaces the X characters in place; HOME may be set from
    // it only after that call.
    char base[] = "/tmp/morvel-dirs-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    ScopedEnvironment environment;
    environment.set("HOME", std::string(base));
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        environment.set(variable, std::nullopt);
    }
    for (const std::string& path : {config_dir(), default_cache_dir(), data_dir(), state_dir()}) {
        struct stat info {};
        EXPECT_NE(stat(path.c_str(), &info), 0) << path;
    }
    // rmdir succeeds only on an empty directory, so this also catches a parent such as .config
    // that the stat calls above would miss.
    EXPECT_EQ(rmdir(base), 0);  // still empty
}

// A slash is added only where one is missing, an absolute second part replaces the first, and
// double slashes or ".." stay as written.
TEST(StandardDirs, JoinFollowsPosixRules) {
    EXPECT_EQ(join_path("", "a"), "a");
    EXPECT_EQ(join_path("/x/", "a"), "/x/a");
    EXPECT_EQ(join_path("/x//y", "a"), "/x//y/a");
    EXPECT_EQ(join_path("/x", "/abs"), "/abs");
    EXPECT_EQ(join_path("./..", "a"), "./../a");
}

}  // namespace standard_dirs_test
