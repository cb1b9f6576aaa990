// Slices (`a[1:2]`, `a.[::2]`), subscript members converted on their own, and assignment
// targets (`obj.x[i] = v`), whose read form the assignment converter turns into a store.
#include <cstdint>
#include <limits>
#include <string>

#include "lower/converter_table.h"
#include "lower/members.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// A negated numeric literal as a bound is the negative literal itself: `a[::-1]` has step -1.
IR fold_negative_literal(IR bound) {
    if (!bound.is_op(IROpCode::Neg) || bound.op().args.size() != 1) return bound;
    const IR& operand = bound.op().args[0];
    if (operand.is(ir::IRKind::Int) && operand.as_int() != std::numeric_limits<int64_t>::min())
        return IR::make_int(-operand.as_int());
    if (operand.is(ir::IRKind::Float)) return IR::make_float(-operand.as_float());
    return bound;
}

}  // namespace

ConvertResult convert_slice_range(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.children(node);
    const auto is_colon = [&](TSNode child) { return !ts_node_is_named(child) && cv.text(child) == ":"; };
    bool has_colon = false;
    for (TSNode child : children) has_colon = has_colon || is_colon(child);
    if (!has_colon) return err(convert_error(ConvertErrorKind::SliceRangeNoColons));

    // Slots start, stop, step; a colon of this node (not of a nested expression) moves on.
    IR slots[3];
    size_t slot = 0;
    for (TSNode child : children) {
        if (is_colon(child)) {
            if (slot < 2) ++slot;
        } else if (ts_node_is_named(child) && !Converter::is_comment(child)) {
            MORVEL_TRY_ASSIGN(IR bound, cv.convert(child));
            slots[slot] = fold_negative_literal(std::move(bound));
        }
    }
    return IR::make_slice(std::move(slots[0]), std::move(slots[1]), std::move(slots[2]));
}

ConvertResult convert_index(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList parts = cv.named_children(node);
    if (parts.empty()) return err(convert_error(ConvertErrorKind::IndexNoChildren));
    return cv.convert(parts[0]);
}

ConvertResult convert_fullslice(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList parts = cv.named_children(node);
    if (parts.empty()) return err(convert_error(ConvertErrorKind::FullsliceNoChildren));
    if (!Converter::is(parts[0], "slice_range")) return err(convert_error(ConvertErrorKind::FullsliceExpectedSliceRange));
    return cv.convert(parts[0]);
}

// Members are built with the rules of member chains, so `a.b().c = v` assigns to the `c` of
// what `a.b()` returns. The last member must be one a store can be made of: an attribute or a
// subscript; a call or a broadcast there is refused rather than assigned to something else.
ConvertResult convert_setattr(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList parts = cv.named_children(node);
    if (parts.empty()) return err(convert_error(ConvertErrorKind::SetattrNoChildren));
    MORVEL_TRY_ASSIGN(IR value, cv.convert(parts[0]));
    std::string_view last_member;
    for (size_t i = 1; i < parts.size(); ++i) {
        bool applied = false;
        MORVEL_TRY_ASSIGN(value, apply_member(cv, std::move(value), parts[i], applied));
        if (applied) last_member = Converter::kind(parts[i]);
    }
    if (last_member == "callattr" || last_member == "call_member" || last_member == "broadcast")
        return err(convert_error(ConvertErrorKind::SetattrUnsupportedMember, {last_member}));
    return value;
}

}  // namespace morvel::frontend
