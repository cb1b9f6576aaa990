// Python node objects to IR. The conversion recurses once per nesting level and stops at
// kMaxIrDepth, the depth every later walk of the tree is built for. Besides the node classes it
// takes back every object that the conversion to Python makes (dicts, sets, complex numbers,
// decimals, pattern objects, the host's broadcasts), so any tree read from JSON can be written
// again.
#include "ir/python/ir_from_python.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/native_stack.h"
#include "ir/integer_text.h"
#include "ir/ir_enums.h"
#include "ir/ir_tree_ops.h"
#include "ir/python/py_big_int.h"
#include "ir/python/py_ir_node.h"
#include "ir/python/py_name_nodes.h"
#include "ir/python/py_patterns.h"

namespace morvel::ir {

namespace {

// Builds an IR tree from Python objects by recursive descent. `convert` guards the depth,
// `classify` takes the first test that fits, and the per-kind helpers read attributes or items and
// call `convert` again for the children. What `classify` doesn't take goes to `convert_other`,
// which ends in `refuse` and its ValueError. The depth counter is the only state the walk keeps,
// and `ir_from_python` starts each conversion with a new `FromPython`. Reading an attribute or
// converting a child can run Python code, so containers are read from snapshots, or by index with
// a reference held on the item in hand.
constexpr long kLastOpcode = static_cast<long>(kIrOpcodeCount);

// The attribute, or empty with the error cleared when reading it fails for any reason.
py::Ref attribute_or_empty(PyObject* obj, const char* name) {
    // Suits probing in `classify`, where a failed read only means that the object is not of the
    // kind being tested and the next test should run.
    PyObject* value = PyObject_GetAttrString(obj, name);
    if (value == nullptr) PyErr_Clear();
    return py::Ref::steal(value);
}

// The attribute, empty (no error) when it is missing; any other failure is returned.
py::PyResult<py::Ref> attribute_if_present(PyObject* obj, const char* name) {
    PyObject* value = nullptr;
    // The call gives a negative result only for a real failure. A missing attribute leaves `value`
    // null without an exception, which becomes the empty Ref.
    if (PyObject_GetOptionalAttrString(obj, name, &value) < 0) return py::error_already_set();
    return py::Ref::steal(value);
}

py::PyResult<std::string> text_of(PyObject* value) {
    // Subclasses of str pass as well; any other type is an error here, never a conversion through
    // str().
    if (!PyUnicode_Check(value)) return py::raise_not_instance(value, "str");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) return py::error_already_set();
    // The buffer belongs to the str object, so it is copied. Passing the size keeps text with
    // embedded zero characters whole.
    return std::string(utf8, static_cast<size_t>(size));
}

// An unsigned position of Op; anything that is not such an integer means unknown (0).
py::PyResult<uint64_t> unsigned_position(PyObject* obj, const char* name) {
    py::Ref value;
    MORVEL_TRY_ASSIGN(value, attribute_if_present(obj, name));
    // A bool is an int to PyLong_Check, so True reads as position 1.
    if (!value || !PyLong_Check(value.get())) return uint64_t{0};
    unsigned long long number = PyLong_AsUnsignedLongLong(value.get());
    // The all-ones value is both the error marker and a valid result, so the exception decides.
    // 2**64 - 1 is kept, while -5 and 2**64 raise OverflowError, which is cleared, and give 0.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return uint64_t{0};
    }
    return static_cast<uint64_t>(number);
}

