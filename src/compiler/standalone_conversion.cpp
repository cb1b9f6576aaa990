// standalone_code_to_code_object: standalone code records and their words in engine form.
#include "compiler/compile_program.h"

#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "bytecode/python/nested_code_constant.h"
#include "bytecode/owned_word.h"
#include "bytecode/word_agreement.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"

#include <Python.h>

#include <cstring>
#include <optional>
#include <vector>

namespace morvel::compiler {

namespace {

using morvel::abi::Tag;

// The one failure for words without an engine form: a tag no case handles, a boxed value that is
// not a complex number, or a function index beyond the table.
CompileFailure unsupported_value() {
    return CompileFailure::of(FailureClass::RuntimeError, "cannot convert morvel_vm value: unsupported type");
}

// The engine code of each function-table entry, once converted.
using ConvertedEntries = std::vector<std::optional<CodeRef>>;

// A new reference to the Python form of a word inside a str, bytes, tuple or list constant; a
// function value (a method inside a type descriptor) becomes the nested code of its entry.
Result<PyObject*, CompileFailure> python_object_of(morvel::abi::Value word, const ConvertedEntries& converted) {
    // Python constructors return null with an exception set. This turns that null into a
    // CompileFailure carrying the exception, so each case below can return its call directly.
    auto made = [](PyObject* object) -> Result<PyObject*, CompileFailure> {
        if (object == nullptr) return err(CompileFailure::take_python_exception());
        return object;
    };
    // Doubles are recognised before the tag is read; the switch has no case for them.
    if (morvel::abi::is_double(word)) return made(PyFloat_FromDouble(morvel::abi::double_value(word)));
    switch (morvel::abi::tag_of(word)) {
    case Tag::Int: return made(PyLong_FromLongLong(morvel::abi::small_int_value(word)));
    case Tag::Bool: return made(PyBool_FromLong(morvel::abi::bool_value(word)));
    // The caller owns one reference whatever the case, so None is counted like a freshly made
    // object.
    case Tag::None: return Py_NewRef(Py_None);
    case Tag::BigInt: {
        // The number travels as base 16 text: 255 becomes "ff" and is read back as 255, and -255
        // goes through "-ff". Both calls must name the same base. Base 16 also stays clear of
        // Python's length limit on decimal integer strings.
        const auto* number = morvel::abi::vm_bigint(word);
        char* digits = mpz_get_str(nullptr, 16, number);
        PyObject* object = PyLong_FromString(digits, nullptr, 16);
        void (*free_digits)(void*, size_t);
        // GMP allocated the digits with its current allocator, so they must go back through the
        // matching free function, with a size that counts the terminating zero. This happens
        // before the null check in made, so a failed conversion releases them too.
        mp_get_memory_functions(nullptr, nullptr, &free_digits);
        free_digits(digits, std::strlen(digits) + 1);
        return made(object);
    }
    case Tag::Str: {
        // A null error mode means strict decoding: text that is not valid UTF-8 comes back as a
        // failure with Python's decoding exception, not as replaced characters.
        auto text = morvel::abi::vm_str(word)->text();
        return made(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
    }
    case Tag::Bytes: {
        auto bytes = morvel::abi::vm_bytes(word)->view();
        return made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<Py_ssize_t>(bytes.size())));
    }
    case Tag::Tuple:
    case Tag::List: {
        std::span<const morvel::abi::Value> items;
        // Both containers are read through one span over the word's own storage, so the loop below
        // serves either and an empty one gives an empty sequence.
        if (const auto* tuple = morvel::abi::vm_tuple(word))
            items = tuple->view();
        else if (const auto* list = morvel::abi::vm_list(word))
            items = {list->items, list->length};
        bool is_tuple = morvel::abi::tag_of(word) == Tag::Tuple;
        PyObject* sequence = is_tuple ? PyTuple_New(static_cast<Py_ssize_t>(items.size()))
                                      : PyList_New(static_cast<Py_ssize_t>(items.size()));
        if (sequence == nullptr) return err(CompileFailure::take_python_exception());
        for (size_t i = 0; i < items.size(); ++i) {
            auto item = python_object_of(items[i], converted);
            // Releasing the half-filled sequence also releases the items already stored; slots not
            // yet filled are null, which tuples and lists accept when freed.
            if (!item.ok()) {
                Py_DECREF(sequence);
                return err(std::move(item).error());
            }
            // The SET_ITEM macros take over the item's reference, so nothing is released after a
            // successful store.
            if (is_tuple)
                PyTuple_SET_ITEM(sequence, static_cast<Py_ssize_t>(i), *item);
            else
                PyList_SET_ITEM(sequence, static_cast<Py_ssize_t>(i), *item);
        }
        return sequence;
    }
    case Tag::Boxed:
        if (const auto* parts = morvel::abi::vm_complex_parts(word))
            return made(PyComplex_FromDoubles(parts->real, parts->imag));
        return err(unsupported_value());
    case Tag::Function: {
        uint32_t index = morvel::abi::low32(word);
        // An index beyond the table is an unsupported value, while a valid index with an empty
        // slot means the conversion order was broken, which is an internal fault.
        if (index >= converted.size()) return err(unsupported_value());
        if (!converted[index]) return err(CompileFailure::internal_fault("a function converted out of order"));
        return made(nested_code_object(*converted[index]));
    }
    default: return err(unsupported_value());
    }
}

// Converts the records of one program. The table entries a record reaches are converted first,
// each once, in an order where every entry comes after those it refers to, so that nothing
// recurses through the nesting of functions.
class ProgramConverter {
public:
    // The slots of converted_ run parallel to the table: slot i is empty until entry i is
    // converted. The table is only viewed, so it must outlive the converter.
    explicit ProgramConverter(std::span<const StandaloneCode> table) : table_(table), converted_(table.size()) {}

