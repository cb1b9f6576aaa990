// sorted, min and max with a key function of the program, in the engine.
#include "exec/vm/keyed_builtins.h"

#include "bytecode/operand_layout.h"
#include "exec/vm/call_support.h"
#include "exec/vm/nested_run.h"
#include "exec/vm/nested_run_start.h"
#include "exec/vm/ops/held_ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/function_counts.h"
#include "values/object_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace morvel::vm {

namespace {

using ops::HeldRef;

enum class Keyed : uint8_t { Sorted, Min, Max };

// The callee, the iterable, `key` and `reverse`, and the keyword names: the most a served call has.
constexpr size_t kMaxKeyedWords = 5;

// The keys `list.sort` asks for while `sorted` runs, in item order.
struct SuppliedKeys {
    PyObject* const* keys = nullptr;
    size_t next = 0;
    size_t count = 0;
};

thread_local SuppliedKeys* t_supplied = nullptr;

// The `key` given to list.sort: it hands out the keys computed before, one per item asked.
PyObject* supply_key(PyObject*, PyObject*) {
    SuppliedKeys* supplied = t_supplied;
    if (supplied == nullptr || supplied->next >= supplied->count) {
        PyErr_SetString(PyExc_RuntimeError, "WeirdError: a key was asked for out of turn");
        return nullptr;
    }
    return Py_NewRef(supplied->keys[supplied->next++]);
}

PyMethodDef g_supplier_def = {"key", supply_key, METH_O, nullptr};

// The builtins recognised by identity (a program that binds the names to anything else is not
// served), and what the sort call needs, made once.
struct KnownBuiltins {
    PyObject* sorted = nullptr;
    PyObject* min = nullptr;
    PyObject* max = nullptr;
    PyObject* supplier = nullptr;
    PyObject* list_sort = nullptr;  // list.sort, called without looking the method up on each list
    PyObject* key_only = nullptr;     // ("key",)
    PyObject* key_reverse = nullptr;  // ("key", "reverse")
    // The keyword names, interned: the names a program's calls carry are the same objects.
    PyObject* key_name = nullptr;
    PyObject* reverse_name = nullptr;
    // The last equal names that were other objects (name_is).
    PyObject* seen_key_name = nullptr;
    PyObject* seen_reverse_name = nullptr;
};

KnownBuiltins load_builtins() {
    KnownBuiltins known;
    PyObject* module = PyImport_ImportModule("builtins");
    if (module == nullptr) {
        PyErr_Clear();
        return known;
    }
    known.sorted = PyObject_GetAttrString(module, "sorted");
    known.min = PyObject_GetAttrString(module, "min");
    known.max = PyObject_GetAttrString(module, "max");
    Py_DECREF(module);
    known.supplier = PyCFunction_New(&g_supplier_def, nullptr);
    known.list_sort = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyList_Type), "sort");
    known.key_only = Py_BuildValue("(s)", "key");
    known.key_reverse = Py_BuildValue("(ss)", "key", "reverse");
    known.key_name = PyUnicode_InternFromString("key");
    known.reverse_name = PyUnicode_InternFromString("reverse");
    if (known.sorted == nullptr || known.min == nullptr || known.max == nullptr || known.supplier == nullptr ||
        known.list_sort == nullptr || known.key_only == nullptr || known.key_reverse == nullptr ||
        known.key_name == nullptr || known.reverse_name == nullptr) {
        PyErr_Clear();
        known.sorted = known.min = known.max = nullptr;
    }
    return known;
}

KnownBuiltins& known_builtins() {
    static KnownBuiltins known = load_builtins();
    return known;
}

