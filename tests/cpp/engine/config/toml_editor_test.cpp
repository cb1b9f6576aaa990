// The format-preserving TOML editor: one entry changes and every other byte stays.
#include "engine/config/toml_editor.h"

#include <gtest/gtest.h>

#include <string>

namespace toml_editor_test {

using morvel::engine::config::edit_toml_entry;
using morvel::engine::config::toml_basic_string;
using morvel::engine::config::TomlEntryValue;

// Gives edit_toml_entry a document, a table, a key and a value, and compares the whole text it
// returns, so a single changed byte elsewhere fails the row. A monostate value asks for removal.
// Other tests cover documents whose table cannot be edited in place, text that cannot be read, and
// the quoting of strings.
struct Case {
    const char* name;
    std::string before;
    const char* table;
    const char* key;
    TomlEntryValue value;
    std::string after;
};

// Mixes what an edit must leave alone: comments after values and headers, an indented entry
// without spaces, blank lines and a sub-table. Several rows below spell out the result in full, so
// a change here has to be repeated in them.
const std::string kCommented =
    "# my settings\n"
    "\n"
    "[repl]\n"
    "theme = \"light\"   # light or dark\n"
    "no_color = false\n"
    "\n"
    "# speed\n"
    "[optimize]  # table comment\n"
    "jit = false\n"
    "  tco=true\n"
    "\n"
    "[optimize.sub]\n"
    "level = 1\n";

// A replacement touches only the value, so indentation, spacing and a trailing comment survive. A
// removal takes the whole line with its comment. A new key goes directly after the table's last
// entry, ahead of blank lines and comments leading to the next table: memory_limit lands below
// "tco=true" and not inside [optimize.sub]. It uses the file's own line ends, and a missing final
// line end is added first.
TEST(TomlEditor, EditsOnlyTheEntry) {
    // Where the table comes from decides how a key is added. If it exists only through dotted root
    // keys, the new key is dotted too, because TOML does not allow a header to reopen such a
    // table. If only [optimize.sub] exists, a header may still follow it. A missing table is
    // appended after a blank line, even for a removal, which leaves a bare header. Header-like
    // text inside strings and arrays must not count; the five quotes in one row are two of content
    // and three that close the string.
    const Case cases[] = {
        {"new file", "", "optimize", "jit", true, "[optimize]\njit = true\n"},
        {"value replaced, comment kept", kCommented, "repl", "theme", std::string("dark"),
         "# my settings\n\n[repl]\ntheme = \"dark\"   # light or dark\nno_color = false\n\n# speed\n"
         "[optimize]  # table comment\njit = false\n  tco=true\n\n[optimize.sub]\nlevel = 1\n"},
        {"indented, unspaced entry replaced", kCommented, "optimize", "tco", false,
         "# my settings\n\n[repl]\ntheme = \"light\"   # light or dark\nno_color = false\n\n# speed\n"
         "[optimize]  # table comment\njit = false\n  tco=false\n\n[optimize.sub]\nlevel = 1\n"},
        {"new key after the table's last entry, not in its sub-table", kCommented, "optimize", "memory_limit",
         std::int64_t{512},
         "# my settings\n\n[repl]\ntheme = \"light\"   # light or dark\nno_color = false\n\n# speed\n"
         "[optimize]  # table comment\njit = false\n  tco=true\nmemory_limit = 512\n\n[optimize.sub]\nlevel = 1\n"},
        {"new key before the next table's comment", kCommented, "repl", "jit", true,
         "# my settings\n\n[repl]\ntheme = \"light\"   # light or dark\nno_color = false\njit = true\n\n# speed\n"
         "[optimize]  # table comment\njit = false\n  tco=true\n\n[optimize.sub]\nlevel = 1\n"},
        {"entry removed", kCommented, "repl", "theme", std::monostate{},
         "# my settings\n\n[repl]\nno_color = false\n\n# speed\n"
         "[optimize]  # table comment\njit = false\n  tco=true\n\n[optimize.sub]\nlevel = 1\n"},
        {"absent entry removed: nothing changes", kCommented, "repl", "jit", std::monostate{}, kCommented},
        {"missing table appended", kCommented, "cache", "enable_cache", false,
         kCommented + "\n[cache]\nenable_cache = false\n"},
        {"missing table appended even for a removal", "a = 1\n", "cache", "enable_cache", std::monostate{},
         "a = 1\n\n[cache]\n"},
        {"no line end at the end", "[repl]\ntheme = \"x\"", "repl", "no_color", true,
         "[repl]\ntheme = \"x\"\nno_color = true\n"},
        {"header only", "[repl]", "repl", "no_color", true, "[repl]\nno_color = true\n"},
        {"line ends of the file kept", "[repl]\r\ntheme = 'x' # c\r\n", "repl", "no_color", true,
         "[repl]\r\ntheme = 'x' # c\r\nno_color = true\r\n"},
        {"dotted keys of the root", "optimize.jit = true # j\n\n[repl]\n", "optimize", "tco", false,
         "optimize.jit = true # j\noptimize.tco = false\n\n[repl]\n"},
        {"dotted key of the root replaced", "optimize . jit = true\n", "optimize", "jit", false,
         "optimize . jit = false\n"},
        {"header of an implicit table", "[optimize.sub]\nx = 1\n", "optimize", "jit", true,
         "[optimize.sub]\nx = 1\n\n[optimize]\njit = true\n"},
        {"quoted names", "[\"optimize\"]\n'jit' = 1\n", "optimize", "jit", true, "[\"optimize\"]\n'jit' = true\n"},
        {"escaped quoted names", "[\"opt\\u0069mize\"]\n\"j\\u0069t\" = 1\n", "optimize", "jit", true,
         "[\"opt\\u0069mize\"]\n\"j\\u0069t\" = true\n"},
        {"strings and arrays that look like headers",
         "[repl]\nlist = [\n  \"[optimize]\", # ]\n  '''\nx''',\n]\ns = \"\"\"\n[optimize]\ntheme = 1\"\"\"\"\"\n"
         "theme = 'a'\n",
         "repl", "theme", std::string("b"),
         "[repl]\nlist = [\n  \"[optimize]\", # ]\n  '''\nx''',\n]\ns = \"\"\"\n[optimize]\ntheme = 1\"\"\"\"\"\n"
         "theme = \"b\"\n"},
        {"inline table value replaced", "[repl]\ntheme = { a = \"}\" } # t\n", "repl", "theme", std::int64_t{-3},
         "[repl]\ntheme = -3 # t\n"},
        {"date value replaced", "[repl]\ntheme = 1979-05-27 07:32:00 # t\n", "repl", "theme", true,
         "[repl]\ntheme = true # t\n"},
        {"array of tables elsewhere", "[[x]]\na = 1\n[repl]\n", "repl", "theme", std::string("q"),
         "[[x]]\na = 1\n[repl]\ntheme = \"q\"\n"},
        {"a sub-table's dotted key is not the entry", "[optimize]\nsub.jit = 1\n", "optimize", "jit", true,
         "[optimize]\nsub.jit = 1\njit = true\n"},
    };
    for (const Case& c : cases) {
        auto edited = edit_toml_entry(c.before, c.table, c.key, c.value);
        ASSERT_TRUE(edited) << c.name << ": " << edited.error();
        EXPECT_EQ(*edited, c.after) << c.name;
    }
}

TEST(TomlEditor, RefusesTablesItCannotEditInPlace) {
    struct Refusal {
        std::string text;
        const char* message;
    };
    // In these documents the name is already taken by something other than a plain table, so
    // adding an [optimize] header would make the TOML invalid.
    const Refusal cases[] = {
        {"optimize = { jit = true }\n", "'optimize' is a value at the top level, not a table"},
        {"optimize = 3\n[repl]\n", "'optimize' is a value at the top level, not a table"},
        {"[[optimize]]\njit = true\n", "'optimize' is an array of tables, not a table"},
    };
    for (const Refusal& c : cases) {
        auto edited = edit_toml_entry(c.text, "optimize", "jit", false);
        ASSERT_FALSE(edited) << c.text;
        EXPECT_EQ(edited.error(), c.message) << c.text;
    }
}

TEST(TomlEditor, RefusesTextItCannotRead) {
    // Most of these have no [repl] table at all, so the damage must be noticed even away from the
    // entry being edited.
    for (const char* text : {"[repl\n", "x = \"open\n", "x =\n", "= 1\n", "x = [1,\n", "x = 'a\r"}) {
        auto edited = edit_toml_entry(text, "repl", "theme", true);
        ASSERT_FALSE(edited) << text;
        // Only the start of the message is fixed here; the reason after it may change freely.
        EXPECT_TRUE(edited.error().starts_with("the document cannot be edited: ")) << edited.error();
    }
}

TEST(TomlEditor, WritesStringsAsBasicStrings) {
    EXPECT_EQ(toml_basic_string("plain \xce\xae"), "\"plain \xce\xae\"");
    EXPECT_EQ(toml_basic_string("q\"b\\n\nt\t\x01\x7f"), "\"q\\\"b\\\\n\\nt\\t\\u0001\\u007F\"");
}

}  // namespace toml_editor_test
