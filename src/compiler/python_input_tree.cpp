// Python node objects to a native IR tree, read the way the engine compiler reads them.
#include "compiler/python_input_tree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ir/python/py_op.h"
#include "python/binding.h"
#include "runtime/python_values.h"

namespace morvel::compiler {

namespace {

using ir::IR;
using ir::IROpCode;

// Whether a list met here is compiled (a statement sequence) or read by an emitter as operands.
enum class Role : uint8_t { Statements, Operand };

// For use right after a C API call has reported an error, while its exception is still pending.
CompileFailure python_failure() { return CompileFailure::take_python_exception(); }

CompileFailure not_instance(PyObject* obj, std::string_view class_name) {
    return CompileFailure::of(FailureClass::TypeError, py::not_instance_text(obj, class_name));
}

// A missing attribute and a property that raises both end the reading with Python's own exception.
Result<py::Ref, CompileFailure> attribute(PyObject* obj, const char* name) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(obj, name));
    if (!value) return err(python_failure());
    return value;
}

// The binding layer's string conversion: a str and nothing else.
Result<std::string, CompileFailure> text_of(PyObject* obj) {
    if (!PyUnicode_Check(obj)) return err(not_instance(obj, "str"));
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, so it is copied before the caller can drop that
    // object. The explicit size keeps text with embedded null characters whole.
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (utf8 == nullptr) return err(python_failure());
    return std::string(utf8, static_cast<size_t>(size));
}

Result<int64_t, CompileFailure> signed_integer(PyObject* obj) {
    long long value = PyLong_AsLongLong(obj);
    // -1 is also a valid integer, so the pending exception is what tells an error from a value.
    if (value == -1 && PyErr_Occurred()) return err(python_failure());
    return static_cast<int64_t>(value);
}

// Gives the bare class name without its module. Node and pattern classes are recognised by this
// text, so a subclass under another name is not taken for its base class.
Result<std::string, CompileFailure> type_name(PyObject* obj) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(obj)));
    if (!name) return err(python_failure());
    return text_of(name.get());
}

// The text of a str attribute, or nothing (no error left set) when it is missing or no str.
std::optional<std::string> optional_text_attribute(PyObject* obj, const char* name) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(obj, name));
    if (!value || !PyUnicode_Check(value.get())) {
        // Also reached when the attribute exists but is no str; no exception is pending then and
        // the call changes nothing.
        PyErr_Clear();
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(utf8, static_cast<size_t>(size));
}

// One recursive reading of a Python tree. `node` counts the depth and passes the object to
// `classify`, which sends lists to `sequence` and everything else to `object_node`; their readers
// come back to `node` for each child. Match patterns take a parallel road through `pattern`.
// Constants without a literal form go into the caller's table, which is held by reference and must
// outlive the reader.
class PythonInputReader {
public:
    explicit PythonInputReader(PythonInputConstants& constants) : constants_(constants) {}

    Result<IR, CompileFailure> node(PyObject* obj, Role role) {
        // Later walks recurse once per level; a self-containing list also ends here.
        if (depth_ >= ir::kMaxIrDepth) {
            PyErr_Format(PyExc_RecursionError, "Python object nested too deeply to compile: more than %zu levels",
                         ir::kMaxIrDepth);
            return err(python_failure());
        }
        ++depth_;
        // The result is held in a variable so that the depth is restored on failure too. An early
        // return here would leave the counter one too high for the rest of the reading.
        auto made = classify(obj, role);
        --depth_;
        return made;
    }

private:
    // The role passes down through nested lists: [[a], b] read as statements gives a program
    // holding a program, and read as operands a list holding a list. PyList_Check accepts list
    // subclasses as well.
    Result<IR, CompileFailure> classify(PyObject* obj, Role role) {
        if (PyList_Check(obj)) {
            MORVEL_TRY_ASSIGN(std::vector<IR> items, sequence(obj, role));
            return role == Role::Statements ? IR::make_program(std::move(items)) : IR::make_list(std::move(items));
        }
        return object_node(obj);
    }