// Whether the keyword name is `text`, whose interned str is `interned`: the same object, the
// last other object found equal (`seen`, held so that its address names no other object later:
// the names of a program's calls are constants, the same object at every call), or equal text
// (a name made at run time need not be interned).
bool name_is(PyObject* name, PyObject* interned, PyObject*& seen, const char* text) {
    if (name == interned || name == seen) return true;
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name, &length);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (static_cast<size_t>(length) != std::strlen(text) || std::memcmp(utf8, text, static_cast<size_t>(length)) != 0)
        return false;
    Py_XSETREF(seen, Py_NewRef(name));
    return true;
}

// A list of a few words or pointers without a heap array.
template <class T>
class SmallList {
public:
    void reserve(size_t count) {
        if (count > kInline) spilled_.reserve(count);
    }
    void push(T item) {
        if (spilled_.capacity() == 0 && count_ < kInline) {
            inline_[count_++] = item;
            return;
        }
        if (spilled_.empty()) spilled_.assign(inline_.begin(), inline_.begin() + count_);
        spilled_.push_back(item);
        count_ = 0;
    }
    std::span<T> view() {
        if (!spilled_.empty()) return spilled_;
        return std::span<T>(inline_.data(), count_);
    }
    std::span<const T> view() const {
        if (!spilled_.empty()) return spilled_;
        return std::span<const T>(inline_.data(), count_);
    }

private:
    static constexpr size_t kInline = 16;
    // Only the first count_ are ever read: no need to clear the rest on every call.
    std::array<T, kInline> inline_;
    size_t count_ = 0;
    std::vector<T> spilled_;
};

// Owned references to the keys.
class KeyObjects {
public:
    ~KeyObjects() {
        for (PyObject* key : list_.view()) Py_DECREF(key);
    }
    void reserve(size_t count) { list_.reserve(count); }
    void push(PyObject* owned) { list_.push(owned); }
    std::span<PyObject* const> view() const { return list_.view(); }

private:
    SmallList<PyObject*> list_;
};

// A key that is a small int, with the position of its item.
struct IntKey {
    int64_t key;
    Py_ssize_t item;
};

// The commonest objects (strs, lists, dicts, tuples), whose word value_from_python would make
// a handle of its own after its other tests.
bool is_plain_handle_object(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    return type == &PyUnicode_Type || type == &PyList_Type || type == &PyDict_Type || type == &PyTuple_Type;
}

// The word of an item, as value_from_python makes it: a plain handle
// object goes straight to a handle of its own.
Result<values::Value, VMError> item_word(PyObject* item) {
    if (is_plain_handle_object(item)) {
        auto handle = values::object_table().insert(Py_NewRef(item));
        if (!handle) return err(value_fault_error(handle.error()));
        return values::Value::py_handle(*handle);
    }
    return value_from_python(item);
}

// The word of the sorted copy, which hands its reference over to the new handle.
Result<values::Value, VMError> sorted_list_word(HeldRef list) {
    auto handle = values::object_table().insert(list.release());
    if (!handle) return err(value_fault_error(handle.error()));
    return values::Value::py_handle(*handle);
}

// key(item) on the running VM, as a word (owned by the caller).
Result<values::Value, VMError> key_word_of(NestedRuns& runs, const NestedRuns::RepeatedCallee& key, PyObject* item) {
    auto word = item_word(item);
    if (!word) return err(std::move(word).error());
    return runs.call_prepared(key, *word);
}

// The items of sorted's own copy handed to the keys under one lent handle (ObjectTable::lend):
// the copy keeps each item alive for the whole call, so the slot points at the items in turn
// without a reference of its own, and the word a key is given is freed by its frame with one
// count given back, no slot emptied and no reference released. A key that kept its word
// (stored or captured it) leaves the slot to those holders, with a reference of the slot's own,
// and the next item takes a new lent handle. Items of other types are made as item_word makes
// them.
class LentItems {
public:
    LentItems() = default;
    LentItems(const LentItems&) = delete;
    LentItems& operator=(const LentItems&) = delete;
    ~LentItems() {
        if (lent_) values::object_table().take_back_lent(handle_);
    }

