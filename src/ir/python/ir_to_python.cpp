// IR to Python objects: one conversion per node kind, children first in field order.
#include "ir/python/ir_to_python.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "ir/ir_enums.h"
#include "ir/python/py_big_int.h"

namespace morvel::ir {

namespace {

// Builds Python objects from an IR tree. `ir_to_python` imports the modules that hold the classes,
// keeps them alive, and lends them to a Converter, whose `convert` and `convert_node` call each
// other down the tree. Inside the Converter a failure is an empty py::Ref with the Python
// exception set, so each result is tested before the next step, and `ir_to_python` turns the empty
// result into an error at the end. The reading of imaginary text is split so that
// `read_imaginary_text` works without Python and `parse_imaginary_text` adds the exception.
constexpr long kCallOpcode = 61;
// Call and Slice nodes have no opcode field, so the Op objects made for them get these. They are
// long because the argument formats pass the opcode with "l".
constexpr long kSliceOpcode = 41;

py::Ref text_object(std::string_view text) {
    // The bytes must be valid UTF-8; otherwise the Ref is empty with a decoding error set. The
    // length is passed, so the view needs no terminator.
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Only `text` is lowered, so `word` must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast is needed because std::tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    return true;
}

// Optional sign, then digits with an optional fraction and exponent, or inf/infinity/nan.
bool is_decimal_number(std::string_view text) {
    // Run before strtod, which is more lenient: it skips leading spaces, reads hexadecimal and
    // stops quietly at trailing characters. Here "0x10" fails because the scan stops at 'x', short
    // of the end.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::string_view rest = text.substr(i);
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
        equals_ignoring_case(rest, "nan"))
        return true;
    // Counts digits on both sides of the point together, so "1." and ".5" pass while "." alone
    // does not.
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent_digits;
        // An exponent mark needs at least one digit: "1e5" and "1e-5" pass, "1e" and "1e+" do not.
        if (exponent_digits == 0) return false;
    }
    // Anything left over after the number makes the text invalid.
    return i == text.size();
}

// Walks one tree. It owns none of the modules it is given, so they must outlive it, and it signals
// failure only through empty results.
class Converter {
public:
    Converter(PyObject* nodes, PyObject* engine, PyObject* builtins) noexcept
        : nodes_(nodes), engine_(engine), builtins_(builtins) {}