// A signed position of Ref; anything that is not such an integer means unknown (-1).
py::PyResult<int64_t> signed_position(PyObject* obj, const char* name) {
    py::Ref value;
    MORVEL_TRY_ASSIGN(value, attribute_if_present(obj, name));
    if (!value || !PyLong_Check(value.get())) return int64_t{-1};
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    // Out of range sets `overflow` and no exception, so 2**63 ends here as -1. A stored -1 without
    // an error passes through below with the same meaning.
    if (overflow != 0 || (number == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return int64_t{-1};
    }
    return static_cast<int64_t>(number);
}

// The opcode of an object whose `ident` is an integer from 1 to 72, or nothing.
std::optional<IROpCode> op_ident(PyObject* obj) {
    py::Ref ident = attribute_or_empty(obj, "ident");
    // The `ident` of a Ref is a str, so it fails this test and the object stays available for the
    // Ref test later in `classify`.
    if (!ident || !PyLong_Check(ident.get())) return std::nullopt;
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(ident.get(), &overflow);
    if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    // Checked before the cast so that no number outside the opcodes becomes an IROpCode. The upper
    // bound is the opcode count, so the test relies on opcodes numbered from 1 without gaps.
    if (value < 1 || value > kLastOpcode) return std::nullopt;
    return static_cast<IROpCode>(value);
}

// One walk over one object tree. Methods that can reach `convert` again are ordinary members
// because they need `depth_`; the static ones never recurse.
class FromPython {
public:
    // Every nested value must come through here, or its level is not counted. `depth_` is the
    // number of conversions already open: the root sees 0, an item of a root list sees 1, and an
    // object that sees kMaxIrDepth is refused.
    py::PyResult<IR> convert(PyObject* obj) {
        // The native stack is checked too: sanitizer builds make each level's frames large.
        if (depth_ >= kMaxIrDepth || !base::native_stack_has_room()) {
            // The message gives the depth reached and not the limit, because the native stack can
            // run short before kMaxIrDepth does.
            return py::raise_format(PyExc_RecursionError,
                                    "Python object nested too deeply to convert to IR: more than %zu levels",
                                    depth_);
        }
        ++depth_;
        py::PyResult<IR> made = classify(obj);
        // Errors come back as values, so this runs after a failure too and siblings all start from
        // the same depth.
        --depth_;
        return made;
    }

private:
    // The order of the tests is part of the result. Built-in types are settled by type checks
    // first; the attribute and class-name probes, which can run Python code, come after them.
    py::PyResult<IR> classify(PyObject* obj) {
        // A wrapped tree is handed to `clone_ir` whole, so it counts as one level in `depth_`
        // however deep it is itself.
        if (auto* wrapped = py::as_instance<IRNode>(obj)) return clone_ir(wrapped->value().node());
        // Must stay ahead of the integer test: bool is a subclass of int, and True would otherwise
        // become the integer 1.
        if (PyBool_Check(obj)) return IR::make_bool(obj == Py_True);
        if (PyLong_Check(obj)) {
            int overflow = 0;
            long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
            // -1 is also an ordinary value, so only a pending exception makes it a failure.
            if (value == -1 && PyErr_Occurred()) return py::error_already_set();
            if (overflow == 0) return IR::make_int(static_cast<int64_t>(value));
            // Reached when the value does not fit 64 signed bits, for example 2**63. Only a plain
            // int takes the decimal-text path; an instance of an int subclass falls through to the
            // later tests. Within 64 bits a subclass instance has already become a plain integer
            // node.
            if (PyLong_CheckExact(obj)) {
                std::string digits;
                MORVEL_TRY_ASSIGN(digits, decimal_of_python_int(obj));
                // An empty result means that the digits exceed what an integer node accepts, which
                // is reported as OverflowError with the digit count.
                if (auto node = integer_from_decimal_text(digits)) return std::move(*node);
                return py::raise_format(PyExc_OverflowError, "integer too large for the IR: %zu digits",
                                        digits.size());
            }
        }
        if (PyFloat_Check(obj)) return IR::make_float(PyFloat_AsDouble(obj));
        if (PyUnicode_Check(obj)) {
            std::string text;
            MORVEL_TRY_ASSIGN(text, text_of(obj));
            return IR::make_string(std::move(text));
        }
        if (PyBytes_Check(obj)) {
            // The explicit size keeps zero bytes inside the data.
            return IR::make_bytes(std::string(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj))));
        }
        if (obj == Py_None) return IR::none();
        if (PyTuple_Check(obj) || PyList_Check(obj)) {
            std::vector<IR> items;
            MORVEL_TRY_ASSIGN(items, sequence_items(obj));
            // Subclasses count too, so a named tuple becomes a plain tuple node and loses its
            // field names.
            return PyTuple_Check(obj) ? IR::make_tuple(std::move(items)) : IR::make_list(std::move(items));
        }
        if (is_slice_type(obj)) return slice(obj);
        // Any object with a fitting integer `ident` is taken as an Op, whatever its class. From
        // here on there is no way back to the later tests: a missing `args`, `kwargs` or `tail` is
        // an error.
        if (std::optional<IROpCode> opcode = op_ident(obj)) return op(obj, *opcode);
        std::string class_text;
        MORVEL_TRY_ASSIGN(class_text, class_text_of(obj));
        // The text is str() of the class, normally like "<class 'package.Name'>", so a match in
        // the module path counts as much as one in the class name.
        if (class_text.find("Identifier") != std::string::npos) {
            // Without a readable `name` the object goes on to the next tests, but a `name` that is
            // not a str fails the conversion.
            if (py::Ref name = attribute_or_empty(obj, "name")) {
                std::string text;
                MORVEL_TRY_ASSIGN(text, text_of(name.get()));
                return IR::make_identifier(std::move(text));
            }
        }
        if (class_text.find("Ref") != std::string::npos) {
            // `ident` lives until `ref` returns, so the borrowed pointer passed on stays valid.
            if (py::Ref ident = attribute_or_empty(obj, "ident")) return ref(obj, ident.get());
        }
        return convert_other(obj, class_text);
    }

    // Only objects that no test of classify accepts get here, so these never change how an
    // object that converted before converts now. Kept out of line: classify runs once per
    // level of nesting and its frame should stay small.
    [[gnu::noinline]] py::PyResult<IR> convert_other(PyObject* obj, const std::string& class_text) {
        // Reached by an identifier node that the class-name test in `classify` did not take.
        if (auto* identifier = py::as_instance<IdentifierNode>(obj)) {
            return IR::make_identifier(identifier->value().value());
        }
        if (PyDict_Check(obj)) return dict(obj);
        if (PyAnySet_Check(obj)) return set(obj);
        if (PyComplex_Check(obj)) return imaginary(obj);
        if (std::optional<PatternKind> kind = pattern_kind_of(obj)) return pattern(obj, *kind);
        bool is_decimal = false;
        // Comes after the pattern test because it can run Python code through isinstance; failures
        // there are returned and do not count as "no".
        MORVEL_TRY_ASSIGN(is_decimal, is_decimal_number(obj));
        if (is_decimal) return decimal(obj);
        if (class_text.find("Broadcast") != std::string::npos) {
            py::Ref operator_;
            // A class that merely has "Broadcast" in its name is refused below unless it also has
            // an `operator`.
            MORVEL_TRY_ASSIGN(operator_, attribute_if_present(obj, "operator"));
            if (operator_) return broadcast(obj, operator_.get());
        }
        return refuse(obj);
    }

    py::PyResult<IR> dict(PyObject* obj) {
        // A snapshot of the entries: converting a key may run Python code that changes the dict.
        py::Ref entries = py::Ref::steal(PyDict_Items(obj));
        if (!entries) return py::error_already_set();
        std::vector<DictEntry> converted;
        converted.reserve(static_cast<size_t>(PyList_GET_SIZE(entries.get())));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
            // The entry is borrowed from the snapshot list, which owns it until this method
            // returns, so key and value survive changes to the dict.
            PyObject* entry = PyList_GET_ITEM(entries.get(), i);
            DictEntry made;
            MORVEL_TRY_ASSIGN(made.key, convert(PyTuple_GET_ITEM(entry, 0)));
            MORVEL_TRY_ASSIGN(made.value, convert(PyTuple_GET_ITEM(entry, 1)));
            converted.push_back(std::move(made));
        }
        return IR::make_dict(std::move(converted));
    }

    py::PyResult<IR> set(PyObject* obj) {
        // A set has no index access, so it is listed first. The items follow its iteration order,
        // which is not a fixed order, and a frozenset gives the same node kind as a set.
        py::Ref items = py::Ref::steal(PySequence_List(obj));
        if (!items) return py::error_already_set();
        std::vector<IR> converted;
        MORVEL_TRY_ASSIGN(converted, sequence_items(items.get()));
        return IR::make_set(std::move(converted));
    }

    // An imaginary literal is a magnitude alone: a number with a real part has no such node.
    static py::PyResult<IR> imaginary(PyObject* obj) {
        Py_complex value = PyComplex_AsCComplex(obj);
        // -1.0 in the real part is the error marker but also a possible value, so the exception
        // decides.
        if (value.real == -1.0 && PyErr_Occurred()) return py::error_already_set();
        // 2j passes and 1+2j is refused. A NaN real part compares unequal to zero and is refused
        // too, while -0.0 passes and loses its sign.
        if (value.real != 0.0) return refuse(obj);
        // Format 'r' gives the shortest text that reads back to the same double, and the flag
        // marks whole numbers as floats: 2j becomes "2.0".
        char* digits = PyOS_double_to_string(value.imag, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (digits == nullptr) return py::error_already_set();
        std::string text(digits);
        // The digits were allocated by Python and must go back through PyMem_Free, after the copy
        // above is made.
        PyMem_Free(digits);
        return IR::make_imaginary(std::move(text));
    }

    // Only a program that has imported decimal can hold a Decimal, so nothing is imported here.
    static py::PyResult<bool> is_decimal_number(PyObject* obj) {
        py::Ref name = py::Ref::steal(PyUnicode_FromString("decimal"));
        if (!name) return py::error_already_set();
        py::Ref module = py::Ref::steal(PyImport_GetModule(name.get()));
        // A null module without an exception means that it was never imported, so the answer is
        // no; with an exception the lookup itself failed.
        if (!module) {
            if (PyErr_Occurred()) return py::error_already_set();
            return false;
        }
        py::Ref cls = py::Ref::steal(PyObject_GetAttrString(module.get(), "Decimal"));
        // A module entry without the class, as during a half-finished import, counts as "not a
        // decimal".
        if (!cls) {
            PyErr_Clear();
            return false;
        }
        int answer = PyObject_IsInstance(obj, cls.get());
        if (answer < 0) return py::error_already_set();
        return answer == 1;
    }

    static py::PyResult<IR> decimal(PyObject* obj) {
        // str() keeps the written precision: Decimal("1.50") gives "1.50", with its trailing zero.
        py::Ref text = py::Ref::steal(PyObject_Str(obj));
        if (!text) return py::error_already_set();
        std::string digits;
        MORVEL_TRY_ASSIGN(digits, text_of(text.get()));
        return IR::make_decimal(std::move(digits));
    }

    // The element patterns of PatternOr and PatternTuple, or the fields of PatternStruct.
    py::PyResult<std::vector<IR>> pattern_items(PyObject* items, const char* owner) {
        // `sequence_items` reads with unchecked tuple and list macros, so other sequences must be
        // stopped here.
        if (!PyTuple_Check(items) && !PyList_Check(items)) {
            return py::raise_format(PyExc_TypeError, "%s patterns must be a tuple or a list, not '%s'", owner,
                                    Py_TYPE(items)->tp_name);
        }
        return sequence_items(items);
    }

    static py::PyResult<std::vector<std::string>> field_names(PyObject* fields) {
        std::vector<std::string> names;
        // None stands for a pattern without fields and gives the same result as an empty list.
        if (fields == Py_None) return names;
        if (!PyTuple_Check(fields) && !PyList_Check(fields)) {
            return py::raise_format(PyExc_TypeError, "PatternStruct fields must be a list of names, not '%s'",
                                    Py_TYPE(fields)->tp_name);
        }
        // Walking a list subclass can run Python code, so the names are read from a tuple that
        // this method holds.
        py::Ref snapshot = py::Ref::steal(PySequence_Tuple(fields));
        if (!snapshot) return py::error_already_set();
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.get()); ++i) {
            std::string name;
            MORVEL_TRY_ASSIGN(name, text_of(PyTuple_GET_ITEM(snapshot.get(), i)));
            names.push_back(std::move(name));
        }
        return names;
    }

    // The held objects are taken as new references first: converting them may run Python code
    // that replaces them through __setstate__.
    py::PyResult<IR> pattern(PyObject* obj, PatternKind kind) {
        // The instance lookups below are used without a null check, which holds only while `kind`
        // is the one that `pattern_kind_of` reported for this same object.
        switch (kind) {
            case PatternKind::Wildcard: return IR::pattern_wildcard();
            case PatternKind::Literal: {
                py::Ref value = py::as_instance<PatternLiteralObject>(obj)->value().value();
                IR inner;
                MORVEL_TRY_ASSIGN(inner, convert(value.get()));
                return IR::make_pattern_literal(std::move(inner));
            }
            case PatternKind::Var: return IR::make_pattern_var(py::as_instance<PatternVarObject>(obj)->value().name());
            case PatternKind::Or:
            case PatternKind::Tuple: {
                const bool is_or = kind == PatternKind::Or;
                py::Ref items = is_or ? py::as_instance<PatternOrObject>(obj)->value().patterns()
                                      : py::as_instance<PatternTupleObject>(obj)->value().patterns();
                std::vector<IR> converted;
                MORVEL_TRY_ASSIGN(converted, pattern_items(items.get(), is_or ? "PatternOr" : "PatternTuple"));
                return is_or ? IR::make_pattern_or(std::move(converted)) : IR::make_pattern_tuple(std::move(converted));
            }
            case PatternKind::Struct: {
                const PatternStructObject& pattern = py::as_instance<PatternStructObject>(obj)->value();
                // Name and variant go into the node before `field_names` runs, since that call can
                // run Python code.
                PatternStructNode node{.name = pattern.name(), .variant = pattern.variant(), .fields = {}};
                py::Ref fields = pattern.fields();
                MORVEL_TRY_ASSIGN(node.fields, field_names(fields.get()));
                return IR::make_pattern_struct(std::move(node));
            }
            case PatternKind::Enum: {
                const PatternEnumObject& pattern = py::as_instance<PatternEnumObject>(obj)->value();
                return IR::make_pattern_enum(pattern.enum_name(), pattern.variant_name());
            }
        }
        // Reached only when `kind` matches no case above.
        return refuse(obj);
    }

    // A missing or None part is absent.
    py::PyResult<std::optional<IR>> optional_part(PyObject* obj, const char* name) {
        py::Ref part;
        MORVEL_TRY_ASSIGN(part, attribute_if_present(obj, name));
        // Because None means absent here, a part that was explicitly None cannot be told from a
        // missing one.
        if (!part || part.is_none()) return std::optional<IR>();
        IR node;
        MORVEL_TRY_ASSIGN(node, convert(part.get()));
        return std::optional<IR>(std::move(node));
    }

    // The kind is the `broadcast_type` name when the object has one; the host class before it
    // knew only whether a broadcast filters (`is_if`).
    static py::PyResult<BroadcastType> broadcast_kind(PyObject* obj) {
        py::Ref name;
        MORVEL_TRY_ASSIGN(name, attribute_if_present(obj, "broadcast_type"));
        if (name && !name.is_none()) {
            std::string text;
            MORVEL_TRY_ASSIGN(text, text_of(name.get()));
            // A name that is present but unknown is an error; it does not fall back to `is_if`.
            if (std::optional<BroadcastType> kind = broadcast_type_from_name(text)) return *kind;
            return py::raise(PyExc_ValueError, "unknown broadcast type: " + text);
        }
        py::Ref is_if;
        MORVEL_TRY_ASSIGN(is_if, attribute_if_present(obj, "is_if"));
        // Compares with the True object itself, so 1 or any other truthy value gives Binary, as
        // does a missing attribute.
        return is_if.get() == Py_True ? BroadcastType::If : BroadcastType::Binary;
    }

    py::PyResult<IR> broadcast(PyObject* obj, PyObject* operator_object) {
        // The target is converted first and may run Python code that replaces the operator on the
        // object; the reference keeps the one already read alive.
        py::Ref held_operator = py::Ref::borrow(operator_object);
        BroadcastNode node;
        MORVEL_TRY_ASSIGN(node.target, optional_part(obj, "target"));
        MORVEL_TRY_ASSIGN(node.operator_, convert(held_operator.get()));
        MORVEL_TRY_ASSIGN(node.operand, optional_part(obj, "operand"));
        MORVEL_TRY_ASSIGN(node.broadcast_type, broadcast_kind(obj));
        return IR::make_broadcast(std::move(node));
    }

    // Items are taken one at a time with a count of their own: converting an item may run
    // Python code that changes the list.
    py::PyResult<std::vector<IR>> sequence_items(PyObject* sequence) {
        // `sequence` must be a tuple or a list; the callers check that or pass a list they made.
        std::vector<IR> items;
        for (Py_ssize_t i = 0;; ++i) {
            // The size is read again for each item. If converting the first item of [a, b, c]
            // removes c, the size is 2 and the loop ends after b.
            Py_ssize_t size = PyTuple_Check(sequence) ? PyTuple_GET_SIZE(sequence) : PyList_GET_SIZE(sequence);
            if (i >= size) break;
            // Takes a reference of its own, since the list may drop the item while it is being
            // converted.
            py::Ref item = py::Ref::borrow(PyTuple_Check(sequence) ? PyTuple_GET_ITEM(sequence, i)
                                                                   : PyList_GET_ITEM(sequence, i));
            IR node;
            MORVEL_TRY_ASSIGN(node, convert(item.get()));
            items.push_back(std::move(node));
        }
        return items;
    }

    static bool is_slice_type(PyObject* obj) {
        // Compares only the bare type name, so any class called slice qualifies; `slice` then
        // requires the three attributes to exist.
        py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(obj)));
        if (!name) {
            PyErr_Clear();
            return false;
        }
        return PyUnicode_CompareWithASCIIString(name.get(), "slice") == 0;
    }

    py::PyResult<IR> slice(PyObject* obj) {
        IR parts[3];
        const char* names[3] = {"start", "stop", "step"};
        for (int i = 0; i < 3; ++i) {
            py::Ref part = py::Ref::steal(PyObject_GetAttrString(obj, names[i]));
            if (!part) return py::error_already_set();
            // A None part becomes a None node and is not dropped, so slice(1, None, None) gives an
            // Int and two None nodes.
            MORVEL_TRY_ASSIGN(parts[i], convert(part.get()));
        }
        return IR::make_slice(std::move(parts[0]), std::move(parts[1]), std::move(parts[2]));
    }

    py::PyResult<IR> op(PyObject* obj, IROpCode opcode) {
        OpNode node;
        node.opcode = opcode;
        py::Ref args = py::Ref::steal(PyObject_GetAttrString(obj, "args"));
        if (!args) return py::error_already_set();
        // An `args` that is neither tuple nor list leaves the node without arguments; only a
        // missing attribute is an error. `kwargs` below follows the same rule for dicts.
        if (PyTuple_Check(args.get()) || PyList_Check(args.get())) {
            MORVEL_TRY_ASSIGN(node.args, sequence_items(args.get()));
        }
        py::Ref kwargs = py::Ref::steal(PyObject_GetAttrString(obj, "kwargs"));
        if (!kwargs) return py::error_already_set();
        if (PyDict_Check(kwargs.get())) {
            MORVEL_TRY_ASSIGN(node.kwargs, keywords(kwargs.get()));
        }
        py::Ref tail = py::Ref::steal(PyObject_GetAttrString(obj, "tail"));
        if (!tail) return py::error_already_set();
        // Only the True object counts; 1 or another truthy value leaves `tail` false.
        node.tail = tail.get() == Py_True;
        MORVEL_TRY_ASSIGN(node.start_byte, unsigned_position(obj, "start_byte"));
        MORVEL_TRY_ASSIGN(node.end_byte, unsigned_position(obj, "end_byte"));
        return IR::make_op(std::move(node));
    }

    // Entries are copied out first, so converting a value cannot disturb the iteration.
    py::PyResult<Kwargs> keywords(PyObject* dict) {
        py::Ref entries = py::Ref::steal(PyDict_Items(dict));
        if (!entries) return py::error_already_set();
        Kwargs kwargs;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
            PyObject* entry = PyList_GET_ITEM(entries.get(), i);
            std::string key;
            // Keyword names must be str, so a dict with an integer key fails the whole conversion.
            MORVEL_TRY_ASSIGN(key, text_of(PyTuple_GET_ITEM(entry, 0)));
            IR value;
            MORVEL_TRY_ASSIGN(value, convert(PyTuple_GET_ITEM(entry, 1)));
            kwargs.insert(std::move(key), std::move(value));
        }
        return kwargs;
    }

    static py::PyResult<std::string> class_text_of(PyObject* obj) {
        // Reads `__class__` as an attribute, so a proxy that presents another class is judged by
        // the class it presents.
        py::Ref cls = py::Ref::steal(PyObject_GetAttrString(obj, "__class__"));
        if (!cls) return py::error_already_set();
        py::Ref text = py::Ref::steal(PyObject_Str(cls.get()));
        if (!text) return py::error_already_set();
        return text_of(text.get());
    }

    static py::PyResult<IR> ref(PyObject* obj, PyObject* ident) {
        std::string name;
        // Called once `ident` is known to exist but not to be text; an `ident` that is not a str
        // is an error.
        MORVEL_TRY_ASSIGN(name, text_of(ident));
        int64_t start = -1;
        int64_t end = -1;
        MORVEL_TRY_ASSIGN(start, signed_position(obj, "start_byte"));
        MORVEL_TRY_ASSIGN(end, signed_position(obj, "end_byte"));
        return IR::make_ref(std::move(name), start, end);
    }

    static py::PyResult<IR> refuse(PyObject* obj) {
        py::Ref repr = py::Ref::steal(PyObject_Repr(obj));
        // If repr() itself raises, that exception is reported in place of the ValueError.
        if (!repr) return py::error_already_set();
        std::string text;
        MORVEL_TRY_ASSIGN(text, text_of(repr.get()));
        return py::raise(PyExc_ValueError, "Cannot convert Python object to IR: " + text);
    }

    size_t depth_ = 0;
};

}  // namespace

py::PyResult<IR> ir_from_python(PyObject* obj) { return FromPython().convert(obj); }

}  // namespace morvel::ir
