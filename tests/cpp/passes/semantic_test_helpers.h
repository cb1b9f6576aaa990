// Builders for the statement shapes the semantic passes read (blocks, if, while, match,
// pragmas, assignments, lambdas), on top of the IR test builders, and the debug-text oracle.
#pragma once

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ir/ir_test_helpers.h"

namespace st {

using namespace irt;
using morvel::ir::IR;
using morvel::ir::IRKind;
using morvel::ir::IROpCode;

inline std::string dbg(const IR& node) { return morvel::ir::ir_debug_text(node); }

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();
inline constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

inline IR none() { return IR::none(); }
inline IR bytes(std::string v) { return IR::make_bytes(std::move(v)); }
inline IR decimal(std::string v) { return IR::make_decimal(std::move(v)); }
inline IR imaginary(std::string v) { return IR::make_imaginary(std::move(v)); }
// A Dict of one entry.
inline IR dict1(IR key, IR value) {
    std::vector<morvel::ir::DictEntry> entries;
    entries.push_back({std::move(key), std::move(value)});
    return IR::make_dict(std::move(entries));
}

inline IR wild() { return IR::pattern_wildcard(); }
inline IR pvar(std::string name) { return IR::make_pattern_var(std::move(name)); }
inline IR plit(IR value) { return IR::make_pattern_literal(std::move(value)); }

template <class... Args>
IR block(Args&&... statements) {
    return op(IROpCode::OpBlock, std::forward<Args>(statements)...);
}

// if c1 { b1 } elif c2 { b2 } ...: OpIf [Tuple of (condition, body) pairs].
inline IR branch(IR condition, IR body) { return tuple(std::move(condition), std::move(body)); }
template <class... Branches>
IR if_(Branches&&... branches) {
    return op(IROpCode::OpIf, tuple(std::forward<Branches>(branches)...));
}
inline IR if_else(IR branches, IR else_body) { return op(IROpCode::OpIf, std::move(branches), std::move(else_body)); }

inline IR while_(IR condition, IR body) { return op(IROpCode::OpWhile, std::move(condition), std::move(body)); }

// match scrutinee { pattern if guard => body ... }: OpMatch [scrutinee, Tuple of cases].
inline IR case_(IR pattern, IR guard, IR body) { return tuple(std::move(pattern), std::move(guard), std::move(body)); }
template <class... Cases>
IR match_(IR scrutinee, Cases&&... cases) {
    return op(IROpCode::OpMatch, std::move(scrutinee), tuple(std::forward<Cases>(cases)...));
}

inline IR pragma(std::string directive, IR value) { return op(IROpCode::Pragma, s(std::move(directive)), std::move(value)); }
inline IR pragma_at(uint64_t start, std::string directive, IR value) {
    IR node = pragma(std::move(directive), std::move(value));
    node.op().start_byte = start;
    node.op().end_byte = start + 10;
    return node;
}

// name = value: SetLocals [Tuple [Ref name], value, Bool false].
inline IR assign(std::string name, IR value) {
    return op(IROpCode::SetLocals, tuple(ref(std::move(name))), std::move(value), b(false));
}

// A lambda without parameters: OpLambda [Tuple [], body].
inline IR lambda(IR body) { return op(IROpCode::OpLambda, tuple(), std::move(body)); }

// A call of a plain name (Identifier callee) with positional arguments.
template <class... Args>
IR call_named(const std::string& name, Args&&... args) {
    return call(id(name), std::forward<Args>(args)...);
}

inline IR at(IR node, uint64_t start, uint64_t end) {
    if (node.is(IRKind::Op)) {
        node.op().start_byte = start;
        node.op().end_byte = end;
    } else {
        node.call().start_byte = start;
        node.call().end_byte = end;
    }
    return node;
}

inline IR tail(IR node, bool value = true) {
    if (node.is(IRKind::Op))
        node.op().tail = value;
    else
        node.call().tail = value;
    return node;
}

}  // namespace st
