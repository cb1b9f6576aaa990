// The constructs that cannot run yet (unbuilt_constructs.def) and the one text that refuses
// them, shared by the conversion of syntax trees and by both compilers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ir/ir_enums.h"

namespace morvel::ir {

struct UnbuiltConstruct {
    std::string_view name;         // as the language spells it, e.g. "match"
    std::string_view syntax_kind;  // the grammar's node kind; empty when its syntax converts
    std::optional<IROpCode> opcode;
};

std::span<const UnbuiltConstruct> unbuilt_constructs();

// The row of a grammar node kind or of an IR operation, if it has one.
const UnbuiltConstruct* unbuilt_construct_of_kind(std::string_view syntax_kind);
const UnbuiltConstruct* unbuilt_construct_of_opcode(IROpCode opcode);

// "'match' is not supported yet" for the name "match".
std::string not_supported_text(std::string_view name);

}  // namespace morvel::ir