    py::Ref convert(const IR& node) {
        // `depth_` counts the conversions already open, so the root sees 0 and a node that sees
        // kMaxPythonConversionDepth is refused before it recurses.
        if (depth_ >= kMaxPythonConversionDepth) {
            PyErr_Format(PyExc_RecursionError, "IR tree too deep to convert: more than %d levels",
                         kMaxPythonConversionDepth);
            return {};
        }
        ++depth_;
        py::Ref made = convert_node(node);
        // Failures are returned as empty values, so the count is restored on that path too.
        --depth_;
        return made;
    }

private:
    py::Ref convert_node(const IR& node) {
        switch (node.kind()) {
            case IRKind::Int: return py::Ref::steal(PyLong_FromLongLong(node.as_int()));
            case IRKind::BigInt: return python_int_from_decimal(node.text());
            case IRKind::Float: return py::Ref::steal(PyFloat_FromDouble(node.as_float()));
            case IRKind::String:
            // An identifier comes out as a plain str, so converting that object back gives a
            // String node.
            case IRKind::Identifier: return text_object(node.text());
            case IRKind::Bytes:
                return py::Ref::steal(
                    PyBytes_FromStringAndSize(node.text().data(), static_cast<Py_ssize_t>(node.text().size())));
            // True and False are shared objects; the result needs a reference of its own to give
            // up later.
            case IRKind::Bool: return py::Ref::borrow(node.as_bool() ? Py_True : Py_False);
            case IRKind::None: return py::Ref::none();
            case IRKind::Decimal: return decimal(node.text());
            case IRKind::Imaginary: return imaginary(node.text());
            case IRKind::Op: {
                const OpNode& op = node.op();
                return op_object(nodes_, static_cast<long>(op.opcode), op.args, nullptr, op.kwargs, op.start_byte, op.end_byte,
                                 op.tail);
            }
            case IRKind::Call: {
                const CallNode& call = node.call();
                // The called function travels as the first argument: a call of f with a and b gets
                // the args (f, a, b). The Op class comes from the engine module here and from the
                // nodes module for Op nodes.
                return op_object(engine_, kCallOpcode, call.args, &call.func, call.kwargs, call.start_byte,
                                 call.end_byte, call.tail);
            }
            case IRKind::Ref: {
                const RefNode& ref = node.ref();
                // These arguments go through C varargs, where nothing is converted to fit the
                // format: "s#" needs a Py_ssize_t length and "L" a long long, hence the casts.
                return call_class(nodes_, "Ref", "(s#LL)", ref.name.data(), static_cast<Py_ssize_t>(ref.name.size()),
                                  static_cast<long long>(ref.start), static_cast<long long>(ref.end));
            }
            case IRKind::List:
            // A program comes out as an ordinary list, so the difference from a List node is lost.
            case IRKind::Program: return list_of(node.items());
            case IRKind::Tuple: return tuple_of(node.items(), nullptr);
            case IRKind::Dict: return dict_of(node.dict_entries());
            case IRKind::Set: {
                // The items go through a list into the set constructor, so equal items merge and
                // an unhashable one, such as a list, raises TypeError.
                py::Ref items = list_of(node.items());
                if (!items) return {};
                return call_class(builtins_, "set", "(O)", items.get());
            }
            case IRKind::PatternLiteral: {
                py::Ref inner = convert(node.pattern_literal());
                if (!inner) return {};
                return call_class(nodes_, "PatternLiteral", "(O)", inner.get());
            }
            case IRKind::PatternVar:
                return call_class(nodes_, "PatternVar", "(s#)", node.text().data(),
                                  static_cast<Py_ssize_t>(node.text().size()));
            case IRKind::PatternWildcard: return call_class(nodes_, "PatternWildcard", "()");
            case IRKind::PatternOr:
            case IRKind::PatternTuple: {
                py::Ref patterns = tuple_of(node.items(), nullptr);
                if (!patterns) return {};
                const char* name = node.is(IRKind::PatternOr) ? "PatternOr" : "PatternTuple";
                return call_class(nodes_, name, "(O)", patterns.get());
            }
            case IRKind::PatternStruct: return pattern_struct(node.pattern_struct());
            case IRKind::PatternEnum: {
                const PatternEnumNode& pattern = node.pattern_enum();
                return call_class(nodes_, "PatternEnum", "(s#s#)", pattern.enum_name.data(),
                                  static_cast<Py_ssize_t>(pattern.enum_name.size()), pattern.variant_name.data(),
                                  static_cast<Py_ssize_t>(pattern.variant_name.size()));
            }
            case IRKind::Slice: return slice(node.slice());
            case IRKind::Broadcast: return broadcast(node.broadcast());
        }
        // Reached only when no case above returned.
        PyErr_SetString(PyExc_SystemError, "unknown IR node kind");
        return {};
    }

    template <class... A>
    py::Ref call_class(PyObject* module, const char* name, const char* format, A... args) {
        py::Ref cls = py::Ref::steal(PyObject_GetAttrString(module, name));
        if (!cls) return {};
        // The format must be in parentheses so that the result is a tuple, which PyObject_Call
        // requires. "O" adds a reference of its own, so callers keep theirs.
        py::Ref call_args = py::Ref::steal(Py_BuildValue(format, args...));
        if (!call_args) return {};
        return py::Ref::steal(PyObject_Call(cls.get(), call_args.get(), nullptr));
    }