    // The word for `item` (owned by the caller, which hands it to the key's frame).
    Result<values::Value, VMError> word_for(PyObject* item) {
        if (!is_plain_handle_object(item)) return value_from_python(item);
        values::ObjectTable& table = values::object_table();
        if (lent_) {
            if (table.relend(handle_, item)) [[likely]] return values::Value::py_handle(handle_);
            table.take_back_lent(handle_);
            lent_ = false;
        }
        if (std::optional<uint32_t> handle = table.lend(item)) {
            handle_ = *handle;
            lent_ = true;
            return values::Value::py_handle(handle_);
        }
        return item_word(item);
    }

private:
    uint32_t handle_ = 0;
    bool lent_ = false;
};

// key(item) on the running VM, as a Python object.
Result<HeldRef, VMError> key_of(VM& vm, NestedRuns& runs, const NestedRuns::RepeatedCallee& key, PyObject* item) {
    auto got = key_word_of(runs, key, item);
    if (!got) return err(std::move(got).error());
    auto object = ops::held_python(*got);
    vm_value_discard(vm.structs(), *got);
    return object;
}

// The items of `list` put in the order of the keys: the order list.sort gives small ints, which
// compare exactly and run no code (equal keys keep their items' order, also when reversed).
void order_by_int_keys(PyObject* list, std::span<IntKey> keys, bool reverse) {
    // The position decides between equal keys, so any sort gives the one stable order.
    auto before = [reverse](const IntKey& a, const IntKey& b) {
        if (a.key != b.key) return reverse ? a.key > b.key : a.key < b.key;
        return a.item < b.item;
    };
    // The list is our own copy and holds each item once: a permutation needs no counts.
    constexpr size_t kFew = 16;
    if (keys.size() <= kFew) {
        // A few keys, the usual case: insertion and the permutation need no set-up.
        for (size_t i = 1; i < keys.size(); ++i) {
            const IntKey moving = keys[i];
            size_t j = i;
            for (; j > 0 && before(moving, keys[j - 1]); --j) keys[j] = keys[j - 1];
            keys[j] = moving;
        }
        std::array<PyObject*, kFew> few;
        for (size_t i = 0; i < keys.size(); ++i) few[i] = PyList_GET_ITEM(list, keys[i].item);
        for (size_t i = 0; i < keys.size(); ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), few[i]);
        return;
    }
    std::sort(keys.begin(), keys.end(), before);
    SmallList<PyObject*> ordered;
    ordered.reserve(keys.size());
    for (const IntKey& key : keys) ordered.push(PyList_GET_ITEM(list, key.item));
    std::span<PyObject*> items = ordered.view();
    for (size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), items[i]);
}

