// The built-in handlers of the dispatch rows, one group per file. Each receives the Op node's
// argument tuple unevaluated and evaluates what it needs through exec_node.
#pragma once

#include "exec/tree/registry/evaluation.h"

namespace morvel::registry {

// operators.cpp: folds, comparison chains, membership and identity, and/or/not, ??, unary.
Handled eval_add(const Registry&, PyObject* args);
Handled eval_sub(const Registry&, PyObject* args);
Handled eval_mul(const Registry&, PyObject* args);
Handled eval_truediv(const Registry&, PyObject* args);
Handled eval_floordiv(const Registry&, PyObject* args);
Handled eval_mod(const Registry&, PyObject* args);
Handled eval_pow(const Registry&, PyObject* args);
Handled eval_band(const Registry&, PyObject* args);
Handled eval_bor(const Registry&, PyObject* args);
Handled eval_bxor(const Registry&, PyObject* args);
Handled eval_lshift(const Registry&, PyObject* args);
Handled eval_rshift(const Registry&, PyObject* args);
Handled eval_compare_lt(const Registry&, PyObject* args);
Handled eval_compare_le(const Registry&, PyObject* args);
Handled eval_compare_gt(const Registry&, PyObject* args);
Handled eval_compare_ge(const Registry&, PyObject* args);
Handled eval_compare_eq(const Registry&, PyObject* args);
Handled eval_compare_ne(const Registry&, PyObject* args);
Handled eval_in(const Registry&, PyObject* args);
Handled eval_not_in(const Registry&, PyObject* args);
Handled eval_is(const Registry&, PyObject* args);
Handled eval_is_not(const Registry&, PyObject* args);
Handled eval_and(const Registry&, PyObject* args);
Handled eval_or(const Registry&, PyObject* args);
Handled eval_null_coalesce(const Registry&, PyObject* args);
Handled eval_not_op(const Registry&, PyObject* args);
Handled eval_neg_op(const Registry&, PyObject* args);
Handled eval_pos_op(const Registry&, PyObject* args);
Handled eval_bnot_op(const Registry&, PyObject* args);

// literals_and_access.cpp: collection literals, f-strings, the stack, attributes, items, slices.
Handled eval_list_literal(const Registry&, PyObject* args);
Handled eval_tuple_literal(const Registry&, PyObject* args);
Handled eval_set_literal(const Registry&, PyObject* args);
Handled eval_dict_literal(const Registry&, PyObject* args);
Handled eval_fstring(const Registry&, PyObject* args);
Handled eval_push(const Registry&, PyObject* args);
Handled eval_push_peek(const Registry&, PyObject* args);
Handled eval_pop(const Registry&, PyObject* args);
Handled eval_getattr(const Registry&, PyObject* args);
Handled eval_getitem(const Registry&, PyObject* args);
Handled eval_setattr(const Registry&, PyObject* args);
Handled eval_setitem(const Registry&, PyObject* args);
Handled eval_slice(const Registry&, PyObject* args);

// assignment.cpp
Handled eval_set_locals(const Registry&, PyObject* args);

// control_flow.cpp: blocks, if, loops, return/break/continue, lambdas.
Handled eval_block(const Registry&, PyObject* args);
Handled eval_if(const Registry&, PyObject* args);
Handled eval_for(const Registry&, PyObject* args);
Handled eval_while(const Registry&, PyObject* args);
Handled eval_return(const Registry&, PyObject* args);
Handled eval_break(const Registry&, PyObject* args);
Handled eval_continue(const Registry&, PyObject* args);
// The statements of a branch body run in the current frame: names they bind stay after it.
py::PyResult<py::Ref> run_block_inline(const Registry&, PyObject* block);
py::PyResult<py::Ref> make_registry_lambda(const Registry&, PyObject* args);

// exceptions.cpp
Handled eval_raise(const Registry&, PyObject* args);
Handled eval_try(const Registry&, PyObject* args);

// type_definitions.cpp: structs, traits, enums, unions, and the struct steps of calls.
Handled eval_struct(const Registry&, PyObject* args);
Handled eval_trait_def(const Registry&, PyObject* args);
Handled eval_enum_def(const Registry&, PyObject* args);
Handled eval_union_def(const Registry&, PyObject* args);
bool is_bound_morvel_method(PyObject* object);
// The super proxy for a call of a bound struct method, or an empty Ref for none.
py::PyResult<py::Ref> bound_method_super(const Registry&, PyObject* bound);
// Runs the struct's `init` on a new instance; any other result passes unchanged.
py::PyResult<py::Ref> run_struct_init(const Registry&, py::Ref result);

// pattern_matching.cpp
Handled eval_match(const Registry&, PyObject* args);
py::PyResult<py::Ref> match_pattern_method(const Registry&, PyObject* pattern, PyObject* value);

// nd_operators.cpp: `~>`, `~~` and the empty topos, and the Python methods over values.
Handled eval_nd_map(const Registry&, PyObject* args);
Handled eval_nd_recursion(const Registry&, PyObject* args);
Handled eval_nd_empty_topos(const Registry&, PyObject* args);
py::PyResult<py::Ref> nd_empty_topos();
py::PyResult<py::Ref> execute_nd_recursion_py(const Registry&, PyObject* seed, PyObject* nd_lambda);
py::PyResult<py::Ref> execute_nd_map_py(const Registry&, PyObject* data, PyObject* func);

// broadcasting.cpp: Broadcast nodes, and a broadcast over values (`operand` null: none).
py::PyResult<py::Ref> eval_broadcast_node(const Registry&, PyObject* node);
py::PyResult<py::Ref> apply_registry_broadcast(const Registry&, PyObject* target, PyObject* op, PyObject* operand,
                                               bool is_filter);
py::PyResult<py::Ref> broadcast_map_helper(const Registry&, PyObject* target, PyObject* func);

// evaluation.cpp: the small operations no other group owns.
Handled eval_exc_info(const Registry&, PyObject* args);
Handled eval_type_of(const Registry&, PyObject* args);
Handled eval_globals(const Registry&, PyObject* args);
Handled eval_locals(const Registry&, PyObject* args);

// names_and_calls.cpp: the CALL operation (given the node too) and Call nodes, names.
py::PyResult<py::Ref> eval_call_op(const Registry&, PyObject* args, PyObject* node);
py::PyResult<py::Ref> eval_call_node(const Registry&, PyObject* node);
// The value of a name; none when it is unbound and `check` is false.
py::PyResult<std::optional<py::Ref>> resolve_ident_core(const Registry&, PyObject* name, bool check);

}  // namespace morvel::registry
