/*
 * Presents engine code to Python as the CodeObject class, with construction, getters, pickling,
 * disassembly and support for the cyclic garbage collector. Constructor arguments are read into
 * parts, pass through verified_code and end up as a shared code reference, from which the tuple
 * and dict getters build new containers on each read. Other holders may share the same code, so
 * the collector's traversal and the is_pure setter take sharing into account. Constructing or
 * wrapping a code object first installs the lookups through which other layers recognise such
 * objects.
 */
#include "bytecode/python/py_code_object.h"

#include "bytecode/code_hash.h"
#include "bytecode/disassembly.h"
#include "bytecode/nested_code.h"
#include "bytecode/python/code_from_python.h"
#include "python/signature.h"
#include "runtime/code_from_object.h"
#include "runtime/pattern_dict_form.h"
#include "runtime/python_values.h"
#include "values/object_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace morvel::compiler {
namespace {

using values::Value;

// Null for any object that is not an instance, and for an instance whose header is not alive. The
// pointer is borrowed: clear_references can replace the code behind it, so a caller that keeps it
// must take a share.
const CodeObject* held_code(PyObject* object) {
    auto* instance = py::as_instance<PythonCodeObject>(object);
    return instance != nullptr && instance->header.alive ? instance->value().code.get() : nullptr;
}

// Reads a tuple of str for the constructor; a bad item names the argument.
py::PyResult<void> read_names(py::Tuple tuple, const char* argument, std::vector<std::string>& out) {
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple.object);
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::Arg<std::string> item;
        if (!item.load(PyTuple_GET_ITEM(tuple.object, i))) {
            py::name_argument_error(argument);
            return py::error_already_set();
        }
        out.push_back(item.get());
    }
    return {};
}

// Keys go to the string loader as they are, where read_slot_texts would take their str() first. A
// bad key and a bad slot are both reported against the slotmap argument.
py::PyResult<void> read_slotmap(py::Dict dict, SlotMap& out) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(dict.object, &at, &key, &value)) {
        py::Arg<std::string> name;
        py::Arg<uint64_t> slot;
        if (!name.load(key) || !slot.load(value)) {
            py::name_argument_error("slotmap");
            return py::error_already_set();
        }
        out.insert_or_assign(name.get(), slot.get());
    }
    return {};
}

// Returns null with the Python exception set on failure; texts_or_error turns that into a raised
// result.
py::Ref str_tuple(const std::vector<std::string>& texts) {
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(texts.size())));
    if (!tuple) return {};
    for (size_t i = 0; i < texts.size(); ++i) {
        // The explicit length keeps null characters inside a text, which a C string call would cut
        // off.
        PyObject* text = PyUnicode_FromStringAndSize(texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()));
        // Slots not yet filled are null, which a tuple accepts when it is freed, so returning here
        // releases the texts made so far.
        if (text == nullptr) return {};
        // The tuple takes over the new reference, so the text must not be released here as well.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), text);
    }
    return tuple;
}

// Shared by the constants and defaults getters. The first word that cannot be converted ends the
// work with the Python exception of its kind.
py::PyResult<py::Ref> words_tuple(std::span<const Value> words) {
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(words.size())));
    if (!tuple) return py::error_already_set();
    for (size_t i = 0; i < words.size(); ++i) {
        auto object = vm::value_to_python(words[i]);
        if (!object) return raise_vm_error(object.error());
        // The tuple takes over the reference, hence release() rather than get(), which would leave
        // two owners for one count.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), object->release());
    }
    return tuple;
}

py::PyResult<py::Ref> bytecode_of(const PythonCodeObject& self) {
    std::span<const Instruction> code = self.code->bytecode();
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(code.size())));
    if (!tuple) return py::error_already_set();
    for (size_t i = 0; i < code.size(); ++i) {
        PyObject* pair = Py_BuildValue("(BI)", opcode_byte(code[i].op), static_cast<unsigned int>(code[i].arg));
        if (pair == nullptr) return py::error_already_set();
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return tuple;
}

py::PyResult<py::Ref> constants_of(const PythonCodeObject& self) { return words_tuple(self.code->constants()); }
py::PyResult<py::Ref> defaults_of(const PythonCodeObject& self) { return words_tuple(self.code->defaults()); }

py::PyResult<py::Ref> texts_or_error(py::Ref made) {
    if (!made) return py::error_already_set();
    return made;
}
py::PyResult<py::Ref> names_of(const PythonCodeObject& self) { return texts_or_error(str_tuple(self.code->names())); }
py::PyResult<py::Ref> varnames_of(const PythonCodeObject& self) {
    return texts_or_error(str_tuple(self.code->varnames()));
}
py::PyResult<py::Ref> freevars_of(const PythonCodeObject& self) {
    return texts_or_error(str_tuple(self.code->freevars()));
}

