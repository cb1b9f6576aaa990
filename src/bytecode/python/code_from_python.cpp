/*
 * Turns Python tuples and code-like objects into engine code. The reader of a described object
 * fills a CodeObjectParts attribute by attribute, converts instructions and value words last, and
 * hands the parts to verified_code, which checks and freezes them. A failure normally leaves a
 * Python exception set and travels back as py::Raised; the optional readers clear it instead, so
 * that their caller can use a default. The tuple readers take sizes with unchecked macros, so the
 * type of the container has to be tested before they are called.
 */
#include "bytecode/python/code_from_python.h"

#include "bytecode/code_verifier.h"
#include "bytecode/python/py_code_object.h"
#include "bytecode/python/tuple_readers.h"
#include "python/convert.h"
#include "python/signature.h"
#include "runtime/python_values.h"

#include <fmt/format.h>

#include <string>

namespace morvel::compiler {
namespace {

// The __name__ of the object's type, "?" when it cannot be read.
std::string type_name_of(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        // The caller is composing the message of another exception, so a failed name lookup must
        // not leave its own error pending.
        PyErr_Clear();
        return "?";
    }
    // The characters belong to the name object; the returned string copies them before that
    // reference is dropped.
    const char* text = PyUnicode_AsUTF8(name.get());
    if (text == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return text;
}

// Item `index` through the tuple reader; its failure is raised again as the Python exception
// of its kind.
py::PyResult<py::Ref> tuple_item(PyObject* tuple, Py_ssize_t index) {
    auto item = py_tuple_item_object(tuple, index);
    if (!item) return raise_vm_error(item.error());
    return std::move(*item);
}

// Guards the readers below, whose PyTuple_GET_SIZE and PyTuple_GET_ITEM calls do no type check of
// their own.
bool is_tuple(PyObject* object) { return py_downcast_tuple(object).ok(); }

// A list given for names, for example, reads "CodeObject.names: expected tuple, got list".
py::Raised raise_expected(const char* field, const char* kind, PyObject* got) {
    return py::raise(PyExc_TypeError, fmt::format("CodeObject.{}: expected {}, got {}", field, kind, type_name_of(got)));
}

// A required attribute; its absence is the attribute's own error.
py::PyResult<py::Ref> attribute(PyObject* object, const char* name) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) return py::error_already_set();
    return value;
}

// An unsigned integer through the index protocol; none (no exception) when it cannot be read.
std::optional<uint64_t> optional_unsigned(PyObject* object) {
    // Integers and objects with __index__ pass here; a float or a str is refused by the protocol.
    py::Ref index = py::Ref::steal(PyNumber_Index(object));
    if (index) {
        unsigned long long read = PyLong_AsUnsignedLongLong(index.get());
        // The error value -1 has the same bits as the valid number 2^64-1, so it means failure
        // only together with a pending exception, as for a negative number or one of 2^64 and
        // above.
        if (!(read == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return read;
    }
    PyErr_Clear();
    return std::nullopt;
}

// The exception of a failed load is cleared, which lets the caller fall back with value_or and go
// on making Python calls.
std::optional<int32_t> optional_int32(PyObject* object) {
    py::Arg<int32_t> read;
    if (read.load(object)) return read.get();
    PyErr_Clear();
    return std::nullopt;
}

// Hands each item to the string loader as it is, where read_str_texts would call str() on it
// first. Items read before a failure stay in `out`.
py::PyResult<void> read_str_items(PyObject* tuple, std::vector<std::string>& out) {
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        MORVEL_TRY_ASSIGN(py::Ref object, tuple_item(tuple, i));
        py::Arg<std::string> item;
        if (!item.load(object.get())) return py::error_already_set();
        out.push_back(item.get());
    }
    return {};
}

// str() of each item.
py::PyResult<void> read_str_texts(PyObject* tuple, std::vector<std::string>& out) {
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        MORVEL_TRY_ASSIGN(py::Ref object, tuple_item(tuple, i));
        // An item 7 is stored as "7". The str() call may run Python code and raise, which ends the
        // reading.
        py::Ref text = py::Ref::steal(PyObject_Str(object.get()));
        if (!text) return py::error_already_set();
        py::Arg<std::string> item;
        if (!item.load(text.get())) return py::error_already_set();
        out.push_back(item.get());
    }
    return {};
}

// Keys are taken as their str() text while slots must load as unsigned integers. Two keys with the
// same text, such as 1 and "1", share one entry, and the later one in the dict's order wins.
py::PyResult<void> read_slot_texts(PyObject* dict, SlotMap& out) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(dict, &at, &key, &value)) {
        py::Ref text = py::Ref::steal(PyObject_Str(key));
        if (!text) return py::error_already_set();
        py::Arg<std::string> name;
        py::Arg<uint64_t> slot;
        if (!name.load(text.get()) || !slot.load(value)) return py::error_already_set();
        out.insert_or_assign(name.get(), slot.get());
    }
    return {};
}

}  // namespace

