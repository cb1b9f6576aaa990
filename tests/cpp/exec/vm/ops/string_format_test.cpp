// f-string building blocks: conversions and specs of FormatValue, with Python's errors, and
// the joined text of BuildString, which skips parts that are not strings.
#include "ops_test_support.h"

#include "exec/vm/ops/string_format.h"

namespace {

using namespace opstest;
using morvel::vm::ops::build_string;
using morvel::vm::ops::format_value;

// Each row's operands are turned into words, passed to format_value or build_string, and the
// result is compared as text through outcome. Words keeps the operands alive during the call and
// gives them back after it.
class StringFormat : public BalancedTest {};

TEST_F(StringFormat, FormatValueAppliesTheConversionThenTheSpec) {
    struct Row {
        // Bit 0 says that a spec is given, and the bits above it pick the conversion: 0 none, 1
        // str, 2 repr, 3 ascii. So 5 is repr with a spec: 'ab' becomes four characters with its
        // quotes, and >6 pads it with two spaces.
        uint32_t argument;
        const char* value;
        const char* spec;  // ignored without the spec bit
        const char* expect;
    };
    // 2.25 is an exact tie and rounds to the even digit, 2.2. Weird is a user-defined exception
    // class, so it arrives as a RuntimeError with the class name in its message. With the str
    // conversion BadFormat's own __format__ is not reached, because the text is what gets
    // formatted.
    const Row rows[] = {
        {0, "3.5", "None", "object '3.5'"},
        {1, "2.25", "'.1f'", "object '2.2'"},
        {4, "'ab'", "None", "object \"'ab'\""},
        {5, "'ab'", "'>6'", "object \"  'ab'\""},
        {2, "5", "None", "object '5'"},
        {6, "'\\u00e9'", "None", "object \"'\\\\xe9'\""},
        {0, "None", "None", "object 'None'"},
        {0, "True", "None", "object 'True'"},
        {0, "1j", "None", "object '1j'"},
        {1, "2**60", "','", "object '1,152,921,504,606,846,976'"},
        {1, "'x'", "'>3'", "object '  x'"},
        {1, "-0.0", "''", "object '-0.0'"},
        {0, "float('nan')", "None", "object 'nan'"},
        {1, "5", "'q'", "ValueError: Unknown format code 'q' for object of type 'int'"},
        {1, "5", "3", "TypeError: format() argument 2 must be str, not int"},
        {1, "BadFormat()", "'z'", "RuntimeError: Weird: format z"},
        {2, "BadFormat()", "None", "object '<BadFormat object>'"},
    };
    // Must run before the loop, as the last row prints through this __str__.
    exec("BadFormat.__str__ = lambda self: '<BadFormat object>'");
    for (const Row& row : rows) {
        Words words;
        SCOPED_TRACE(std::to_string(row.argument) + " " + row.value);
        EXPECT_EQ(outcome(format_value(row.argument, words.of(row.value), words.of(row.spec))), row.expect);
    }
}

TEST_F(StringFormat, BuildStringJoinsOnlyStrings) {
    struct Row {
        std::initializer_list<const char*> parts;
        const char* expect;
    };
    // Skipped parts leave no trace, not even bytes, and no parts at all give an empty str.
    const Row rows[] = {
        {{"'a'", "1", "'b'"}, "object 'ab'"},
        {{}, "object ''"},
        {{"'x'"}, "object 'x'"},
        {{"None", "2**60", "1.5", "[1]", "b'q'", "'q'"}, "object 'q'"},
        {{"'\\u00e9'", "'\\U0001F600'"}, "object '\\u00e9\\U0001F600'"},
    };
    for (const Row& row : rows) {
        Words words;
        std::vector<Value> parts;
        for (const char* part : row.parts) parts.push_back(words.of(part));
        std::string want = row.expect;
        // Python's repr prints these characters as themselves, not as escapes, so the wanted text
        // is built by Python from the same literal.
        if (want.starts_with("object '\\u")) want = expected("object", "'\\u00e9\\U0001F600'");
        EXPECT_EQ(outcome(build_string(parts)), want);
    }
}

}  // namespace