py::PyResult<py::Ref> slotmap_of(const PythonCodeObject& self) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    for (const auto& [name, slot] : self.code->slotmap()) {
        py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
        py::Ref value = py::Ref::steal(PyLong_FromUnsignedLongLong(slot));
        // Unlike PyTuple_SET_ITEM, PyDict_SetItem takes references of its own, so key and value
        // are still released at the end of each round.
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return py::error_already_set();
    }
    return dict;
}

// The constructor has no parameter for this table, so an object rebuilt through __reduce__ does
// not carry it over.
py::PyResult<py::Ref> line_table_of(const PythonCodeObject& self) {
    std::span<const uint32_t> table = self.code->line_table();
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(table.size())));
    if (!tuple) return py::error_already_set();
    for (size_t i = 0; i < table.size(); ++i) {
        PyObject* position = PyLong_FromUnsignedLong(table[i]);
        if (position == nullptr) return py::error_already_set();
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), position);
    }
    return tuple;
}

uint64_t nlocals_of(const PythonCodeObject& self) { return self.code->nlocals(); }
uint64_t nargs_of(const PythonCodeObject& self) { return self.code->nargs(); }
std::string name_of(const PythonCodeObject& self) { return self.code->name(); }
int32_t vararg_idx_of(const PythonCodeObject& self) { return self.code->vararg_idx(); }
uint64_t complexity_of(const PythonCodeObject& self) { return self.code->complexity(); }
bool is_pure_of(const PythonCodeObject& self) { return self.code->is_pure(); }

// A shared code object keeps its flag: others may have read it already.
void set_is_pure(PythonCodeObject& self, bool pure) { self.code.set_pure_if_unshared(pure); }

// A function f with three local slots and one parameter shows as <CppCodeObject f nlocals=3
// nargs=1>.
std::string repr_of(const PythonCodeObject& self) {
    return fmt::format("<CppCodeObject {} nlocals={} nargs={}>", self.code->name(), self.code->nlocals(),
                       self.code->nargs());
}

// Gives the pair (class, arguments), so unpickling calls the constructor and the code is verified
// again. Complexity and stack depth are worked out anew on that path; the is_pure flag is not
// among the arguments.
py::PyResult<py::Ref> reduce(const PythonCodeObject& self) {
    PyTypeObject* type = py::type_object<PythonCodeObject>();
    if (type == nullptr) return py::error_already_set();
    MORVEL_TRY_ASSIGN(py::Ref bytecode, bytecode_of(self));
    MORVEL_TRY_ASSIGN(py::Ref constants, constants_of(self));
    MORVEL_TRY_ASSIGN(py::Ref names, names_of(self));
    MORVEL_TRY_ASSIGN(py::Ref varnames, varnames_of(self));
    MORVEL_TRY_ASSIGN(py::Ref slotmap, slotmap_of(self));
    MORVEL_TRY_ASSIGN(py::Ref defaults, defaults_of(self));
    MORVEL_TRY_ASSIGN(py::Ref freevars, freevars_of(self));
    MORVEL_TRY_ASSIGN(py::Ref patterns, vm::patterns_to_list(self.code->patterns()));
    const CodeObject& code = *self.code;
    // The order must stay that of the parameters of PythonCodeObject::create. K passes the two
    // unsigned 64-bit counts, s# the name as pointer and length, and i the signed vararg_idx; a
    // format letter that disagrees with its argument would misread the ones after it.
    py::Ref arguments = py::Ref::steal(Py_BuildValue(
        "(OOOKOOKOs#OiO)", bytecode.get(), constants.get(), names.get(), static_cast<unsigned long long>(code.nlocals()),
        varnames.get(), slotmap.get(), static_cast<unsigned long long>(code.nargs()), defaults.get(),
        code.name().data(), static_cast<Py_ssize_t>(code.name().size()), freevars.get(), code.vararg_idx(),
        patterns.get()));
    if (!arguments) return py::error_already_set();
    py::Ref pair = py::Ref::steal(PyTuple_Pack(2, reinterpret_cast<PyObject*>(type), arguments.get()));
    if (!pair) return py::error_already_set();
    return pair;
}

// str() of the constant's Python form, as the VM would hand it to Python.
Result<std::string, DisassemblyFault> constant_text(Value word) {
    auto object = vm::value_to_python(word);
    if (!object) {
        // Called only to set the Python exception; PythonRaised then tells disassemble that one is
        // pending.
        raise_vm_error(object.error());
        return err(DisassemblyFault::PythonRaised);
    }
    py::Ref text = py::Ref::steal(PyObject_Str(object->get()));
    if (!text) return err(DisassemblyFault::PythonRaised);
    // Lone surrogates have no UTF-8 form; they are written as escapes instead of failing.
    py::Ref utf8 = py::Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"));
    if (!utf8) return err(DisassemblyFault::PythonRaised);
    return std::string(PyBytes_AS_STRING(utf8.get()), static_cast<size_t>(PyBytes_GET_SIZE(utf8.get())));
}

