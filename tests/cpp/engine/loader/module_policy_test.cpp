/*
 * Checks how rules for importing modules are built, summarised, hashed, read from TOML and applied
 * to module names. Most tests go through make(), which turns an action and two lists into a
 * policy, and then look at the decision for a name, the hash or the summary text. The parsing
 * tests go through document() instead, which yields a Python object for parse_module_policy.
 * Building reports a bad action as a returned string, while parsing raises it as a Python
 * exception.
 */
#include "engine/policy/module_policy.h"

#include <gtest/gtest.h>

#include "engine/policy/py_module_policy.h"
#include "engine/toml/toml_reader.h"
#include "python/errors.h"

#include <string>
#include <vector>

namespace {

using namespace morvel::engine::policy;

ModulePolicy make(const char* action, std::vector<std::string> allow, std::vector<std::string> deny) {
    auto made = new_module_policy(action, std::move(allow), std::move(deny));
    EXPECT_TRUE(made.ok());
    // An unexpected failure is recorded and a default policy returned, so the tables that call
    // this can still be filled in. ASSERT is no choice here because it needs a function that
    // returns void.
    return made.ok() ? std::move(made).value() : ModulePolicy{};
}

struct CheckCase {
    const char* name;
    bool allowed;
};

TEST(ModulePolicyCheck, DenyWinsThenAllowThenTheDefault) {
    struct PolicyCase {
        ModulePolicy policy;
        std::vector<CheckCase> checks;
    };
    // An entry matches its own name and whatever follows it after a dot, so "os" covers os.path
    // but not osx. "os.*" covers only names below os and leaves os itself to the default. An empty
    // entry therefore matches the empty name and names that start with a dot, and "*" with no dot
    // before it is just a literal name.
    const PolicyCase cases[] = {
        {make("deny", {}, {}), {{"json", false}, {"", false}}},
        {make("allow", {}, {}), {{"json", true}}},
        {make("allow", {}, {"os"}), {{"os", false}, {"os.path", false}, {"osx", true}, {"os.path.x", false}}},
        {make("deny", {"os.*"}, {}), {{"os", false}, {"os.path", true}, {"osx", false}, {"os.path.x", true}}},
        {make("deny", {"os.path"}, {}), {{"os", false}, {"os.path", true}, {"os.path.x", true}}},
        {make("allow", {"json"}, {"json"}), {{"json", false}}},
        {make("deny", {".*"}, {}), {{".x", true}, {"x", false}}},
        {make("deny", {""}, {}), {{"", true}, {".a", true}, {"a", false}}},
        {make("deny", {"*"}, {}), {{"x", false}, {"*", true}}},
    };
    for (const PolicyCase& c : cases) {
        for (const CheckCase& check : c.checks) {
            EXPECT_EQ(module_policy_check(c.policy, check.name), check.allowed)
                << module_policy_summary(c.policy) << " / '" << check.name << "'";
        }
    }
}

TEST(ModulePolicyBuild, SortsHashesAndSummarises) {
    const ModulePolicy one = make("deny", {"b", "a"}, {});
    const ModulePolicy two = make("deny", {"a", "b"}, {});
    EXPECT_EQ(module_policy_summary(one), "default=deny, allow=[\"a\", \"b\"]");
    // The lists are sorted before hashing, so the order in which they were given does not matter.
    EXPECT_EQ(one.policy_hash, two.policy_hash);
    EXPECT_EQ(one.policy_hash.size(), 16u);
    // Duplicates are kept and hashed, so a repeated entry gives another hash although it decides
    // nothing differently.
    EXPECT_NE(make("deny", {"a", "b", "b"}, {}).policy_hash, one.policy_hash);
    EXPECT_NE(make("allow", {"a", "b"}, {}).policy_hash, one.policy_hash);
    // The hash covers the canonical text "default:allow|allow:|deny:" and nothing else.
    EXPECT_EQ(make("allow", {}, {}).policy_hash, make("allow", {}, {}).policy_hash);
    EXPECT_EQ(module_policy_summary(make("allow", {}, {"subprocess"})), "default=allow, deny=[\"subprocess\"]");
    EXPECT_EQ(module_policy_summary(make("allow", {}, {})), "default=allow");
    EXPECT_EQ(quoted_list({"q\"b\\", "t\tn\n", std::string("\x01", 1)}), "[\"q\\\"b\\\\\", \"t\\tn\\n\", \"\\u{1}\"]");
}

TEST(ModulePolicyBuild, RefusesAnUnknownAction) {
    // Actions are matched exactly: a capital letter, an empty string and a trailing space are each
    // refused, and the message quotes the text as given.
    for (const char* action : {"Allow", "", "deny ", "block"}) {
        auto made = new_module_policy(action, {"x"}, {});
        ASSERT_FALSE(made.ok()) << action;
        EXPECT_EQ(made.error(), std::string("invalid default_action: '") + action + "'");
    }
}

morvel::py::Ref document(const char* text) {
    auto read = morvel::engine::toml::read_toml(text, "test");
    EXPECT_TRUE(read.ok()) << morvel::py::take_error_text();
    return read.ok() ? std::move(read).value() : morvel::py::Ref();
}

TEST(ModulePolicyParse, WrongTypesFallBackToDefaults) {
    // Here policy is not a string and deny is not a list, so both fall back to their defaults. The
    // allow list keeps its one string and drops the number and the nested list, and the unknown
    // key is ignored.
    const morvel::py::Ref odd = document("policy = 1\nallow = [\"x\", 2, [\"y\"]]\ndeny = \"y\"\nother = true\n");
    auto policy = parse_module_policy(odd.get());
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(module_policy_summary(*policy), "default=allow, allow=[\"x\"]");
    // A null document stands for having no settings and gives the default policy, not an error.
    auto empty = parse_module_policy(nullptr);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(module_policy_summary(*empty), "default=allow");
    const morvel::py::Ref listed = document("policy = \"deny\"\ndeny = [\"b\", \"a\"]\nallow = [\"m\"]\n");
    auto deny = parse_module_policy(listed.get());
    ASSERT_TRUE(deny.ok());
    EXPECT_EQ(module_policy_summary(*deny), "default=deny, allow=[\"m\"], deny=[\"a\", \"b\"]");
}

// The action is a string here, so it is not replaced by the default as a wrong type would be. A
// misspelt action has to stop the load and not quietly allow everything.
TEST(ModulePolicyParse, AnUnknownActionRaisesValueError) {
    const morvel::py::Ref bad = document("policy = \"maybe\"\n");
    ASSERT_FALSE(parse_module_policy(bad.get()).ok());
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    EXPECT_EQ(morvel::py::take_error_text(), "ValueError: invalid default_action: 'maybe'");
}

}  // namespace