Result<values::Value, VMError> sorted_by_key(VM& vm, Host& host, const KnownBuiltins& known, values::Value iterable,
                                             values::Value key, std::optional<values::Value> reverse) {
    // The iterable's word stays on the caller's stack, with its count, for the whole call.
    auto source = ops::python_operand(iterable);
    if (!source) return err(std::move(source).error());
    // sorted sorts a new list: a key that changes the input changes nothing here. An exact list
    // is copied whole, as PySequence_List copies it, without growing an empty list to its size.
    PyObject* input = source->get();
    HeldRef list(PyList_CheckExact(input) ? PyList_GetSlice(input, 0, PY_SSIZE_T_MAX) : PySequence_List(input));
    if (!list) return err(take_python_error());
    const Py_ssize_t count = PyList_GET_SIZE(list.get());
    // While every key is a small int the keys stay words and are ordered here; the first key of
    // another kind turns the ones before it into objects, and list.sort orders them all.
    SmallList<IntKey> int_keys;
    KeyObjects keys;
    bool all_ints = true;
    int_keys.reserve(static_cast<size_t>(count));
    {
        NestedRuns runs(vm, host);
        // call_keyed_builtin found the entry, and the word on the stack keeps it.
        const std::optional<NestedRuns::RepeatedCallee> callee = runs.prepare(key);
        if (!callee) return err(invalid_function_index(key, vm.functions()));
        // Inside the runs' scope: its handle goes back before the copy can let an item go.
        LentItems items;
        for (Py_ssize_t i = 0; i < count; ++i) {
            auto word = items.word_for(PyList_GET_ITEM(list.get(), i));
            if (!word) return err(std::move(word).error());
            auto got = runs.call_prepared(*callee, *word);
            if (!got) return err(std::move(got).error());
            if (all_ints && got->is_int()) {
                int_keys.push(IntKey{got->as_int(), i});
                continue;
            }
            if (all_ints) {
                all_ints = false;
                keys.reserve(static_cast<size_t>(count));
                for (const IntKey& before : int_keys.view()) {
                    PyObject* object = PyLong_FromLongLong(before.key);
                    if (object == nullptr) {
                        vm_value_discard(vm.structs(), *got);
                        return err(take_python_error());
                    }
                    keys.push(object);
                }
            }
            auto object = ops::held_python(*got);
            vm_value_discard(vm.structs(), *got);
            if (!object) return err(std::move(object).error());
            keys.push(object->release());
        }
    }
    if (all_ints) {
        const bool reversed = reverse && (reverse->is_bool() ? reverse->as_bool() : reverse->as_int() != 0);
        order_by_int_keys(list.get(), int_keys.view(), reversed);
        return sorted_list_word(std::move(list));
    }
    SuppliedKeys supplied{keys.view().data(), 0, keys.view().size()};
    SuppliedKeys* outer = std::exchange(t_supplied, &supplied);
    PyObject* reverse_object = nullptr;
    if (reverse) {
        reverse_object = reverse->is_bool() ? Py_NewRef(reverse->as_bool() ? Py_True : Py_False)
                                            : PyLong_FromLongLong(reverse->as_int());
    }
    PyObject* sorted_list = nullptr;
    if (!reverse || reverse_object != nullptr) {
        // The copy is an exact list: its sort is list.sort itself.
        PyObject* args[] = {nullptr, list.get(), known.supplier, reverse_object};
        sorted_list = PyObject_Vectorcall(known.list_sort, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                          reverse ? known.key_reverse : known.key_only);
    }
    Py_XDECREF(reverse_object);
    t_supplied = outer;
    if (sorted_list == nullptr) return err(take_python_error());
    Py_DECREF(sorted_list);
    return sorted_list_word(std::move(list));
}

Result<values::Value, VMError> extreme_by_key(VM& vm, Host& host, Keyed which, values::Value iterable,
                                              values::Value key) {
    auto source = ops::python_operand(iterable);
    if (!source) return err(std::move(source).error());
    HeldRef items(PyObject_GetIter(source->get()));
    if (!items) return err(take_python_error());
    const int op = which == Keyed::Min ? Py_LT : Py_GT;
    HeldRef best_item;
    HeldRef best_key;
    {
        NestedRuns runs(vm, host);
        const std::optional<NestedRuns::RepeatedCallee> callee = runs.prepare(key);
        if (!callee) return err(invalid_function_index(key, vm.functions()));
        while (HeldRef item{PyIter_Next(items.get())}) {
            auto object = key_of(vm, runs, *callee, item.get());
            if (!object) return err(std::move(object).error());
            if (!best_key) {
                best_item = std::move(item);
                best_key = std::move(*object);
                continue;
            }
            // The first of equal keys stays.
            const int better = PyObject_RichCompareBool(object->get(), best_key.get(), op);
            if (better < 0) return err(take_python_error());
            if (better > 0) {
                best_item = std::move(item);
                best_key = std::move(*object);
            }
        }
    }
    if (PyErr_Occurred() != nullptr) return err(take_python_error());
    if (!best_item) {
        PyErr_Format(PyExc_ValueError, "%s() iterable argument is empty", which == Keyed::Min ? "min" : "max");
        return err(take_python_error());
    }
    return value_from_python(best_item.get());
}

}  // namespace

