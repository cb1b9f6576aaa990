// The converter of trait declarations: `trait Name extends(...) { fields methods }` becomes
// one TraitDef. Fields and methods convert as a struct's do, in the trait's wording; a trait
// method's lambda wraps its parameters in a List and stands at bytes 0 and 0.
#include <string>
#include <vector>

#include "lower/converter_table.h"
#include "lower/declaration_members.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

// Args: [String name, List extends, Tuple fields] and, when it has methods, List methods.
ConvertResult convert_trait_stmt(Converter& cv, TSNode node, const KindArgs&) {
    std::optional<std::string_view> name;
    std::vector<IR> extends;
    std::vector<IR> fields;
    std::vector<IR> methods;
    bool previous_had_default = false;
    for (TSNode child : cv.named_children(node)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "identifier") {
            if (!name) name = cv.text(child);
        } else if (kind == "struct_field") {
            MORVEL_TRY_ASSIGN(FieldEntry field,
                              convert_struct_field(cv, child, previous_had_default,
                                                   ConvertErrorKind::TraitNonDefaultFieldAfterDefault));
            previous_had_default = field.has_default;
            fields.push_back(std::move(field.entry));
        } else if (kind == "struct_method") {
            MORVEL_TRY_ASSIGN(std::optional<IR> method, convert_struct_method(cv, child, kTraitMethodForm));
            if (method) methods.push_back(std::move(*method));
        } else if (kind == "trait_extends") {
            for (TSNode parent : cv.named_children(child)) {
                if (Converter::is(parent, "identifier")) extends.push_back(IR::make_string(std::string(cv.text(parent))));
            }
        }
    }
    if (!name) return err(convert_error(ConvertErrorKind::TraitStmtMissingName));

    std::vector<IR> args = ir::node_list(IR::make_string(std::string(*name)), IR::make_list(std::move(extends)),
                                         IR::make_tuple(std::move(fields)));
    if (!methods.empty()) args.push_back(IR::make_list(std::move(methods)));
    return Converter::make_op(IROpCode::TraitDef, std::move(args), node);
}

}  // namespace morvel::frontend
