// The console debugger's commands: what one typed line asks for, with its argument.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvel::debug {

enum class DebugCommand : std::uint8_t {
    Continue = 0,
    StepInto = 1,
    StepOver = 2,
    StepOut = 3,
    Break = 4,
    RemoveBreak = 5,
    Print = 6,
    Vars = 7,
    List = 8,
    Backtrace = 9,
    Repl = 10,
    Quit = 11,
    Help = 12,
    Repeat = 13,
    Unknown = 14,
};

inline constexpr std::size_t kDebugCommandCount = 15;

inline constexpr std::array<const char*, kDebugCommandCount> kDebugCommandNames = {
    "Continue", "StepInto", "StepOver", "StepOut", "Break",  "RemoveBreak", "Print",   "Vars",
    "List",     "Backtrace", "Repl",    "Quit",    "Help",   "Repeat",      "Unknown",
};

inline const char* debug_command_name(DebugCommand kind) {
    return kDebugCommandNames[static_cast<std::size_t>(kind)];
}

struct ParsedCommand {
    DebugCommand kind = DebugCommand::Repeat;
    std::uint32_t arg_int = 0;  // the line of Break and RemoveBreak
    std::string arg_str;        // the expression of Print, the offending text of Unknown
};

// Never fails: anything it does not understand is Unknown.
ParsedCommand parse_debugger_line(std::string_view line);

}  // namespace morvel::debug
