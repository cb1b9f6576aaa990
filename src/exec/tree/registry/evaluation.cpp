/*
 * Evaluates a program tree by walking it recursively. exec_node is the entry for a node and for
 * the operands under it: it takes one native stack level, sorts the node by kind, and returns
 * either a value or an error result with the Python exception set. An operation first tries a
 * short path for two operands, then a built-in handler, then a handler looked up in the registry's
 * Python-side table; the handlers call back into exec_node for their operands. As a failure
 * unwinds, each exec_node on the way offers its node as the place of the error, and the registry
 * keeps the first known one.
 */
#include "exec/tree/registry/evaluation.h"

#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/python_support.h"
#include "exec/tree/registry/result_limits.h"
#include "ir/python/py_op.h"
#include "objects/types/py_enum_variant.h"
#include "objects/types/py_struct_proxy.h"
#include "python/stack_guard.h"
#include "python/type_object.h"

#include <string>

namespace morvel::registry {
namespace {

// A class whose name matches none of the other kinds counts as Literal, so an arbitrary Python
// object in the tree evaluates to itself.
enum class NodeKind : std::uint8_t { Literal, Op, Call, Ref, Broadcast };

// The rows of the built-in dispatch, indexed by Operation; null: the fallback serves it.
constexpr OperationHandler handler_of(Operation operation) {
    // CALL has no row here because eval_op sends it to eval_call_op before it asks for a handler:
    // that function needs the node itself as well as the operands.
    switch (operation) {
        case Operation::NEG: return eval_neg_op;
        case Operation::POS: return eval_pos_op;
        case Operation::BNOT: return eval_bnot_op;
        case Operation::ADD: return eval_add;
        case Operation::SUB: return eval_sub;
        case Operation::MUL: return eval_mul;
        case Operation::TRUEDIV: return eval_truediv;
        case Operation::FLOORDIV: return eval_floordiv;
        case Operation::MOD: return eval_mod;
        case Operation::POW: return eval_pow;
        case Operation::NOT: return eval_not_op;
        case Operation::OR: return eval_or;
        case Operation::AND: return eval_and;
        case Operation::NULL_COALESCE: return eval_null_coalesce;
        case Operation::LT: return eval_compare_lt;
        case Operation::LE: return eval_compare_le;
        case Operation::GT: return eval_compare_gt;
        case Operation::GE: return eval_compare_ge;
        case Operation::EQ: return eval_compare_eq;
        case Operation::NE: return eval_compare_ne;
        case Operation::IN: return eval_in;
        case Operation::NOT_IN: return eval_not_in;
        case Operation::IS: return eval_is;
        case Operation::IS_NOT: return eval_is_not;
        case Operation::BOR: return eval_bor;
        case Operation::BXOR: return eval_bxor;
        case Operation::BAND: return eval_band;
        case Operation::LSHIFT: return eval_lshift;
        case Operation::RSHIFT: return eval_rshift;
        case Operation::PUSH: return eval_push;
        case Operation::PUSH_PEEK: return eval_push_peek;
        case Operation::POP: return eval_pop;
        case Operation::LIST_LITERAL: return eval_list_literal;
        case Operation::TUPLE_LITERAL: return eval_tuple_literal;
        case Operation::SET_LITERAL: return eval_set_literal;
        case Operation::DICT_LITERAL: return eval_dict_literal;
        case Operation::FSTRING: return eval_fstring;
        case Operation::GETATTR: return eval_getattr;
        case Operation::GETITEM: return eval_getitem;
        case Operation::SETATTR: return eval_setattr;
        case Operation::SETITEM: return eval_setitem;
        case Operation::SLICE: return eval_slice;
        case Operation::SET_LOCALS: return eval_set_locals;
        case Operation::OP_FOR: return eval_for;
        case Operation::OP_WHILE: return eval_while;
        case Operation::OP_BLOCK: return eval_block;
        case Operation::OP_IF: return eval_if;
        case Operation::OP_RETURN: return eval_return;
        case Operation::OP_BREAK: return eval_break;
        case Operation::OP_CONTINUE: return eval_continue;
        case Operation::OP_TRY: return eval_try;
        case Operation::OP_RAISE: return eval_raise;
        case Operation::OP_STRUCT: return eval_struct;
        case Operation::TRAIT_DEF: return eval_trait_def;
        case Operation::ENUM_DEF: return eval_enum_def;
        case Operation::UNION_DEF: return eval_union_def;
        case Operation::OP_MATCH: return eval_match;
        case Operation::ND_MAP: return eval_nd_map;
        case Operation::ND_RECURSION: return eval_nd_recursion;
        case Operation::ND_EMPTY_TOPOS: return eval_nd_empty_topos;
        case Operation::EXC_INFO: return eval_exc_info;
        case Operation::TYPE_OF: return eval_type_of;
        case Operation::GLOBALS: return eval_globals;
        case Operation::LOCALS: return eval_locals;
        default: return nullptr;
    }
}

// Null means that interning failed; the Python error is already cleared, so a caller has to test
// the pointer and not the error state.
PyObject* interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) PyErr_Clear();
    return name;  // kept for the process's life
}

