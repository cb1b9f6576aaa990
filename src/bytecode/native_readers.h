// Readers through which the emitters take native IR nodes apart: the children an indexing reader
// sees, names and texts, block statements, method access, name lists, the call test of sync mode,
// the form of a range call, and the statements that leave no value. All of them only read the
// tree, and those that walk a subtree do so with an explicit work list.
#pragma once

#include "ir/ir.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace morvel::compiler {

// The arguments of an Op and the items of List, Program, Tuple and Set; null for other nodes.
const std::vector<ir::IR>* indexable_children(const ir::IR& node);

// The items of a List or Tuple; null for other nodes.
const std::vector<ir::IR>* list_or_tuple_items(const ir::IR& node);

// The text of a String, Identifier or Ref node; nothing for other nodes.
std::optional<std::string_view> node_name(const ir::IR& node);

inline bool is_none_literal(const ir::IR& node) { return node.is(ir::IRKind::None); }

// The statements of an Op OpBlock; null for other nodes.
const std::vector<ir::IR>* block_items(const ir::IR& node);

// A callee that reads a method: an Op GetAttr with at least two arguments whose second names it.
struct MethodAccess {
    const ir::IR* object;
    std::string_view method;
};
std::optional<MethodAccess> method_access(const ir::IR& callee);

// The names of a target in order: a Tuple gives those of its items, a name node its text, any
// other node nothing.
void collect_names(const ir::IR& target, std::vector<std::string_view>& out);

// Whether running the subtree may run code that reads scope variables: a call, a lambda or a
// function definition, a broadcast or an ND operation anywhere in it, keyword values, dict
// entries, sets and slices included.
bool contains_call(const ir::IR& node);

// A Tuple of exactly two items whose first is the String "*".
bool is_star_element(const ir::IR& node);

// The range arguments when `iterable` has the form of a call of `range`: an Op Call whose callee
// (argument 0) is an Identifier or Ref named "range" and that has at least one more argument, or
// a Call node whose callee is such a name. The name is never resolved.
std::optional<std::span<const ir::IR>> range_call_arguments(const ir::IR& iterable);

// The step of a range loop when it is known at compile time: an Int, or an Op Neg of one Int
// (when the negation fits 64 bits).
std::optional<int64_t> literal_step(const ir::IR& node);

// Statements after which nothing is left on the operand stack: SetAttr and SetItem, a function
// definition (its store consumes the function), Nop, a Push without operand, and the struct,
// trait and enum definitions (their instructions push nothing).
bool is_valueless_statement(const ir::IR& node);

// The Identifier and Ref names of the first argument of every SetLocals in `body` (descending
// into List and Tuple targets). The walk enters the arguments of every Op, nested function
// bodies included, the items of List, Program and Tuple, the callee and arguments of Call nodes
// and the target, operator and operand of Broadcast nodes; nothing else.
void collect_assigned_names(const ir::IR& body, std::vector<std::string_view>& out);

// The number of nodes in the subtree, to size the instruction vectors before emission.
size_t node_count(const ir::IR& node);

}  // namespace morvel::compiler
