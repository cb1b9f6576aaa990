// The syntax-error report: the exact sentence for the first error of real parse trees.
#include <gtest/gtest.h>

#include <string>

#include "parsed_source.h"
#include "syntax/syntax_error_report.h"
#include "syntax/syntax_error_search.h"

namespace {

using morvel::frontend::describe_syntax_error;
using syntax_test::ParsedSource;

// Pins the exact wording that describe_syntax_error gives for the first error in a parse tree.
// Most tests are tables of these rows, passed through EXPECT_REPORTS to expect_reports, which
// parses each source and compares the whole sentence. A missing node reads "Expected ...", an
// error node quotes its text and may add a hint, and an error node holding only white space reads
// "Syntax error". The remaining tests call the function directly with clean trees, subtrees,
// mismatched text and very deep nesting.
struct ReportCase {
    const char* label;
    std::string source;
    std::string expected;
};

// Runs the rows in order. A wrong sentence is recorded and the loop goes on, but a failed parse or
// a missing report returns from this helper and skips the rest of the table. The fatal assertions
// are also why it returns void.
void expect_reports(const ReportCase* begin, const ReportCase* end) {
    for (const ReportCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->label);
        const ParsedSource parsed(c->source);
        ASSERT_TRUE(parsed.ok());
        const auto message = describe_syntax_error(parsed.root(), parsed.text());
        // This must be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, c->expected);
    }
}

// Has to be given a real array: std::begin and std::end take the length from the array type, which
// a pointer no longer carries.
#define EXPECT_REPORTS(table) expect_reports(std::begin(table), std::end(table))

TEST(SyntaxErrorReport, MissingNodesNameTheExpectedKind) {
    // A missing node is placed right after the last token read, not after the blanks that follow.
    // In "x = " the equals sign is byte 2, so the node sits at byte 3 and is reported as column 4,
    // although the text runs on for another blank.
    const ReportCase cases[] = {
        {"missing identifier after =", "x = ", "Expected identifier at line 1, column 4"},
        {"missing operand at the end of the text", "1 +", "Expected identifier at line 1, column 4"},
        {"missing operand on the last line", "x = 1\ny = 2\nw +", "Expected identifier at line 3, column 4"},
        {"a missing token is named by its text", "x = ~[", "Expected ] at line 1, column 7"},
        {"underscores in the kind read as spaces", "x* .except", "Expected nd empty topos at line 1, column 3"},
        {"missing keyword at the very start", ";;", "Expected return at line 1, column 1"},
    };
    EXPECT_REPORTS(cases);
}

TEST(SyntaxErrorReport, ErrorNodesQuoteTheirText) {
    // The quote is limited to 20 bytes and ends on a whole character. After the six bytes of 'x =
    // ["', the letters a to m bring the text to 19, so a two-byte character would end at 21 and is
    // dropped. With a to l the text is at 18, and the same character ends exactly at 20 and stays.
    // Columns count bytes too: two three-byte characters put y at column 15, where counting
    // characters would give 11.
    const ReportCase cases[] = {
        {"at the start", "zzz qqq { }", "Unexpected token 'zzz qqq' at line 1, column 1"},
        {"at the end", "f(", "Unexpected token '(' at line 1, column 2"},
        {"on a later line", "x = 1\ny = 2\nz = (", "Unexpected token 'z = (' at line 3, column 1"},
        {"twenty bytes stay whole", "x = [\"abcdefghijklmn",
         "Unexpected token 'x = [\"abcdefghijklmn' at line 1, column 1"},
        {"longer texts keep their first twenty bytes, line break included",
         "x = (1,\n2, 3, 4, 5, 6, 7, 8", "Unexpected token 'x = (1,\n2, 3, 4, 5, ' at line 1, column 1"},
        {"the cut never splits a character", "x = [\"abcdefghijklm\xc3\xa9\xc3\xa9\"",
         "Unexpected token 'x = [\"abcdefghijklm' at line 1, column 1"},
        {"a character ending at byte twenty is kept", "x = [\"abcdefghijkl\xc3\xa9\xc3\xa9\"",
         "Unexpected token 'x = [\"abcdefghijkl\xc3\xa9' at line 1, column 1"},
        {"the quoted text is not trimmed", "x = 1 \xc2\xa0\xc2\xa0 y",
         "Unexpected token '1 \xc2\xa0\xc2\xa0' at line 1, column 5"},
        {"columns count bytes of multi-byte characters", "s = \"\xe6\x97\xa5\xe6\x9c\xac\"; y = ) ",
         "Unexpected token 'y = )' at line 1, column 15"},
    };
    EXPECT_REPORTS(cases);
}