// The lines before a constant whose text fails are printed before its error is raised.
py::PyResult<void> disassemble(const PythonCodeObject& self) {
    std::string text;
    auto made = append_disassembly(text, *self.code, &constant_text);
    if (!made) {
        // Cuts off the line that was being written when a constant failed. With the text "LOAD
        // a\nLOAD " the last newline is at 6, so 7 characters stay; without a newline nothing
        // does.
        const size_t whole_lines = text.rfind('\n');
        text.resize(whole_lines == std::string::npos ? 0 : whole_lines + 1);
    }
    if (!write_standard_output(text)) {
        // The constant's exception is still pending and takes precedence over the failed write.
        if (!made) return py::error_already_set();
        return py::raise_internal_fault("disassemble: writing to standard output failed");
    }
    if (!made) return py::error_already_set();
    return {};
}

// Lets nested-code readers recognise a CodeObject; the result is borrowed and null for other
// objects.
const CodeObject* nested_lookup(PyObject* object) { return held_code(object); }

// For the call instructions: code read from a description, its refusal the call's error.
Result<CodeRef, vm::VMError> code_for_call(PyObject* object) {
    auto code = py_code_object_to_code(object);
    // The VM expects a Result rather than a pending Python exception, so the refusal is converted
    // here.
    if (!code) return err(vm::py_err_to_vm_error());
    return std::move(*code);
}

}  // namespace

// Reports to the collector the Python objects held solely by this wrapper's constants and
// defaults. The collector subtracts each visit from an object's reference count, so reporting a
// reference that others share could make a live object look unreachable, whereas leaving one out
// only delays or prevents its collection.
int PythonCodeObject::traverse(visitproc visit, void* arg) const {
    // With another holder of the code, its references are not this wrapper's alone, so none are
    // reported.
    if (!code || code.use_count() != 1) return 0;
    // Sorted, so that each handle is weighed once against the number of this code's words that
    // hold it.
    std::vector<uint32_t> handles;
    for (std::span<const Value> words : {code->constants(), code->defaults()}) {
        for (Value word : words) {
            if (word.is_py_object()) handles.push_back(word.index());
        }
    }
    std::sort(handles.begin(), handles.end());
    values::ObjectTable& table = values::object_table();
    for (auto run = handles.begin(); run != handles.end();) {
        // In the sorted handles 4, 7, 7 the first run is one word for 4 and the second two words
        // for 7.
        auto next = std::upper_bound(run, handles.end(), *run);
        const auto words = static_cast<uint32_t>(next - run);
        // Equal numbers mean that no word outside this code holds the handle. If the table counts
        // 3 for handle 7 and only two words here hold it, the object is skipped. Otherwise it is
        // visited once for the whole run, not once per word.
        if (table.count(*run) == words) {
            auto object = table.borrow(*run);
            // Py_VISIT returns from this function when the visitor gives a nonzero result.
            if (object.ok()) Py_VISIT(*object);
        }
        run = next;
    }
    return 0;
}

// Breaks reference cycles by swapping in an empty code object. The getters and repr_of use `code`
// without testing it for null, so the member has to go on pointing at something.
void PythonCodeObject::clear_references() {
    if (!code) return;
    CodeObjectParts empty;
    // Keeping the name lets the cleared object still show which function it was.
    empty.name = code->name();
    // Whatever the code held goes when this reference goes, after the replacement is in place.
    CodeRef held = std::exchange(code, CodeObject::make(std::move(empty)));
}

