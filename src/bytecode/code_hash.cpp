/*
 * Folds a code object's instructions, constants and names, in that order, into one running 64-bit
 * state that each append helper takes and returns. A constant first goes to the value layer's
 * hash; a Python object that layer does not take is fetched from the object table under the GIL
 * and walked recursively by append_python, which puts a kind byte ahead of the contents. Python
 * errors raised on the way are cleared, so hashing reports none to its caller. Two process-wide
 * atomics sit beside this: the installed lookup for nested code objects and a count of
 * computations.
 */
#include "bytecode/code_hash.h"

#include "bytecode/code_object.h"
#include "python/gil.h"
#include "python/ref.h"
#include "values/object_table.h"
#include "values/value_hash.h"

#include <atomic>
#include <string_view>
#include <vector>

namespace morvel::compiler {
namespace {

using values::fnv1a_append;
using values::Value;

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees what
// the installing thread wrote before it.
std::atomic<NestedCodeLookup> g_nested_code_lookup{nullptr};
std::atomic<uint64_t> g_computations{0};

// Kind bytes of constants that the value layer cannot describe; apart from its kinds (0-8).
enum : uint8_t {
    kKindStruct = 0x20,  // a struct word: its instance lives in a VM's registry, not in the code
    // Also stands for a Python object word met while the interpreter is not initialised, when its
    // object cannot be asked for its contents.
    kKindDeadHandle = 0x21,
    kKindNone = 0x30,
    kKindFalse = 0x31,
    kKindTrue = 0x32,
    kKindPyInt = 0x33,
    kKindPyFloat = 0x34,
    kKindPyComplex = 0x35,
    kKindStr = 0x36,
    kKindBytes = 0x37,
    kKindTuple = 0x38,
    kKindList = 0x39,
    kKindDict = 0x3A,
    kKindSet = 0x3B,
    kKindFrozenSet = 0x3C,
    kKindCode = 0x3D,
    kKindOther = 0x3E,
    kKindTooDeep = 0x3F,
};

// Containers nest no deeper than this in a hash; below it a container enters as a marker.
constexpr int kMaxPythonDepth = 32;

uint64_t append_u8(uint64_t state, uint8_t byte) { return fnv1a_append(state, &byte, 1); }

// Shifting fixes the byte order whatever the machine's own: 0x01020304 enters as 04 03 02 01.
uint64_t append_u32(uint64_t state, uint32_t n) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    return fnv1a_append(state, bytes, 4);
}

uint64_t append_u64(uint64_t state, uint64_t n) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    return fnv1a_append(state, bytes, 8);
}

uint64_t append_double(uint64_t state, double d) { return append_u64(state, Value::from_double(d).bits); }

uint64_t append_python(uint64_t state, PyObject* object, int depth);

// Takes a tuple or list only, as the PySequence_Fast macros need. The size goes in first so that
// nesting shows: ((1,), 2) and ((1, 2),) hold the same numbers but differ in their sizes.
uint64_t append_items(uint64_t state, PyObject* sequence, int depth) {
    Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    state = append_u64(state, static_cast<uint64_t>(size));
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    for (Py_ssize_t i = 0; i < size; ++i) state = append_python(state, items[i], depth + 1);
    return state;
}

// Sets iterate in an order that depends on the process's string hashing, so the items enter as
// an order-free sum of their own hashes.
uint64_t append_set(uint64_t state, PyObject* set, int depth) {
    state = append_u64(state, static_cast<uint64_t>(PySet_GET_SIZE(set)));
    // Each item is hashed from the offset basis, not from the running state, so its hash does not
    // depend on its place; the unsigned sum wraps harmlessly and comes out the same in whatever
    // order the items arrive.
    uint64_t sum = 0;
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(set));
    if (!iterator) {
        PyErr_Clear();
        return state;
    }
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get())))
        sum += append_python(values::kFnv1aOffsetBasis, item.get(), depth + 1);
    PyErr_Clear();
    return append_u64(state, sum);
}

uint64_t append_int(uint64_t state, PyObject* number) {
    constexpr int flags = Py_ASNATIVEBYTES_LITTLE_ENDIAN;
    // With no buffer the call only reports a sufficient size; the second call fills the bytes, so
    // an int of any magnitude enters whole.
    Py_ssize_t needed = PyLong_AsNativeBytes(number, nullptr, 0, flags);
    if (needed < 0) {
        PyErr_Clear();
        return state;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(needed));
    if (PyLong_AsNativeBytes(number, bytes.data(), needed, flags) < 0) {
        PyErr_Clear();
        return state;
    }
    return fnv1a_append(state, bytes.data(), bytes.size());
}

uint64_t append_str(uint64_t state, PyObject* text) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    state = append_u64(state, static_cast<uint64_t>(length));
    // Code points, so that texts with lone surrogates (no UTF-8 form) hash as well.
    for (Py_ssize_t i = 0; i < length; ++i) state = append_u32(state, PyUnicode_READ_CHAR(text, i));
    return state;
}

// The length ahead of the bytes marks where this text ends and the next field starts, as in
// append_other, where a type name is followed by the str() text.
uint64_t append_text(uint64_t state, std::string_view text) {
    state = append_u64(state, text.size());
    return fnv1a_append(state, text.data(), text.size());
}

