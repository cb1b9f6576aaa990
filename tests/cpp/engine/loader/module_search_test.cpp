/*
 * Checks how an import spec becomes a file: the spec text is accepted or refused, a list of
 * directories is built, and packages, source files, Python files and native libraries are looked
 * for in them. The string-only tests need no disk, while those on SearchTest build small trees
 * under a fresh root_ and compare the returned paths and kinds. MORVEL_PATH belongs to the whole
 * process, so the fixture clears it around each test and a test that needs it sets it itself.
 */
#include "engine/loader/module_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using morvel::engine::loader::ModuleKind;
using namespace morvel::engine::loader;

// A fresh directory tree for one test, removed afterwards.
class SearchTest : public ::testing::Test {
protected:
    // mkdtemp writes the unique name into the buffer it is given, hence the mutable string. The
    // root is made canonical because results are compared as paths, and a temp directory reached
    // through a symbolic link could otherwise be spelled in two ways.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "morvel-search-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = fs::canonical(pattern);
        unsetenv("MORVEL_PATH");
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing. The variable is cleared
        // again below so that a value set by one test cannot reach the next one in the same
        // process.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        unsetenv("MORVEL_PATH");
    }
    // Creates the parent directories first, since ofstream does not. The same two bytes go into
    // lib.toml and .so files too, so the tests depend on names and places alone.
    fs::path touch(const fs::path& relative) {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x\n";
        return path;
    }
    // Also succeeds for a directory that exists, so a test can use it to get the path of one that
    // touch has already made.
    fs::path dir(const fs::path& relative) {
        fs::create_directories(root_ / relative);
        return root_ / relative;
    }
    // Appending an empty path adds a trailing separator, so text("") is the root spelled with a
    // final slash, a second spelling of root_.
    std::string text(const fs::path& relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

// The refusal is searched for inside the error, so a row may give the full text or just the part
// that identifies its rule.
struct SpecCase {
    const char* spec;
    const char* refusal;  // null: accepted
};

TEST(ResolveImportSpec, RefusesWithTheTextOfEachRule) {
    // The rows also fix which rule speaks first: "..a/b" is refused as a file path, not as a
    // relative import. "tools.json" passes because json is an ordinary name part here, and
    // ".tools.py" passes although "lib.utils.py" without the leading dot does not.
    const SpecCase cases[] = {
        {"", "import: empty module spec"},
        {"...", "invalid relative import: '...'\n  relative imports require a module name after the dots"},
        {".", "invalid relative import: '.'"},
        {"./util", "file paths in import() are no longer supported: './util'\n  use a bare name instead: import(\"util\")"},
        {"../util", "import(\"util\")"},
        {"/opt/x", "import(\"x\")"},
        {"a/b", "import(\"b\")"},
        {"a\\b", "import(\"a\\b\")"},
        {"/", "import(\"/\")"},
        {"x/..", "import(\"x/..\")"},
        {"a/.hidden", "import(\".hidden\")"},
        {"tools.mrv", "file extensions in import() are no longer supported: 'tools.mrv'\n  use: import(\"tools\", "
                      "protocol=\"mrv\") or import(\"tools\")"},
        {"tools.so", "protocol=\"py\""},
        {"tools.pyc", "protocol=\"py\""},
        {"tools.dll", "protocol=\"py\""},
        {"lib.utils.py", "import(\"lib.utils\", protocol=\"py\") or import(\"lib.utils\")"},
        {"a..b", "invalid module name: 'a..b'"},
        {"1st", "invalid module name: '1st'"},
        {"a.", "invalid module name: 'a.'"},
        {"sp ace", "invalid module name"},
        {".x-y", "invalid module name: '.x-y'"},
        {"..a/b", "file paths in import()"},
        {"json", nullptr},
        {"tools.json", nullptr},
        {"geometry.shapes", nullptr},
        {".tools.py", nullptr},
        {"..shared.io", nullptr},
        {"_private", nullptr},
        {"caf\xc3\xa9", nullptr},
    };
    for (const SpecCase& c : cases) {
        auto result = resolve_import_spec(c.spec);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(result.ok()) << c.spec << ": " << result.error();
            // An accepted spec comes back unchanged, so "..shared.io" still carries the dots that
            // give its level.
            EXPECT_EQ(*result, c.spec);
        } else {
            ASSERT_FALSE(result.ok()) << c.spec;
            EXPECT_NE(result.error().find(c.refusal), std::string::npos) << c.spec << " gave " << result.error();
        }
    }
}

