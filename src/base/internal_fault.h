// Internal inconsistencies of the engine (a broken table, a code object that breaks its own
// rules, a host call that failed without saying why) are one error kind whichever layer meets
// them: users see a RuntimeError whose text starts "WeirdError: ". Each error type that can carry
// such a fault builds its text here, so a site gives only its own detail.
#pragma once

#include <string>
#include <string_view>

// A string literal, for the display tables that are written as literals.
#define MORVEL_INTERNAL_FAULT_PREFIX "WeirdError: "

namespace morvel {

inline constexpr std::string_view kInternalFaultPrefix = MORVEL_INTERNAL_FAULT_PREFIX;

// The text of an internal fault: the prefix, then `detail`.
inline std::string internal_fault_text(std::string_view detail) {
    std::string text;
    text.reserve(kInternalFaultPrefix.size() + detail.size());
    text.append(kInternalFaultPrefix).append(detail);
    return text;
}

}  // namespace morvel
