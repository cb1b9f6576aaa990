// What can stop building, rebuilding or writing out a control-flow graph. Shapes of the input
// never do: they are skipped. Only nesting deeper than the native stack should follow, and
// failures of the object system the operations come from (reported there, e.g. a Python error).
#pragma once

#include <cstdint>
#include <string_view>

namespace morvel::cfg {

enum class CfgError : std::uint8_t {
    NestingTooDeep,
    ObjectError,  // the OpSource or OpFactory failed and has recorded why
};

std::string_view cfg_error_text(CfgError error);

// Structured operations nested deeper than this are refused instead of exhausting the stack.
inline constexpr int kMaxNestingDepth = 1000;

}  // namespace morvel::cfg