// Specs come from programs: mutated ones are either refused with one of the rule texts or
// accepted as a (relative) dotted name that cannot leave a directory.
TEST(ResolveImportSpec, MutatedSpecsAreRefusedOrSafe) {
    const std::string seeds[] = {"json", "geometry.shapes", "..shared.io", "./util", "tools.mrv", "a\\b", "caf\xc3\xa9"};
    const std::string_view refusals[] = {"import: empty module spec", "invalid relative import: ",
                                         "file paths in import() are no longer supported: ",
                                         "file extensions in import() are no longer supported: ",
                                         "invalid module name: "};
    const char alphabet[] = {'.', '/', '\\', 'a', '_', '1', ' ', '\0', '\xff', '-', ':'};
    // The fixed seed gives the same 4000 specs on each run, so a failure can be repeated.
    std::mt19937 random(17);
    for (int round = 0; round < 4000; ++round) {
        std::string spec = seeds[random() % std::size(seeds)];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size: an insertion there appends, while erasing and
            // overwriting need an existing character and do nothing. Four erasures can turn "json"
            // into an empty spec, which must then get the empty-spec text.
            const std::size_t at = spec.empty() ? 0 : random() % (spec.size() + 1);
            const char c = alphabet[random() % std::size(alphabet)];
            switch (random() % 3) {
            case 0: spec.insert(spec.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            case 1: if (at < spec.size()) spec.erase(at, 1); break;
            default: if (at < spec.size()) spec[at] = c; break;
            }
        }
        auto result = resolve_import_spec(spec);
        if (!result.ok()) {
            bool known = false;
            for (std::string_view refusal : refusals) known = known || result.error().starts_with(refusal);
            EXPECT_TRUE(known) << spec << " gave " << result.error();
            continue;
        }
        // Leading dots are a legal relative prefix, so they come off before the search for ".."
        // inside the name: of "..shared.io", "shared.io" is checked.
        const std::string_view name = strip_leading_dots(*result).second;
        EXPECT_FALSE(name.empty()) << spec;
        // The explicit length of 6 is needed because the set contains a NUL, at which a plain C
        // string would end after two characters.
        EXPECT_EQ(name.find_first_of(std::string_view("/\\\0 :-", 6)), std::string_view::npos) << spec;
        EXPECT_EQ(name.find(".."), std::string_view::npos) << spec;
        EXPECT_NE(name.back(), '.') << spec;
    }
}

// A spec of dots alone gives its count and an empty name, a form that resolve_import_spec refuses.
TEST(StripLeadingDots, CountsTheDots) {
    EXPECT_EQ(strip_leading_dots("..a.b"), (std::pair<std::size_t, std::string_view>{2, "a.b"}));
    EXPECT_EQ(strip_leading_dots("abc"), (std::pair<std::size_t, std::string_view>{0, "abc"}));
    EXPECT_EQ(strip_leading_dots("..."), (std::pair<std::size_t, std::string_view>{3, ""}));
}

TEST(ModuleFileCandidates, FollowTheProtocol) {
    // Joins the extensions in the order they are returned, so one string comparison checks both
    // the set and its order.
    auto kinds = [](std::optional<std::string_view> protocol) {
        std::string text;
        for (const auto& candidate : module_file_candidates(protocol)) text += std::string(candidate.extension) + ";";
        return text;
    };
    EXPECT_EQ(kinds(std::nullopt), ".mrv;.py;");
    EXPECT_EQ(kinds("mrv"), ".mrv;");
    EXPECT_EQ(kinds("py"), ".py;");
    EXPECT_EQ(kinds("zolt"), "");
}

