/*
 * Carries values between plugin words, Python objects and engine words with two mutually recursive
 * readers and one writer. plugin_word_to_python builds strings, bytes and containers itself and
 * sends other tags to morvel_vm_value_to_value, which in turn sends strings, bytes and containers
 * back through a Python object; a tag passed on by both would go round until the nesting guard
 * refuses it. py_to_morvel_vm_value makes the opposite walk, recursing through plugin_sequence and
 * plugin_dict. Both walks share one per-thread depth count, and small holder classes drop owned
 * plugin words on early returns.
 */
#include "host/plugin_value_conversion.h"

#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "abi/value_ops.h"
#include "bytecode/python/nested_code_constant.h"
#include "bytecode/python/raise_compile_failure.h"
#include "bytecode/word_agreement.h"
#include "compiler/compile_program.h"
#include "host/py_native_plugin_object.h"
#include "runtime/python_values.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/value_ops.h"

#include <string>
#include <utility>
#include <vector>

namespace morvel::hosts {
namespace {

using morvel::abi::Tag;
using Table = std::span<const compiler::StandaloneCode>;

py::Raised unsupported_value() {
    return py::raise(PyExc_TypeError, "cannot convert morvel_vm value: unsupported type");
}

// A container whose borrow cannot be had is an internal inconsistency, not a type error.
py::Raised raise_plugin_fault(const morvel::abi::PluginError& error) {
    return py::raise(PyExc_RuntimeError, error.display());
}

// The kind of the engine error is not kept: whatever it was, Python sees a RuntimeError with the
// display text.
py::Raised raise_vm_error(const vm::VMError& error) {
    return py::raise(PyExc_RuntimeError, vm::vm_error_display(error));
}


// Containers can nest (or hold themselves) without limit; a bound on the depth of the walk makes
// hostile nesting fail with RecursionError instead of exhausting the C stack. The bound is our
// own rather than Python's recursion limit, whose C-level allowance is far deeper than these
// frames can safely go on a small thread stack.
inline constexpr int kMaxNesting = 1000;
// The number of guards alive on this thread, in both directions of conversion together. Each guard
// that entered takes its step back, so the count is zero again once the outermost conversion
// returns.
thread_local int t_nesting = 0;

// Takes one level for its lifetime, or sets RecursionError and takes none. With 1000 guards alive
// the next is refused and the count stays at 1000, so the destructor must step back only when
// entered_ is true. The caller has to test entered() and return the error already set.
class NestingGuard {
public:
    explicit NestingGuard(const char* where) : entered_(t_nesting < kMaxNesting) {
        if (entered_)
            ++t_nesting;
        else
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    }
    ~NestingGuard() {
        if (entered_) --t_nesting;
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_;
};

// Plugin words owned for the length of a conversion; whatever is still held is dropped.
class PluginWords {
public:
    PluginWords() = default;
    explicit PluginWords(std::vector<morvel::abi::Value> words) : words_(std::move(words)) {}
    // A copy would drop the same words a second time.
    PluginWords(const PluginWords&) = delete;
    PluginWords& operator=(const PluginWords&) = delete;
    ~PluginWords() {
        // Nothing is left to drop after release(), which leaves an empty vector behind.
        for (morvel::abi::Value word : words_) morvel::abi::vm_drop(word);
    }
    void push(morvel::abi::Value word) { words_.push_back(word); }
    std::span<const morvel::abi::Value> view() const { return words_; }
    // Hands the words over to a container that takes them.
    std::vector<morvel::abi::Value> release() { return std::exchange(words_, {}); }

private:
    std::vector<morvel::abi::Value> words_;
};

// The same ownership for a single word. release() swaps in the none word, so the destructor drops
// that instead of the word handed out.
class PluginWord {
public:
    explicit PluginWord(morvel::abi::Value word) : word_(word) {}
    PluginWord(const PluginWord&) = delete;
    PluginWord& operator=(const PluginWord&) = delete;
    ~PluginWord() { morvel::abi::vm_drop(word_); }
    morvel::abi::Value get() const { return word_; }
    morvel::abi::Value release() { return std::exchange(word_, morvel::abi::vm_none()); }

private:
    morvel::abi::Value word_;
};

// The Python form of an engine word the caller owns; the word is released either way.
py::PyResult<py::Ref> engine_word_to_python(values::Value word) {
    auto object = vm::value_to_python(word);
    (void)values::value_drop(word);
    if (!object.ok()) return raise_vm_error(object.error());
    return std::move(*object);
}

// Declared ahead because the container helpers below call it for their members and it calls them
// for nested containers.
py::PyResult<py::Ref> plugin_word_to_python(morvel::abi::Value word, Table table);

// `tuple` chooses the allocation and must agree with `fill`, which stores into that type's slots
// without any check. The items are only borrowed, so the caller keeps them alive for the whole
// call. If a member fails, the half-filled sequence is released; its unfilled slots are still
// null, which list and tuple deallocation accept.
template <class Fill>
py::PyResult<py::Ref> sequence_to_python(std::span<const morvel::abi::Value> items, Table table, bool tuple,
                                         Fill fill) {
    auto size = static_cast<Py_ssize_t>(items.size());
    py::Ref sequence = py::Ref::steal(tuple ? PyTuple_New(size) : PyList_New(size));
    if (!sequence) return py::error_already_set();
    for (Py_ssize_t i = 0; i < size; ++i) {
        auto item = plugin_word_to_python(items[static_cast<size_t>(i)], table);
        if (!item.ok()) return py::error_already_set();
        // The slot macros steal the reference, hence the release() here; keeping it in the Ref as
        // well would give it up twice.
        fill(sequence.get(), i, std::move(*item).release());
    }
    return sequence;
}

py::PyResult<py::Ref> set_to_python(morvel::abi::Value set, Table table) {
    auto members = morvel::abi::vm_set_values(set);
    if (!members.ok()) return raise_plugin_fault(members.error());
    PluginWords held(std::move(*members));
    py::Ref result = py::Ref::steal(PySet_New(nullptr));
    if (!result) return py::error_already_set();
    for (morvel::abi::Value member : held.view()) {
        auto object = plugin_word_to_python(member, table);
        // PySet_Add takes its own reference, so the member's Ref still lets go of its own at the
        // end of the turn. A member Python cannot hash fails here with Python's own TypeError.
        if (!object.ok() || PySet_Add(result.get(), object->get()) < 0) return py::error_already_set();
    }
    return result;
}

// Keys and values come from two separate calls and are paired by index, so both must list the
// entries in the same order. The keys are already in a holder when the values are asked for, so a
// failure of the second call still drops them.
py::PyResult<py::Ref> dict_to_python(morvel::abi::Value dict, Table table) {
    auto keys = morvel::abi::vm_dict_keys(dict);
    if (!keys.ok()) return raise_plugin_fault(keys.error());
    PluginWords held_keys(std::move(*keys));
    auto values = morvel::abi::vm_dict_values(dict);
    if (!values.ok()) return raise_plugin_fault(values.error());
    PluginWords held_values(std::move(*values));
    py::Ref result = py::Ref::steal(PyDict_New());
    if (!result) return py::error_already_set();
    for (size_t i = 0; i < held_keys.view().size() && i < held_values.view().size(); ++i) {
        auto key = plugin_word_to_python(held_keys.view()[i], table);
        if (!key.ok()) return py::error_already_set();
        auto value = plugin_word_to_python(held_values.view()[i], table);
        // If two keys are equal in Python, such as 1 and 1.0, the first key object stays and the
        // later value replaces the earlier one.
        if (!value.ok() || PyDict_SetItem(result.get(), key->get(), value->get()) < 0) return py::error_already_set();
    }
    return result;
}

// A new Python object for a plugin word (only read). Strings, bytes and containers are made
// directly; every other kind takes the engine word's road, which gives the same object.
py::PyResult<py::Ref> plugin_word_to_python(morvel::abi::Value word, Table table) {
    // Doubles return before the guard and cost no level, while any other leaf takes one. Starting
    // from zero, an int inside 999 nested lists takes level 1000 and converts; inside 1000 lists
    // it is refused.
    if (morvel::abi::is_double(word)) return py::Ref::steal(PyFloat_FromDouble(morvel::abi::double_value(word)));
    NestingGuard guard(" while converting a morvel_vm value");
    if (!guard.entered()) return py::error_already_set();
    auto made = [](PyObject* object) -> py::PyResult<py::Ref> {
        if (object == nullptr) return py::error_already_set();
        return py::Ref::steal(object);
    };
    switch (morvel::abi::tag_of(word)) {
        case Tag::Str: {
            auto text = morvel::abi::vm_str(word)->text();
            // The null error handler means strict decoding, so bytes that are not valid UTF-8
            // raise UnicodeDecodeError rather than being replaced.
            return made(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
        }
        case Tag::Bytes: {
            auto bytes = morvel::abi::vm_bytes(word)->view();
            return made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<Py_ssize_t>(bytes.size())));
        }
        case Tag::List: {
            // The list hands out words of its own that must be dropped afterwards, hence the
            // holder. The tuple case below reads the tuple's storage in place and owns nothing, so
            // it depends on `word` staying alive.
            auto items = morvel::abi::vm_list_items(word);
            if (!items.ok()) return raise_plugin_fault(items.error());
            PluginWords held(std::move(*items));
            return sequence_to_python(held.view(), table, false, [](PyObject* list, Py_ssize_t i, PyObject* item) {
                PyList_SET_ITEM(list, i, item);
            });
        }
        case Tag::Tuple:
            return sequence_to_python(morvel::abi::vm_tuple(word)->view(), table, true,
                                      [](PyObject* tuple, Py_ssize_t i, PyObject* item) {
                                          PyTuple_SET_ITEM(tuple, i, item);
                                      });
        case Tag::Set: return set_to_python(word, table);
        case Tag::Dict: return dict_to_python(word, table);
        default: break;
    }
    auto engine = morvel_vm_value_to_value(word, table);
    if (!engine.ok()) return py::error_already_set();
    return engine_word_to_python(*engine);
}

// The engine word of a Python object just made (the reference is consumed).
py::PyResult<values::Value> engine_word_of(py::PyResult<py::Ref> object) {
    if (!object.ok()) return py::error_already_set();
    auto word = vm::value_from_python(object->get());
    if (!word.ok()) return raise_vm_error(word.error());
    return *word;
}

// An index inside the table is compiled into a code object, any other stays a function word. With
// three entries, index 2 gives the code of the last entry and index 3 is kept as 3; with an empty
// table every index is kept.
py::PyResult<values::Value> function_word(uint32_t index, Table table) {
    if (index >= table.size()) {
        // The word is handed on as an owned one: if it names a live entry of the running VM's
        // table, it holds a count there like every other copy.
        const values::Value word = values::Value::function(index);
        (void)values::value_clone(word);
        return word;
    }
    auto code = compiler::standalone_code_to_code_object(table[index], table);
    if (!code.ok()) return compiler::raise_compile_failure(code.error());
    auto constant = compiler::nested_code_constant(std::move(*code));
    if (!constant.ok()) return compiler::raise_compile_failure(constant.error());
    return *constant;
}

// A plugin int for a Python int beyond 64 bits, through the engine's reading of its digits.
py::PyResult<morvel::abi::Value> plugin_bigint_from_python(PyObject* number) {
    auto engine = vm::value_from_python(number);
    if (!engine.ok()) return raise_vm_error(engine.error());
    values::Value word = *engine;
    // bigint_mpz reads from the engine word, so the plugin int has to be built before that word is
    // dropped. The engine chooses the representation, so both forms are handled.
    morvel::abi::Value result =
        word.is_bigint() ? morvel::abi::vm_bigint_from_mpz(values::bigint_mpz(word)) : morvel::abi::vm_int_from_i64(word.as_int());
    (void)values::value_drop(word);
    return result;
}

// Works on a list or tuple directly, since the PySequence_Fast macros accept nothing else. Words
// made so far sit in `items`, so a failing member drops them on return.
template <class Make>
py::PyResult<morvel::abi::Value> plugin_sequence(PyObject* sequence, Make make) {
    PluginWords items;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence); ++i) {
        auto item = py_to_morvel_vm_value(PySequence_Fast_GET_ITEM(sequence, i));
        if (!item.ok()) return py::error_already_set();
        items.push(*item);
    }
    // From here the words belong to the container that `make` builds; left in `items`, each would
    // be dropped again on return.
    std::vector<morvel::abi::Value> words = items.release();
    return make(std::span<const morvel::abi::Value>(words));
}

