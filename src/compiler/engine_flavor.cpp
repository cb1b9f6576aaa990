// The engine compiler's flavour: its error texts, its constants and its code objects.
#include "compiler/compiler_flavors.h"

#include "bytecode/python/nested_code_constant.h"
#include "bytecode/owned_word.h"
#include "compiler/literal_parsing.h"
#include "ir/unbuilt_constructs.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/value_ops.h"

#include <Python.h>
#include <fmt/format.h>

namespace morvel::compiler {

using Error = EngineFlavor::Error;
using Word = EngineFlavor::Word;

// Builds the class and text alone. ConstructCompiler::fail_with adds the source position
// afterwards if the error has none. What a.text, a.first, a.second and a.detail mean depends on
// the site, so a caller must fill the ones its case reads.
Error EngineFlavor::error(ErrorSite site, const ErrorArgs& a) {
    auto fail = [](FailureClass cls, std::string text) { return CompileFailure::of(cls, std::move(text)); };
    switch (site) {
    case ErrorSite::AndOperands: return fail(FailureClass::ValueError, "And requires 2 operands");
    case ErrorSite::OrOperands: return fail(FailureClass::ValueError, "Or requires 2 operands");
    case ErrorSite::NullCoalesceOperands: return fail(FailureClass::ValueError, "NullCoalesce requires 2 operands");
    case ErrorSite::BinaryOperandsMissing: return fail(FailureClass::ValueError, "Binary op requires 2 args");
    case ErrorSite::BinaryOperandsInvalid: return fail(FailureClass::ValueError, "Invalid binary args");
    case ErrorSite::UnaryOperandMissing: return fail(FailureClass::ValueError, "Unary op requires 1 arg");
    case ErrorSite::OperandIndexOutOfRange:
        // Here first is the index asked for and second the length: 2 and 1 give "index 2 out of
        // range (len 1)".
        return fail(FailureClass::IndexError, fmt::format("index {} out of range (len {})", a.first, a.second));
    case ErrorSite::NodeNotIndexable: return fail(FailureClass::TypeError, "node is not indexable");
    case ErrorSite::ExpectedString: return fail(FailureClass::TypeError, "expected string");
    case ErrorSite::BroadcastArity:
        return fail(FailureClass::TypeError, "Broadcast requires 4 arguments: target, operator, operand, is_filter");
    case ErrorSite::Arity:
        // Here first is the expected count and second the count found: 2 and 1 end the text with
        // "requires 2 args, got 1".
        return fail(FailureClass::SyntaxError, fmt::format("{} requires {} args, got {}", a.text, a.first, a.second));
    // The binding layer writes the failure as "class: message" into the SyntaxError it raises.
    case ErrorSite::BreakOutsideLoop: return fail(FailureClass::SyntaxError, "SyntaxError: 'break' outside loop");
    case ErrorSite::ContinueOutsideLoop:
        return fail(FailureClass::SyntaxError, "SyntaxError: 'continue' outside loop");
    case ErrorSite::FormatSpecNotText: return fail(FailureClass::TypeError, "expected string");
    case ErrorSite::DictEntryTooShort: return fail(FailureClass::TypeError, "dict entry must have 2 elements");
    case ErrorSite::DictEntryNotPair: return fail(FailureClass::TypeError, "dict entry must be pair");
    case ErrorSite::UnsupportedDestructuring:
        return fail(FailureClass::RuntimeError, "Unsupported complex assignment pattern in VM compiler");
    case ErrorSite::CannotCompileOpcode:
        return fail(FailureClass::NotImplementedError,
                    fmt::format("UnifiedCompiler: cannot compile IR opcode: {}", a.text));
    case ErrorSite::ConstructNotSupported:
        return fail(FailureClass::NotImplementedError, ir::not_supported_text(a.text));
    case ErrorSite::InvalidImaginary:
        // Shows a.detail, the parser's own error handed over by imaginary_constant, where the
        // decimal and integer literal cases show a.text.
        return fail(FailureClass::ValueError, fmt::format("invalid imaginary: {}", a.detail));
    case ErrorSite::UnsupportedPattern: return fail(FailureClass::RuntimeError, "unsupported match pattern");
    case ErrorSite::MatchCasesNotSequence: return fail(FailureClass::TypeError, "match cases must be a sequence");
    case ErrorSite::UnionOperands:
        return fail(FailureClass::ValueError, "UnionDef: expected (name, type_params, variants)");
    case ErrorSite::UnionVariantShape: return fail(FailureClass::ValueError, "UnionDef: variant must be (name, fields)");
    case ErrorSite::DecimalLiteral:
        return fail(FailureClass::ValueError, fmt::format("invalid decimal literal: {}", a.text));
    case ErrorSite::UnsupportedLoopTarget: return fail(FailureClass::SyntaxError, "Unsupported for-loop target");
    case ErrorSite::DefaultNotLiteral:
        return fail(FailureClass::SyntaxError, "default parameter value must be a literal");
    case ErrorSite::DefaultOrder:
        return fail(FailureClass::SyntaxError, "parameter without a default follows parameter with a default");
    case ErrorSite::TooManyArguments: return fail(FailureClass::SyntaxError, "too many arguments in one call");
    case ErrorSite::TooManyNames: return fail(FailureClass::SyntaxError, "too many names in one code object");
    case ErrorSite::TooManyUnpackTargets:
        return fail(FailureClass::SyntaxError, "too many targets around a starred target");
    case ErrorSite::CodeTooLarge: return fail(FailureClass::SyntaxError, "code object too large");
    case ErrorSite::PatternTooDeep: return fail(FailureClass::SyntaxError, "assignment pattern nested too deeply");
    case ErrorSite::MatchPatternTooDeep: return fail(FailureClass::SyntaxError, "match pattern nested too deeply");
    case ErrorSite::InvalidBigInt:
        return fail(FailureClass::SyntaxError, fmt::format("invalid integer literal: {}", a.text));
    }
    // The switch has no default, so compilers that warn about unhandled enumerators can point out
    // a new site without a case. A value that matches no case ends here as an internal fault
    // instead of running off the end of the function.
    return CompileFailure::internal_fault("unknown compile error site");
}

Word EngineFlavor::int_constant(int64_t n) { return values::value_from_i64(n); }

Word EngineFlavor::big_int_constant(mpz_srcptr n) { return values::value_from_mpz_copy(n); }

namespace {

// Enters a new Python object (owned, or null with an exception set) as a constant word.
Result<Word, Error> python_constant(PyObject* owned) {
    // Callers pass the result of a CPython call straight in, so a null means that call failed and
    // its exception is still pending. It must be taken here, before the table sees the pointer.
    if (owned == nullptr) return err(CompileFailure::take_python_exception());
    auto handle = values::object_table_insert(owned);
    if (!handle.ok())
        return err(CompileFailure::internal_fault( "the object table refused a constant"));
    // The word carries the table handle, not the pointer; descriptor_item goes back from the word
    // to the object through the same table.
    return Word::py_handle(*handle);
}

}  // namespace

// Each literal becomes its own Python object, so equal texts never share a constant entry.
Result<Word, Error> EngineFlavor::text_constant(std::string_view text) {
    // The length is passed because a string_view need not end in a zero byte. CPython decodes the
    // text as strict UTF-8, so malformed input comes back null and turns into the error that
    // python_constant returns.
    return python_constant(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Result<Word, Error> EngineFlavor::bytes_constant(std::string_view bytes) {
    // The bytes go in undecoded, and the explicit length keeps embedded zero bytes.
    return python_constant(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

Result<Word, Error> EngineFlavor::decimal_constant(std::string_view text) {
    PyObject* module = PyImport_ImportModule("decimal");
    if (module == nullptr) return err(CompileFailure::take_python_exception());
    PyObject* decimal_class = PyObject_GetAttrString(module, "Decimal");
    // The class reference just fetched is independent of the module reference, so the module can
    // be released before the null check and neither path leaks it.
    Py_DECREF(module);
    if (decimal_class == nullptr) return err(CompileFailure::take_python_exception());
    PyObject* digits = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    PyObject* number = digits != nullptr ? PyObject_CallOneArg(decimal_class, digits) : nullptr;
    // digits is null when its creation failed, hence the X form; number is then null too and
    // python_constant reports the pending exception.
    Py_XDECREF(digits);
    Py_DECREF(decimal_class);
    return python_constant(number);
}

Result<Word, Error> EngineFlavor::imaginary_constant(std::string_view text) {
    auto parsed = parse_float_text(text);
    if (!parsed.ok()) return err(error(ErrorSite::InvalidImaginary, ErrorArgs::literal(text, parsed.error())));
    // The literal supplies the imaginary part and the real part is zero: a parsed 2.5 becomes 0.0
    // + 2.5j.
    return values::complex_new(0.0, *parsed);
}

Result<Word, Error> EngineFlavor::names_tuple_constant(std::span<const std::string_view> names) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
    if (tuple == nullptr) return err(CompileFailure::take_python_exception());
    for (size_t i = 0; i < names.size(); ++i) {
        PyObject* name = PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size()));
        if (name == nullptr) {
            // Releasing the half-filled tuple also releases the names stored so far; slots not yet
            // filled are null, which tuple deallocation accepts.
            Py_DECREF(tuple);
            return err(CompileFailure::take_python_exception());
        }
        // The macro steals the reference to name, so there must be no Py_DECREF for it afterwards.
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), name);
    }
    return python_constant(tuple);
}

