// The converter of struct declarations: `struct Name implements(...) extends(...) { fields
// methods }` becomes one OpStruct holding the declaration as data. The compilers build the type
// from it; nothing is evaluated here.
#include <string>
#include <vector>

#include "lower/converter_table.h"
#include "lower/declaration_members.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

void append_names(Converter& cv, TSNode clause, std::vector<IR>& names) {
    for (TSNode name : cv.named_children(clause)) {
        if (Converter::is(name, "identifier")) names.push_back(IR::make_string(std::string(cv.text(name))));
    }
}

}  // namespace

// Args: [String name, Tuple fields, List implements, List extends or None, List methods]; the
// trailing ones are left out while the declaration has nothing that needs them (two args for
// fields only, three with an implements clause, four with an extends clause).
ConvertResult convert_struct_stmt(Converter& cv, TSNode node, const KindArgs&) {
    std::optional<std::string_view> name;
    std::vector<IR> fields;
    std::vector<IR> implements;
    std::vector<IR> extends;
    std::vector<IR> methods;
    bool has_implements = false;
    bool has_extends = false;
    bool previous_had_default = false;
    for (TSNode child : cv.named_children(node)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "identifier") {
            if (!name) name = cv.text(child);
        } else if (kind == "struct_field") {
            MORVEL_TRY_ASSIGN(FieldEntry field, convert_struct_field(cv, child, previous_had_default,
                                                                     ConvertErrorKind::NonDefaultFieldAfterDefault));
            previous_had_default = field.has_default;
            fields.push_back(std::move(field.entry));
        } else if (kind == "struct_method") {
            MORVEL_TRY_ASSIGN(std::optional<IR> method, convert_struct_method(cv, child, kStructMethodForm));
            if (method) methods.push_back(std::move(*method));
        } else if (kind == "struct_extends") {
            has_extends = true;
            append_names(cv, child, extends);
        } else if (kind == "struct_implements") {
            has_implements = true;
            append_names(cv, child, implements);
        }
    }
    if (!name) return err(convert_error(ConvertErrorKind::StructStmtMissingName));

    std::vector<IR> args = ir::node_list(IR::make_string(std::string(*name)), IR::make_tuple(std::move(fields)));
    const bool has_methods = !methods.empty();
    if (has_implements || has_extends || has_methods) args.push_back(IR::make_list(std::move(implements)));
    if (has_extends || has_methods) args.push_back(has_extends ? IR::make_list(std::move(extends)) : IR::none());
    if (has_methods) args.push_back(IR::make_list(std::move(methods)));
    return Converter::make_op(IROpCode::OpStruct, std::move(args), node);
}

}  // namespace morvel::frontend