TEST(SyntaxErrorReport, BlankErrorNodesAreASyntaxError) {
    // Quoting these texts would show nothing readable, so the sentence leaves the quote out and
    // keeps only the place. Blank here includes vertical tab, form feed and no-break space.
    const ReportCase cases[] = {
        {"vertical tab alone", "\v", "Syntax error at line 1, column 1"},
        {"vertical tab and form feed mid-line", "x = \v\f 1", "Syntax error at line 1, column 5"},
        {"form feed inside arguments", "f(\f)", "Syntax error at line 1, column 3"},
        {"Unicode white space counts as blank", "\xc2\xa0\xc2\xa0", "Syntax error at line 1, column 1"},
    };
    EXPECT_REPORTS(cases);
}

TEST(SyntaxErrorReport, WordsOfOtherLanguagesGetTheirHint) {
    // This text stops just after an opening backtick, so that each row can append its own word and
    // the closing "` keyword)".
    const char* binding = "Morvel uses `name = value` for variable binding (no `";
    const char* function = "Morvel uses `(args) => { }` for function definitions";
    // The hint depends on the first word of the error text, found after skipping white space,
    // while the quote and the column still describe the whole node. With a leading no-break space
    // the report therefore starts at column 1 and quotes that space, yet the word looked up is
    // "let". A tab ahead of the node is outside it and counts as one column, which puts "let" at
    // column 2.
    const ReportCase cases[] = {
        {"let", "let x { }", "Unexpected token 'let x' at line 1, column 1. " + std::string(binding) + "let` keyword)"},
        {"var", "var x { }", "Unexpected token 'var x' at line 1, column 1. " + std::string(binding) + "var` keyword)"},
        {"const", "const x { }",
         "Unexpected token 'const x' at line 1, column 1. " + std::string(binding) + "const` keyword)"},
        {"def", "def f(x) { x }", "Unexpected token 'def f(x)' at line 1, column 1. " + std::string(function)},
        {"function", "function f(x) { x }",
         "Unexpected token 'function f(x)' at line 1, column 1. " + std::string(function)},
        {"func", "func f() { 1 }", "Unexpected token 'func f()' at line 1, column 1. " + std::string(function)},
        {"class", "class Foo { }", "Unexpected token 'class Foo' at line 1, column 1. Did you mean 'struct'?"},
        {"switch", "switch x { }", "Unexpected token 'switch x' at line 1, column 1. Did you mean 'match'?"},
        {"elseif", "elseif x { 1 }", "Unexpected token 'elseif x' at line 1, column 1. Did you mean 'elif'?"},
        {"elif is a keyword here: its construct's shape, not itself", "elif x { 1 }",
         "Unexpected token 'elif x' at line 1, column 1. Morvel uses `if a { } elif b { } else { }` for conditionals"},
        {"in the middle of the text", "x = 1\nclass Point { }\nz = 2",
         "Unexpected token 'class Point' at line 2, column 1. Did you mean 'struct'?"},
        {"after leading blanks", "\tlet x { }",
         "Unexpected token 'let x' at line 1, column 2. " + std::string(binding) + "let` keyword)"},
        {"the word follows Unicode white space inside the text", "\xc2\xa0let x { }",
         "Unexpected token '\xc2\xa0let x' at line 1, column 1. " + std::string(binding) + "let` keyword)"},
        {"after a multi-byte character on the same line", "s = \"\xc3\xa9\"; let x { }",
         "Unexpected token 'let x' at line 1, column 11. " + std::string(binding) + "let` keyword)"},
    };
    EXPECT_REPORTS(cases);
}

TEST(SyntaxErrorReport, OtherWordsGetTheNearestKeyword) {
    // These first words have no fixed hint, so they are measured against the keywords. "nor" is
    // one letter away from both "for" and "not", and "for" sorts first. Words are split at white
    // space only: ",in" is one word close to "in", whereas ", in" starts with the word "," and
    // gets no suggestion. "Class" is near no keyword, so it gets none either.
    const ReportCase cases[] = {
        {"one edit away", "retrun x { }", "Unexpected token 'retrun x' at line 1, column 1. Did you mean 'return'?"},
        {"one letter dropped", "strct S { }", "Unexpected token 'strct S' at line 1, column 1. Did you mean 'struct'?"},
        {"equal similarity goes to the first in byte order", "nor x { }",
         "Unexpected token 'nor x' at line 1, column 1. Did you mean 'for'?"},
        {"the table is case-sensitive, so Class is matched against keywords only", "Class Foo { }",
         "Unexpected token 'Class Foo' at line 1, column 1"},
        {"a capitalised foreign word can still be near a keyword", "Let x { }",
         "Unexpected token 'Let x' at line 1, column 1. Did you mean 'set'?"},
        {"punctuation glued to the word is part of it", ",in", "Unexpected token ',in' at line 1, column 1. Did you mean 'in'?"},
        {"a word of punctuation only has no suggestion", ", in", "Unexpected token ', in' at line 1, column 1"},
    };
    EXPECT_REPORTS(cases);
}