// The kind of a node's class, by its __name__; builtin value types are literals at once.
NodeKind kind_of(PyObject* node) {
    PyTypeObject* type = Py_TYPE(node);
    if (type == py::type_object<ir::Op>()) return NodeKind::Op;
    // The checks are exact, so an instance of a subclass of int or dict goes on to the name test
    // below. Tuples and lists are literals as they stand: their elements are not evaluated here.
    if (PyLong_CheckExact(node) || PyUnicode_CheckExact(node) || PyFloat_CheckExact(node) || node == Py_None ||
        PyBool_Check(node) || PyTuple_CheckExact(node) || PyList_CheckExact(node) || PyDict_CheckExact(node))
        return NodeKind::Literal;
    // The cache holds the answer per type while the type's version tag says it is unchanged:
    // a class's __name__ can be assigned, which gives it a new tag.
    struct Cached {
        PyTypeObject* type = nullptr;
        unsigned int tag = 0;
        NodeKind kind = NodeKind::Literal;
    };
    // Eight slots, one candidate per type. The address is shifted by 4 to drop its alignment bits
    // and the next three bits choose the slot: 0x1230 becomes 0x123, and 0x123 & 7 is slot 3.
    // Types that share a slot overwrite each other, which costs a repeated name lookup but gives
    // no wrong answer, since both type and tag are compared.
    static Cached cache[8];
    // Zero stands for a type without a valid tag. Such a type is neither looked up nor stored,
    // because a later change of its name could not be noticed.
    const unsigned int tag = PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
    Cached& slot = cache[(reinterpret_cast<std::uintptr_t>(type) >> 4) & 7];
    if (tag != 0 && slot.type == type && slot.tag == tag) return slot.kind;
    py::Ref name = py::Ref::steal(PyType_GetName(type));
    NodeKind kind = NodeKind::Literal;
    // A name that cannot be read makes the node a literal; the error is dropped so that it does
    // not surface in a later, unrelated call.
    if (!name) {
        PyErr_Clear();
    } else if (PyUnicode_CompareWithASCIIString(name.get(), "Broadcast") == 0) {
        kind = NodeKind::Broadcast;
    } else if (PyUnicode_CompareWithASCIIString(name.get(), "Op") == 0) {
        kind = NodeKind::Op;
    } else if (PyUnicode_CompareWithASCIIString(name.get(), "Call") == 0) {
        kind = NodeKind::Call;
    } else if (PyUnicode_CompareWithASCIIString(name.get(), "Ref") == 0) {
        kind = NodeKind::Ref;
    }
    if (tag != 0) slot = Cached{type, tag, kind};
    return kind;
}

// Returns the node's own start byte, or -1 when it has none. It clears whatever Python error is
// pending, so a caller that still needs the raised exception must take it out first, as
// record_failure does.
long long own_start(PyObject* node) {
    long long start = -1;
    if (Py_TYPE(node) == py::type_object<ir::Op>()) {
        // The front end gives operations it has no place for the empty span at 0.
        const ir::Op& op = py::instance_of<ir::Op>(node)->value();
        start = op.start_byte() == 0 && op.end_byte() == 0 ? -1 : op.start_byte();
    } else if (PyObject* value = PyObject_GetAttr(node, node_names().start_byte)) {
        start = PyLong_Check(value) ? PyLong_AsLongLong(value) : -1;
        Py_DECREF(value);
    }
    // Covers a node without the attribute and an integer too large for long long; in the second
    // case the conversion has already returned -1.
    if (PyErr_Occurred()) PyErr_Clear();
    return start;
}