// Any other object: its type's qualified name and its str() text. A failing str() leaves the
// type name alone; the hash stays deterministic either way.
uint64_t append_other(uint64_t state, PyObject* object) {
    py::Ref type_name = py::Ref::steal(PyType_GetFullyQualifiedName(Py_TYPE(object)));
    Py_ssize_t size = 0;
    const char* utf8 = type_name ? PyUnicode_AsUTF8AndSize(type_name.get(), &size) : nullptr;
    if (utf8 == nullptr) PyErr_Clear();
    state = append_text(state, utf8 ? std::string_view(utf8, static_cast<size_t>(size)) : std::string_view());
    py::Ref text = py::Ref::steal(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return state;
    }
    return append_str(state, text.get());
}

uint64_t append_python(uint64_t state, PyObject* object, int depth) {
    // A constant itself has depth 0, so levels 0 to 32 enter by content and level 33 becomes the
    // marker. This also ends the walk of a list that contains itself.
    if (depth > kMaxPythonDepth) return append_u8(state, kKindTooDeep);
    if (object == Py_None) return append_u8(state, kKindNone);
    if (object == Py_False) return append_u8(state, kKindFalse);
    if (object == Py_True) return append_u8(state, kKindTrue);
    // The exact checks leave subclass instances to append_other, where their type name counts. The
    // kind byte keeps 1, 1.0 and True apart although Python calls them equal.
    if (PyLong_CheckExact(object)) return append_int(append_u8(state, kKindPyInt), object);
    if (PyFloat_CheckExact(object)) return append_double(append_u8(state, kKindPyFloat), PyFloat_AS_DOUBLE(object));
    if (PyComplex_CheckExact(object)) {
        state = append_double(append_u8(state, kKindPyComplex), PyComplex_RealAsDouble(object));
        return append_double(state, PyComplex_ImagAsDouble(object));
    }
    if (PyUnicode_CheckExact(object)) return append_str(append_u8(state, kKindStr), object);
    if (PyBytes_CheckExact(object)) {
        state = append_u8(state, kKindBytes);
        return append_text(state, std::string_view(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object))));
    }
    if (PyTuple_CheckExact(object)) return append_items(append_u8(state, kKindTuple), object, depth);
    if (PyList_CheckExact(object)) {
        // A snapshot, since a list could change while its items' str() runs.
        py::Ref items = py::Ref::steal(PySequence_Tuple(object));
        if (!items) {
            PyErr_Clear();
            return append_u8(state, kKindList);
        }
        return append_items(append_u8(state, kKindList), items.get(), depth);
    }
    if (PyDict_CheckExact(object)) {
        // Pairs come in insertion order, so that order is part of the hash. Each pair is a tuple
        // and uses a level: for a dict at depth 0, keys and values are at depth 2.
        py::Ref items = py::Ref::steal(PyDict_Items(object));
        if (!items) {
            PyErr_Clear();
            return append_u8(state, kKindDict);
        }
        return append_items(append_u8(state, kKindDict), items.get(), depth);
    }
    if (PyFrozenSet_CheckExact(object)) return append_set(append_u8(state, kKindFrozenSet), object, depth);
    if (PySet_CheckExact(object)) return append_set(append_u8(state, kKindSet), object, depth);
    // Must come before append_other, which would take a wrapped code object by its type name and
    // text. The nested hash is kept by its own code object, so a later request reuses it.
    if (const CodeObject* nested = nested_code_in(object))
        return append_u64(append_u8(state, kKindCode), nested->code_hash());
    return append_other(append_u8(state, kKindOther), object);
}

uint64_t append_constant(uint64_t state, Value word) {
    if (auto hashed = values::value_content_hash(word, state)) return *hashed;
    if (word.is_struct()) return append_u8(state, kKindStruct);
    if (!word.is_py_object() || !Py_IsInitialized()) return append_u8(state, kKindDeadHandle);
    py::GilAcquire gil;
    auto object = values::object_table_get(word.index());
    if (!object) return append_u8(state, kKindDeadHandle);
    // Takes over the reference the table handed out. Being declared after `gil`, it is destroyed
    // first, so the count is dropped while the GIL is still held.
    py::Ref held = py::Ref::steal(*object);
    return append_python(state, held.get(), 0);
}

}  // namespace

uint64_t compute_code_hash(const CodeObject& code) {
    g_computations.fetch_add(1, std::memory_order_relaxed);
    uint64_t state = values::kFnv1aOffsetBasis;
    for (const Instruction& instruction : code.bytecode()) {
        state = append_u8(state, opcode_byte(instruction.op));
        state = append_u32(state, instruction.arg);
    }
    for (Value word : code.constants()) state = append_constant(state, word);
    for (const std::string& name : code.names()) {
        state = fnv1a_append(state, name.data(), name.size());
        // The 0 byte separates neighbouring names: "ab", "c" and "a", "bc" would otherwise give
        // the same bytes.
        state = append_u8(state, 0);
    }
    return state;
}

void set_nested_code_lookup(NestedCodeLookup lookup) { g_nested_code_lookup.store(lookup, std::memory_order_release); }

const CodeObject* nested_code_in(PyObject* object) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // installs a lookup in between.
    NestedCodeLookup lookup = g_nested_code_lookup.load(std::memory_order_acquire);
    return lookup != nullptr ? lookup(object) : nullptr;
}

uint64_t code_hash_computations() { return g_computations.load(std::memory_order_relaxed); }

}  // namespace morvel::compiler
