/*
 * Builds the state of a tree-walking executor for one context and exposes it to Python as a class.
 * Construction reads the opcode numbers from the Python OpCode class, collects the operator
 * functions, fills the placeholder dict, adds helper functions to the context's globals, and
 * finally builds the table from opcode number to operation, which needs the numbers read earlier.
 * The Python methods are mostly thin adapters: they pass their arguments as a tuple to an
 * evaluation handler, hand on a failure as the pending Python error, and turn an empty result into
 * None.
 */
#include "exec/tree/registry/registry.h"

#include "exec/tree/registry/evaluation.h"
#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/python_support.h"
#include "python/binding.h"

#include <string>
#include <string_view>

namespace morvel::registry {

// The four spread builders of collection literals (host/prelude/spread.py).
std::string_view spread_source();

namespace {

// The macro list is turned into strings, and create() stores the number of name i in opcodes[i],
// so the order of that list decides which slot an opcode gets. A name added there must also exist
// on the Python OpCode class, or construction fails.
constexpr const char* kOperationNames[] = {
#define MORVEL_OPERATION_NAME(name) #name,
    MORVEL_REGISTRY_OPCODES(MORVEL_OPERATION_NAME)
#undef MORVEL_OPERATION_NAME
};

// The names `internals` holds a placeholder for, in the order they are stored; DIV copies
// TRUEDIV's entry between POS and NOT.
constexpr const char* kInternalsFirst[] = {"PUSH", "POP", "PUSH_PEEK", "ADD", "SUB", "MUL",
                                           "TRUEDIV", "FLOORDIV", "MOD", "POW", "NEG", "POS"};
// This list is wider than the dispatch order below: CALL and OP_LAMBDA get a placeholder here but
// have no row there. Each name is looked up on OpCode, so one missing attribute makes create()
// fail.
constexpr const char* kInternalsRest[] = {
    "NOT",          "OR",           "AND",          "NULL_COALESCE", "LT",           "LE",         "GT",
    "GE",           "EQ",           "NE",           "BNOT",          "BOR",          "BXOR",       "BAND",
    "LSHIFT",       "RSHIFT",       "GETATTR",      "GETITEM",       "SETATTR",      "SETITEM",    "SLICE",
    "SET_LOCALS",   "OP_FOR",       "OP_WHILE",     "OP_BLOCK",      "OP_IF",        "OP_RETURN",  "OP_BREAK",
    "OP_CONTINUE",  "OP_TRY",       "OP_RAISE",     "EXC_INFO",      "OP_LAMBDA",    "CALL",       "OP_MATCH",
    "ND_EMPTY_TOPOS", "ND_RECURSION", "ND_MAP",     "LIST_LITERAL",  "TUPLE_LITERAL", "SET_LITERAL", "DICT_LITERAL",
    "FSTRING",      "OP_STRUCT",    "TRAIT_DEF",    "ENUM_DEF",      "UNION_DEF",    "IN",         "NOT_IN",
    "IS",           "IS_NOT",       "TYPE_OF",      "GLOBALS",       "LOCALS"};

// The order the built-in dispatch compares the names in: the first match wins when two names
// share a number.
constexpr Operation kDispatchOrder[] = {
    Operation::NEG,        Operation::POS,          Operation::BNOT,          Operation::ADD,
    Operation::SUB,        Operation::MUL,          Operation::TRUEDIV,       Operation::FLOORDIV,
    Operation::MOD,        Operation::POW,          Operation::NOT,           Operation::OR,
    Operation::AND,        Operation::NULL_COALESCE, Operation::LT,           Operation::LE,
    Operation::GT,         Operation::GE,           Operation::EQ,            Operation::NE,
    Operation::IN,         Operation::NOT_IN,       Operation::IS,            Operation::IS_NOT,
    Operation::BOR,        Operation::BXOR,         Operation::BAND,          Operation::LSHIFT,
    Operation::RSHIFT,     Operation::PUSH,         Operation::PUSH_PEEK,     Operation::POP,
    Operation::LIST_LITERAL, Operation::TUPLE_LITERAL, Operation::SET_LITERAL, Operation::DICT_LITERAL,
    Operation::FSTRING,    Operation::GETATTR,      Operation::GETITEM,       Operation::SETATTR,
    Operation::SETITEM,    Operation::SLICE,        Operation::SET_LOCALS,    Operation::OP_FOR,
    Operation::OP_WHILE,   Operation::OP_BLOCK,     Operation::OP_IF,         Operation::OP_RETURN,
    Operation::OP_BREAK,   Operation::OP_CONTINUE,  Operation::OP_TRY,        Operation::OP_RAISE,
    Operation::EXC_INFO,   Operation::OP_MATCH,     Operation::ND_EMPTY_TOPOS, Operation::ND_RECURSION,
    Operation::ND_MAP,     Operation::OP_STRUCT,    Operation::TRAIT_DEF,     Operation::ENUM_DEF,
    Operation::UNION_DEF,  Operation::TYPE_OF,      Operation::GLOBALS,       Operation::LOCALS,
};

// Numbers from 0 to 1023 are looked up by index in a vector; negative and larger ones go to a map.
// The limit keeps one huge opcode number from forcing a huge vector: at most 1024 entries are
// allocated.
constexpr std::int32_t kSmallOpcodeLimit = 1024;

// Returns the class as a new reference. create() calls this twice, which is cheap because Python
// serves the second import from sys.modules.
py::PyResult<py::Ref> opcode_class() {
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.semantic.opcode"));
    if (!module) return py::error_already_set();
    py::Ref opcode = py::Ref::steal(PyObject_GetAttrString(module.get(), "OpCode"));
    if (!opcode) return py::error_already_set();
    return opcode;
}

// A missing attribute, a value that is not an int and a number beyond 32 bits all come back as a
// failure with the Python exception pending.
py::PyResult<std::int32_t> number_of(PyObject* opcode, const char* name) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(opcode, name));
    if (!value) return py::error_already_set();
    return read_opcode(value.get());
}

