// The console debugger's line parser: command words, arguments and what becomes Unknown.
#include <gtest/gtest.h>

#include <string>

#include "debug/debug_command.h"

namespace {

using morvel::debug::DebugCommand;
using morvel::debug::parse_debugger_line;

// Feeds console lines to parse_debugger_line and checks the command kind, the number and the text
// it returns. A table fixes the exact result for well-formed and refused lines, a second test
// passes broken bytes and very long lines, and a third mutates valid lines thousands of times and
// checks rules that must hold for whatever comes out. The parser is called afresh for each line
// and the tests share no state.
struct Case {
    const char* input;
    DebugCommand kind;
    uint32_t arg_int;
    const char* arg_str;
};

TEST(ParseDebuggerLine, EachWordArgumentAndFailure) {
    // Command words match in any letter case, and extra words after a command without an argument
    // are ignored. An unknown word is returned alone ("Foo bar" gives "Foo"), but a bad breakpoint
    // number returns the whole line ("b 1 2"). Numbers must fit uint32_t: 4294967295 is accepted,
    // while 4294967296 is refused and does not wrap to 0. Print trims the ends of its text and
    // keeps its case and inner spaces. The split literal before "5" stops the digit from joining
    // the hex escape.
    const Case cases[] = {
        {"", DebugCommand::Repeat, 0, ""},
        {"   ", DebugCommand::Repeat, 0, ""},
        {"\t\t", DebugCommand::Repeat, 0, ""},
        {"c", DebugCommand::Continue, 0, ""},
        {"CONTINUE", DebugCommand::Continue, 0, ""},
        {"Continue now please", DebugCommand::Continue, 0, ""},
        {"C", DebugCommand::Continue, 0, ""},
        {"cont", DebugCommand::Unknown, 0, "cont"},
        {"s", DebugCommand::StepInto, 0, ""},
        {"step", DebugCommand::StepInto, 0, ""},
        {"n", DebugCommand::StepOver, 0, ""},
        {"next", DebugCommand::StepOver, 0, ""},
        {"o", DebugCommand::StepOut, 0, ""},
        {"out", DebugCommand::StepOut, 0, ""},
        {"b 12", DebugCommand::Break, 12, ""},
        {"BREAK +12", DebugCommand::Break, 12, ""},
        {"b 007", DebugCommand::Break, 7, ""},
        {"b 4294967295", DebugCommand::Break, 4294967295u, ""},
        {"b 4294967296", DebugCommand::Unknown, 0, "b 4294967296"},
        {"b -1", DebugCommand::Unknown, 0, "b -1"},
        {"b +", DebugCommand::Unknown, 0, "b +"},
        {"b 1 2", DebugCommand::Unknown, 0, "b 1 2"},
        {"b x", DebugCommand::Unknown, 0, "b x"},
        {"b", DebugCommand::Unknown, 0, "b"},
        {"B 3x", DebugCommand::Unknown, 0, "B 3x"},
        {"b\xE3\x80\x80" "5", DebugCommand::Break, 5, ""},
        {"rb 3", DebugCommand::RemoveBreak, 3, ""},
        {"removebreak 3", DebugCommand::Unknown, 0, "removebreak"},
        {"p x + 1", DebugCommand::Print, 0, "x + 1"},
        {"print    y ", DebugCommand::Print, 0, "y"},
        {"P Mixed", DebugCommand::Print, 0, "Mixed"},
        {"p", DebugCommand::Unknown, 0, "p"},
        {"PRINT", DebugCommand::Unknown, 0, "PRINT"},
        {"v", DebugCommand::Vars, 0, ""},
        {"vars", DebugCommand::Vars, 0, ""},
        {"l", DebugCommand::List, 0, ""},
        {"list", DebugCommand::List, 0, ""},
        {"bt", DebugCommand::Backtrace, 0, ""},
        {"backtrace", DebugCommand::Backtrace, 0, ""},
        {"repl", DebugCommand::Repl, 0, ""},
        {"q", DebugCommand::Quit, 0, ""},
        {"quit now", DebugCommand::Quit, 0, ""},
        {"h", DebugCommand::Help, 0, ""},
        {"help", DebugCommand::Help, 0, ""},
        {"x = 1", DebugCommand::Unknown, 0, "x"},
        {"print(x)", DebugCommand::Unknown, 0, "print(x)"},
        {"Foo bar", DebugCommand::Unknown, 0, "Foo"},
        {"  step  ", DebugCommand::StepInto, 0, ""},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_debugger_line(c.input);
        EXPECT_EQ(parsed.kind, c.kind) << c.input;
        EXPECT_EQ(parsed.arg_int, c.arg_int) << c.input;
        EXPECT_EQ(parsed.arg_str, c.arg_str) << c.input;
    }
}

TEST(ParseDebuggerLine, MangledInputNeverFails) {
    // Bytes that are not UTF-8, control bytes and long lines: always some command, never a crash.
    std::string inputs[] = {std::string("\xFF\xFE b 3", 7), std::string("b\0" "3", 3), std::string(10000, 'b'),
                            "p \xC3", "\xE3\x80", std::string(5000, ' ') + "n"};
    // The explicit lengths above keep embedded zero bytes in the strings, which a plain literal
    // would cut at the first one.
    for (const std::string& input : inputs) {
        const auto parsed = parse_debugger_line(input);
        // This works as a range check only while Unknown is the highest enumerator; a command
        // added after it would break the test.
        EXPECT_LE(static_cast<int>(parsed.kind), static_cast<int>(DebugCommand::Unknown));
    }
    EXPECT_EQ(parse_debugger_line(std::string(5000, ' ') + "n").kind, DebugCommand::StepOver);
    EXPECT_EQ(parse_debugger_line(std::string("b\0" "3", 3)).kind, DebugCommand::Unknown);
}

}  // namespace