// Each rejected byte becomes its own U+FFFD, which is EF BF BD in UTF-8, so the three bytes of an
// encoded surrogate give three of them. The literals are split before b because a hex escape would
// take that letter as another digit.
TEST(PathText, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(path_text("/a/caf\xc3\xa9"), "/a/caf\xc3\xa9");
    EXPECT_EQ(path_text("/a/\xff" "b"), "/a/\xEF\xBF\xBD" "b");
    EXPECT_EQ(path_text("\xc3"), "\xEF\xBF\xBD");
    EXPECT_EQ(path_text("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST_F(SearchTest, OneDirectoryIsSearchedOnceAtItsFirstPlace) {
    const fs::path other = dir("other");
    // Five entries: the root with a trailing slash, an empty one, a missing directory, other, and
    // the root again. The caller directory and the current directory are the root too, the latter
    // ending in "/.", so these spellings must be normalised to leave just the root and other.
    const std::string value = text("") + "::" + text("missing") + ":" + other.string() + ":" + text("");
    setenv("MORVEL_PATH", value.c_str(), 1);
    const auto dirs = module_search_path(text(""), text("."));
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], root_);
    EXPECT_EQ(dirs[1], other);
}

TEST_F(SearchTest, MorvelPathThatIsNotTextIsIgnored) {
    const fs::path other = dir("other");
    // One bad byte voids the whole variable: other is a good entry but is dropped with it. There
    // is no caller directory and the current one does not exist, so the list is empty. The second
    // value shows that other alone is accepted.
    const std::string value = other.string() + ":" + text("") + "\xff";
    setenv("MORVEL_PATH", value.c_str(), 1);
    EXPECT_EQ(module_search_path(std::nullopt, text("here-not")), std::vector<fs::path>{});
    setenv("MORVEL_PATH", other.string().c_str(), 1);
    EXPECT_EQ(module_search_path(std::nullopt, text("here-not")), std::vector<fs::path>{other});
}

TEST_F(SearchTest, MorvelPathEntriesComeAfterTheCallerAndTheCurrentDirectory) {
    touch("late/m.mrv");
    touch("early/m.py");
    const fs::path late = dir("late");
    setenv("MORVEL_PATH", late.string().c_str(), 1);
    const auto dirs = module_search_path(text("early"), text("cwd-missing"));
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], root_ / "early");
    EXPECT_EQ(dirs[1], late);
    // The earlier directory wins even with a kind tried later there.
    auto found = resolve_module_path("m", text("early"), std::nullopt, ".so", text("cwd-missing"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, root_ / "early/m.py");
    // Without a caller directory early is no longer searched, so the MORVEL_PATH entry supplies
    // the file.
    found = resolve_module_path("m", std::nullopt, "mrv", ".so", text("cwd-missing"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, late / "m.mrv");
}

// The zolt protocol passes over plain.mrv and plain.py although both carry the requested name. For
// "fast" the match is lib, the spec and the given suffix, hence libfast.so.
TEST_F(SearchTest, ZoltProtocolFindsPackagesAndLibrariesOnly) {
    touch("z/pkg/lib.toml");
    touch("z/plain.mrv");
    touch("z/plain.py");
    touch("z/libfast.so");
    const std::optional<std::string> here = text("z");
    auto found = resolve_module_path("pkg", here, "zolt", ".so", here);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, ModuleKind::Package);
    EXPECT_FALSE(resolve_module_path("plain", here, "zolt", ".so", here));
    found = resolve_module_path("fast", here, "zolt", ".so", here);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, root_ / "z/libfast.so");
    // A directory without lib.toml is no package.
    dir("z/bare");
    EXPECT_FALSE(resolve_module_path("bare", here, std::nullopt, ".so", here));
}

