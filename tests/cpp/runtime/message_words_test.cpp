/*
 * Runs two text readers over fixed tables of inputs. One takes the quoted name out of an
 * undefined-name message, the other turns a word into true or false. Both answer with an optional,
 * so input that does not fit stays distinct from an empty name or a false.
 */
#include "runtime/message_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using morvel::exceptions::extract_name_from_error;
using morvel::exceptions::parse_bool_word;

struct ExtractCase {
    const char* message;
    std::optional<std::string> name;
};

TEST(ExtractNameFromError, FindsTheNameOfANameErrorMessage) {
    const ExtractCase cases[] = {
        {"name 'foo' is not defined", "foo"},
        {"name '' is not defined", ""},
        {"name 'a' is not defined' is not defined", "a"},   // ends at the first closing text
        {"name 'x y' is not defined, really", "x y"},
        {"name 'it's' is not defined", "it's"},
        {"name 'foo' is undefined", std::nullopt},
        {"Name 'foo' is not defined", std::nullopt},
        {"name 'foo", std::nullopt},
        {"name '", std::nullopt},
        {"name ", std::nullopt},
        {"", std::nullopt},
        {" name 'foo' is not defined", std::nullopt},
    };
    // An empty name is still a match: "name '' is not defined" must give "", while "name '" must
    // give nullopt.
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(extract_name_from_error(c.message), c.name);
    }
}

TEST(ParseBoolWord, ReadsOnlyTheExactWords) {
    // Comparing an optional with a plain bool also requires it to hold a value, so nullopt fails
    // here and in the next loop.
    for (const char* word : {"1", "on", "yes", "true"}) EXPECT_EQ(parse_bool_word(word), true) << word;
    for (const char* word : {"0", "no", "off", "false"}) EXPECT_EQ(parse_bool_word(word), false) << word;
    for (const char* word : {"TRUE", "True", " yes", "yes ", "", "2", "y", "n", "On", "OFF", "nope"})
        EXPECT_EQ(parse_bool_word(word), std::nullopt) << word;
}

}  // namespace