// Where a failing node's expression begins: its own start, or further left where its first
// operand begins (a method call's place is its receiver's, a subscript without a place of its
// own gets the subscripted value's), as the VM reports them.
long long node_start(PyObject* node) {
    long long start = own_start(node);
    // A chain of first operands: `a.b.c()` is a few links, never the depth of a program.
    for (int link = 0; link < 32 && Py_TYPE(node) == py::type_object<ir::Op>(); ++link) {
        // The reference keeps the operand tuple alive while its first element is inspected.
        const py::Ref args = py::instance_of<ir::Op>(node)->value().args();
        if (!args || !PyTuple_Check(args.get()) || PyTuple_GET_SIZE(args.get()) == 0) break;
        node = PyTuple_GET_ITEM(args.get(), 0);
        // Bare tuples, strings and integers carry no place, so the chain ends there.
        if (PyTuple_Check(node) || PyUnicode_Check(node) || PyLong_Check(node)) break;
        const long long first = own_start(node);
        // The smallest known start wins and -1 never replaces a known one. With an own start of 12
        // and first operands at 9 and then 4, the result is 4.
        if (first >= 0 && (start < 0 || first < start)) start = first;
    }
    return start;
}

// Whether the error's trail already ends with a place in this registry's program.
bool trail_ends_here(const Registry& registry, PyObject* trail) {
    if (trail == nullptr || !PyList_Check(trail) || PyList_GET_SIZE(trail) == 0) return false;
    PyObject* last = PyList_GET_ITEM(trail, PyList_GET_SIZE(trail) - 1);
    // The context is compared by identity, and only with the last entry. An error that goes from
    // program A through B and back into A therefore gets three entries, A, B, A, while further
    // levels inside the same program add none.
    return PyTuple_Check(last) && PyTuple_GET_SIZE(last) == 2 && PyTuple_GET_ITEM(last, 0) == registry.ctx.get();
}

// The innermost failing node with a known position records it; signals never do. Besides the
// registry's own first place, the error carries a trail of (context, start byte) pairs, one per
// program it unwinds through, innermost first: the report of an error that crossed from an
// imported module into its importer shows every program's line.
void record_failure(const Registry& registry, PyObject* node) {
    // The exception is taken out of the error state while attributes are read and written below,
    // since those calls must not run with an error pending. The same reference goes back at the
    // end.
    PyObject* raised = PyErr_GetRaisedException();
    if (raised != nullptr && !is_control_signal(raised)) {
        static PyObject* const names = interned("__morvel_trail__");
        py::Ref trail = names ? py::Ref::steal(PyObject_GetAttr(raised, names)) : py::Ref();
        if (!trail) PyErr_Clear();
        // A negative error_byte means that no place has been recorded yet.
        const bool first_here = registry.error_byte < 0;
        const bool crossing = !trail_ends_here(registry, trail.get());
        // Once the innermost node has filled both places, the outer nodes of the same program skip
        // the search. A node without a known start leaves them open, so its parent gets the next
        // try.
        if (first_here || crossing) {
            const long long start = node_start(node);
            if (start >= 0 && first_here) registry.error_byte = start;
            if (start >= 0 && crossing) {
                // A missing attribute, or one that holds something other than a list, is replaced
                // by a new list, which is attached to the exception below.
                if (!trail || !PyList_Check(trail.get())) trail = py::Ref::steal(PyList_New(0));
                py::Ref place = trail ? py::Ref::steal(Py_BuildValue("(OL)", registry.ctx.get(), start)) : py::Ref();
                // The trail is an extra: if it cannot be built or attached, that secondary error
                // is cleared and the original exception still goes on. The test of place comes
                // before the append because a null trail also leaves place null.
                if (!names || !place || PyList_Append(trail.get(), place.get()) < 0 ||
                    PyObject_SetAttr(raised, names, trail.get()) < 0)
                    PyErr_Clear();
            }
        }
    }
    PyErr_SetRaisedException(raised);
}