// Packages are looked for along the whole search path before files: first/p.mrv lies in the
// earlier directory, yet p resolves to second/p because that holds lib.toml. Within one directory
// .mrv wins over .py unless the protocol asks for py.
TEST_F(SearchTest, SourceBeforePythonAndPackagesBeforeFiles) {
    touch("first/m.mrv");
    touch("first/m.py");
    touch("first/p.mrv");
    touch("second/p/lib.toml");
    touch("second/d/a.mrv");
    touch("second/d/lib.toml");
    const std::optional<std::string> first = text("first"), second = text("second");

    auto found = resolve_module_path("m", first, std::nullopt, ".so", second);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, root_ / "first/m.mrv");
    EXPECT_EQ(found->kind, ModuleKind::Source);

    found = resolve_module_path("m", first, "py", ".so", second);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, ModuleKind::PythonFile);

    found = resolve_module_path("p", first, std::nullopt, ".so", second);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, ModuleKind::Package);
    EXPECT_EQ(found->path, root_ / "second/p");

    // A dotted spec never names a package.
    found = resolve_module_path("d.a", first, std::nullopt, ".so", second);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, ModuleKind::Source);
}

// The longer prefix libmorvel_ is accepted as well as lib. The same file is not found with the mrv
// protocol, nor with an empty suffix when no protocol is given.
TEST_F(SearchTest, ExtensionSuffixFilesByProtocol) {
    touch("ext/libmorvel_fast.so");
    touch("ext/src.mrv");
    const std::optional<std::string> here = text("ext");
    auto found = resolve_module_path("fast", here, "zolt", ".so", here);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, ModuleKind::NativeLibrary);
    EXPECT_EQ(found->path, root_ / "ext/libmorvel_fast.so");
    EXPECT_FALSE(resolve_module_path("fast", here, "mrv", ".so", here));
    EXPECT_FALSE(resolve_module_path("fast", here, std::nullopt, "", here));
    EXPECT_FALSE(resolve_module_path("src", here, "zolt", ".so", here));
}

// One dot means the importing directory itself and each further dot one parent: from srv/app/lib,
// ".x" is srv/app/lib/x.py, "..x" is srv/app/x.mrv, and "...x" looks in srv.
TEST_F(SearchTest, RelativeImportsClimbOneDirectoryPerDot) {
    touch("srv/app/x.mrv");
    touch("srv/app/lib/x.py");
    touch("srv/app/lib/pkg/lib.toml");
    const std::string lib = text("srv/app/lib");
    auto found = resolve_relative_import("..x", lib, std::nullopt, ".so");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->path, root_ / "srv/app/x.mrv");
    found = resolve_relative_import(".x", lib, std::nullopt, ".so");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->kind, ModuleKind::PythonFile);
    // The trailing slash on the directory must not count as a level, so ".pkg" is still
    // srv/app/lib/pkg.
    found = resolve_relative_import(".pkg", lib + "/", std::nullopt, ".so");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->kind, ModuleKind::Package);
    auto missing = resolve_relative_import("...x", lib, "py", ".so");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "relative import '...x' not found\n  looked in: " + text("srv"));
    // The root has no parent: climbing past it stays there.
    EXPECT_FALSE(resolve_relative_import("..........x", lib, std::nullopt, ".so").ok());
}

// Names are matched with their case, so "IO" finds nothing. Of the two modules, sys alone has
// copies_process_info set.
TEST(BuiltinPluginModules, OnlyIoAndSys) {
    auto io = lookup_builtin_plugin_module("io");
    auto sys = lookup_builtin_plugin_module("sys");
    ASSERT_TRUE(io && sys);
    EXPECT_EQ(io->python_module, "morvel_io");
    EXPECT_FALSE(io->copies_process_info);
    EXPECT_EQ(sys->python_module, "morvel_sys");
    EXPECT_TRUE(sys->copies_process_info);
    EXPECT_FALSE(lookup_builtin_plugin_module("IO"));
    EXPECT_FALSE(lookup_builtin_plugin_module("http"));
}

}  // namespace