namespace {

// A new reference to the Python form of a descriptor item: the object of a Python handle (a
// text, a nested tuple or list, a method's code) or the Python value of an immediate.
PyObject* descriptor_item(Word word) {
    if (word.is_py_object()) {
        auto object = values::object_table_get(word.index());
        if (object.ok()) return *object;
        // Whoever gets null from this function relies on an exception being set, because
        // python_constant will try to take it.
        PyErr_SetString(PyExc_RuntimeError, "WeirdError: a descriptor item names no object");
        return nullptr;
    }
    // Nil becomes None, as for a method entry that has no code.
    if (word.is_nil()) return Py_NewRef(Py_None);
    // Booleans have a branch of their own so that flags such as has-default reach Python as True
    // or False, not 1 or 0.
    if (word.is_bool()) return PyBool_FromLong(word.as_bool());
    if (word.is_int()) return PyLong_FromLongLong(word.as_int());
    PyErr_SetString(PyExc_RuntimeError, "WeirdError: a descriptor item of an unexpected kind");
    return nullptr;
}

// Takes over the items' counts and gives them back on success and failure alike. The result holds
// references of its own, obtained through descriptor_item.
Result<Word, Error> sequence_constant(std::vector<Word> items, bool tuple) {
    auto size = static_cast<Py_ssize_t>(items.size());
    PyObject* sequence = tuple ? PyTuple_New(size) : PyList_New(size);
    // If the container could not be created the loop is skipped, but the release of the items
    // below still runs.
    for (Py_ssize_t i = 0; i < size && sequence != nullptr; ++i) {
        PyObject* item = descriptor_item(items[static_cast<size_t>(i)]);
        if (item == nullptr) {
            // Py_CLEAR also sets sequence to null, which makes python_constant report the item's
            // exception. If the second of three items fails, the loop stops there and the three
            // words are still released.
            Py_CLEAR(sequence);
            break;
        }
        if (tuple)
            PyTuple_SET_ITEM(sequence, i, item);
        else
            PyList_SET_ITEM(sequence, i, item);
    }
    // This has to follow the loop: an item's object must stay alive until the sequence has its own
    // reference.
    for (Word word : items) release_word(word);
    return python_constant(sequence);
}

}  // namespace