// The fields hold their own references, so the operands stay alive while the operation runs,
// whatever happens to the node meanwhile.
struct OpFields {
    std::int32_t ident;
    py::Ref args;
    py::Ref kwargs;  // None, a mapping, or empty when it could not be read
};

// Reads a native Op directly and another class named "Op" through its attributes. For a native Op,
// absent args or kwargs become None; eval_op then rejects None args with its tuple check.
py::PyResult<OpFields> op_fields(PyObject* node) {
    if (Py_TYPE(node) == py::type_object<ir::Op>()) {
        const ir::Op& op = py::instance_of<ir::Op>(node)->value();
        OpFields fields{op.ident(), op.args(), op.kwargs()};
        if (!fields.args) fields.args = py::Ref::none();
        if (!fields.kwargs) fields.kwargs = py::Ref::none();
        return fields;
    }
    py::Ref ident = py::Ref::steal(PyObject_GetAttr(node, node_names().ident));
    if (!ident) return py::error_already_set();
    auto number = read_opcode(ident.get());
    if (!number) return py::error_already_set();
    py::Ref args = py::Ref::steal(PyObject_GetAttr(node, node_names().args));
    if (!args) return py::error_already_set();
    py::Ref kwargs = py::Ref::steal(PyObject_GetAttr(node, node_names().kwargs));
    if (!kwargs) return py::error_already_set();
    return OpFields{*number, std::move(args), std::move(kwargs)};
}

// The ten two-operand operations that go straight to the first value's method.
struct FastOperator {
    Operation operation;
    const char* method;
    OperatorFunction fallback;
};
constexpr FastOperator kFastOperators[] = {
    {Operation::ADD, "__add__", OperatorFunction::Add},     {Operation::SUB, "__sub__", OperatorFunction::Sub},
    {Operation::MUL, "__mul__", OperatorFunction::Mul},     {Operation::TRUEDIV, "__truediv__", OperatorFunction::TrueDiv},
    {Operation::LT, "__lt__", OperatorFunction::Lt},        {Operation::GT, "__gt__", OperatorFunction::Gt},
    {Operation::LE, "__le__", OperatorFunction::Le},        {Operation::GE, "__ge__", OperatorFunction::Ge},
    {Operation::EQ, "__eq__", OperatorFunction::Eq},        {Operation::NE, "__ne__", OperatorFunction::Ne},
};

// Evaluates left before right, and a failing left operand means the right one does not run. Both
// results stay owned here until the operation ends, so the raw pointers a and b remain valid.
py::PyResult<py::Ref> fast_two_operands(const Registry& registry, const FastOperator& fast, PyObject* args) {
    auto left = exec_node(registry, PyTuple_GET_ITEM(args, 0));
    if (!left) return py::error_already_set();
    auto right = exec_node(registry, PyTuple_GET_ITEM(args, 1));
    if (!right) return py::error_already_set();
    PyObject* a = left->get();
    PyObject* b = right->get();
    // The limit is checked before any method or operator runs, so a result over the limit is
    // refused before it is built.
    if (!result_size_allowed(fast.fallback, a, b)) return py::error_already_set();
    // Exact ints, floats and strs answer the method's way: the operator call gives the same.
    const bool plain = (PyLong_CheckExact(a) || PyFloat_CheckExact(a) || PyUnicode_CheckExact(a)) &&
                       (PyLong_CheckExact(b) || PyFloat_CheckExact(b) || PyUnicode_CheckExact(b));
    if (!plain) {
        py::Ref name = py::Ref::steal(PyUnicode_InternFromString(fast.method));
        if (!name) return py::error_already_set();
        // This is an ordinary attribute call, so a left value without the method fails with
        // AttributeError here and does not reach the function below. Only a NotImplemented result
        // goes on to it.
        py::Ref result = py::Ref::steal(PyObject_CallMethodOneArg(a, name.get(), b));
        if (!result) return py::error_already_set();
        if (result.get() != Py_NotImplemented) return result;
    }
    PyObject* pair[] = {a, b};
    py::Ref result = py::Ref::steal(PyObject_Vectorcall(registry.function(fast.fallback), pair, 2, nullptr));
    if (!result) {
        mark_arithmetic_overflow();
        return py::error_already_set();
    }
    return result;
}

