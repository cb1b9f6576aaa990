// The console debugger's fixed texts.
#include <gtest/gtest.h>

#include <string>

#include "debug/debug_texts.h"

namespace {

using namespace morvel::debug;

// Compares the debugger's formatted texts with exact strings, since spacing and line breaks are
// part of the result. The formatters for locals, pauses and backtraces indent their rows by two
// spaces and end without a line break.
TEST(DebugTexts, LocalsOnePerLineOrNone) {
    EXPECT_EQ(format_locals_text({}), "  (no local variables)");
    EXPECT_EQ(format_locals_text({{"a", "'x'"}, {"b", "1"}}), "  a = 'x'\n  b = 1");
}

TEST(DebugTexts, PauseTextSplitsTheSnippet) {
    EXPECT_EQ(format_pause_text(3, 1, ""), "\nStopped at line 3, col 1");
    // A "\r\n" counts as one line end, and the final line end adds no empty row; the blank line in
    // the next case is kept as a bare indent.
    EXPECT_EQ(format_pause_text(1, 1, "a\r\nb\n"), "\nStopped at line 1, col 1\n  a\n  b");
    EXPECT_EQ(format_pause_text(12, 40, "x\n\ny"), "\nStopped at line 12, col 40\n  x\n  \n  y");
}

TEST(DebugTexts, BacktraceInTheOrderGiven) {
    EXPECT_EQ(format_backtrace_text({}), "  (at top level)");
    EXPECT_EQ(format_backtrace_text({{"inner", 7}, {"outer", 2}}), "  #0 inner at line 7\n  #1 outer at line 2");
}

TEST(DebugTexts, HelpHeaderAndUnknown) {
    const std::string help = debug_help_text();
    EXPECT_EQ(help.substr(0, 9), "Commands:");
    EXPECT_NE(help.find("\n  rb N          - Remove breakpoint at line N\n"), std::string::npos);
    EXPECT_NE(help.find("\n\nIn REPL mode, all debug commands are available.\n"), std::string::npos);
    EXPECT_EQ(help.substr(help.size() - 50), "Unknown input is evaluated as a Morvel expression.");
    // Starts at 1 because the last line has no line end: 17 breaks make 18 lines.
    size_t lines = 1;
    for (char c : help) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 18u);
    EXPECT_EQ(debug_header_text(), "Morvel Debugger\nType 'h' for help.");
    EXPECT_EQ(format_unknown_command("zz top"), "Unknown command: zz top. Type 'h' for help.");
}

}  // namespace
