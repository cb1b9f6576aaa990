// The converter of enum declarations: `enum Name { A; B }` becomes one EnumDef holding the
// variant names, which may not repeat.
#include <string>
#include <unordered_set>
#include <vector>

#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

// Args: [String name, Tuple of the variant names as String].
ConvertResult convert_enum_stmt(Converter& cv, TSNode node, const KindArgs&) {
    std::optional<std::string_view> name;
    std::vector<IR> variants;
    std::unordered_set<std::string_view> seen;
    for (TSNode child : cv.named_children(node)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "identifier") {
            if (!name) name = cv.text(child);
        } else if (kind == "enum_variant") {
            const std::optional<TSNode> variant_name = Converter::field(child, "name");
            if (!variant_name) return err(convert_error(ConvertErrorKind::EnumVariantMissingName));
            const std::string_view variant = cv.text(*variant_name);
            if (!seen.insert(variant).second) {
                return err(convert_error(ConvertErrorKind::EnumDuplicateVariant, {name.value_or("?"), variant}));
            }
            variants.push_back(IR::make_string(std::string(variant)));
        }
    }
    if (!name) return err(convert_error(ConvertErrorKind::EnumStmtMissingName));
    if (variants.empty()) return err(convert_error(ConvertErrorKind::EnumWithoutVariants, {*name}));
    return Converter::make_op(IROpCode::EnumDef,
                              ir::node_list(IR::make_string(std::string(*name)), IR::make_tuple(std::move(variants))),
                              node);
}

}  // namespace morvel::frontend
