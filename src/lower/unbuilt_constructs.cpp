// The converter of the constructs that cannot run yet (ir/unbuilt_constructs.def): it refuses
// the node with its position, so the program fails before any of it runs instead of running
// the construct's parts as plain expressions.
#include "ir/unbuilt_constructs.h"
#include "lower/converter_table.h"
#include "syntax/syntax_error_report.h"

namespace morvel::frontend {

ConvertResult convert_unbuilt_construct(Converter&, TSNode node, const KindArgs&) {
    const std::string_view kind = Converter::kind(node);
    // Only the table's rows dispatch here, so the row is always found.
    const ir::UnbuiltConstruct* construct = ir::unbuilt_construct_of_kind(kind);
    const TSPoint start = ts_node_start_point(node);
    const std::string location = syntax_error_location(uint64_t{start.row} + 1, uint64_t{start.column} + 1);
    return err(convert_error(ConvertErrorKind::ConstructNotSupported,
                             {ir::not_supported_text(construct != nullptr ? construct->name : kind), location}));
}

}  // namespace morvel::frontend