    // A tuple of `first` (when given) followed by the converted items.
    py::Ref tuple_of(const std::vector<IR>& items, const IR* first) {
        // With `first` given, two items make a tuple of three: `first` in slot 0 and items[0] in
        // slot 1.
        Py_ssize_t offset = first != nullptr ? 1 : 0;
        py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size()) + offset));
        if (!tuple) return {};
        if (first != nullptr) {
            py::Ref converted = convert(*first);
            if (!converted) return {};
            PyTuple_SET_ITEM(tuple.get(), 0, converted.release());
        }
        for (size_t i = 0; i < items.size(); ++i) {
            py::Ref converted = convert(items[i]);
            // Slots not yet filled are null, which the tuple's destruction allows, so an early
            // return needs no cleanup.
            if (!converted) return {};
            // The macro takes over the reference, hence release(); keeping it in `converted` as
            // well would drop it twice.
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i) + offset, converted.release());
        }
        return tuple;
    }

    py::Ref list_of(const std::vector<IR>& items) {
        py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
        if (!list) return {};
        for (size_t i = 0; i < items.size(); ++i) {
            py::Ref converted = convert(items[i]);
            if (!converted) return {};
            // Takes over the reference, as in `tuple_of`.
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), converted.release());
        }
        return list;
    }

    py::Ref keywords_of(const Kwargs& kwargs) {
        py::Ref dict = py::Ref::steal(PyDict_New());
        if (!dict) return {};
        for (const KwEntry& entry : kwargs) {
            py::Ref value = convert(entry.value);
            if (!value) return {};
            py::Ref key = text_object(entry.key);
            // Unlike the tuple and list macros, PyDict_SetItem takes its own references, so `key`
            // and `value` are not released.
            if (!key || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return {};
        }
        return dict;
    }

    py::Ref dict_of(const std::vector<DictEntry>& entries) {
        py::Ref dict = py::Ref::steal(PyDict_New());
        if (!dict) return {};
        for (const DictEntry& entry : entries) {
            py::Ref key = convert(entry.key);
            if (!key) return {};
            py::Ref value = convert(entry.value);
            // Keys must be hashable, or this fails with TypeError. Keys that Python finds equal
            // share one entry: with 1 and then True, the dict keeps the key 1 and the later value.
            if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return {};
        }
        return dict;
    }

    py::Ref op_object(PyObject* module, long opcode, const std::vector<IR>& args, const IR* first,
                      const Kwargs& kwargs, std::uint64_t start_byte, std::uint64_t end_byte, bool tail) {
        // Arguments are converted before keywords, so when both hold a failing node the error
        // comes from the arguments.
        py::Ref converted_args = tuple_of(args, first);
        if (!converted_args) return {};
        py::Ref converted_kwargs = keywords_of(kwargs);
        if (!converted_kwargs) return {};
        // "K" reads an unsigned long long, which the two position casts supply.
        py::Ref made = call_class(module, "Op", "(lOOKK)", opcode, converted_args.get(), converted_kwargs.get(),
                                  static_cast<unsigned long long>(start_byte), static_cast<unsigned long long>(end_byte));
        if (!made) return {};
        // `tail` is set on the finished object and is no constructor argument. The True object
        // itself is stored, which the conversion from Python tests by identity.
        if (PyObject_SetAttrString(made.get(), "tail", tail ? Py_True : Py_False) < 0) return {};
        return made;
    }

    py::Ref decimal(const std::string& text) {
        // The import may load the module for the first time; after that, Python returns the loaded
        // one.
        py::Ref module = py::Ref::steal(PyImport_ImportModule("decimal"));
        if (!module) return {};
        return call_class(module.get(), "Decimal", "(s#)", text.data(), static_cast<Py_ssize_t>(text.size()));
    }

    py::Ref imaginary(const std::string& text) {
        auto value = parse_imaginary_text(text);
        // The ValueError is already set at this point, so the empty result is enough.
        if (!value.ok()) return {};
        py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
        if (!builtins) return {};
        // The real part is 0.0, which the conversion from Python requires of an imaginary number.
        // The text "2.0" becomes 2j.
        return call_class(builtins.get(), "complex", "(dd)", 0.0, value.value());
    }

    py::Ref pattern_struct(const PatternStructNode& pattern) {
        py::Ref fields = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(pattern.fields.size())));
        if (!fields) return {};
        for (size_t i = 0; i < pattern.fields.size(); ++i) {
            py::Ref field = text_object(pattern.fields[i]);
            if (!field) return {};
            PyList_SET_ITEM(fields.get(), static_cast<Py_ssize_t>(i), field.release());
        }
        // A pattern without a variant passes None, so an empty Ref here can only mean that
        // building the text failed.
        py::Ref variant = pattern.variant ? text_object(*pattern.variant) : py::Ref::none();
        if (!variant) return {};
        return call_class(nodes_, "PatternStruct", "(s#OO)", pattern.name.data(),
                          static_cast<Py_ssize_t>(pattern.name.size()), fields.get(), variant.get());
    }

    py::Ref slice(const SliceNode& slice) {
        // Each part is a node, so an open end is expected as a None node and comes out as Python's
        // None; an empty Ref means failure.
        py::Ref start = convert(slice.start);
        if (!start) return {};
        py::Ref stop = convert(slice.stop);
        if (!stop) return {};
        py::Ref step = convert(slice.step);
        if (!step) return {};
        // PyTuple_Pack takes its own references, so the three parts are still released by their
        // Refs.
        py::Ref parts = py::Ref::steal(PyTuple_Pack(3, start.get(), stop.get(), step.get()));
        py::Ref keywords = py::Ref::steal(PyDict_New());
        if (!parts || !keywords) return {};
        // The result is an Op with three arguments and not a Python slice object. Both positions
        // are 0, which the conversion from Python also uses for unknown.
        return call_class(nodes_, "Op", "(lOOii)", kSliceOpcode, parts.get(), keywords.get(), 0, 0);
    }

    // An absent part and a None node both come out as None; only a failed conversion gives an
    // empty Ref.
    py::Ref optional_node(const std::optional<IR>& node) { return node ? convert(*node) : py::Ref::none(); }

    py::Ref broadcast(const BroadcastNode& broadcast) {
        py::Ref target = optional_node(broadcast.target);
        if (!target) return {};
        py::Ref op = convert(broadcast.operator_);
        if (!op) return {};
        py::Ref operand = optional_node(broadcast.operand);
        if (!operand) return {};
        // The constructor learns only whether the broadcast is an If; the other kinds look alike
        // to it.
        PyObject* is_if = broadcast.broadcast_type == BroadcastType::If ? Py_True : Py_False;
        py::Ref made = call_class(nodes_, "Broadcast", "(OOOO)", target.get(), op.get(), operand.get(), is_if);
        if (!made) return {};
        // The kind rides along as an attribute, as `tail` does on Op, so that the object
        // converts back to the same broadcast.
        py::Ref kind = text_object(broadcast_type_name(broadcast.broadcast_type));
        if (!kind || PyObject_SetAttrString(made.get(), "broadcast_type", kind.get()) < 0) return {};
        return made;
    }

    // Borrowed pointers: `ir_to_python` holds the references until the conversion is over.
    PyObject* nodes_;
    PyObject* engine_;
    PyObject* builtins_;
    int depth_ = 0;
};

}  // namespace