py::PyResult<morvel::abi::Value> plugin_dict(PyObject* dict) {
    // Held so that any early return below drops the partly filled dict.
    PluginWord result(morvel::abi::vm_dict_new());
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next lends its references and requires that the dict keep its size during the walk,
    // so the loop body must not change `dict`.
    while (PyDict_Next(dict, &position, &key, &value)) {
        auto key_word = py_to_morvel_vm_value(key);
        if (!key_word.ok()) return py::error_already_set();
        // The key word is needed only until its hash key exists, and the inner holder drops it
        // whether or not hashing succeeds. Hashing comes before the value is converted, so a
        // refused key leaves no value word to clean up.
        auto hash_key = [&] {
            PluginWord held_key(*key_word);
            return morvel::abi::to_hash_key(held_key.get());
        }();
        if (!hash_key.ok()) return plugin_error_to_type_error(std::move(hash_key).error());
        auto value_word = py_to_morvel_vm_value(value);
        if (!value_word.ok()) return py::error_already_set();
        auto inserted = morvel::abi::vm_dict_insert(result.get(), std::move(*hash_key), *value_word);
        if (!inserted.ok()) return raise_plugin_fault(inserted.error());
    }
    return result.release();
}

py::Raised cannot_pass(PyObject* object) {
    // This is the bare type name without its module. If it cannot be had, that error is raised in
    // place of the TypeError.
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) return py::error_already_set();
    return py::raise_format(PyExc_TypeError, "cannot pass value of type '%U' to a native plugin", name.get());
}

}  // namespace

