// Reading the default JSON form of IR trees back into a tree. One pass over the text builds the
// nodes directly. The messages and their " at line {} column {}" positions are part of the
// interface: they reach users word for word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ir/ir.h"

namespace morvel::ir {

// Arrays and objects the reader may have open at once is one less than this.
inline constexpr int kJsonDepthBudget = 128;

struct JsonPosition {
    size_t line = 1;    // from 1
    size_t column = 0;  // bytes within the line, from 1; 0 only before the first byte
};

struct JsonReadError {
    std::string message;
    std::optional<JsonPosition> position;

    // The message, then " at line {} column {}" when it has a position.
    std::string text() const;
};

// The tree written in `text` (UTF-8): exactly one node, with only whitespace around it.
Result<IR, JsonReadError> read_ir_json(std::string_view text);

}  // namespace morvel::ir