py::Raised invalid_imaginary_error(std::string_view reason) {
    // The reason follows a fixed prefix, for example "invalid imaginary: invalid float literal".
    return py::raise(PyExc_ValueError, "invalid imaginary: " + std::string(reason));
}

// Sets no Python exception. `failure` points to a string literal, so nobody has to free it, and a
// null `failure` means that `value` is valid.
ImaginaryValue read_imaginary_text(std::string_view text) {
    if (text.empty()) return {.failure = "cannot parse float from empty string"};
    if (!is_decimal_number(text)) return {.failure = "invalid float literal"};
    // strtod needs a terminating zero, which a string_view does not promise.
    std::string copy(text);
    // A number beyond the range of double is no failure: "1e999" gives infinity.
    return {.value = std::strtod(copy.c_str(), nullptr)};
}

py::PyResult<double> parse_imaginary_text(std::string_view text) {
    ImaginaryValue read = read_imaginary_text(text);
    if (read.failure != nullptr) return invalid_imaginary_error(read.failure);
    return read.value;
}

py::PyResult<py::Ref> ir_to_python(IR tree) {
    // The three module references stay in this scope because the Converter keeps only raw pointers
    // to them.
    py::Ref nodes = py::Ref::steal(PyImport_ImportModule("morvel.nodes"));
    if (!nodes) return py::error_already_set();
    py::Ref engine = py::Ref::steal(PyImport_ImportModule("morvel._zolt"));
    if (!engine) return py::error_already_set();
    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return py::error_already_set();
    Converter converter(nodes.get(), engine.get(), builtins.get());
    py::Ref made = converter.convert(tree);
    // Every empty result comes with an exception set, which is what is passed on here.
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace morvel::ir
