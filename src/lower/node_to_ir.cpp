// The conversion entry: one context per call, and the nesting check on the finished tree.
#include "lower/node_to_ir.h"

#include <string>

#include "ir/ir_tree_ops.h"
#include "lower/converter.h"

namespace morvel::frontend {

Result<ir::IR, ConvertError> node_to_ir(TSNode node, std::string_view source) {
    Converter converter(source);
    MORVEL_TRY_ASSIGN(ir::IR result, converter.convert(node));
    // Later walks recurse once per level, so the limit holds for every tree handed on.
    if (ir::ir_depth(result) > ir::kMaxIrDepth)
        return err(convert_error(ConvertErrorKind::IrTooDeep, {std::to_string(ir::kMaxIrDepth)}));
    return result;
}

}  // namespace morvel::frontend