    // Out of line: every level of a nested input passes through classify, so its frame stays
    // small enough for the deepest input the reader accepts, also in instrumented builds.
    [[gnu::noinline]] Result<IR, CompileFailure> object_node(PyObject* obj) {
        // The name is fetched once and handed on to `constant`, which tests it for the name
        // classes. An Op is recognised by its native type instead, and an object that fits none of
        // these tests is a constant.
        MORVEL_TRY_ASSIGN(std::string name, type_name(obj));
        if (name == "Broadcast") return broadcast(obj);
        if (name == "Call") return call(obj);
        if (auto* op = py::as_instance<ir::Op>(obj)) return op_node(op->value());
        if (name == "Ref") return ref(obj);
        return constant(obj, name);
    }

    // Items by len and index, each with a count of its own: reading an item may run Python code
    // that changes the sequence.
    Result<std::vector<IR>, CompileFailure> sequence(PyObject* obj, Role role) {
        // The length is read once. If a list shrinks during the loop, the item read fails with
        // Python's exception; if it grows, the added items are not read.
        Py_ssize_t size = PySequence_Size(obj);
        if (size < 0) return err(python_failure());
        std::vector<IR> items;
        items.reserve(static_cast<size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            py::Ref item = py::Ref::steal(PySequence_GetItem(obj, i));
            if (!item) return err(python_failure());
            MORVEL_TRY_ASSIGN(IR converted, node(item.get(), role));
            items.push_back(std::move(converted));
        }
        return items;
    }