// A keyword is its own nearest keyword, so it is never offered back: a keyword that begins a
// construct gets the construct's shape, also with punctuation glued on, any other keyword no hint.
TEST(SyntaxErrorReport, AKeywordGetsItsShapeAndNeverItself) {
    // Shared by several rows below, so that a change to the wording of these two shapes is made in
    // one place.
    const char* loops = "Morvel uses `while condition { }` for loops";
    const char* errors = "Morvel uses `try { } except { e: KeyError => { } } finally { }` for handling errors";
    // The hint is looked up from the first word even with punctuation attached, so "try:" gets the
    // shape for try. Only the quote is subject to the 20-byte limit: in the row for with, the
    // twentieth byte is the blank after the opening brace, so the closing brace is missing from
    // the quote while the hint is complete.
    const ReportCase cases[] = {
        {"pragma written as a statement", "pragma tco = off",
         "Unexpected token 'pragma' at line 1, column 1. "
         "Morvel uses `pragma(\"name\", value)` for pragmas, e.g. `pragma(\"tco\", False)`"},
        {"pragma without parentheses", "pragma \"tco\"",
         "Unexpected token 'pragma \"tco\"' at line 1, column 1. "
         "Morvel uses `pragma(\"name\", value)` for pragmas, e.g. `pragma(\"tco\", False)`"},
        {"a match arm without a block", "match x { 1 => 2 }",
         "Unexpected token 'match x { 1 => 2 }' at line 1, column 1. "
         "Morvel uses `match value { pattern => { } }` for matching"},
        {"a while loop with a colon", "while x: pass", std::string("Unexpected token 'while x: pass' at line 1, column 1. ") + loops},
        {"a while loop without a block", "while x", std::string("Unexpected token 'while x' at line 1, column 1. ") + loops},
        {"a for loop with a colon", "for i in xs:\n  f(i)",
         "Unexpected token 'for i in xs:\n  f(i)' at line 1, column 1. Morvel uses `for x in items { }` for loops"},
        {"try with a colon", "try:\n  x", std::string("Unexpected token 'try:' at line 1, column 1. ") + errors},
        {"with in the style of Python", "with open(f) as g { }",
         "Unexpected token 'with open(f) as g { ' at line 1, column 1. Morvel uses `with name = value { }` for resources"},
        {"struct with a colon", "struct P: x",
         "Unexpected token 'struct P: x' at line 1, column 1. Morvel uses `struct Name { field; other = 0 }` for structs"},
        {"enum with a colon", "enum E: A",
         "Unexpected token 'enum E: A' at line 1, column 1. Morvel uses `enum Name { First; Second }` for enums"},
        {"a keyword without a shape gets no hint", "not", "Unexpected token 'not' at line 1, column 1"},
        {"nor does a constant", "True False", "Unexpected token 'True' at line 1, column 1"},
        {"a loop keyword after a statement", "print(1) for", std::string("Unexpected token 'for' at line 1, column 10. ") +
                                                               "Morvel uses `for x in items { }` for loops"},
        {"a misspelt keyword still gets the keyword", "whille x {}",
         "Unexpected token 'whille x' at line 1, column 1. Did you mean 'while'?"},
    };
    EXPECT_REPORTS(cases);
}

TEST(SyntaxErrorReport, TheFirstErrorInPreOrderWins) {
    // Pre-order visits a parent before its children and earlier siblings before later ones. In the
    // first row the enclosing error node is therefore reported, not the missing node inside it.
    // The other two rows put an error node and a missing node in either order, showing that
    // position decides and neither kind takes precedence.
    const ReportCase cases[] = {
        {"an error node that encloses a missing node", ", except", "Unexpected token ', except' at line 1, column 1"},
        {"an error node before a later missing node", "in if|",
         "Unexpected token 'if' at line 1, column 4. Morvel uses `if a { } elif b { } else { }` for conditionals"},
        {"a missing node before a later error node", "| else,", "Expected identifier at line 1, column 1"},
    };
    EXPECT_REPORTS(cases);
}