// The key is the attribute object itself, not its 32-bit number, so lookups follow Python's own
// hashing and equality. Names whose values compare equal share one entry, and the value stored is
// just True.
py::PyResult<void> store_placeholder(PyObject* internals, PyObject* opcode, const char* name) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(opcode, name));
    if (!value) return py::error_already_set();
    if (PyObject_SetItem(internals, value.get(), Py_True) < 0) return py::error_already_set();
    return {};
}

// `globals()` and `locals()` of a program: built per context, bound to it as their self.
PyObject* program_globals(PyObject* ctx, PyObject*, PyObject*) {
    // The program receives a shallow copy: adding or removing names in it leaves the context's
    // globals alone, while mutable values are still shared. Any arguments passed to the call are
    // ignored.
    py::Ref globals = py::Ref::steal(PyObject_GetAttrString(ctx, "globals"));
    if (!globals) return nullptr;
    // PyDict_Copy accepts only dicts and reports anything else as an internal error, so the type
    // is checked first to give a readable TypeError.
    if (!PyDict_Check(globals.get())) {
        py::raise_not_instance(globals.get(), "dict");
        return nullptr;
    }
    return PyDict_Copy(globals.get());
}

PyObject* program_locals(PyObject* ctx, PyObject*, PyObject*) {
    // The result is whatever the items() method of the context's locals returns, not a dict as
    // with globals(). As there, any arguments passed are ignored.
    py::Ref locals = py::Ref::steal(PyObject_GetAttrString(ctx, "locals"));
    if (!locals) return nullptr;
    return PyObject_CallMethod(locals.get(), "items", nullptr);
}

// METH_VARARGS with METH_KEYWORDS makes Python call the function with three parameters, which is
// why it takes a third one it does not use. The cast through void (*)() avoids the compiler
// warning about incompatible function types. The definition has static storage because function
// objects made from it keep a pointer to it.
PyMethodDef g_globals_def{"globals", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&program_globals)),
                          METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef g_locals_def{"locals", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&program_locals)),
                         METH_VARARGS | METH_KEYWORDS, nullptr};

// Adds six entries to the context's globals: globals, locals and the four spread builders.
// Existing entries of the same names are replaced. A failure part way returns at once and leaves
// the entries already stored in place.
py::PyResult<void> prepare_globals(PyObject* context) {
    py::Ref globals = py::Ref::steal(PyObject_GetAttrString(context, "globals"));
    if (!globals) return py::error_already_set();
    // The PyDict_ calls below work only on real dicts, so another mapping type is refused here
    // with a TypeError.
    if (!PyDict_Check(globals.get())) {
        py::raise_not_instance(globals.get(), "dict");
        return py::error_already_set();
    }
    for (PyMethodDef* def : {&g_globals_def, &g_locals_def}) {
        // The context becomes the function's self, which is how program_globals and program_locals
        // receive it as ctx. The function holds a reference to the context and is stored in the
        // context's globals, so the two form a reference cycle that only Python's garbage
        // collector can free.
        py::Ref function = py::Ref::steal(PyCFunction_New(def, context));
        if (!function) return py::error_already_set();
        if (PyDict_SetItemString(globals.get(), def->ml_name, function.get()) < 0) return py::error_already_set();
    }
    // The builders run in a namespace of their own that has Python's builtins (they import
    // `builtins`), so the program's globals gain the four functions and nothing else.
    const std::string source(spread_source());
    // Py_CompileString needs text ending in a NUL, which a string_view does not promise; the
    // std::string copy above supplies it. Py_file_input compiles a whole sequence of statements
    // rather than a single expression.
    py::Ref code = py::Ref::steal(Py_CompileString(source.c_str(), "<string>", Py_file_input));
    if (!code) return py::error_already_set();
    py::Ref namespace_ = py::Ref::steal(PyDict_New());
    // PyEval_GetBuiltins returns a borrowed reference and the dict takes its own, so nothing has
    // to be released here. The null test comes first, so a failed PyDict_New never reaches the
    // store.
    if (!namespace_ || PyDict_SetItemString(namespace_.get(), "__builtins__", PyEval_GetBuiltins()) < 0)
        return py::error_already_set();
    // One dict serves as both globals and locals, as for a module. The definitions therefore land
    // where the loop below looks for them, and the functions can find each other and their imports
    // when called.
    py::Ref ran = py::Ref::steal(PyEval_EvalCode(code.get(), namespace_.get(), namespace_.get()));
    if (!ran) return py::error_already_set();
    for (const char* name : {"__morvel_spread_list", "__morvel_spread_tuple", "__morvel_spread_set", "__morvel_spread_dict"}) {
        // The lookup returns null without an exception when the name is absent, so an error is
        // raised explicitly. The pointer stays valid because namespace_ holds the function; later
        // the functions keep that dict alive themselves as their __globals__.
        PyObject* function = PyDict_GetItemString(namespace_.get(), name);  // borrowed
        if (function == nullptr) return py::raise(PyExc_RuntimeError, std::string("spread builder missing: ") + name);
        if (PyDict_SetItemString(globals.get(), name, function) < 0) return py::error_already_set();
    }
    return {};
}