// Serves opcodes without a built-in row, and those whose built-in handler declined. The handler
// comes from the registry's internals table and is called with a positional tuple and a keyword
// dict built here.
py::PyResult<py::Ref> fallback(const Registry& registry, std::int32_t number, PyObject* args, PyObject* kwargs) {
    py::Ref handler;
    if (registry.cache_enabled) {
        auto cached = registry.handler_cache.find(number);
        // The clone keeps the handler alive during the call even if evaluating the operands
        // changes the cache.
        if (cached != registry.handler_cache.end()) handler = cached->second.clone();
    }
    if (!handler) {
        py::Ref key = py::Ref::steal(PyLong_FromLong(number));
        if (!key) return py::error_already_set();
        py::Ref found = py::Ref::steal(PyObject_CallMethod(registry.internals.get(), "get", "O", key.get()));
        if (!found) return py::error_already_set();
        // An opcode nothing serves is not remembered: a handler stored later is found.
        if (registry.cache_enabled && found.get() != Py_None) registry.handler_cache[number] = found.clone();
        handler = std::move(found);
    }
    if (handler.get() == Py_None) return py::raise(PyExc_RuntimeError, "Unknown operation: " + std::to_string(number));

    // Handlers of control flow operations get their operands as unevaluated nodes, so they decide
    // what runs and how often. Other handlers get finished values.
    const bool raw = registry.control_flow_ops.contains(number);
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    py::Ref positional = py::Ref::steal(PyTuple_New(count));
    if (!positional) return py::error_already_set();
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(args, i);
        if (raw) {
            // PyTuple_SET_ITEM takes over a reference: the borrowed item needs a new one, while an
            // evaluated value gives up its own below.
            PyTuple_SET_ITEM(positional.get(), i, Py_NewRef(item));
        } else {
            auto value = exec_node(registry, item);
            if (!value) return py::error_already_set();
            PyTuple_SET_ITEM(positional.get(), i, value->release());
        }
    }
    py::Ref keywords = py::Ref::steal(PyDict_New());
    if (!keywords) return py::error_already_set();
    py::Ref items = py::Ref::steal(PyObject_CallMethodNoArgs(kwargs, node_names().items));
    if (!items) return py::error_already_set();
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(items.get()));
    if (!iterator) return py::error_already_set();
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
        py::Ref key = py::Ref::steal(PySequence_GetItem(item.get(), 0));
        py::Ref node = key ? py::Ref::steal(PySequence_GetItem(item.get(), 1)) : py::Ref();
        if (!node) return py::error_already_set();
        py::Ref value = node.clone();
        if (!raw) {
            auto evaluated = exec_node(registry, node.get());
            if (!evaluated) return py::error_already_set();
            value = std::move(*evaluated);
        }
        // With a repeated key the later value wins, but each of its nodes has been evaluated by
        // then.
        if (PyDict_SetItem(keywords.get(), key.get(), value.get()) < 0) return py::error_already_set();
    }
    // PyIter_Next returns null both at the end and on failure; only the error state tells them
    // apart.
    if (PyErr_Occurred()) return py::error_already_set();
    py::Ref result = py::Ref::steal(PyObject_Call(handler.get(), positional.get(), keywords.get()));
    if (!result) return py::error_already_set();
    return result;
}

// Chooses the route for one operation. The order matters: the two-operand path must come before
// the handler table, which has rows for the same operators and would otherwise take them all.
py::PyResult<py::Ref> eval_op(const Registry& registry, PyObject* node) {
    auto fields = op_fields(node);
    if (!fields) return py::error_already_set();
    PyObject* args = fields->args.get();
    if (!PyTuple_Check(args)) {
        py::raise_not_instance(args, "tuple");
        return py::error_already_set();
    }
    const std::uint8_t row = registry.operation_of(fields->ident);
    // An arithmetic or comparison node with kwargs, or with a number of operands other than two,
    // skips this path and goes to its regular handler.
    if (fields->kwargs.get() == Py_None && PyTuple_GET_SIZE(args) == 2 && row != kNoOperation) {
        for (const FastOperator& fast : kFastOperators) {
            if (static_cast<std::uint8_t>(fast.operation) == row) return fast_two_operands(registry, fast, args);
        }
    }
    if (row == static_cast<std::uint8_t>(Operation::CALL)) return eval_call_op(registry, args, node);
    if (row != kNoOperation) {
        if (OperationHandler handler = handler_of(static_cast<Operation>(row))) {
            auto handled = handler(registry, args);
            if (!handled) return py::error_already_set();
            // An empty optional means that the handler declined. The fallback then evaluates the
            // operands itself unless the opcode is a raw one, so a handler should decline before
            // it evaluates anything, or side effects would happen twice.
            if (*handled) return std::move(**handled);
        }
    }
    return fallback(registry, fields->ident, args, fields->kwargs.get());
}