py::PyResult<values::Value> morvel_vm_value_to_value(morvel::abi::Value word, Table table) {
    // The bits are taken over unchanged, so plugin and engine words must encode doubles alike.
    if (morvel::abi::is_double(word)) return values::Value::from_bits(word.bits);
    switch (morvel::abi::tag_of(word)) {
        case Tag::Int: return values::Value::small_int(morvel::abi::small_int_value(word));
        case Tag::Bool: return values::Value::boolean(morvel::abi::bool_value(word));
        case Tag::None: return values::Value::nil();
        case Tag::BigInt: return values::value_from_mpz_copy(morvel::abi::vm_bigint(word));
        case Tag::Function: return function_word(morvel::abi::low32(word), table);
        // These are rebuilt as a Python object first and then read by the engine, so nested
        // members go through Python too and an unsupported member fails the whole container.
        case Tag::Str:
        case Tag::Bytes:
        case Tag::List:
        case Tag::Tuple:
        case Tag::Set:
        case Tag::Dict: return engine_word_of(plugin_word_to_python(word, table));
        case Tag::Boxed:
            // Null parts mean the boxed value is not a complex number.
            if (const auto* parts = morvel::abi::vm_complex_parts(word)) return values::complex_new(parts->real, parts->imag);
            return unsupported_value();
        case Tag::Enum:
        case Tag::Unused:
        case Tag::Struct:
        case Tag::Type: break;
    }
    return unsupported_value();
}