// ---- Python members ----

py::Ref get_ctx(const Registry& r) { return r.ctx.clone(); }
py::Ref get_internals(const Registry& r) { return r.internals.clone(); }
bool get_cache_enabled(const Registry& r) { return r.cache_enabled; }
// Only the flag changes here; handlers already in the cache stay there until enable_cache(False)
// or clear_cache() removes them.
void set_cache_enabled(Registry& r, bool enabled) { r.cache_enabled = enabled; }

// False empties the handler cache; True or no argument leaves it as it is. The cache_enabled flag
// is neither read nor written.
void enable_cache(const Registry& r, std::optional<bool> enabled) {
    if (!enabled.value_or(true)) r.handler_cache.clear();
}
void clear_cache(const Registry& r) { r.handler_cache.clear(); }
// Reading resets the value. With error_byte at 17 the first call returns 17 and the next returns
// -1, unless another position has been recorded in between.
std::int64_t take_error_byte(const Registry& r) { return std::exchange(r.error_byte, -1); }

// Both this and resolve_stmt go straight to exec_node, so the two Python names behave the same.
py::PyResult<py::Ref> exec_stmt(const Registry& r, PyObject* stmt) { return exec_node(r, stmt); }
py::PyResult<py::Ref> resolve_stmt(const Registry& r, PyObject* stmt) { return exec_node(r, stmt); }

// Two layers of result are unpacked: the outer one fails with a Python exception pending, the
// inner one is empty when no value was found. The empty case becomes None, so a caller cannot tell
// it from a name bound to None. Leaving out check means true.
py::PyResult<py::Ref> resolve_ident(const Registry& r, std::string ident, std::optional<bool> check) {
    // The length is passed explicitly, so the name may contain NUL characters; bytes that are not
    // valid UTF-8 raise a decoding error.
    py::Ref name = py::Ref::steal(PyUnicode_FromStringAndSize(ident.data(), static_cast<Py_ssize_t>(ident.size())));
    if (!name) return py::error_already_set();
    auto found = resolve_ident_core(r, name.get(), check.value_or(true));
    if (!found) return py::error_already_set();
    return *found ? std::move(**found) : py::Ref::none();
}

// Adapts an evaluation handler to a Python method taking any number of arguments. The handler is a
// template argument, so each use in the method table becomes a separate plain function with
// nothing to look up at call time.
template <OperationHandler Handler>
py::PyResult<py::Ref> items_method(const Registry& r, py::VarArgs items) {
    // Declared outside the branch because args is only a raw pointer: the substitute tuple has to
    // stay alive until the handler has returned.
    py::Ref empty;
    PyObject* args = items.tuple;
    // A call without arguments may arrive with no tuple at all. Handlers get an empty tuple
    // instead, so they never see a null pointer from here.
    if (args == nullptr) {
        empty = py::Ref::steal(PyTuple_New(0));
        if (!empty) return py::error_already_set();
        args = empty.get();
    }
    auto handled = Handler(r, args);
    if (!handled) return py::error_already_set();
    // A handler can succeed without producing a value. Python methods must return an object, so
    // that case becomes None.
    return *handled ? std::move(**handled) : py::Ref::none();
}

// Replaces a missing tuple just as items_method does, but make_registry_lambda already returns a
// plain result, so there is no empty case to turn into None.
py::PyResult<py::Ref> lambda_method(const Registry& r, py::VarArgs args) {
    py::Ref empty;
    PyObject* tuple = args.tuple;
    if (tuple == nullptr) {
        empty = py::Ref::steal(PyTuple_New(0));
        if (!empty) return py::error_already_set();
        tuple = empty.get();
    }
    return make_registry_lambda(r, tuple);
}