py::PyResult<py::Ref> exec_node_unguarded(const Registry& registry, PyObject* node) {
    switch (kind_of(node)) {
        // The node itself is the value: a list or dict in the tree comes back as the same object
        // at each evaluation, so a change made to it is seen the next time.
        case NodeKind::Literal: return py::Ref::borrow(node);
        case NodeKind::Op: return eval_op(registry, node);
        case NodeKind::Call: return eval_call_node(registry, node);
        case NodeKind::Ref: {
            py::Ref ident = py::Ref::steal(PyObject_GetAttr(node, node_names().ident));
            if (!ident) return py::error_already_set();
            if (!PyUnicode_Check(ident.get())) {
                py::raise_not_instance(ident.get(), "str");
                return py::error_already_set();
            }
            auto value = resolve_ident_core(registry, ident.get(), true);
            if (!value) return py::error_already_set();
            // The optional is unwrapped without a test, so the call above, made with `true`, has
            // to report an unknown name as an error and not as an empty result.
            return std::move(**value);
        }
        case NodeKind::Broadcast: return eval_broadcast_node(registry, node);
    }
    return py::Ref::borrow(node);
}

}  // namespace

// Removes the trail from an exception, so that record_failure starts a new one if it is raised
// again. An exception that is currently raised is set aside and put back, and failures in between
// are dropped.
void forget_error_trail(PyObject* exception) {
    static PyObject* const names = interned("__morvel_trail__");
    if (names == nullptr) return;
    PyObject* raised = PyErr_GetRaisedException();
    if (PyObject_HasAttrWithError(exception, names) == 1 && PyObject_DelAttr(exception, names) < 0) PyErr_Clear();
    if (PyErr_Occurred()) PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

// The names are interned at the first call and not at load time, because the interpreter must be
// running by then. The initializers are positional and must follow the field order of NodeNames.
const NodeNames& node_names() {
    static const NodeNames names{interned("ident"),     interned("args"), interned("kwargs"),       interned("start_byte"),
                                 interned("func"),      interned("tail"), interned("pass_context"), interned("items")};
    return names;
}

py::PyResult<py::Ref> exec_node(const Registry& registry, PyObject* node) {
    // Deep trees and deep recursion of the program end with RecursionError, not a crash.
    if (!py::enter_native_level(" while evaluating a program")) {
        record_failure(registry, node);
        return py::error_already_set();
    }
    auto value = exec_node_unguarded(registry, node);
    // Left before the result is examined, so that success and failure both give the level back;
    // otherwise each caught error would use up some of the depth for good.
    py::leave_native_level();
    if (!value) {
        record_failure(registry, node);
        return py::error_already_set();
    }
    return value;
}

// Truth follows Python's rules, so a value's `__bool__` or `__len__` may run and raise. Such an
// error arises after the node's own exec_node has returned, and gets its place from an enclosing
// one.
py::PyResult<bool> eval_truthy(const Registry& registry, PyObject* node) {
    auto value = exec_node(registry, node);
    if (!value) return py::error_already_set();
    const int truth = PyObject_IsTrue(value->get());
    if (truth < 0) return py::error_already_set();
    return truth != 0;
}

// Builds a triple in the shape of sys.exc_info(), but the traceback slot is None even when an
// exception is active. Without one, all three are None.
Handled eval_exc_info(const Registry& registry, PyObject*) {
    PyObject* exception = registry.active_exception ? registry.active_exception.get() : nullptr;
    py::Ref info = exception != nullptr
                       ? py::Ref::steal(PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception, Py_None))
                       : py::Ref::steal(PyTuple_Pack(3, Py_None, Py_None, Py_None));
    if (!info) return py::error_already_set();
    return std::optional<py::Ref>(std::move(info));
}