py::PyResult<PythonCodeObject> PythonCodeObject::create(py::Tuple bytecode, py::Tuple constants, py::Tuple names,
                                                        uint64_t nlocals, py::Tuple varnames, py::Dict slotmap,
                                                        uint64_t nargs, py::Tuple defaults, std::string name,
                                                        py::Tuple freevars, int32_t vararg_idx, PyObject* patterns) {
    // Needed here as well as in wrap_code_object, since an object constructed from Python does not
    // pass through that function.
    install_code_object_lookups();
    CodeObjectParts parts;
    // The arguments are read one after another and the first failure returns, so when several are
    // bad the exception is about the earliest one read.
    MORVEL_TRY(py_bytecode_to_instructions(bytecode.object, parts.bytecode, BytecodeReport::Constructor));
    MORVEL_TRY(py_tuple_to_values(constants.object, parts.constants));
    MORVEL_TRY(read_names(names, "names", parts.names));
    parts.nlocals = nlocals;
    MORVEL_TRY(read_names(varnames, "varnames", parts.varnames));
    MORVEL_TRY(read_slotmap(slotmap, parts.slotmap));
    parts.nargs = nargs;
    MORVEL_TRY(py_tuple_to_values(defaults.object, parts.defaults));
    parts.name = std::move(name);
    MORVEL_TRY(read_names(freevars, "freevars", parts.freevars));
    parts.vararg_idx = vararg_idx;
    // Null and None both leave the patterns at their default; anything else has to be a list.
    if (patterns != nullptr && patterns != Py_None) {
        if (!PyList_Check(patterns)) {
            py::raise_not_instance(patterns, "list");
            py::name_argument_error("patterns");
            return py::error_already_set();
        }
        MORVEL_TRY_ASSIGN(parts.patterns, vm::patterns_from_list(patterns));
    }
    // The parts are complete only here; refused code raises ValueError and no instance is made.
    MORVEL_TRY_ASSIGN(CodeRef code, verified_code(std::move(parts)));
    return PythonCodeObject{std::move(code)};
}

// The specification points into the method, property and slot tables, so they are all static and
// outlive the returned reference.
const py::ClassSpec& python_class(py::Tag<PythonCodeObject>) {
    // The part of each text before the "--" line is the signature that Python shows as
    // __text_signature__; the rest becomes the docstring.
    static constexpr py::Method methods[] = {
        py::method<&reduce>("__reduce__", "__reduce__($self)\n--\n\nPickle support: the constructor arguments."),
        py::method<&disassemble>("disassemble", "disassemble($self)\n--\n\nPrint bytecode disassembly to stdout."),
    };
    // Only is_pure has a setter; the other entries are getters.
    static constexpr py::Property properties[] = {
        py::getter<&bytecode_of>("bytecode", "Bytecode as tuple of (opcode, arg) pairs."),
        py::getter<&constants_of>("constants", "Constant pool as tuple."),
        py::getter<&names_of>("names", "Variable names tuple."),
        py::getter<&nlocals_of>("nlocals", "Number of local variable slots."),
        py::getter<&varnames_of>("varnames", "Local variable names tuple."),
        py::getter<&slotmap_of>("slotmap", "Map from variable name to slot index."),
        py::getter<&nargs_of>("nargs", "Number of parameters."),
        py::getter<&defaults_of>("defaults", "Default parameter values tuple."),
        py::getter<&name_of>("name", "Function name."),
        py::getter<&freevars_of>("freevars", "Free variables (closure captures)."),
        py::getter<&vararg_idx_of>("vararg_idx", "Index of *args parameter (-1 if none)."),
        py::getter<&complexity_of>("complexity", "Complexity estimate (instruction count)."),
        py::getter<&line_table_of>("line_table", "Source position table (start_byte per instruction)."),
        py::property<&is_pure_of, &set_is_pure>("is_pure", "Function marked as pure (no side effects)."),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&repr_of>()};
    static const py::ClassSpec spec{
        .name = "CodeObject",
        .module = "morvel._zolt",
        .doc = "CodeObject(bytecode, constants, names, nlocals, varnames, slotmap, nargs, defaults, name, freevars, "
               "vararg_idx, patterns=None)\n--\n\nPython-exposed wrapper for CodeObject.",
        .constructor = py::constructor<&PythonCodeObject::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

bool is_code_object(PyObject* object) { return held_code(object) != nullptr; }

// The lookups are installed before the instance exists, so code wrapped by a compiler is
// recognised even if Python has never called the constructor.
py::Ref wrap_code_object(CodeRef code) {
    install_code_object_lookups();
    return py::make_instance<PythonCodeObject>(PythonCodeObject{std::move(code)});
}

// The share taken here keeps the code alive independently of the Python object.
py::PyResult<CodeRef> unwrap_code_object(PyObject* object) {
    if (const CodeObject* code = held_code(object)) return CodeRef::share(code);
    return py::raise_not_instance(object, "CodeObject");
}

// An object of another kind gives an empty reference and no exception, which
// py_code_object_to_code takes as the sign to read its attributes instead.
CodeRef code_of_code_object(PyObject* object) {
    const CodeObject* code = held_code(object);
    return code != nullptr ? CodeRef::share(code) : CodeRef();
}

// Repeated calls cost one test of the flag. The flag is a plain bool without a lock, so callers
// must hold the GIL, as they do when creating Python objects.
void install_code_object_lookups() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    set_nested_code_lookup(&nested_lookup);
    vm::install_code_from_object(&code_for_call);
}

}  // namespace morvel::compiler