    Result<ir::Kwargs, CompileFailure> keywords(PyObject* dict) {
        // The entries are copied out first, so converting a value cannot disturb the iteration.
        py::Ref entries = py::Ref::steal(PyDict_Items(dict));
        if (!entries) return err(python_failure());
        ir::Kwargs kwargs;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
            // A borrowed pointer, but `entries` is a new list that keeps each pair alive, even if
            // the conversion of a value changes the original dict.
            PyObject* entry = PyList_GET_ITEM(entries.get(), i);
            MORVEL_TRY_ASSIGN(std::string key, text_of(PyTuple_GET_ITEM(entry, 0)));
            // Keyword values are operands even under a block, so a list here becomes a list node
            // and not a statement sequence.
            MORVEL_TRY_ASSIGN(IR value, node(PyTuple_GET_ITEM(entry, 1), Role::Operand));
            kwargs.insert(std::move(key), std::move(value));
        }
        return kwargs;
    }

    Result<IR, CompileFailure> op_node(const ir::Op& op) {
        ir::OpNode node;
        // A negative start leaves the field at its default; the cast would turn -1 into a huge
        // offset.
        if (op.start_byte() >= 0) node.start_byte = static_cast<uint64_t>(op.start_byte());
        py::Ref kwargs = op.kwargs();
        if (!PyDict_Check(kwargs.get())) return err(not_instance(kwargs.get(), "dict"));
        // Checked before the cast, so the enum holds no number outside 1 to kIrOpcodeCount: 0 and
        // kIrOpcodeCount + 1 are both refused. The keywords' type and the opcode are judged before
        // any operand is read, so their errors come first.
        if (op.ident() < 1 || op.ident() > static_cast<int32_t>(ir::kIrOpcodeCount)) {
            return err(CompileFailure::of(FailureClass::ValueError, "Invalid IR opcode: " + std::to_string(op.ident())));
        }
        node.opcode = static_cast<IROpCode>(op.ident());
        node.tail = op.tail();
        // A block's items are compiled as statements, as any list is.
        Role role = node.opcode == IROpCode::OpBlock ? Role::Statements : Role::Operand;
        py::Ref args = op.args();
        // Match has a reader of its own because `sequence` knows no pattern classes and would turn
        // the pattern objects into constants.
        if (node.opcode == IROpCode::OpMatch) {
            MORVEL_TRY_ASSIGN(node.args, match_operands(args.get()));
        } else {
            MORVEL_TRY_ASSIGN(node.args, sequence(args.get(), role));
        }
        MORVEL_TRY_ASSIGN(node.kwargs, keywords(kwargs.get()));
        return IR::make_op(std::move(node));
    }

    Result<IR, CompileFailure> call(PyObject* obj) {
        ir::CallNode node;
        // An unreadable position keeps the previous one.
        if (py::Ref start = py::Ref::steal(PyObject_GetAttrString(obj, "start_byte"))) {
            long long value = PyLong_AsLongLong(start.get());
            // A start that is no integer gives -1 with an exception pending, so this test skips it
            // as it skips a real negative position.
            if (value >= 0) node.start_byte = static_cast<uint64_t>(value);
        }
        // Drops the exception of a missing attribute or an unreadable integer. Left pending, it
        // would make a later check such as the one in `signed_integer` take a valid -1 for an
        // error.
        PyErr_Clear();
        // All three attributes are fetched before any of them is converted, so a missing one is
        // reported ahead of an error inside the others.
        MORVEL_TRY_ASSIGN(py::Ref func, attribute(obj, "func"));
        MORVEL_TRY_ASSIGN(py::Ref args, attribute(obj, "args"));
        MORVEL_TRY_ASSIGN(py::Ref kwargs, attribute(obj, "kwargs"));
        if (!PyDict_Check(kwargs.get())) return err(not_instance(kwargs.get(), "dict"));
        MORVEL_TRY_ASSIGN(node.func, node_of(func.get()));
        MORVEL_TRY_ASSIGN(node.args, sequence(args.get(), Role::Operand));
        MORVEL_TRY_ASSIGN(node.kwargs, keywords(kwargs.get()));
        return IR::make_call(std::move(node));
    }

    Result<IR, CompileFailure> node_of(PyObject* obj) { return node(obj, Role::Operand); }

    // match operands: the subject, then the cases, whose first items are pattern objects.
    Result<std::vector<IR>, CompileFailure> match_operands(PyObject* args) {
        Py_ssize_t size = PySequence_Size(args);
        if (size < 0) return err(python_failure());
        std::vector<IR> operands;
        for (Py_ssize_t i = 0; i < size; ++i) {
            py::Ref item = py::Ref::steal(PySequence_GetItem(args, i));
            if (!item) return err(python_failure());
            // The operand at index 1 holds the cases. The subject at index 0 and anything after
            // the cases are read as ordinary operands.
            MORVEL_TRY_ASSIGN(IR operand, i == 1 ? cases(item.get()) : node_of(item.get()));
            operands.push_back(std::move(operand));
        }
        return operands;
    }

    Result<IR, CompileFailure> cases(PyObject* obj) {
        // Cases of another type are not refused here; they are read as a plain operand and passed
        // on as they are.
        if (!PyList_Check(obj) && !PyTuple_Check(obj)) return node_of(obj);
        Py_ssize_t size = PySequence_Size(obj);
        if (size < 0) return err(python_failure());
        std::vector<IR> entries;
        for (Py_ssize_t i = 0; i < size; ++i) {
            py::Ref entry = py::Ref::steal(PySequence_GetItem(obj, i));
            if (!entry) return err(python_failure());
            // A single case that is neither list nor tuple is likewise kept as an operand, in its
            // place among the others.
            if (!PyList_Check(entry.get()) && !PyTuple_Check(entry.get())) {
                MORVEL_TRY_ASSIGN(IR other, node_of(entry.get()));
                entries.push_back(std::move(other));
                continue;
            }
            Py_ssize_t parts = PySequence_Size(entry.get());
            if (parts < 0) return err(python_failure());
            std::vector<IR> items;
            for (Py_ssize_t k = 0; k < parts; ++k) {
                py::Ref part = py::Ref::steal(PySequence_GetItem(entry.get(), k));
                if (!part) return err(python_failure());
                // The first item of a case goes through the pattern reader and the rest are plain
                // operands: (PatternVar x, None, body) becomes a tuple node of a variable pattern,
                // none and the body.
                MORVEL_TRY_ASSIGN(IR item, k == 0 ? pattern(part.get()) : node_of(part.get()));
                items.push_back(std::move(item));
            }
            entries.push_back(IR::make_tuple(std::move(items)));
        }
        // The result is a list of tuples whichever of the two Python types the cases and their
        // entries had, so later steps meet one shape.
        return IR::make_list(std::move(entries));
    }

    static CompileFailure unsupported_pattern() {
        return CompileFailure::of(FailureClass::RuntimeError, "unsupported match pattern");
    }

    // A pattern object by the name of its class, read through its attributes.
    Result<IR, CompileFailure> pattern(PyObject* obj) {
        if (depth_ >= ir::kMaxIrDepth) {
            PyErr_Format(PyExc_RecursionError, "Python object nested too deeply to compile: more than %zu levels",
                         ir::kMaxIrDepth);
            return err(python_failure());
        }
        // The counter is shared with `node`, so a pattern deep inside a tree has just the levels
        // left that the tree around it has not used.
        ++depth_;
        auto made = read_pattern(obj);
        --depth_;
        return made;
    }

    Result<IR, CompileFailure> read_pattern(PyObject* obj) {
        // Each branch reads the attributes its class is expected to have; a missing one fails with
        // Python's exception, and a class name that no branch knows ends as an unsupported
        // pattern.
        MORVEL_TRY_ASSIGN(std::string kind, type_name(obj));
        if (kind == "PatternWildcard") return IR::pattern_wildcard();
        if (kind == "PatternVar") {
            MORVEL_TRY_ASSIGN(py::Ref name, attribute(obj, "name"));
            MORVEL_TRY_ASSIGN(std::string text, text_of(name.get()));
            return IR::make_pattern_var(std::move(text));
        }
        if (kind == "PatternLiteral") {
            MORVEL_TRY_ASSIGN(py::Ref value, attribute(obj, "value"));
            return literal_pattern(value.get());
        }
        if (kind == "PatternOr" || kind == "PatternTuple") {
            // Both kinds keep their elements in `patterns`, but a star is accepted in a tuple
            // pattern alone. In an alternative, ("*", "rest") goes to `pattern`, where a plain
            // tuple is unsupported.
            bool tuple = kind == "PatternTuple";
            MORVEL_TRY_ASSIGN(py::Ref patterns, attribute(obj, "patterns"));
            Py_ssize_t size = PySequence_Size(patterns.get());
            if (size < 0) return err(python_failure());
            std::vector<IR> items;
            for (Py_ssize_t i = 0; i < size; ++i) {
                py::Ref item = py::Ref::steal(PySequence_GetItem(patterns.get(), i));
                if (!item) return err(python_failure());
                if (tuple && is_star_tuple(item.get())) {
                    // ("*", name): a name that is no str captures nothing.
                    PyObject* name = PyTuple_GET_ITEM(item.get(), 1);
                    std::string text;
                    if (PyUnicode_Check(name)) {
                        MORVEL_TRY_ASSIGN(text, text_of(name));
                    }
                    // A star stays a pair of string nodes, so ("*", "rest") becomes a tuple node
                    // holding "*" and "rest". It bypasses `pattern`, which would refuse it.
                    items.push_back(IR::make_tuple(ir::node_list(IR::make_string("*"), IR::make_string(std::move(text)))));
                    continue;
                }
                MORVEL_TRY_ASSIGN(IR element, pattern(item.get()));
                items.push_back(std::move(element));
            }
            return tuple ? IR::make_pattern_tuple(std::move(items)) : IR::make_pattern_or(std::move(items));
        }
        if (kind == "PatternStruct") {
            ir::PatternStructNode node;
            MORVEL_TRY_ASSIGN(py::Ref name, attribute(obj, "name"));
            MORVEL_TRY_ASSIGN(node.name, text_of(name.get()));
            MORVEL_TRY_ASSIGN(py::Ref variant, attribute(obj, "variant"));
            // None means that no variant was given and leaves the field at its default; anything
            // else must be a str.
            if (variant.get() != Py_None) {
                MORVEL_TRY_ASSIGN(node.variant, text_of(variant.get()));
            }
            MORVEL_TRY_ASSIGN(py::Ref fields, attribute(obj, "fields"));
            // Any iterable will do for the fields, whereas `patterns` above needs a length and
            // access by index.
            py::Ref iterator = py::Ref::steal(PyObject_GetIter(fields.get()));
            if (!iterator) return err(python_failure());
            while (py::Ref field = py::Ref::steal(PyIter_Next(iterator.get()))) {
                MORVEL_TRY_ASSIGN(std::string text, text_of(field.get()));
                node.fields.push_back(std::move(text));
            }
            // PyIter_Next returns null both at the end and on an error, and the pending exception
            // is the difference. Without this check a failing iterator would give a shortened
            // field list.
            if (PyErr_Occurred()) return err(python_failure());
            return IR::make_pattern_struct(std::move(node));
        }
        // Read as the native enum pattern is, so that matches built in Python reach enums too.
        if (kind == "PatternEnum") {
            MORVEL_TRY_ASSIGN(py::Ref enum_name, attribute(obj, "enum_name"));
            MORVEL_TRY_ASSIGN(py::Ref variant_name, attribute(obj, "variant_name"));
            MORVEL_TRY_ASSIGN(std::string enum_text, text_of(enum_name.get()));
            MORVEL_TRY_ASSIGN(std::string variant_text, text_of(variant_name.get()));
            return IR::make_pattern_enum(std::move(enum_text), std::move(variant_text));
        }
        return err(unsupported_pattern());
    }

    // Accepts a tuple of exactly two items whose first is the str "*". A list such as ["*",
    // "rest"] does not count, and the type of the second item is left to the caller.
    static bool is_star_tuple(PyObject* item) {
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) return false;
        PyObject* first = PyTuple_GET_ITEM(item, 0);
        return PyUnicode_Check(first) && PyUnicode_CompareWithASCIIString(first, "*") == 0;
    }

    // The literal of a pattern: a constant of any kind, never an expression (an Op).
    Result<IR, CompileFailure> literal_pattern(PyObject* value) {
        // Tested first, because an Op would otherwise fall through to the general conversion at
        // the end and could be stored as a constant.
        if (py::as_instance<ir::Op>(value)) return err(unsupported_pattern());
        if (value == Py_None) return IR::make_pattern_literal(IR::none());
        if (PyBool_Check(value)) return IR::make_pattern_literal(IR::make_bool(value == Py_True));
        if (PyFloat_CheckExact(value)) return IR::make_pattern_literal(IR::make_float(PyFloat_AS_DOUBLE(value)));
        if (PyLong_CheckExact(value)) {
            int overflow = 0;
            // An integer beyond 64 bits sets `overflow` instead of raising: 2**63 falls through to
            // the conversion below, while 2**63 - 1 still becomes an integer node. The extra test
            // separates a real -1 from an error.
            long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
            if (overflow == 0 && !(number == -1 && PyErr_Occurred()))
                return IR::make_pattern_literal(IR::make_int(static_cast<int64_t>(number)));
            PyErr_Clear();
        }
        if (PyUnicode_CheckExact(value)) {
            Py_ssize_t size = 0;
            if (const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size))
                return IR::make_pattern_literal(IR::make_string(std::string(utf8, static_cast<size_t>(size))));
            // Text without a UTF-8 form is no failure; the str object itself goes on to the
            // conversion below.
            PyErr_Clear();
        }
        auto word = vm::value_from_python(value);
        if (!word.ok()) {
            PyErr_Clear();
            // Here an unconvertible value is an error, while `constant` turns it into none. A
            // pattern that silently compared with none would change which case matches.
            return err(unsupported_pattern());
        }
        return IR::make_pattern_literal(constants_.placeholder(*word));
    }

    Result<IR, CompileFailure> ref(PyObject* obj) {
        MORVEL_TRY_ASSIGN(py::Ref start, attribute(obj, "start_byte"));
        MORVEL_TRY_ASSIGN(int64_t position, signed_integer(start.get()));
        MORVEL_TRY_ASSIGN(py::Ref ident, attribute(obj, "ident"));
        MORVEL_TRY_ASSIGN(std::string name, text_of(ident.get()));
        // Every negative position is stored as -1. In contrast to a call, a reference whose
        // position is missing or no integer fails to compile.
        return IR::make_ref(std::move(name), position >= 0 ? position : -1);
    }

    Result<IR, CompileFailure> broadcast(PyObject* obj) {
        ir::BroadcastNode node;
        MORVEL_TRY_ASSIGN(py::Ref target, attribute(obj, "target"));
        MORVEL_TRY_ASSIGN(py::Ref operator_object, attribute(obj, "operator"));
        MORVEL_TRY_ASSIGN(node.target, node_of(target.get()));
        MORVEL_TRY_ASSIGN(std::string operator_type, type_name(operator_object.get()));
        // Set for the two nd opcodes, whose operator is rebuilt below from its first argument. The
        // `operand` attribute is then not read at all.
        bool nd_form = false;
        if (operator_type == "Op") {
            MORVEL_TRY_ASSIGN(py::Ref ident, attribute(operator_object.get(), "ident"));
            MORVEL_TRY_ASSIGN(int64_t opcode, signed_integer(ident.get()));
            if (opcode == static_cast<int64_t>(IROpCode::NdRecursion) || opcode == static_cast<int64_t>(IROpCode::NdMap)) {
                nd_form = true;
                MORVEL_TRY_ASSIGN(py::Ref args, attribute(operator_object.get(), "args"));
                if (!PyTuple_Check(args.get())) return err(not_instance(args.get(), "tuple"));
                if (PyTuple_GET_SIZE(args.get()) == 0) {
                    // Sets the same exception that indexing an empty tuple in Python gives, and
                    // stops before the item macro, which checks no bounds.
                    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
                    return err(python_failure());
                }
                std::vector<IR> declaration;
                MORVEL_TRY_ASSIGN(IR first, node_of(PyTuple_GET_ITEM(args.get(), 0)));
                declaration.push_back(std::move(first));
                // The new op has the opcode and one operand; further arguments and the keywords of
                // the Python op are not carried over.
                node.operator_ = IR::make_op(static_cast<IROpCode>(opcode), std::move(declaration));
            }
        }
        if (!nd_form) {
            MORVEL_TRY_ASSIGN(node.operator_, node_of(operator_object.get()));
            MORVEL_TRY_ASSIGN(py::Ref operand, attribute(obj, "operand"));
            // None leaves the node's operand unset instead of storing a none node.
            if (operand.get() != Py_None) {
                MORVEL_TRY_ASSIGN(IR operand_node, node_of(operand.get()));
                node.operand = std::move(operand_node);
            }
        }
        MORVEL_TRY_ASSIGN(py::Ref is_filter, attribute(obj, "is_filter"));
        // Truthiness is not enough: an `is_filter` of 1 or 0 is a TypeError. True then selects the
        // If form and False the Binary form.
        if (!PyBool_Check(is_filter.get())) return err(not_instance(is_filter.get(), "bool"));
        node.broadcast_type = is_filter.get() == Py_True ? ir::BroadcastType::If : ir::BroadcastType::Binary;
        return IR::make_broadcast(std::move(node));
    }

    // Tries the forms from plainest to most general: literals, tuples, names, then a placeholder.
    // The exact type checks send instances of int, float, str and tuple subclasses past the
    // literal forms, so they are not flattened into their base type.
    Result<IR, CompileFailure> constant(PyObject* obj, const std::string& type) {
        if (obj == Py_None) return IR::none();
        if (PyBool_Check(obj)) return IR::make_bool(obj == Py_True);
        if (PyLong_CheckExact(obj)) {
            int overflow = 0;
            // As for pattern literals, an integer that does not fit 64 bits raises nothing here
            // and ends up in the constant table.
            long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
            if (overflow == 0 && !(value == -1 && PyErr_Occurred())) return IR::make_int(static_cast<int64_t>(value));
            PyErr_Clear();
        }
        if (PyFloat_CheckExact(obj)) return IR::make_float(PyFloat_AS_DOUBLE(obj));
        if (PyUnicode_CheckExact(obj)) {
            Py_ssize_t size = 0;
            if (const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size)) {
                return IR::make_string(std::string(utf8, static_cast<size_t>(size)));
            }
            PyErr_Clear();  // no UTF-8 form (lone surrogates): kept as the object itself
        }
        // A tuple stays a tuple node: readers take assignment targets and handlers apart, and
        // building it from its items gives an equal tuple.
        if (PyTuple_CheckExact(obj)) {
            // The items are operands even when the tuple stands among statements, so a list inside
            // it becomes a list node and not a program.
            MORVEL_TRY_ASSIGN(std::vector<IR> items, sequence(obj, Role::Operand));
            return IR::make_tuple(std::move(items));
        }
        // Names stay names where a reader looks for one.
        if (type == "Identifier" || type == "Lvalue") {
            // The two classes keep their text under different attributes. If it is missing or no
            // str, the object is not refused but converted like any other constant.
            if (auto text = optional_text_attribute(obj, type == "Identifier" ? "name" : "value")) {
                return IR::make_identifier(std::move(*text));
            }
        }
        auto word = vm::value_from_python(obj);
        if (!word.ok()) {
            PyErr_Clear();
            return IR::none();  // an unconvertible constant is nil, not a failure
        }
        // The table takes over the word's count, so nothing is released here. The node can be
        // resolved through this one table, by the address of its text.
        return constants_.placeholder(*word);
    }

    PythonInputConstants& constants_;
    // Levels entered and not yet left, through `node` and `pattern` together; it is back at 0 when
    // the outermost call returns.
    size_t depth_ = 0;
};

}  // namespace

// The root is read as statements, so a list there becomes a program, while any other object is
// converted as itself. The tree must be compiled with the same `constants`, or its placeholders
// cannot be resolved.
Result<ir::IR, CompileFailure> python_input_tree(PyObject* obj, PythonInputConstants& constants) {
    return PythonInputReader(constants).node(obj, Role::Statements);
}

}  // namespace morvel::compiler
