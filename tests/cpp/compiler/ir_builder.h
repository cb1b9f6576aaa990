// A small builder for hand-made IR in the compiler tests: one short function per node kind, so a
// test row reads like the program it stands for.
#pragma once

#include "ir/ir.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace irb {

using morvel::ir::IR;
using morvel::ir::IRKind;
using morvel::ir::IROpCode;

inline IR num(int64_t n) { return IR::make_int(n); }
inline IR real(double d) { return IR::make_float(d); }
inline IR str(std::string text) { return IR::make_string(std::move(text)); }
inline IR bytes(std::string raw) { return IR::make_bytes(std::move(raw)); }
inline IR boolean(bool b) { return IR::make_bool(b); }
inline IR none() { return IR::none(); }
inline IR decimal(std::string digits) { return IR::make_decimal(std::move(digits)); }
inline IR imaginary(std::string digits) { return IR::make_imaginary(std::move(digits)); }
inline IR id(std::string name) { return IR::make_identifier(std::move(name)); }
inline IR ref(std::string name, int64_t start = -1) { return IR::make_ref(std::move(name), start, start < 0 ? -1 : start + 1); }

template <class... N>
IR op(IROpCode code, N&&... args) {
    return IR::make_op(code, morvel::ir::node_list(std::forward<N>(args)...));
}
// The same with a source position.
template <class... N>
IR op_at(uint64_t start, IROpCode code, N&&... args) {
    morvel::ir::OpNode node;
    node.opcode = code;
    node.args = morvel::ir::node_list(std::forward<N>(args)...);
    node.start_byte = start;
    return IR::make_op(std::move(node));
}
template <class... N>
IR list(N&&... items) { return IR::make_list(morvel::ir::node_list(std::forward<N>(items)...)); }
template <class... N>
IR tuple(N&&... items) { return IR::make_tuple(morvel::ir::node_list(std::forward<N>(items)...)); }
template <class... N>
IR set(N&&... items) { return IR::make_set(morvel::ir::node_list(std::forward<N>(items)...)); }
template <class... N>
IR program(N&&... statements) { return IR::make_program(morvel::ir::node_list(std::forward<N>(statements)...)); }
template <class... N>
IR block(N&&... statements) { return op(IROpCode::OpBlock, std::forward<N>(statements)...); }

// A Call node.
template <class... N>
IR call(IR callee, N&&... args) {
    morvel::ir::CallNode node;
    node.func = std::move(callee);
    node.args = morvel::ir::node_list(std::forward<N>(args)...);
    return IR::make_call(std::move(node));
}
// A Call node with one keyword argument.
inline IR call_kw(IR callee, std::vector<IR> args, std::string key, IR value) {
    morvel::ir::CallNode node;
    node.func = std::move(callee);
    node.args = std::move(args);
    node.kwargs.insert(std::move(key), std::move(value));
    return IR::make_call(std::move(node));
}
// An Op Call marked as a tail call.
template <class... N>
IR tail_call(IR callee, N&&... args) {
    morvel::ir::OpNode node;
    node.opcode = IROpCode::Call;
    node.args = morvel::ir::node_list(std::move(callee), std::forward<N>(args)...);
    node.tail = true;
    return IR::make_op(std::move(node));
}

// x = value, with the target as a first Tuple operand.
inline IR assign(std::string name, IR value) {
    return op(IROpCode::SetLocals, tuple(id(std::move(name))), std::move(value));
}
// A SetLocals whose target is the keyword operand `names`.
inline IR assign_to(IR target, std::vector<IR> values) {
    morvel::ir::OpNode node;
    node.opcode = IROpCode::SetLocals;
    node.args = std::move(values);
    node.kwargs.insert("names", std::move(target));
    return IR::make_op(std::move(node));
}

inline IR add(IR a, IR b) { return op(IROpCode::Add, std::move(a), std::move(b)); }
inline IR star(std::string name) { return tuple(str("*"), id(std::move(name))); }

// fn name(params) { body }
inline IR fn_def(std::string name, IR params, IR body) {
    return op(IROpCode::FnDef, id(std::move(name)), std::move(params), std::move(body));
}
inline IR lambda(IR params, IR body) { return op(IROpCode::OpLambda, std::move(params), std::move(body)); }

// if cond { then } else { otherwise }, the branches as a List of (condition, body) Tuples.
inline IR if_else(IR cond, IR then, IR otherwise) {
    return op(IROpCode::OpIf, list(tuple(std::move(cond), std::move(then))), std::move(otherwise));
}
inline IR if_only(IR cond, IR then) { return op(IROpCode::OpIf, list(tuple(std::move(cond), std::move(then)))); }
inline IR while_loop(IR cond, IR body) { return op(IROpCode::OpWhile, std::move(cond), std::move(body)); }
inline IR for_loop(IR target, IR iterable, IR body) {
    return op(IROpCode::OpFor, std::move(target), std::move(iterable), std::move(body));
}
inline IR range_call(std::vector<IR> args) {
    morvel::ir::CallNode node;
    node.func = id("range");
    node.args = std::move(args);
    return IR::make_call(std::move(node));
}
// try body except handlers finally, handlers as (types, name, body) Tuples in a List.
inline IR try_stmt(IR body, IR handlers, IR finally_part) {
    return op(IROpCode::OpTry, std::move(body), std::move(handlers), std::move(finally_part));
}
inline IR handler(IR types, IR name, IR body) { return tuple(std::move(types), std::move(name), std::move(body)); }
inline IR brk() { return op(IROpCode::OpBreak); }
inline IR cont() { return op(IROpCode::OpContinue); }
template <class... N>
IR ret(N&&... value) { return op(IROpCode::OpReturn, std::forward<N>(value)...); }

}  // namespace irb