py::PyResult<py::Ref> handle_broadcast(const Registry& r, PyObject* node) { return eval_broadcast_node(r, node); }

// `operand` None or left out: none. `is_filter` must be a bool.
py::PyResult<py::Ref> apply_broadcast_method(const Registry& r, PyObject* target, PyObject* op, PyObject* operand,
                                             PyObject* is_filter) {
    bool filter = false;
    if (is_filter != nullptr) {
        // Only True and False are accepted; a value such as 1 is refused rather than tested for
        // truth. This also makes the comparison with Py_True below sufficient, as the two bools
        // are single objects.
        if (!PyBool_Check(is_filter)) {
            py::raise_not_instance(is_filter, "bool");
            py::name_argument_error("is_filter");
            return py::error_already_set();
        }
        filter = is_filter == Py_True;
    }
    // An omitted operand is already null and an explicit None is turned into null, so both mean
    // "no operand". A broadcast with None as its actual operand cannot be expressed through this
    // method.
    return apply_registry_broadcast(r, target, op, operand == Py_None ? nullptr : operand, filter);
}

// Serves handlers that need no operands, such as eval_pop: the Python method accepts none, and the
// handler still gets the tuple it expects, which is empty.
template <OperationHandler Handler>
py::PyResult<py::Ref> no_argument_method(const Registry& r) {
    py::Ref empty = py::Ref::steal(PyTuple_New(0));
    if (!empty) return py::error_already_set();
    auto handled = Handler(r, empty.get());
    if (!handled) return py::error_already_set();
    return *handled ? std::move(**handled) : py::Ref::none();
}

// Wraps the single argument in a tuple of length one to fit the common handler signature. Python
// checks the argument count through this signature, whereas items_method leaves it to the handler.
template <OperationHandler Handler>
py::PyResult<py::Ref> one_method(const Registry& r, PyObject* stmt) {
    // PyTuple_Pack takes its own reference to stmt, so releasing the tuple afterwards leaves the
    // caller's reference intact.
    py::Ref args = py::Ref::steal(PyTuple_Pack(1, stmt));
    if (!args) return py::error_already_set();
    auto handled = Handler(r, args.get());
    if (!handled) return py::error_already_set();
    return *handled ? std::move(**handled) : py::Ref::none();
}

}  // namespace

// The vector is only as long as the largest small number stored. If that is 80, it has 81 entries,
// and 200 falls through to the map, where create() puts only negative numbers and those from 1024
// up, so the answer is kNoOperation. Gaps inside the vector hold kNoOperation as well.
std::uint8_t Registry::operation_of(std::int32_t number) const noexcept {
    if (number >= 0 && number < static_cast<std::int32_t>(operation_of_small.size()))
        return operation_of_small[static_cast<std::size_t>(number)];
    auto found = operation_of_large.find(number);
    return found != operation_of_large.end() ? found->second : kNoOperation;
}