py::PyResult<py::Ref> morvel_vm_value_to_py(morvel::abi::Value word) {
    // This test comes before the holder because the wrapper takes the word over; holding it as
    // well would drop it twice. Only the outermost word is tested here, not the members of a
    // container.
    if (morvel::abi::vm_plugin_object(word) != nullptr) return make_native_plugin_object(word);
    PluginWord held(word);
    return plugin_word_to_python(held.get(), {});
}

py::PyResult<morvel::abi::Value> py_to_morvel_vm_value(PyObject* object) {
    if (object == Py_None) return morvel::abi::vm_none();
    // Must come before the int check: bool is a subclass of int, so True would otherwise arrive as
    // 1. Python allows no subclasses of bool, so the exact type test misses none.
    if (Py_IS_TYPE(object, &PyBool_Type)) return morvel::abi::vm_bool(object == Py_True);
    if (auto held = native_plugin_object_word(object)) {
        // The Python object keeps its own count on the word, so the copy handed out needs another.
        morvel::abi::vm_value_clone(*held);
        return *held;
    }
    if (PyLong_Check(object)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(object, &overflow);
        // -1 alone proves nothing: it is also the result for the number -1 and for overflow. For
        // 2**63 the call gives -1 with overflow set and no exception, so control goes on to the
        // bigint road, while 2**63 - 1 still takes the direct one.
        if (n == -1 && PyErr_Occurred()) return py::error_already_set();
        if (overflow == 0) return morvel::abi::vm_int_from_i64(n);
        return plugin_bigint_from_python(object);
    }
    if (PyFloat_Check(object)) {
        double d = PyFloat_AsDouble(object);
        // -1.0 is a valid float too, so only a pending exception makes it a failure.
        if (d == -1.0 && PyErr_Occurred()) return py::error_already_set();
        return morvel::abi::vm_float(d);
    }
    if (PyUnicode_Check(object)) {
        Py_ssize_t length = 0;
        // The buffer belongs to the str object and must not be freed here. The explicit length
        // keeps text with embedded null characters whole.
        const char* text = PyUnicode_AsUTF8AndSize(object, &length);
        if (text != nullptr) return morvel::abi::vm_str_from_text({text, static_cast<size_t>(length)});
        // Not UTF-8 (lone surrogates): refused below like any other unsupported object.
        PyErr_Clear();
    }
    if (PyBytes_Check(object)) {
        const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(object));
        return morvel::abi::vm_bytes_from({data, static_cast<size_t>(PyBytes_GET_SIZE(object))});
    }
    bool is_list = PyList_Check(object);
    bool is_tuple = !is_list && PyTuple_Check(object);
    bool is_dict = !is_list && !is_tuple && PyDict_Check(object);
    // Sets convert only towards Python: a Python set is refused here.
    if (!is_list && !is_tuple && !is_dict) return cannot_pass(object);
    // Only containers take a level in this direction, so 1000 nested lists convert whatever their
    // leaf and the 1001st is refused. A list that holds itself ends here as well.
    NestingGuard guard(" while converting a value for a native plugin");
    if (!guard.entered()) return py::error_already_set();
    if (is_list) return plugin_sequence(object, [](std::span<const morvel::abi::Value> items) {
        return morvel::abi::vm_list_from(items);
    });
    if (is_tuple) return plugin_sequence(object, [](std::span<const morvel::abi::Value> items) {
        return morvel::abi::vm_tuple_from(items);
    });
    return plugin_dict(object);
}

