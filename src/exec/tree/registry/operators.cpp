// The executor's operators over Python objects: n-ary arithmetic and bitwise folds from the
// left, comparison chains over neighbours, membership and identity, short-circuit and/or,
// not, `??`, and the unary methods. Comparisons and the logical operators answer True or False.
#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/result_limits.h"

#include <string>
#include <vector>

namespace morvel::registry {
namespace {

using Operands = std::vector<py::Ref>;

// The operands of a raw argument tuple: a list in first place supplies them all; a single
// tuple supplies its items unless it is empty or holds just one tuple.
py::PyResult<Operands> raw_operands(PyObject* args) {
    // Arguments after a leading list are dropped: ([a, b], c) gives the operands a and b. No
    // argument at all gives an empty vector, and each caller decides what that means.
    Operands operands;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count == 0) return operands;
    PyObject* first = PyTuple_GET_ITEM(args, 0);
    PyObject* source = args;
    if (PyList_Check(first)) {
        // The tuple is a snapshot of the list, and each operand takes its own reference because
        // the snapshot is released on return.
        py::Ref items = py::Ref::steal(PySequence_Tuple(first));
        if (!items) return py::error_already_set();
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i)
            operands.push_back(py::Ref::borrow(PyTuple_GET_ITEM(items.get(), i)));
        return operands;
    }
    if (count == 1 && PyTuple_Check(first)) {
        const Py_ssize_t inner = PyTuple_GET_SIZE(first);
        // A lone (a, b) spreads into two operands and a lone (x,) into one when x is not a tuple.
        // A lone ((a, b),) stays whole, as does an empty tuple, so the result is one operand that
        // is itself a tuple.
        const bool spread = inner >= 2 || (inner == 1 && !PyTuple_Check(PyTuple_GET_ITEM(first, 0)));
        if (spread) source = first;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(source); ++i) operands.push_back(py::Ref::borrow(PyTuple_GET_ITEM(source, i)));
    return operands;
}

// Evaluates the operands from left to right, each value taking the slot of its node. The first
// failure ends the walk, so the operands to its right are not run.
py::PyResult<Operands> evaluated_operands(const Registry& registry, PyObject* args) {
    auto raw = raw_operands(args);
    if (!raw) return py::error_already_set();
    for (py::Ref& operand : *raw) {
        auto value = exec_node(registry, operand.get());
        if (!value) return py::error_already_set();
        operand = std::move(*value);
    }
    return raw;
}

Handled operator_value(py::Ref result) { return std::optional<py::Ref>(std::move(result)); }

Handled boolean(bool truth) { return operator_value(py::Ref::borrow(truth ? Py_True : Py_False)); }

// The operator is applied only after all operands have been evaluated. `empty` is the result for
// no operands, and a negative value means there is none, so the call raises TypeError instead. A
// single operand is returned unchanged, without calling the operator.
Handled fold(const Registry& registry, PyObject* args, OperatorFunction function, int empty) {
    auto operands = evaluated_operands(registry, args);
    if (!operands) return py::error_already_set();
    if (operands->empty()) {
        if (empty < 0) return py::raise(PyExc_TypeError, "requires at least one argument");
        py::Ref zero = py::Ref::steal(PyLong_FromLong(empty));
        if (!zero) return py::error_already_set();
        return operator_value(std::move(zero));
    }
    // Grouping is from the left for each operator that comes here, power included: 10, 3, 2 under
    // Sub gives (10 - 3) - 2 = 5, and 2, 3, 2 under Pow gives (2 ** 3) ** 2 = 64.
    py::Ref accumulator = std::move((*operands)[0]);
    for (std::size_t i = 1; i < operands->size(); ++i) {
        PyObject* pair[] = {accumulator.get(), (*operands)[i].get()};
        // The check comes before the call and is repeated for each step, because it has to see the
        // accumulator as it stands now: an intermediate result can be far larger than any operand.
        if (!result_size_allowed(function, pair[0], pair[1])) return py::error_already_set();
        py::Ref next = py::Ref::steal(PyObject_Vectorcall(registry.function(function), pair, 2, nullptr));
        if (!next) {
            // Reached only when the operator call itself fails; a refusal by the size check has
            // already returned.
            mark_arithmetic_overflow();
            return py::error_already_set();
        }
        accumulator = std::move(next);
    }
    return operator_value(std::move(accumulator));
}