// Kinds without a case of their own become RuntimeError. The error's own message is preferred; one
// without a message gets the VM's display text.
py::Raised raise_vm_error(const vm::VMError& error) {
    using vm::VMErrorKind;
    PyObject* type = PyExc_RuntimeError;
    switch (error.kind()) {
        case VMErrorKind::TypeError: type = PyExc_TypeError; break;
        case VMErrorKind::ValueError: type = PyExc_ValueError; break;
        case VMErrorKind::IndexError: type = PyExc_IndexError; break;
        case VMErrorKind::KeyError: type = PyExc_KeyError; break;
        case VMErrorKind::AttributeError: type = PyExc_AttributeError; break;
        case VMErrorKind::NameError: type = PyExc_NameError; break;
        case VMErrorKind::ZeroDivisionError: type = PyExc_ZeroDivisionError; break;
        case VMErrorKind::MemoryLimitExceeded: type = PyExc_MemoryError; break;
        default: break;
    }
    return py::raise(type, error.has_message() ? error.message() : vm::vm_error_display(error));
}

py::PyResult<void> py_bytecode_to_instructions(PyObject* tuple, std::vector<Instruction>& instructions,
                                               BytecodeReport report) {
    const bool positional = report == BytecodeReport::Position;
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    // Instructions are appended, so the room asked for includes those already in the vector.
    instructions.reserve(instructions.size() + static_cast<size_t>(n));
    // Must be called with an exception already set: it passes that exception on, and in
    // Constructor mode first ties it to the bytecode argument.
    auto failed = [&]() -> py::Raised {
        if (!positional) py::name_argument_error("bytecode");
        return py::error_already_set();
    };
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Every code object from Python passes here once per instruction: the items are read in
        // place, the loop bounding each index, instead of through the counted tuple readers
        // (which would cost three times as much per instruction).
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        if (!PyTuple_Check(item)) {
            if (positional)
                return py::raise(PyExc_TypeError,
                                 fmt::format("bytecode[{}]: expected tuple (op, arg), got {}", i, type_name_of(item)));
            py::raise_not_instance(item, "tuple");
            return failed();
        }
        // Both unchecked item reads below rely on this bound. A tuple (op,) of length 1 stops
        // here, while a longer one passes.
        if (PyTuple_GET_SIZE(item) < 2)
            return py::raise(PyExc_ValueError, fmt::format("bytecode[{}]: expected tuple of length >= 2, got length {}",
                                                           i, PyTuple_GET_SIZE(item)));
        py::Arg<uint8_t> op;
        py::Arg<uint32_t> arg;
        // The opcode is loaded as one byte and the argument as 32 bits, so a value the loaders
        // refuse is reported as a conversion error, before the opcode check.
        if (!op.load(PyTuple_GET_ITEM(item, 0)) || !arg.load(PyTuple_GET_ITEM(item, 1))) return failed();
        // Tested before the cast below, so that no instruction is made from a byte outside the
        // opcode table.
        if (!is_opcode_byte(op.get())) {
            if (positional)
                return py::raise(PyExc_ValueError, fmt::format("bytecode[{}]: unknown VM opcode: {}", i, op.get()));
            return py::raise(PyExc_ValueError, fmt::format("Invalid opcode: {}", op.get()));
        }
        instructions.push_back(make_instruction(static_cast<OpCode>(op.get()), arg.get()));
    }
    return {};
}

// Adds to whatever `values` already holds. Unlike the bytecode errors, a conversion error here
// does not name the position of the item.
py::PyResult<void> py_tuple_to_values(PyObject* tuple, std::vector<values::Value>& values) {
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    values.reserve(values.size() + static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        // In place, as the bytecode items: a counted read would triple the cost of a constant.
        auto word = vm::value_from_python(PyTuple_GET_ITEM(tuple, i));
        if (!word) return raise_vm_error(word.error());
        values.push_back(*word);
    }
    return {};
}