    // Must succeed for a record before convert is called on that record, because convert expects
    // the slot of each function it meets to be filled.
    Result<void, CompileFailure> convert_reached(const StandaloneCode& code);
    Result<CodeRef, CompileFailure> convert(const StandaloneCode& code);

private:
    // Turns one constant, default or pattern literal into an engine word; function values are
    // looked up in converted_.
    Result<values::Value, CompileFailure> engine_word(morvel::abi::Value word);
    Result<CompiledPattern, CompileFailure> engine_pattern(const StandalonePattern& pattern);

    std::span<const StandaloneCode> table_;
    ConvertedEntries converted_;
};

// The table entries named by function values among a record's constants, also inside tuple and
// list constants (the methods of type descriptors).
void referenced_entries(const StandaloneCode& code, size_t table_size, std::vector<uint32_t>& out) {
    // An explicit work list replaces recursion through nested containers. Items are taken from the
    // back, so indices come out last first, and a function named twice is listed twice; the marks
    // in convert_reached absorb the repeats.
    std::vector<morvel::abi::Value> work(code.constants.begin(), code.constants.end());
    while (!work.empty()) {
        morvel::abi::Value word = work.back();
        work.pop_back();
        if (morvel::abi::is_double(word)) continue;
        if (const auto* tuple = morvel::abi::vm_tuple(word)) {
            auto items = tuple->view();
            work.insert(work.end(), items.begin(), items.end());
        } else if (const auto* list = morvel::abi::vm_list(word)) {
            work.insert(work.end(), list->items, list->items + list->length);
        } else if (morvel::abi::tag_of(word) == Tag::Function) {
            uint32_t index = morvel::abi::low32(word);
            // An index outside the table is left out here and reported as an unsupported value
            // when the record holding it is converted.
            if (index < table_size) out.push_back(index);
        }
    }
}

// Depth-first walk with its own stack, converting an entry once its references are done. If the
// record names entry 2 and the constants of 2 are functions 0 and 1, then 2 is opened first, 1 and
// 0 are converted, and 2 comes last.
Result<void, CompileFailure> ProgramConverter::convert_reached(const StandaloneCode& code) {
    // Open means the entry is on the stack with references still to visit; Done means its slot in
    // converted_ is filled.
    enum class Mark : uint8_t { Unseen, Open, Done };
    std::vector<Mark> marks(table_.size(), Mark::Unseen);
    struct Pending {
        uint32_t index;
        std::vector<uint32_t> references;
        // Position of the next reference to visit, so that an entry resumes where it stopped when
        // it is on top again.
        size_t next = 0;
    };
    std::vector<Pending> stack;
    std::vector<uint32_t> roots;
    referenced_entries(code, table_.size(), roots);
    for (uint32_t root : roots) {
        // Marks last across roots: a repeated root, or one already converted as part of an earlier
        // root, is skipped.
        if (marks[root] != Mark::Unseen) continue;
        auto open = [&](uint32_t index) {
            marks[index] = Mark::Open;
            Pending pending{index, {}, 0};
            referenced_entries(table_[index], table_.size(), pending.references);
            stack.push_back(std::move(pending));
        };
        open(root);
        while (!stack.empty()) {
            Pending& top = stack.back();
            if (top.next < top.references.size()) {
                uint32_t next = top.references[top.next++];
                // The compiler appends a function after those it contains: no record reaches itself.
                if (marks[next] == Mark::Open)
                    return err(CompileFailure::internal_fault(
                                                  "a function table entry refers to itself"));
                // Opening an entry pushes onto the stack and may move its storage, which leaves
                // top dangling. The position was advanced beforehand, and the loop fetches top
                // again.
                if (marks[next] == Mark::Unseen) open(next);
                continue;
            }
            // All references of this entry are Done by now, so its function constants find their
            // slots filled.
            auto entry = convert(table_[top.index]);
            if (!entry.ok()) return err(std::move(entry).error());
            converted_[top.index] = std::move(*entry);
            marks[top.index] = Mark::Done;
            // Popped last, because top still refers to this element in the lines above.
            stack.pop_back();
        }
    }
    return {};
}

// Numbers, booleans, None and complex values are rebuilt directly. Strings, bytes, tuples and
// lists become a Python object first and are then named by a handle into the object table.
Result<values::Value, CompileFailure> ProgramConverter::engine_word(morvel::abi::Value word) {
    // The bits of a double are taken over unchanged.
    if (morvel::abi::is_double(word)) return values::Value::from_bits(word.bits);
    switch (morvel::abi::tag_of(word)) {
    case Tag::Int: return values::Value::small_int(morvel::abi::small_int_value(word));
    case Tag::Bool: return values::Value::boolean(morvel::abi::bool_value(word));
    case Tag::None: return values::Value::nil();
    case Tag::BigInt: return values::value_from_mpz_copy(morvel::abi::vm_bigint(word));
    case Tag::Function: {
        uint32_t index = morvel::abi::low32(word);
        if (index >= table_.size()) return err(unsupported_value());
        if (!converted_[index])
            return err(CompileFailure::internal_fault( "a function converted out of order"));
        return nested_code_constant(*converted_[index]);
    }
    case Tag::Boxed:
        if (const auto* parts = morvel::abi::vm_complex_parts(word)) return values::complex_new(parts->real, parts->imag);
        return err(unsupported_value());
    case Tag::Str:
    case Tag::Bytes:
    case Tag::Tuple:
    case Tag::List: {
        // A container is converted whole by python_object_of, so numbers and functions inside it
        // take their Python form and not the engine words made in the cases above.
        auto object = python_object_of(word, converted_);
        if (!object.ok()) return err(std::move(object).error());
        auto handle = values::object_table_insert(*object);
        if (!handle.ok())
            return err(
                CompileFailure::internal_fault( "the object table refused a constant"));
        return values::Value::py_handle(*handle);
    }
    default: return err(unsupported_value());
    }
}

// Children are converted recursively and keep their order. The first failure is returned at once
// and the partly built pattern is dropped.
Result<CompiledPattern, CompileFailure> ProgramConverter::engine_pattern(const StandalonePattern& pattern) {
    CompiledPattern converted;
    converted.kind = pattern.kind;
    // Only a Literal pattern has its literal word read; for other kinds the converted pattern
    // keeps its initial literal.
    if (pattern.kind == PatternKind::Literal) {
        auto literal = engine_word(pattern.literal);
        if (!literal.ok()) return err(std::move(literal).error());
        converted.literal = OwnedWord::adopt(*literal);
    }
    converted.slot = pattern.slot;
    converted.children.reserve(pattern.children.size());
    for (const auto& child : pattern.children) {
        auto inner = engine_pattern(child);
        if (!inner.ok()) return err(std::move(inner).error());
        converted.children.push_back(std::move(*inner));
    }
    converted.name = pattern.name;
    converted.variant = pattern.variant;
    converted.fields = pattern.fields;
    return converted;
}

// Constants, patterns and defaults are converted one by one in their original order, so element i
// of the record is still element i in the code object. The first word that fails ends the
// conversion with its error.
Result<CodeRef, CompileFailure> ProgramConverter::convert(const StandaloneCode& code) {
    CodeObjectParts parts;  // gives back the counts of whatever it holds if a conversion fails
    parts.constants.reserve(code.constants.size());
    for (morvel::abi::Value word : code.constants) {
        auto converted = engine_word(word);
        if (!converted.ok()) return err(std::move(converted).error());
        parts.constants.push_back(*converted);
    }
    parts.patterns.reserve(code.patterns.size());
    for (const auto& pattern : code.patterns) {
        auto converted = engine_pattern(pattern);
        if (!converted.ok()) return err(std::move(converted).error());
        parts.patterns.push_back(std::move(*converted));
    }
    parts.defaults.reserve(code.defaults.size());
    for (morvel::abi::Value word : code.defaults) {
        auto converted = engine_word(word);
        if (!converted.ok()) return err(std::move(converted).error());
        parts.defaults.push_back(*converted);
    }
    // The remaining fields need no conversion and are copied, since the record is const and stays
    // with the caller.
    parts.bytecode = code.bytecode;
    parts.line_table = code.line_table;
    parts.names = code.names;
    parts.varnames = code.varnames;
    parts.freevars = code.freevars;
    parts.name = code.name;
    parts.slotmap = code.slotmap;
    parts.nlocals = code.nlocals;
    parts.nargs = code.nargs;
    parts.complexity = code.complexity;
    parts.max_stack_depth = code.max_stack_depth;
    parts.vararg_idx = code.vararg_idx;
    parts.is_pure = code.is_pure;
    parts.body_ir = code.body_ir;
    return CodeObject::make(std::move(parts));
}

}  // namespace

// Each call starts with a fresh converter, so converted entries are not kept between calls. Table
// entries the record does not reach are never converted, and an unsupported constant in one of
// them cannot make the call fail.
Result<CodeRef, CompileFailure> standalone_code_to_code_object(const StandaloneCode& code,
                                                               std::span<const StandaloneCode> table) {
    ProgramConverter converter(table);
    MORVEL_TRY(converter.convert_reached(code));
    return converter.convert(code);
}

}  // namespace morvel::compiler