// Fills a local Registry step by step and returns it only when complete; on failure the partial
// object is destroyed and its references are released. The context is the last Python object
// changed, so an error in the opcode or operator lookups leaves its globals untouched.
py::PyResult<Registry> Registry::create(PyObject* context) {
    Registry made;
    {
        py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.semantic.opcode"));
        if (!module) return py::error_already_set();
        py::Ref ops = py::Ref::steal(PyObject_GetAttrString(module.get(), "CONTROL_FLOW_OPS"));
        if (!ops) return py::error_already_set();
        // Any iterable of ints will do, since the values are read through the iterator protocol.
        // They are kept as 32-bit numbers, so later membership tests need no Python calls.
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(ops.get()));
        if (!iterator) return py::error_already_set();
        while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
            auto number = read_opcode(item.get());
            if (!number) return py::error_already_set();
            made.control_flow_ops.insert(*number);
        }
        // PyIter_Next returns null both at the end and on an error, so the loop stops the same way
        // for each. Without this test, an iterator that raised would pass for a complete but
        // shorter set.
        if (PyErr_Occurred()) return py::error_already_set();
    }
    {
        auto opcode = opcode_class();
        if (!opcode) return py::error_already_set();
        for (std::size_t i = 0; i < kOperationCount; ++i) {
            // Name i fills slot i, which ties this loop to the order of the macro list. The
            // dispatch table at the end reads the numbers back per operation.
            auto number = number_of(opcode->get(), kOperationNames[i]);
            if (!number) return py::error_already_set();
            made.opcodes[i] = *number;
        }
    }
    {
        py::Ref operator_module = py::Ref::steal(PyImport_ImportModule("operator"));
        if (!operator_module) return py::error_already_set();
        py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
        if (!builtins) return py::error_already_set();
        // The names fill slots 0 to 21 of op_funcs by position, so their order has to agree with
        // the OperatorFunction values used for lookup; moving one here alone would pair an
        // operator with the wrong function. The trailing underscores in and_, or_ and not_ belong
        // to the names in Python's operator module, as the bare words are keywords.
        constexpr const char* kFunctions[] = {"add", "sub", "mul", "truediv", "floordiv", "mod", "pow", "lt",
                                              "le",  "gt",  "ge",  "eq",      "ne",       "and_", "or_", "xor",
                                              "lshift", "rshift", "neg", "pos", "invert", "not_"};
        for (std::size_t i = 0; i < std::size(kFunctions); ++i) {
            made.op_funcs[i] = py::Ref::steal(PyObject_GetAttrString(operator_module.get(), kFunctions[i]));
            if (!made.op_funcs[i]) return py::error_already_set();
        }
        // Stored by its enum value rather than by position, because abs is taken from builtins and
        // is not part of the list above.
        made.op_funcs[static_cast<std::size_t>(OperatorFunction::Abs)] =
            py::Ref::steal(PyObject_GetAttrString(builtins.get(), "abs"));
        if (!made.op_funcs[static_cast<std::size_t>(OperatorFunction::Abs)]) return py::error_already_set();
    }
    {
        // Python dicts keep insertion order, so the order of the stores below is the order seen
        // when iterating over internals.
        made.internals = py::Ref::steal(PyDict_New());
        if (!made.internals) return py::error_already_set();
        auto opcode = opcode_class();
        if (!opcode) return py::error_already_set();
        for (const char* name : kInternalsFirst) MORVEL_TRY(store_placeholder(made.internals.get(), opcode->get(), name));
        py::Ref div = py::Ref::steal(PyObject_GetAttrString(opcode->get(), "DIV"));
        if (!div) return py::error_already_set();
        py::Ref truediv = py::Ref::steal(PyObject_GetAttrString(opcode->get(), "TRUEDIV"));
        if (!truediv) return py::error_already_set();
        // The loop above has just stored True under TRUEDIV, so get finds it and DIV receives the
        // same value. Going through get means an absent key would give None and skip the store
        // instead of raising KeyError.
        py::Ref entry = py::Ref::steal(PyObject_CallMethod(made.internals.get(), "get", "O", truediv.get()));
        if (!entry) return py::error_already_set();
        if (entry.get() != Py_None && PyObject_SetItem(made.internals.get(), div.get(), entry.get()) < 0)
            return py::error_already_set();
        for (const char* name : kInternalsRest) MORVEL_TRY(store_placeholder(made.internals.get(), opcode->get(), name));
    }
    // Runs after the lookups above because it is the step that changes the context itself.
    MORVEL_TRY(prepare_globals(context));

    made.ctx = py::Ref::borrow(context);
    // Later rows never replace earlier ones: the dispatch order decides shared numbers.
    for (Operation operation : kDispatchOrder) {
        const std::int32_t number = made.opcode(operation);
        const auto row = static_cast<std::uint8_t>(operation);
        // The test for negative numbers comes first, since the casts to std::size_t below would
        // turn -1 into an enormous index. Negative numbers go to the map together with those from
        // 1024 up.
        if (number >= 0 && number < kSmallOpcodeLimit) {
            // Grows just enough to hold this number and marks the new slots as free. With an empty
            // vector, number 5 gives six entries, of which 0 to 4 stay kNoOperation; a following 3
            // then fits without resizing.
            if (made.operation_of_small.size() <= static_cast<std::size_t>(number))
                made.operation_of_small.resize(static_cast<std::size_t>(number) + 1, kNoOperation);
            // Written only while the slot is free. If ADD and SUB had the same number, ADD would
            // keep it, because it comes earlier in kDispatchOrder.
            if (made.operation_of_small[static_cast<std::size_t>(number)] == kNoOperation)
                made.operation_of_small[static_cast<std::size_t>(number)] = row;
        } else {
            // try_emplace does nothing when the key exists, which gives the map the same
            // first-wins rule as the vector.
            made.operation_of_large.try_emplace(number, row);
        }
    }
    // CALL is served before the table; it keeps its number wherever the others are.
    const std::int32_t call = made.opcode(Operation::CALL);
    // CALL has no row in kDispatchOrder, so it is added last and only if its number is still free;
    // an operation that already claimed the number keeps it.
    if (made.operation_of(call) == kNoOperation) {
        if (call >= 0 && call < kSmallOpcodeLimit) {
            if (made.operation_of_small.size() <= static_cast<std::size_t>(call))
                made.operation_of_small.resize(static_cast<std::size_t>(call) + 1, kNoOperation);
            // A plain assignment is enough here, as the test above has shown the slot to be free
            // or newly created.
            made.operation_of_small[static_cast<std::size_t>(call)] = static_cast<std::uint8_t>(Operation::CALL);
        } else {
            made.operation_of_large.try_emplace(call, static_cast<std::uint8_t>(Operation::CALL));
        }
    }
    return made;
}

