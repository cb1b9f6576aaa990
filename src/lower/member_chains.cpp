// Member chains: a base followed by members, built left to right. GetAttr and GetItem nodes a
// chain builds stand at bytes 0 and 0; a Call built by a member carries that member's bytes.
#include <string>

#include "lower/arguments.h"
#include "lower/converter_table.h"
#include "lower/members.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

// Shared by plain attribute access and method calls, so both give the same GetAttr [object, String
// name] shape.
IR get_attr(IR object, std::string name) {
    return Converter::make_op_unplaced(IROpCode::GetAttr, ir::node_list(std::move(object), IR::make_string(std::move(name))));
}

// A member that does not start with an identifier hands the value back untouched and leaves
// `applied` false.
ConvertResult apply_getattr(Converter& cv, IR value, TSNode member, bool& applied) {
    const NodeList parts = cv.named_children(member);
    if (parts.empty() || !Converter::is(parts[0], "identifier")) return value;
    applied = true;
    return get_attr(std::move(value), std::string(cv.text(parts[0])));
}

// `[k]` and `.[a:b]`: the key is the first operand (a slice_range becomes a Slice).
ConvertResult apply_subscript(Converter& cv, IR value, TSNode member, bool& applied) {
    const NodeList parts = cv.named_children(member);
    // With no operand there is no key to look up, so the value passes through and `applied` stays
    // false.
    if (parts.empty()) return value;
    MORVEL_TRY_ASSIGN(IR key, cv.convert(parts[0]));
    applied = true;
    return Converter::make_op_unplaced(IROpCode::GetItem, ir::node_list(std::move(value), std::move(key)));
}

// Builds two nodes from one member: `a.f(x)` becomes a Call whose function is GetAttr [a, "f"] and
// whose positional arguments are [x].
ConvertResult apply_callattr(Converter& cv, IR value, TSNode member, bool& applied) {
    std::string method;
    ConvertedArguments arguments;
    for (TSNode part : cv.named_children(member)) {
        if (Converter::is(part, "identifier")) {
            method = std::string(cv.text(part));
        } else if (Converter::is(part, "arguments")) {
            MORVEL_TRY_ASSIGN(arguments, convert_arguments(cv, part));
        }
    }
    applied = true;
    ir::CallNode call;
    call.func = get_attr(std::move(value), std::move(method));
    call.args = std::move(arguments.positional);
    call.kwargs = std::move(arguments.keywords);
    // The span is the member's own, so the bytes of the base before it are not part of it.
    call.start_byte = Converter::start_byte(member);
    call.end_byte = Converter::end_byte(member);
    return IR::make_call(std::move(call));
}

// Calls the value built so far directly, with no GetAttr between. A member without an arguments
// node gives a call with empty argument lists.
ConvertResult apply_call_member(Converter& cv, IR value, TSNode member, bool& applied) {
    ConvertedArguments arguments;
    for (TSNode part : cv.named_children(member)) {
        if (!Converter::is(part, "arguments")) continue;
        MORVEL_TRY_ASSIGN(arguments, convert_arguments(cv, part));
    }
    applied = true;
    ir::CallNode call;
    call.func = std::move(value);
    call.args = std::move(arguments.positional);
    call.kwargs = std::move(arguments.keywords);
    call.start_byte = Converter::start_byte(member);
    call.end_byte = Converter::end_byte(member);
    return IR::make_call(std::move(call));
}

}  // namespace

// Takes ownership of `value` and returns the extended chain, so a caller must go on with the
// result. `applied` is reset here and turns true only when the member added something;
// convert_setattr relies on it to learn which member really came last.
ConvertResult apply_member(Converter& cv, IR value, TSNode member, bool& applied) {
    applied = false;
    const std::string_view kind = Converter::kind(member);
    if (kind == "getattr") return apply_getattr(cv, std::move(value), member, applied);
    if (kind == "index" || kind == "fullslice") return apply_subscript(cv, std::move(value), member, applied);
    if (kind == "callattr") return apply_callattr(cv, std::move(value), member, applied);
    if (kind == "call_member") return apply_call_member(cv, std::move(value), member, applied);
    if (kind == "broadcast") {
        applied = true;
        return convert_broadcast_member(cv, member, std::move(value));
    }
    // A child of another kind is no member: the chain stays as it was and `applied` stays false.
    return value;
}

// Each step wraps the previous result, so the last member ends up outermost: `a.b[0]` starts as a,
// becomes GetAttr [a, "b"], then GetItem [that, 0]. A node without children gives None, where
// convert_setattr reports an error.
ConvertResult convert_chained(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList parts = cv.named_children(node);
    if (parts.empty()) return IR::none();
    MORVEL_TRY_ASSIGN(IR value, cv.convert(parts[0]));
    for (size_t i = 1; i < parts.size(); ++i) {
        // Needed only for the call: a chain that is read accepts whatever member comes last, so
        // the flag is not looked at.
        bool applied = false;
        MORVEL_TRY_ASSIGN(value, apply_member(cv, std::move(value), parts[i], applied));
    }
    return value;
}

}  // namespace morvel::frontend