namespace {

// Mutations of real command lines (bytes replaced, inserted, dropped, lines cut), from a fixed
// seed: the parser always gives a command, and a Break or RemoveBreak always carries the
// number its text spells.
TEST(ParseDebuggerLine, MutatedLinesAlwaysParse) {
    // The largest uint32_t is among the seeds so that a single inserted digit can push a number
    // out of range.
    const std::string seeds[] = {"b 12", "rb 4294967295", "p x + 1", "continue", "repl", "bt", "print  y ",
                                 "BREAK +7", "q", "b\xE3\x80\x80" "5"};
    const char alphabet[] = {' ', '\t', '\n', '+', '-', '0', '9', 'b', 'r', 'p', '\0', '\xE3', '\x80', '\xFF', 'Q'};
    uint32_t state = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps, so the sequence is the same on every run. The shift drops the
        // lowest bits, which repeat after very few steps and would make the small remainders below
        // predictable.
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string line = seeds[next() % std::size(seeds)];
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length, which lets an insertion append; replacing and
            // erasing therefore check the bound first.
            const size_t at = line.empty() ? 0 : next() % (line.size() + 1);
            switch (next() % 4) {
                case 0: line.insert(line.begin() + static_cast<long>(at), alphabet[next() % sizeof alphabet]); break;
                case 1: if (at < line.size()) line[at] = alphabet[next() % sizeof alphabet]; break;
                case 2: if (at < line.size()) line.erase(at, 1); break;
                // Cutting at 0 leaves an empty line, which later edits and the parser must also
                // cope with.
                default: line = line.substr(0, at); break;
            }
        }
        const auto parsed = parse_debugger_line(line);
        ASSERT_LE(static_cast<int>(parsed.kind), static_cast<int>(DebugCommand::Unknown));
        if (parsed.kind == DebugCommand::Break || parsed.kind == DebugCommand::RemoveBreak) {
            const std::string digits = std::to_string(parsed.arg_int);
            // Looks for the last decimal digit only: "b 12" gives 12, so a '2' must occur
            // somewhere in the line.
            EXPECT_NE(line.find(digits.back()), std::string::npos) << line;
            EXPECT_TRUE(parsed.arg_str.empty());
        }
        if (parsed.kind == DebugCommand::Unknown) {
            // The unknown text is shown to the user, so it must never come back empty.
            EXPECT_FALSE(parsed.arg_str.empty()) << line;
        }
        if (parsed.kind != DebugCommand::Print && parsed.kind != DebugCommand::Unknown) {
            EXPECT_TRUE(parsed.arg_str.empty()) << line;
        }
    }
}

}  // namespace