// A chain link is Python's rich comparison and then the truth of its result (not the identity
// shortcut of PyObject_RichCompareBool, which would not ask an object equal to itself).
Handled chain(const Registry& registry, PyObject* args, int comparison) {
    // Unlike and/or, a chain evaluates all its operands before the first comparison: in 3 < 2 <
    // f() the call runs although the first link is already false.
    auto operands = evaluated_operands(registry, args);
    if (!operands) return py::error_already_set();
    // Only neighbours are compared: 1 < 5 < 3 fails at its second link, while 1 != 2 != 1 holds
    // because the two ones are not compared with each other. With fewer than two operands there is
    // no link and the answer is True.
    for (std::size_t i = 1; i < operands->size(); ++i) {
        py::Ref result = py::Ref::steal(PyObject_RichCompare((*operands)[i - 1].get(), (*operands)[i].get(), comparison));
        if (!result) return py::error_already_set();
        const int truth = PyObject_IsTrue(result.get());
        // The truth test can raise, for example in a user's __bool__. The negative value must be
        // handled before the test below, which would take -1 for a true link.
        if (truth < 0) return py::error_already_set();
        if (!truth) return boolean(false);
    }
    return boolean(true);
}

// `test` follows the C API convention: negative for a pending Python error, 0 for false, positive
// for true. Operands past the second are evaluated like the others but take no part in the test.
Handled pair_test(const Registry& registry, PyObject* args, const char* name, auto&& test) {
    auto operands = evaluated_operands(registry, args);
    if (!operands) return py::error_already_set();
    if (operands->size() < 2) return py::raise(PyExc_TypeError, std::string("'") + name + "' requires two arguments");
    const int truth = test((*operands)[0].get(), (*operands)[1].get());
    if (truth < 0) return py::error_already_set();
    return boolean(truth != 0);
}

// `deciding` is the truth value that settles the result: false for `and`, true for `or`. The
// operands stay raw here so that those after the deciding one are not evaluated: `and` over 1, 0,
// f() stops at 0. With no operands `and` gives True and `or` gives False.
Handled short_circuit(const Registry& registry, PyObject* args, bool deciding) {
    auto operands = raw_operands(args);
    if (!operands) return py::error_already_set();
    for (const py::Ref& operand : *operands) {
        auto truth = eval_truthy(registry, operand.get());
        if (!truth) return py::error_already_set();
        if (*truth == deciding) return boolean(deciding);
    }
    return boolean(!deciding);
}

// Reads the first argument directly, so a tuple there is not spread as in raw_operands. No
// argument gives an empty optional, which is neither a value nor an error. The method is looked up
// by name on the object, so a type without it raises AttributeError, not the TypeError of Python's
// own operator.
Handled unary(const Registry& registry, PyObject* args, const char* method) {
    if (PyTuple_GET_SIZE(args) == 0) return std::optional<py::Ref>();
    auto operand = exec_node(registry, PyTuple_GET_ITEM(args, 0));
    if (!operand) return py::error_already_set();
    py::Ref result = py::Ref::steal(PyObject_CallMethod(operand->get(), method, nullptr));
    if (!result) return py::error_already_set();
    return operator_value(std::move(result));
}

}  // namespace

