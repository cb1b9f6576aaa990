// The bounds checked before tomllib sees a text: a dotted key or table name of more than 32
// parts, and more than 1 MiB of text, are refused; dots anywhere else never count.
#include "engine/toml/toml_bounds.h"

#include <gtest/gtest.h>

#include <string>

namespace toml_bounds_test {

using morvel::engine::toml::exceeded_bound;

std::string dotted(int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key += ".a";
    return key;
}

std::string repeated(std::string_view part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
}

TEST(TomlBounds, KeysAndTableNamesOfMoreThan32PartsAreRefused) {
    const std::string refused = "a dotted key or table name of more than 32 parts (at line ";
    struct Case {
        std::string text;
        const char* line;  // null: within the bounds
    };
    const Case cases[] = {
        {dotted(32) + " = 1\n", nullptr},
        {dotted(33) + " = 1\n", "1"},
        {"[" + dotted(32) + "]\n[[" + dotted(32) + "]]\n", nullptr},
        {"x = 1\n[" + dotted(33) + "]\n", "2"},
        {"[[" + dotted(33) + "]]\n", "1"},
        {"x = {" + dotted(32) + " = 1, " + dotted(32) + " = {" + dotted(32) + " = {}}}\n", nullptr},
        {"x = {b = 1, " + dotted(33) + " = 1}\n", "1"},
        {"x = [\n  {b = 2},\n  {" + dotted(33) + " = 1},\n]\n", "3"},
        {"x = {}\n" + dotted(33) + " = 1\n", "2"},
        // Dots in values, strings, quoted keys and comments are not key parts.
        {"x = [" + repeated("1.5, ", 100) + "]\n", nullptr},
        {"x = \"" + repeated(".", 100) + "\"\ny = '" + repeated("a.", 100) + "'\n", nullptr},
        {"\"" + repeated("a.", 100) + "\" = 1\n'" + repeated("a.", 100) + "'.b = 2\n", nullptr},
        {"# " + repeated("a.", 100) + "\nx = 1 # " + repeated("=a.", 100) + "\n", nullptr},
        {"s = \"\"\"\n" + repeated("a.", 100) + " = \"\n\"\"\"\nt = '''\n" + repeated(".", 100) + "\n'''\n", nullptr},
        {"s = \"\"\"\\\n\n\"\"\"\n" + dotted(33) + " = 1\n", "4"},
        {"x = [\n" + repeated("  1979-05-27T07:32:00.999Z, 2.5,\n", 50) + "]\n", nullptr},
    };
    for (const Case& c : cases) {
        const auto exceeded = exceeded_bound(c.text);
        if (c.line == nullptr) {
            EXPECT_EQ(exceeded, std::nullopt) << c.text.substr(0, 80);
        } else {
            EXPECT_EQ(exceeded, refused + c.line + ")") << c.text.substr(0, 80);
        }
    }
}

TEST(TomlBounds, TextsOfMoreThanOneMebibyteAreRefused) {
    const std::string most = "# " + std::string((std::size_t{1} << 20) - 3, 'x') + "\n";
    EXPECT_EQ(exceeded_bound(most), std::nullopt);
    EXPECT_EQ(exceeded_bound(most + " "), "a document larger than 1 MiB");
}

}  // namespace toml_bounds_test
