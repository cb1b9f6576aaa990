// FrozenNamespace's own logic: keys in byte order for dir and repr, lookups by exact name, and
// the entries of RUNTIME and ND.
#include "engine/freeze/py_frozen_namespace.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/freeze/namespace_data.h"

namespace {

using morvel::engine::FrozenNamespace;
using morvel::engine::NamespaceData;

// Each value is a Python string equal to its own key, so a test can tell from the text alone which
// entry a lookup returned. The Ref takes over the new string's reference.
FrozenNamespace namespace_with(const std::string& name, const std::vector<std::string>& keys) {
    NamespaceData data{.name = name, .attrs = {}};
    for (const auto& key : keys) data.attrs.emplace(key, morvel::py::Ref::steal(PyUnicode_FromString(key.c_str())));
    return FrozenNamespace(std::move(data));
}

TEST(FrozenNamespace, DirAndReprOrderKeysByTheirBytes) {
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::string> dir;
        std::string repr;
    };
    // The bytes decide the order: Z is 0x5A, the underscore 0x5F, a is 0x61, z is 0x7A and the
    // accented letter starts with 0xC3, so it comes last. A key that is a prefix of another comes
    // first. The repr puts the namespace's name before each key.
    const Case cases[] = {
        {{}, {}, "NS()"},
        {{"only"}, {"only"}, "NS(NS.only)"},
        {{"z", "\xC3\xA9", "a", "Z", "_b"},
         {"Z", "_b", "a", "z", "\xC3\xA9"},
         "NS(NS.Z, NS._b, NS.a, NS.z, NS.\xC3\xA9)"},
        {{"ab", "a", "abc"}, {"a", "ab", "abc"}, "NS(NS.a, NS.ab, NS.abc)"},
    };
    for (const Case& c : cases) {
        FrozenNamespace ns = namespace_with("NS", c.keys);
        EXPECT_EQ(ns.dir(), c.dir);
        EXPECT_EQ(ns.repr(), c.repr);
    }
}

// A miss gives nullptr, and the found pointer is used without being released. The misses differ
// from a real key by case, a dropped last letter, a trailing space or having no text at all.
TEST(FrozenNamespace, FindMatchesExactNamesOnly) {
    FrozenNamespace ns = namespace_with("NS", {"thread", "Thread2"});
    PyObject* found = ns.find("thread");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(PyUnicode_AsUTF8(found), "thread");
    EXPECT_EQ(ns.find("THREAD"), nullptr);
    EXPECT_EQ(ns.find("threa"), nullptr);
    EXPECT_EQ(ns.find("thread "), nullptr);
    EXPECT_EQ(ns.find(""), nullptr);
}

// The bounds are 2**46 - 1 and -(2**46), the range of a signed 47-bit integer.
TEST(NamespaceData, RuntimeHoldsTheBoundsOfTheWordsInts) {
    auto data = morvel::engine::build_runtime_namespace();
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.value().name, "RUNTIME");
    ASSERT_EQ(data.value().attrs.size(), 2u);
    EXPECT_EQ(PyLong_AsLongLong(data.value().attrs.at("smallint_max").get()), 70368744177663LL);
    EXPECT_EQ(PyLong_AsLongLong(data.value().attrs.at("smallint_min").get()), -70368744177664LL);
    // Fresh objects on every call.
    auto again = morvel::engine::build_runtime_namespace();
    ASSERT_TRUE(again.ok());
    // Both results are still alive here, so different addresses prove different objects and not a
    // reused block.
    EXPECT_NE(again.value().attrs.at("smallint_max").get(), data.value().attrs.at("smallint_max").get());
}

// As each value must spell its own key, two modes with swapped values would fail here even though
// the count is right.
TEST(NamespaceData, NdHoldsEachModesOwnName) {
    auto data = morvel::engine::build_nd_namespace();
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.value().name, "ND");
    ASSERT_EQ(data.value().attrs.size(), 3u);
    for (const char* mode : {"sequential", "thread", "process"}) {
        EXPECT_STREQ(PyUnicode_AsUTF8(data.value().attrs.at(mode).get()), mode);
    }
}

}  // namespace