std::optional<Result<void, VMError>> call_keyed_builtin(VM& vm, Host& host, Frame& frame, uint32_t arg) {
    const compiler::KeywordCallOperand counts = compiler::decode_keyword_call(arg);
    const size_t words = size_t{counts.positional} + counts.keywords + 2;
    if (counts.positional != 1 || words > kMaxKeyedWords || frame.stack.size() < words) return std::nullopt;
    // Copies of the words: a nested run may move the stack they lie on.
    const values::Value* first = frame.stack.end() - words;
    const values::Value callee = first[0];
    const values::Value iterable = first[1];
    const values::Value names_word = first[words - 1];
    if (!callee.is_py_object() || !names_word.is_py_object()) return std::nullopt;
    KnownBuiltins& known = known_builtins();
    if (known.sorted == nullptr) return std::nullopt;
    values::ObjectTable& table = values::object_table();
    // Both objects under one hold of the table's lock; the words on the stack keep them.
    const values::Value handles[2] = {callee, names_word};
    PyObject* objects[2] = {nullptr, nullptr};
    if (!table.borrow_each(handles, 2, objects)) return std::nullopt;
    Keyed which;
    if (objects[0] == known.sorted) which = Keyed::Sorted;
    else if (objects[0] == known.min) which = Keyed::Min;
    else if (objects[0] == known.max) which = Keyed::Max;
    else return std::nullopt;
    PyObject* const names = objects[1];
    if (!PyTuple_Check(names) || static_cast<size_t>(PyTuple_GET_SIZE(names)) != counts.keywords)
        return std::nullopt;
    std::optional<values::Value> key;
    std::optional<values::Value> reverse;
    for (size_t i = 0; i < counts.keywords; ++i) {
        PyObject* name = PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(i));
        const values::Value value = first[2 + i];
        if (!PyUnicode_Check(name)) return std::nullopt;
        if (!key && name_is(name, known.key_name, known.seen_key_name, "key")) key = value;
        else if (which == Keyed::Sorted && !reverse &&
                 name_is(name, known.reverse_name, known.seen_reverse_name, "reverse"))
            reverse = value;
        else return std::nullopt;
    }
    if (!key || !key->is_function() || vm.functions().find(*key) == nullptr) return std::nullopt;
    // Only a truth test that runs no code can move from before the keys to after them.
    if (reverse && !reverse->is_bool() && !reverse->is_int()) return std::nullopt;
    if (!NestedRuns::possible(vm)) return std::nullopt;
    auto result = which == Keyed::Sorted ? sorted_by_key(vm, host, known, iterable, *key, reverse)
                                         : extreme_by_key(vm, host, which, iterable, *key);
    // The call's words go as a call's arguments do, once the call is over: the object handles'
    // counts under one hold of the table's lock, then each word in turn, so the references the
    // handles held (which may run finalisers) go in the words' order among the other words.
    const size_t below = frame.stack.size() - words;
    std::array<PyObject*, kMaxKeyedWords> last{};
    const values::Value* held = frame.stack.begin() + below;
    (void)table.decref_each_keeping_last(held, words, last.data());
    for (size_t i = 0; i < words; ++i) {
        if (held[i].is_py_object()) Py_XDECREF(last[i]);
        // The key's word names an entry of the running VM's table, the thread's current one
        // while it runs: its count goes back there without asking the thread.
        else if (held[i].is_function()) values::function_release(vm.functions(), held[i]);
        else vm_value_discard(vm.structs(), held[i]);
    }
    frame.stack.truncate(below);
    if (!result) return Result<void, VMError>(err(std::move(result).error()));
    frame.stack.push(*result);
    return Result<void, VMError>();
}

}  // namespace morvel::vm