// Reports held Python objects to the garbage collector so that it can detect cycles, for example
// between a cached handler and this registry. Py_VISIT skips null pointers, returns from this
// function when a visit gives a nonzero result, and relies on the parameters being called visit
// and arg.
int Registry::traverse(visitproc visit, void* arg) const {
    Py_VISIT(ctx.get());
    Py_VISIT(internals.get());
    // Only the handlers are Python objects; the keys need no visit.
    for (const auto& [number, handler] : handler_cache) Py_VISIT(handler.get());
    for (const py::Ref& value : stack) Py_VISIT(value.get());
    Py_VISIT(active_exception.get());
    return 0;
}

// Drops the references gathered while running: cached handlers, stack values and the active
// exception. Releasing them lets cycles through those objects be freed. The ctx and internals
// references are visited by traverse() but kept here.
void Registry::clear_references() {
    handler_cache.clear();
    stack.clear();
    active_exception.reset();
}

PyObject* registry_object(const Registry& registry) noexcept { return py::object_of(registry); }

// An unknown symbol gives an empty Ref with no Python exception set, so the caller must test the
// result and decide what to raise. Besides the signs, the words "abs" and "not" are accepted.
py::Ref unary_op_func(const Registry& registry, std::string_view symbol) {
    // Left without a value on purpose of the chain below: each branch either assigns it or
    // returns, so it is set before use.
    OperatorFunction f;
    if (symbol == "+") f = OperatorFunction::Pos;
    else if (symbol == "-") f = OperatorFunction::Neg;
    else if (symbol == "~") f = OperatorFunction::Invert;
    else if (symbol == "abs") f = OperatorFunction::Abs;
    else if (symbol == "not") f = OperatorFunction::Not;
    else return {};
    return py::Ref::borrow(registry.function(f));
}

// Returns the operator function for a symbol, or an empty Ref with no exception set when the table
// has no such row. Word operators such as "in" or "and" are not listed, so they give the empty
// result too.
py::Ref binary_op_func(const Registry& registry, std::string_view symbol) {
    struct Row {
        std::string_view symbol;
        OperatorFunction function;
    };
    static constexpr Row kRows[] = {
        {"+", OperatorFunction::Add},     {"-", OperatorFunction::Sub},     {"*", OperatorFunction::Mul},
        {"/", OperatorFunction::TrueDiv}, {"%", OperatorFunction::Mod},     {"&", OperatorFunction::And},
        {"|", OperatorFunction::Or},      {"^", OperatorFunction::Xor},     {"<", OperatorFunction::Lt},
        {">", OperatorFunction::Gt},      {"//", OperatorFunction::FloorDiv}, {"**", OperatorFunction::Pow},
        {"<=", OperatorFunction::Le},     {">=", OperatorFunction::Ge},     {"==", OperatorFunction::Eq},
        {"!=", OperatorFunction::Ne},     {"<<", OperatorFunction::LShift}, {">>", OperatorFunction::RShift},
    };
    for (const Row& row : kRows) {
        // Whole strings are compared, so "<" does not match "<<" or "<=", and the order of the
        // rows has no effect on the result.
        if (row.symbol == symbol) return py::Ref::borrow(registry.function(row.function));
    }
    return {};
}

