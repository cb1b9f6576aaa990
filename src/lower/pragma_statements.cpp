// Converters of pragma statements: one Pragma operation holding the directive's arguments.
// Directive names and values are read and checked later, by the semantic analysis.
#include <string>

#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

ConvertResult convert_pragma_stmt(Converter& cv, TSNode node, const KindArgs&) {
    MORVEL_TRY_ASSIGN(std::vector<IR> args, cv.convert_all(cv.named_children(node)));
    return Converter::make_op(IROpCode::Pragma, std::move(args), node);
}

// namespace.attr keeps only the attribute name.
ConvertResult convert_pragma_qualified(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    if (children.size() < 2) return err(convert_error(ConvertErrorKind::PragmaQualifiedMalformed));
    return IR::make_string(std::string(cv.text(children[1])));
}

}  // namespace morvel::frontend