py::Raised plugin_error_to_type_error(morvel::abi::PluginError error) {
    std::string text = error.display();
    return py::raise(PyExc_TypeError, text);
}

py::PyResult<compiler::CompiledPattern> standalone_pattern_to_pattern(const compiler::StandalonePattern& pattern,
                                                                      Table table) {
    compiler::CompiledPattern converted;
    converted.kind = pattern.kind;
    // Only a literal pattern has its word read; for other kinds converted.literal keeps its
    // default.
    if (pattern.kind == compiler::PatternKind::Literal) {
        auto literal = morvel_vm_value_to_value(pattern.literal, table);
        if (!literal.ok()) return py::error_already_set();
        // adopt takes over the count the conversion returned, so the literal is released with
        // `converted` if a child fails later.
        converted.literal = compiler::OwnedWord::adopt(*literal);
    }
    converted.slot = pattern.slot;
    converted.children.reserve(pattern.children.size());
    for (const auto& child : pattern.children) {
        // Children converted so far go with `converted` when one fails.
        auto inner = standalone_pattern_to_pattern(child, table);
        if (!inner.ok()) return py::error_already_set();
        converted.children.push_back(std::move(*inner));
    }
    converted.name = pattern.name;
    converted.variant = pattern.variant;
    converted.fields = pattern.fields;
    return converted;
}

}  // namespace morvel::hosts