// The last argument is the result for no operands: 0 for sums and differences, 1 for products, and
// -1 where an empty call is an error.
Handled eval_add(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::Add, 0); }
Handled eval_sub(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::Sub, 0); }
Handled eval_mul(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::Mul, 1); }
Handled eval_truediv(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::TrueDiv, -1); }
Handled eval_floordiv(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::FloorDiv, -1); }
Handled eval_mod(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::Mod, -1); }
Handled eval_pow(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::Pow, -1); }
Handled eval_band(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::And, -1); }
Handled eval_bor(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::Or, -1); }
Handled eval_bxor(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::Xor, -1); }
Handled eval_lshift(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::LShift, -1); }
Handled eval_rshift(const Registry& r, PyObject* args) { return fold(r, args, OperatorFunction::RShift, -1); }

Handled eval_compare_lt(const Registry& r, PyObject* args) { return chain(r, args, Py_LT); }
Handled eval_compare_le(const Registry& r, PyObject* args) { return chain(r, args, Py_LE); }
Handled eval_compare_gt(const Registry& r, PyObject* args) { return chain(r, args, Py_GT); }
Handled eval_compare_ge(const Registry& r, PyObject* args) { return chain(r, args, Py_GE); }
Handled eval_compare_eq(const Registry& r, PyObject* args) { return chain(r, args, Py_EQ); }
Handled eval_compare_ne(const Registry& r, PyObject* args) { return chain(r, args, Py_NE); }

Handled eval_in(const Registry& r, PyObject* args) {
    // The operands arrive as item, then container, while PySequence_Contains takes the container
    // first.
    return pair_test(r, args, "in", [](PyObject* item, PyObject* container) { return PySequence_Contains(container, item); });
}
Handled eval_not_in(const Registry& r, PyObject* args) {
    return pair_test(r, args, "not in", [](PyObject* item, PyObject* container) {
        const int in = PySequence_Contains(container, item);
        // An error has to pass through as it is: negating -1 gives 0, which pair_test would report
        // as False with an exception still pending.
        return in < 0 ? in : !in;
    });
}
Handled eval_is(const Registry& r, PyObject* args) {
    // The operand vector keeps both values alive during the test, so the address of a freed
    // temporary cannot be reused and make two objects look identical.
    return pair_test(r, args, "is", [](PyObject* a, PyObject* b) { return static_cast<int>(a == b); });
}
Handled eval_is_not(const Registry& r, PyObject* args) {
    return pair_test(r, args, "is not", [](PyObject* a, PyObject* b) { return static_cast<int>(a != b); });
}

Handled eval_and(const Registry& r, PyObject* args) { return short_circuit(r, args, false); }
Handled eval_or(const Registry& r, PyObject* args) { return short_circuit(r, args, true); }

Handled eval_null_coalesce(const Registry& r, PyObject* args) {
    auto operands = raw_operands(args);
    if (!operands) return py::error_already_set();
    if (operands->empty()) return py::raise(PyExc_TypeError, "?? requires at least one argument");
    // Only None moves on to the second operand; 0, False and an empty string are kept. The second
    // is evaluated only when needed and returned even if it is None. Operands after it are not
    // evaluated.
    auto first = exec_node(r, (*operands)[0].get());
    if (!first) return py::error_already_set();
    if (first->get() != Py_None) return operator_value(std::move(*first));
    // The count is checked this late so that a single operand is accepted as long as its value is
    // not None.
    if (operands->size() < 2) return py::raise(PyExc_TypeError, "?? requires a second argument when the first is None");
    auto second = exec_node(r, (*operands)[1].get());
    if (!second) return py::error_already_set();
    return operator_value(std::move(*second));
}

Handled eval_not_op(const Registry& r, PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0) return std::optional<py::Ref>();
    auto truth = eval_truthy(r, PyTuple_GET_ITEM(args, 0));
    if (!truth) return py::error_already_set();
    return boolean(!*truth);
}

Handled eval_neg_op(const Registry& r, PyObject* args) { return unary(r, args, "__neg__"); }
Handled eval_pos_op(const Registry& r, PyObject* args) { return unary(r, args, "__pos__"); }
Handled eval_bnot_op(const Registry& r, PyObject* args) { return unary(r, args, "__invert__"); }

}  // namespace morvel::registry