py::PyResult<CodeRef> verified_code(CodeObjectParts parts) {
    // Counted in instructions, so code of three instructions has complexity 3; any value the
    // caller set is overwritten.
    parts.complexity = parts.bytecode.size();
    auto verdict = verify_code_object(parts);
    if (!verdict) return py::raise(PyExc_ValueError, "invalid code object: " + code_verify_error_text(verdict.error()));
    // Code the depth analysis cannot follow still runs, on a stack that grows as it needs; code
    // it follows past the bound is refused.
    auto depth = verify_stack_depth(parts.bytecode);
    if (!depth && depth.error().fault == CodeVerifyFault::StackTooDeep)
        return py::raise(PyExc_ValueError, fmt::format("invalid code object: the operand stack may grow to {} values, "
                                                       "beyond the limit of {}",
                                                       depth.error().value, kMaxStackDepth));
    // An empty depth marks code the analysis could not follow; otherwise the depth it found is
    // stored with the code.
    parts.max_stack_depth = depth ? std::optional<uint64_t>(*depth) : std::nullopt;
    return CodeObject::make(std::move(parts));
}

py::PyResult<CodeRef> py_code_object_to_code(PyObject* object) {
    // An engine object shares its code at once, with no attribute read and no verification here.
    if (CodeRef held = code_of_code_object(object)) return held;

    CodeObjectParts parts;
    MORVEL_TRY_ASSIGN(py::Ref name, attribute(object, "name"));
    // This default stands for a name that is not a str, such as None; a missing name attribute is
    // still an error.
    parts.name = "<code>";
    if (PyUnicode_Check(name.get())) {
        py::Arg<std::string> text;
        if (!text.load(name.get())) return py::error_already_set();
        parts.name = text.get();
    }
    // Only fetched and type-checked for now. The items are converted after the other attributes
    // have been read, so a wrong type in one of those is reported before a bad instruction.
    MORVEL_TRY_ASSIGN(py::Ref bytecode, attribute(object, "bytecode"));
    if (!is_tuple(bytecode.get())) return raise_expected("bytecode", "tuple", bytecode.get());
    MORVEL_TRY_ASSIGN(py::Ref constants, attribute(object, "constants"));
    if (!is_tuple(constants.get())) return raise_expected("constants", "tuple", constants.get());
    MORVEL_TRY_ASSIGN(py::Ref names, attribute(object, "names"));
    if (!is_tuple(names.get())) return raise_expected("names", "tuple", names.get());
    MORVEL_TRY(read_str_items(names.get(), parts.names));
    MORVEL_TRY_ASSIGN(py::Ref nlocals, attribute(object, "nlocals"));
    // A value that cannot be read, such as None or -1, counts as 0 here and for nargs instead of
    // raising; the verifier then judges the code with that 0.
    parts.nlocals = optional_unsigned(nlocals.get()).value_or(0);
    MORVEL_TRY_ASSIGN(py::Ref nargs, attribute(object, "nargs"));
    parts.nargs = optional_unsigned(nargs.get()).value_or(0);
    MORVEL_TRY_ASSIGN(py::Ref vararg_idx, attribute(object, "vararg_idx"));
    // -1 means that there is no *args parameter, and it also stands in for an unreadable value.
    parts.vararg_idx = optional_int32(vararg_idx.get()).value_or(-1);
    MORVEL_TRY_ASSIGN(py::Ref varnames, attribute(object, "varnames"));
    if (!is_tuple(varnames.get())) return raise_expected("varnames", "tuple", varnames.get());
    MORVEL_TRY(read_str_texts(varnames.get(), parts.varnames));
    MORVEL_TRY_ASSIGN(py::Ref slotmap, attribute(object, "slotmap"));
    if (!PyDict_Check(slotmap.get())) return raise_expected("slotmap", "dict", slotmap.get());
    MORVEL_TRY(read_slot_texts(slotmap.get(), parts.slotmap));
    MORVEL_TRY_ASSIGN(py::Ref defaults, attribute(object, "defaults"));
    if (!is_tuple(defaults.get())) return raise_expected("defaults", "tuple", defaults.get());
    MORVEL_TRY_ASSIGN(py::Ref freevars, attribute(object, "freevars"));
    if (!is_tuple(freevars.get())) return raise_expected("freevars", "tuple", freevars.get());
    MORVEL_TRY(read_str_items(freevars.get(), parts.freevars));
    // The one attribute that may be missing. Only the True object itself marks the code as pure; a
    // merely truthy value such as 1 does not.
    py::Ref pure = py::Ref::steal(PyObject_GetAttrString(object, "is_pure"));
    if (!pure) PyErr_Clear();
    parts.is_pure = pure && pure.get() == Py_True;

    MORVEL_TRY(py_bytecode_to_instructions(bytecode.get(), parts.bytecode));
    // Value words carry counts, so they are made only once the attribute checks and the
    // instructions have passed.
    MORVEL_TRY(py_tuple_to_values(constants.get(), parts.constants));
    MORVEL_TRY(py_tuple_to_values(defaults.get(), parts.defaults));
    return verified_code(std::move(parts));
}

}  // namespace morvel::compiler