Handled eval_type_of(const Registry& registry, PyObject* args) {
    // Without an operand the handler declines, before anything is evaluated, and eval_op turns to
    // the fallback.
    if (PyTuple_GET_SIZE(args) == 0) return std::optional<py::Ref>();
    auto value = exec_node(registry, PyTuple_GET_ITEM(args, 0));
    if (!value) return py::error_already_set();
    PyObject* v = value->get();
    const char* fixed = nullptr;
    // Bool must be tested before int, since it is a subclass of int and True would otherwise be
    // reported as "int". These checks also accept subclasses, so an instance of a dict subclass is
    // a "dict".
    if (v == Py_None) fixed = "nil";
    else if (PyBool_Check(v)) fixed = "bool";
    else if (PyLong_Check(v)) fixed = "int";
    else if (PyFloat_Check(v)) fixed = "float";
    else if (PyUnicode_Check(v)) fixed = "string";
    else if (PyList_Check(v)) fixed = "list";
    else if (PyTuple_Check(v)) fixed = "tuple";
    else if (PyDict_Check(v)) fixed = "dict";
    else if (PyAnySet_Check(v)) fixed = "set";
    if (fixed != nullptr) {
        py::Ref name = py::Ref::steal(PyUnicode_InternFromString(fixed));
        if (!name) return py::error_already_set();
        return std::optional<py::Ref>(std::move(name));
    }
    std::string text;
    // Structs and enum variants are tested before callables, so one that can be called still
    // reports its own type name.
    if (auto struct_name = types::struct_proxy_type_name(v)) {
        text = *struct_name;
    } else if (PyObject_TypeCheck(v, py::type_object<types::MorvelEnumVariant>())) {
        py::Ref enum_name = py::Ref::steal(PyObject_GetAttrString(v, "enum_name"));
        if (!enum_name) return py::error_already_set();
        return std::optional<py::Ref>(std::move(enum_name));
    } else if (PyCallable_Check(v)) {
        text = "function";
    } else {
        // The qualified name keeps its outer parts: an instance of Inner nested in Outer gives
        // "outer.inner". If the name cannot be read as UTF-8, the error is dropped and the answer
        // is "object".
        py::Ref qualname = py::Ref::steal(PyType_GetQualName(Py_TYPE(v)));
        const char* utf8 = qualname ? PyUnicode_AsUTF8(qualname.get()) : nullptr;
        if (utf8 == nullptr) {
            PyErr_Clear();
            text = "object";
        } else {
            text = utf8;
            for (char& c : text) {
                // Only ASCII capitals change, for example 'Q' (81) to 'q' (113). The bytes of
                // multi-byte UTF-8 characters lie outside A to Z, so the text stays valid.
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    py::Ref name = py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!name) return py::error_already_set();
    return std::optional<py::Ref>(std::move(name));
}

Handled eval_globals(const Registry& registry, PyObject*) {
    py::Ref globals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "globals"));
    if (!globals) return py::error_already_set();
    if (!PyDict_Check(globals.get())) {
        py::raise_not_instance(globals.get(), "dict");
        return py::error_already_set();
    }
    // The copy is shallow: adding or rebinding a name in it leaves the program's globals alone,
    // but a mutable value is shared and changes to it show in both.
    py::Ref copy = py::Ref::steal(PyDict_Copy(globals.get()));
    if (!copy) return py::error_already_set();
    return std::optional<py::Ref>(std::move(copy));
}

// Returns what the `items` method of the context's locals gives, not a mapping as eval_globals
// does. No copy is made here, so if locals is a plain dict the result is a live view that follows
// later changes.
Handled eval_locals(const Registry& registry, PyObject*) {
    py::Ref locals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "locals"));
    if (!locals) return py::error_already_set();
    py::Ref items = py::Ref::steal(PyObject_CallMethodNoArgs(locals.get(), node_names().items));
    if (!items) return py::error_already_set();
    return std::optional<py::Ref>(std::move(items));
}

}  // namespace morvel::registry