// The words come in by value and sequence_constant releases them, so a caller holding them in
// OwnedWords must hand them over with take(), or they would be dropped twice.
Result<Word, Error> EngineFlavor::tuple_constant(std::vector<Word> items) { return sequence_constant(std::move(items), true); }

Result<Word, Error> EngineFlavor::list_constant(std::vector<Word> items) { return sequence_constant(std::move(items), false); }

// The counterpart of pushing a word into OwnedWords, whose clear() calls this once per word still
// held.
void EngineFlavor::drop(Word word) { release_word(word); }

Result<Word, Error> EngineFlavor::function_constant(Context&, Code code) {
    return nested_code_constant(std::move(code));
}

// Consumes its inputs: the tables are moved from, the pool is emptied through take(), and the
// defaults and patterns arrive by value. The compiler must reset its state before compiling
// another body.
Result<EngineFlavor::Code, Error> EngineFlavor::build_code(Context&, CoreTables tables, Pool& constants,
                                                           std::vector<Word> defaults,
                                                           std::vector<Pattern> patterns, int32_t vararg_idx,
                                                           BodyIr body_ir) {
    CodeObjectParts parts;
    // The size has to be read before the next line moves the bytecode out; afterwards it would no
    // longer be the instruction count.
    parts.complexity = tables.bytecode.size();
    parts.bytecode = std::move(tables.bytecode);
    parts.constants = constants.take();
    parts.names = std::move(tables.names);
    parts.varnames = std::move(tables.varnames);
    parts.defaults = std::move(defaults);
    parts.name = std::move(tables.name);
    parts.line_table = std::move(tables.line_table);
    parts.patterns = std::move(patterns);
    parts.slotmap = std::move(tables.slotmap);
    parts.nlocals = tables.nlocals;
    parts.nargs = tables.nargs;
    parts.max_stack_depth = tables.max_stack_depth;
    parts.body_ir = std::move(body_ir);
    // Stays -1 when the parameter list has no star parameter; otherwise it is that parameter's
    // slot.
    parts.vararg_idx = vararg_idx;
    return CodeObject::make(std::move(parts));
}

}  // namespace morvel::compiler
