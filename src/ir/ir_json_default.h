// The default JSON form of IR trees: the complete, lossless text that the reader turns back
// into the same tree. Every node is tagged by its kind's name: "None" and "PatternWildcard" as
// bare strings, every other node as an object with one member, kind name to content. The text
// is written in one pass straight into a buffer, minified or indented by two spaces a level
// (capped, base/indentation.h).
#pragma once

#include <string>

#include "base/result.h"
#include "ir/ir.h"

namespace morvel::ir {

// Why a tree could not be written; the text is the writer's message.
struct JsonWriteError {
    std::string message;
};

// The writer recurses once per level, so it refuses trees deeper than kMaxIrDepth.
Result<std::string, JsonWriteError> write_ir_json(const IR& tree);
Result<std::string, JsonWriteError> write_ir_json_pretty(const IR& tree);

}  // namespace morvel::ir