// Describes the class to the binding layer: the constructor is Registry::create, and the tables
// map Python names to the functions above and to handlers defined with the operations. The tables
// are static because the returned spec is a reference that outlives this call and refers to them.
const py::ClassSpec& python_class(py::Tag<Registry>) {
// Adjacent string literals are joined, so name must be a literal and not a variable. For "_add"
// the text begins with "_add($self, *items)", followed by the "--" line; CPython reads that part
// as the signature and the rest as the docstring.
#define MORVEL_ITEMS_METHOD(name, handler, doc) \
    py::method<&items_method<handler>>(name, name "($self, *items)\n--\n\n" doc)
// Same text layout for methods with one argument. The signature names it stmt, whichever handler
// is used.
#define MORVEL_ONE_METHOD(name, handler, doc) py::method<&one_method<handler>>(name, name "($self, stmt)\n--\n\n" doc)
    // The same handlers serve direct calls from Python, so arguments are handed over as they come,
    // without evaluation in the adapters. A docstring's signature has to be kept in step with its
    // function by hand, since it is only text.
    static constexpr py::Method methods[] = {
        py::method<&exec_stmt>("exec_stmt", "exec_stmt($self, stmt)\n--\n\nEvaluate one node."),
        py::method<&resolve_stmt>("resolve_stmt", "resolve_stmt($self, stmt)\n--\n\nEvaluate one node."),
        py::method<&resolve_ident>("resolve_ident",
                                   "resolve_ident($self, ident, check=True)\n--\n\nResolve a name in the context."),
        py::method<&enable_cache>("enable_cache", "enable_cache($self, enabled=True)\n--\n\nEnable or clear the handler cache."),
        py::method<&clear_cache>("clear_cache", "clear_cache($self)\n--\n\nClear the handler cache."),
        py::method<&take_error_byte>("take_error_byte",
                                     "take_error_byte($self)\n--\n\nStart byte of the first failing node, then -1."),
        MORVEL_ITEMS_METHOD("_add", eval_add, "Addition: fold left with __add__"),
        MORVEL_ITEMS_METHOD("_sub", eval_sub, "Subtraction: fold left with __sub__"),
        MORVEL_ITEMS_METHOD("_mul", eval_mul, "Multiplication: fold left with __mul__"),
        MORVEL_ITEMS_METHOD("_truediv", eval_truediv, "True division: fold left with __truediv__"),
        MORVEL_ITEMS_METHOD("_floordiv", eval_floordiv, "Floor division: fold left with __floordiv__"),
        MORVEL_ITEMS_METHOD("_mod", eval_mod, "Modulo: fold left with __mod__"),
        MORVEL_ITEMS_METHOD("_pow", eval_pow, "Power: fold left with __pow__"),
        MORVEL_ITEMS_METHOD("_bit_and", eval_band, "Bitwise AND: fold left with &"),
        MORVEL_ITEMS_METHOD("_bit_or", eval_bor, "Bitwise OR: fold left with |"),
        MORVEL_ITEMS_METHOD("_bit_xor", eval_bxor, "Bitwise XOR: fold left with ^"),
        MORVEL_ITEMS_METHOD("_lshift", eval_lshift, "Left shift: fold left with <<"),
        MORVEL_ITEMS_METHOD("_rshift", eval_rshift, "Right shift: fold left with >>"),
        MORVEL_ITEMS_METHOD("_lt", eval_compare_lt, "Less than: a < b < c < ..."),
        MORVEL_ITEMS_METHOD("_le", eval_compare_le, "Less than or equal: a <= b <= c <= ..."),
        MORVEL_ITEMS_METHOD("_gt", eval_compare_gt, "Greater than: a > b > c > ..."),
        MORVEL_ITEMS_METHOD("_ge", eval_compare_ge, "Greater than or equal: a >= b >= c >= ..."),
        MORVEL_ITEMS_METHOD("_eq", eval_compare_eq, "Equality: a == b == c == ..."),
        MORVEL_ITEMS_METHOD("_ne", eval_compare_ne, "Not equal: a != b != c != ..."),
        MORVEL_ITEMS_METHOD("_in", eval_in, "Membership test: item in container"),
        MORVEL_ITEMS_METHOD("_not_in", eval_not_in, "Negated membership test: item not in container"),
        MORVEL_ITEMS_METHOD("_is", eval_is, "Identity test: a is b"),
        MORVEL_ITEMS_METHOD("_is_not", eval_is_not, "Negated identity test: a is not b"),
        MORVEL_ITEMS_METHOD("_bool_and", eval_and, "Boolean AND: short-circuit evaluation"),
        MORVEL_ITEMS_METHOD("_bool_or", eval_or, "Boolean OR: short-circuit evaluation"),
        MORVEL_ITEMS_METHOD("_null_coalesce", eval_null_coalesce, "Nil-coalescing: a ?? b"),
        MORVEL_ITEMS_METHOD("_list_literal", eval_list_literal, "Create a list literal from items"),
        MORVEL_ITEMS_METHOD("_tuple_literal", eval_tuple_literal, "Create a tuple literal from items"),
        MORVEL_ITEMS_METHOD("_set_literal", eval_set_literal, "Create a set literal from items"),
        py::method<&items_method<eval_dict_literal>>("_dict_literal", "_dict_literal($self, *pairs)\n--\n\nCreate a dict literal from key-value pairs"),
        py::method<&items_method<eval_fstring>>("_fstring", "_fstring($self, *parts)\n--\n\nEvaluate an f-string template"),
        MORVEL_ONE_METHOD("_push", eval_push, "Push a value onto the stack (no return value)"),
        MORVEL_ONE_METHOD("_push_peek", eval_push_peek, "Push a value onto the stack and return it"),
        py::method<&no_argument_method<eval_pop>>("_pop", "_pop($self)\n--\n\nPop a value from the stack"),
        py::method<&items_method<eval_getattr>>("_getattr", "_getattr($self, *args)\n--\n\nGet an attribute from an object: getattr(parent, ident)"),
        py::method<&items_method<eval_getitem>>("_getitem", "_getitem($self, *args)\n--\n\nGet an item from an object: obj[index]"),
        py::method<&items_method<eval_setattr>>("_setattr", "_setattr($self, *args)\n--\n\nSet an attribute on an object: setattr(obj, attr, value)"),
        py::method<&items_method<eval_setitem>>("_setitem", "_setitem($self, *args)\n--\n\nSet an item in an object: obj[index] = value"),
        py::method<&items_method<eval_slice>>("_slice", "_slice($self, *args)\n--\n\nCreate a slice object: slice(start, stop, step)"),
        py::method<&items_method<eval_set_locals>>("_set_locals", "_set_locals($self, *args)\n--\n\nSet local variables: set_locals((names,), value)"),
        py::method<&items_method<eval_block>>("_block", "_block($self, *args)\n--\n\nExecute a block of statements: { stmt1; stmt2; ... }"),
        py::method<&items_method<eval_if>>("_if", "_if($self, *args)\n--\n\nExecute conditional branches: if/elif/else"),
        py::method<&items_method<eval_for>>("_for", "_for($self, *args)\n--\n\nExecute a for loop: for identifier in iterable { block }"),
        py::method<&items_method<eval_while>>("_while", "_while($self, *args)\n--\n\nExecute a while loop: while condition { block }"),
        py::method<&items_method<eval_return>>("_return", "_return($self, *args)\n--\n\nReturn from a function or lambda"),
        py::method<&items_method<eval_break>>("_break", "_break($self, *args)\n--\n\nBreak out of the current loop"),
        py::method<&items_method<eval_continue>>("_continue", "_continue($self, *args)\n--\n\nContinue to the next iteration of the current loop"),
        py::method<&match_pattern_method>("_match_pattern",
                                          "_match_pattern($self, pattern, value)\n--\n\n"
                                          "Match a pattern against a value (for VM bytecode execution).\n\n"
                                          "Returns a dict of the names it binds, or None when it does not match."),
        py::method<&execute_nd_recursion_py>(
            "execute_nd_recursion_py",
            "execute_nd_recursion_py($self, seed, nd_lambda)\n--\n\n"
            "Execute ND-recursion starting from seed (Python-exposed wrapper)"),
        py::method<&execute_nd_map_py>("execute_nd_map_py",
                                       "execute_nd_map_py($self, data, func)\n--\n\n"
                                       "Execute ND-map on data (Python-exposed wrapper)"),
        py::method<&handle_broadcast>("_handle_broadcast",
                                      "_handle_broadcast($self, node)\n--\n\n"
                                      "Handle Broadcast nodes (internal method exposed for Python wrapper)"),
        py::method<&apply_broadcast_method>(
            "_apply_broadcast",
            "_apply_broadcast($self, target, operator, operand=None, is_filter=False)\n--\n\n"
            "Apply broadcasting operation (exposed for VM bytecode execution).\n\n"
            "Args:\n"
            "    target: The collection to broadcast over\n"
            "    operator: The operator, function, mask or node to apply\n"
            "    operand: Optional operand for binary operators (None: none)\n"
            "    is_filter: True for a filtering broadcast\n\n"
            "Returns:\n"
            "    The broadcast result"),
        py::method<&broadcast_map_helper>("_broadcast_map_helper",
                                          "_broadcast_map_helper($self, target, func)\n--\n\n"
                                          "Helper method to call broadcast_map from Python"),
        py::method<&lambda_method>("_lambda", "_lambda($self, *args)\n--\n\nCreate a lambda (anonymous function)"),
        MORVEL_ONE_METHOD("_bool_not", eval_not_op, "Boolean NOT: not value"),
        MORVEL_ONE_METHOD("_neg", eval_neg_op, "Unary negation: -value"),
        MORVEL_ONE_METHOD("_pos", eval_pos_op, "Unary positive: +value"),
        MORVEL_ONE_METHOD("_inv", eval_bnot_op,
                          "Bitwise inversion: ~value (Note: also called \"inv\" in some contexts)"),
    };
#undef MORVEL_ITEMS_METHOD
#undef MORVEL_ONE_METHOD
    // ctx and internals have a getter only, so Python cannot rebind them on an instance;
    // cache_enabled can also be assigned.
    static constexpr py::Property properties[] = {
        py::getter<&get_ctx>("ctx", "Execution context (morvel.context.Context)"),
        py::getter<&get_internals>("internals",
                                   "Internal operations map (Python dict, exposed to allow Python subclass to modify)"),
        py::property<&get_cache_enabled, &set_cache_enabled>("cache_enabled", "Cache enabled flag"),
    };
    // Built once, on the first call, and shared by later calls; C++ guarantees that this
    // initialisation runs only once even when threads race for it.
    static const py::ClassSpec spec{
        .name = "Registry",
        .module = "morvel._zolt",
        .doc = "Registry(context)\n--\n\nThe tree-walking executor of one execution context.",
        .constructor = py::constructor<&Registry::create>(),
        .methods = methods,
        .properties = properties,
        .unsendable = "_zolt::core::registry::Registry",
        .subclassable = true,
    };
    return spec;
}

}  // namespace morvel::registry