TEST(SyntaxErrorReport, TreesWithoutErrorsHaveNoReport) {
    const char* sources[] = {
        "",
        "   \n\t\n",
        "# a comment only",
        "x = 1",
        "x = 1\ny = x + 2\n",
        "if a { 1 } elif b { 2 } else { 3 }",
        "s = \"\xc3\xa9\"\n",
        "f = (a, b) => { a + b }\nf(1, 2)",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        const ParsedSource parsed(source);
        ASSERT_TRUE(parsed.ok());
        // Establishes that the tree really is clean, so the nullopt expected next means there was
        // nothing to report and not that an error was overlooked.
        EXPECT_FALSE(ts_node_has_error(parsed.root()));
        EXPECT_EQ(describe_syntax_error(parsed.root(), parsed.text()), std::nullopt);
    }
}

TEST(SyntaxErrorReport, OnlyTheGivenSubtreeIsSearched) {
    const ParsedSource parsed("x = 1\nlet y { }");
    ASSERT_TRUE(parsed.ok());
    const TSNode first_statement = ts_node_child(parsed.root(), 0);
    // Guards the choice of child 0: if the grammar put some other node first, the nullopt below
    // would say nothing about the statement.
    ASSERT_STREQ(ts_node_type(first_statement), "statement");
    EXPECT_EQ(describe_syntax_error(first_statement, parsed.text()), std::nullopt);
    // Comparing the optional directly with a string also covers the empty case, since an optional
    // without a value never equals a string.
    EXPECT_EQ(describe_syntax_error(parsed.root(), parsed.text()),
              "Unexpected token 'let y' at line 2, column 1. Morvel uses `name = value` for variable "
              "binding (no `let` keyword)");
}

TEST(SyntaxErrorReport, AnErrorNodeGivenDirectlyIsReported) {
    const ParsedSource parsed("x = 1\nlet y { }");
    ASSERT_TRUE(parsed.ok());
    const auto error = morvel::frontend::first_syntax_error_node(parsed.root());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(ts_node_is_error(*error));
    // The first line "x = 1\n" takes six bytes, so the error node starts at byte 6, on the l of
    // let.
    EXPECT_EQ(ts_node_start_byte(*error), 6u);
    // The search includes the node it is given, so starting at the error node yields the same
    // sentence as starting at the root.
    EXPECT_EQ(describe_syntax_error(*error, parsed.text()),
              describe_syntax_error(parsed.root(), parsed.text()));
}

TEST(SyntaxErrorReport, TextShorterThanTheTreeIsClipped) {
    // A caller passing the wrong text must not make the report read past it.
    const ParsedSource parsed("x = 1\nlet y { }");
    ASSERT_TRUE(parsed.ok());
    // The text ends two bytes into the error node, so only "le" is quoted, and that word earns no
    // hint. Line and column come from the tree, not from the text, and stay correct.
    EXPECT_EQ(describe_syntax_error(parsed.root(), "x = 1\nle"),
              "Unexpected token 'le' at line 2, column 1");
    EXPECT_EQ(describe_syntax_error(parsed.root(), ""), "Syntax error at line 2, column 1");
}

TEST(SyntaxErrorReport, DeeplyNestedErrorsAreFoundWithoutRecursion) {
    // About 150,000 levels of nodes: deep enough to exhaust the native stack of a recursive walk.
    constexpr size_t depth = 50000;
    // The brackets fill columns 1 to 50000, "1" is at 50001 and the blank at 50002, so the plus
    // sign is at 50003, which is depth + 3.
    const std::string source = std::string(depth, '[') + "1 +" + std::string(depth, ']');
    const ParsedSource parsed(source);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(describe_syntax_error(parsed.root(), parsed.text()),
              "Unexpected token '+' at line 1, column " + std::to_string(depth + 3));
}

TEST(SyntaxErrorLocation, IsOneBasedLineAndColumn) {
    EXPECT_EQ(morvel::frontend::syntax_error_location(3, 5), "at line 3, column 5");
    EXPECT_EQ(morvel::frontend::syntax_error_location(1, 1), "at line 1, column 1");
    // 4294967296 is 2 to the power 32, one more than 32 bits can hold, so a line number narrowed
    // to 32 bits would print as 0.
    EXPECT_EQ(morvel::frontend::syntax_error_location(4294967296u, 12), "at line 4294967296, column 12");
}

}  // namespace

#undef EXPECT_REPORTS
