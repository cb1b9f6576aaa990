// The engine's TOML reader: documents come back as dicts; text that is not a document raises
// ValueError with the caller's context and the reader's description, line and column included.
#include "engine/toml/toml_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "python/errors.h"

namespace toml_reader_test {

using morvel::engine::toml::read_toml;
namespace py = morvel::py;

// PyObject_Repr returns a new reference, which steal takes over, or null on failure, which becomes
// a marker text that no expected value equals.
std::string repr_of(PyObject* object) {
    py::Ref text = py::Ref::steal(PyObject_Repr(object));
    return text ? py::str_or(text.get(), "?") : "<repr failed>";
}

std::string repeated(std::string_view part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
}

TEST(TomlReader, ReadsDocumentsIntoDicts) {
    struct Case {
        std::string text;
        const char* repr;
    };
    const Case cases[] = {
        {"", "{}"},
        {"a.b = 1\n[t]\nx = [\"s\", 2.5, true]\n", "{'a': {'b': 1}, 't': {'x': ['s', 2.5, True]}}"},
        {"k = \"\xce\xae\"  # comment \xce\xae\n", "{'k': '\xce\xae'}"},
        {"[[p]]\nn = 1\n[[p]]\nn = 2\n", "{'p': [{'n': 1}, {'n': 2}]}"},
    };
    for (const Case& c : cases) {
        auto read = read_toml(c.text, "ctx");
        ASSERT_TRUE(read.ok()) << c.text << ": " << py::take_error_text();
        EXPECT_EQ(repr_of(read.value().get()), c.repr) << c.text;
    }
}

// The columns count from 1: in the first row "x = 1 " fills six, so the stray letter is at column
// 7. The nested tables take 500,004 bytes, under the 1 MiB bound, so it is their depth that is
// refused. The last number has 5001 digits, a 1 and 5000 zeros, against Python's limit of 4300.
// The row with a NUL passes its length of 6, or the text would end before that byte.
TEST(TomlReader, TextThatIsNotADocumentRaisesValueErrorWithItsPlace) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        // Inputs that broke the earlier reader: undefined behaviour, then an assertion.
        {"x = 1 \xce\xae", "ctx: Expected newline or end of document after a statement (at line 1, column 7)"},
        {"[\n", "ctx: Invalid initial character for a key part (at line 1, column 2)"},
        {"a = 1\nb = [1, 2\n", "ctx: Unclosed array (at end of document)"},
        {"a = 1\n\nb = = 2\n", "ctx: Invalid value (at line 3, column 5)"},
        {"\xff[x]\n", "ctx: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        {std::string("a = 1\0", 6), "ctx: Expected newline or end of document after a statement (at line 1, column 6)"},
        {"x = " + std::string(100000, '['), "ctx: nested too deeply"},
        {"x = " + repeated("{a = ", 100000), "ctx: nested too deeply"},
        {"x = 1" + std::string(5000, '0'),
         "ctx: Exceeds the limit (4300 digits) for integer string conversion: value has 5001 digits; use "
         "sys.set_int_max_str_digits() to increase the limit"},
    };
    for (const Case& c : cases) {
        auto read = read_toml(c.text, "ctx");
        ASSERT_FALSE(read.ok()) << c.text.substr(0, 40);
        // The type is tested while the exception is still pending, because the next check takes it
        // away. This test alone would also pass for subclasses such as UnicodeDecodeError; the
        // "ValueError: " prefix compared below pins the exact type.
        ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError)) << c.text.substr(0, 40);
        EXPECT_EQ(py::take_error_text(), std::string("ValueError: ") + c.message) << c.text.substr(0, 40);
    }
}

}  // namespace toml_reader_test
