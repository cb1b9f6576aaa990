// The Python class GlobalsProxy and the engine's ways to make one and to read the map behind
// one. Words read out are copied with a count of their own before any Python object is made:
// making objects can run the garbage collector, whose finalisers may write the same globals.
#include "host/py_globals_proxy.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/binding.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

namespace morvel::hosts {

// A global's name as a member argument: a str that reads as UTF-8.
struct GlobalName {
    // Both members are borrowed from the argument, so a GlobalName must not be kept beyond the
    // call it was loaded for. The object is kept beside the text so that a KeyError can carry the
    // caller's own key.
    PyObject* object = nullptr;
    std::string_view utf8;
};

}  // namespace morvel::hosts

namespace morvel::py {

// Lets the binding layer load a GlobalName parameter directly, so the functions below that take
// one start with a checked key.
template <>
struct Arg<hosts::GlobalName> {
    static constexpr ParamType type{};
    hosts::GlobalName value;
    // A str holding a lone surrogate, for example, has no UTF-8 form; its encoding error is turned
    // into a TypeError with the same text.
    bool load(PyObject* object) {
        Arg<std::string_view> text;
        if (!text.load(object)) {
            // A str that cannot be encoded is refused like any other non-name.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) raise_from_current(PyExc_TypeError, take_error_text());
            return false;
        }
        value = {object, text.get()};
        return true;
    }
    hosts::GlobalName get() const { return value; }
};

}  // namespace morvel::py

namespace morvel::hosts {
namespace {

using values::Value;
using vm::VMError;
using vm::VMErrorKind;

// Given to the manual thread checks and to the class spec's unsendable field, so they all name the
// class alike.
constexpr const char* kTypePath = "_zolt::vm::host::GlobalsProxy";

// A VM error raised as the Python exception of the same name; the rest as RuntimeError.
py::Raised globals_proxy_raise_vm_error(const VMError& error) {
    // Kinds with a direct Python counterpart pass on the bare message; an interrupt and the
    // default case use the display text instead.
    switch (error.kind()) {
        case VMErrorKind::TypeError: return py::raise(PyExc_TypeError, error.message());
        case VMErrorKind::ValueError: return py::raise(PyExc_ValueError, error.message());
        case VMErrorKind::NameError: return py::raise(PyExc_NameError, error.message());
        case VMErrorKind::AttributeError: return py::raise(PyExc_AttributeError, error.message());
        case VMErrorKind::IndexError: return py::raise(PyExc_IndexError, error.message());
        case VMErrorKind::KeyError: return py::raise(PyExc_KeyError, error.message());
        case VMErrorKind::ZeroDivisionError: return py::raise(PyExc_ZeroDivisionError, error.message());
        case VMErrorKind::MemoryLimitExceeded: return py::raise(PyExc_MemoryError, error.message());
        case VMErrorKind::Interrupted: return py::raise(PyExc_KeyboardInterrupt, vm::vm_error_display(error));
        case VMErrorKind::Exit: {
            // SystemExit carries the exit code as an int. If that int cannot be made, its own
            // exception is already pending and is reported in place of SystemExit.
            py::Ref code = py::Ref::steal(PyLong_FromLong(error.exit_code()));
            if (code) PyErr_SetObject(PyExc_SystemExit, code.get());
            return py::error_already_set();
        }
        default: return py::raise(PyExc_RuntimeError, vm::vm_error_display(error));
    }
}

// Words copied out of the map, each holding a count of its own until this goes.
class HeldWords {
public:
    explicit HeldWords(values::StructRegistry& registry) : registry_(registry) {}
    // A copy would give back the same counts a second time when it is destroyed.
    HeldWords(const HeldWords&) = delete;
    HeldWords& operator=(const HeldWords&) = delete;
    ~HeldWords() {
        for (Value word : words_) vm::vm_value_discard(registry_, word);
    }

    // The word is listed only after its retain succeeded, so the destructor gives back exactly the
    // counts taken here, even when a later hold fails.
    py::PyResult<void> hold(Value word) {
        auto retained = vm::vm_value_retain(registry_, word);
        if (!retained.ok()) return globals_proxy_raise_vm_error(retained.error());
        words_.push_back(word);
        return {};
    }
    const std::vector<Value>& words() const { return words_; }

private:
    // Held by reference: the registry has to outlive this object, whose destructor still uses it.
    values::StructRegistry& registry_;
    std::vector<Value> words_;
};

// The word's count is not consumed; the caller has to keep the word held until the conversion
// returns.
py::PyResult<py::Ref> python_form(Value word) {
    auto object = vm::value_to_python(word);
    if (!object.ok()) return globals_proxy_raise_vm_error(object.error());
    return std::move(object).value();
}

// The stored word converted to Python, or empty when the name is not stored.
py::PyResult<py::Ref> lookup(const Globals& globals, std::string_view name) {
    // A missing name is a success with an empty Ref, distinct from a failure. Subscripting turns
    // it into KeyError, while get() answers with its default.
    std::optional<Value> word = globals.get(name);
    if (!word) return py::Ref();
    // The local is destroyed after the return value has been built, so the count covers the whole
    // conversion even if the name is overwritten meanwhile.
    HeldWords held(globals.registry());
    MORVEL_TRY(held.hold(*word));
    return python_form(*word);
}

// The names are copied as strings because the map's entries may change once Python objects are
// being made from them.
std::vector<std::string> names_in_order(const Globals& globals) {
    std::vector<std::string> names;
    names.reserve(globals.size());
    for (const auto& entry : globals.entries().entries()) names.push_back(entry.name);
    return names;
}

py::PyResult<py::Ref> names_list(const Globals& globals) {
    std::vector<std::string> names = names_in_order(globals);
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return py::error_already_set();
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* name = PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size()));
        if (name == nullptr) return py::error_already_set();
        // PyList_SET_ITEM takes over the reference, so the name is not released here. If a later
        // name fails, dropping the list frees those already placed and skips the empty slots.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name);
    }
    return list;
}

// Converts and stores one value; a failed conversion stores nothing.
py::PyResult<void> store(Globals& globals, std::string_view name, PyObject* value) {
    // Conversion comes first, so a value that cannot be converted leaves the name's present value
    // in place.
    auto word = vm::value_from_python(value);
    if (!word.ok()) return globals_proxy_raise_vm_error(word.error());
    // The converted word's count passes to the map, which gives back the one it replaces.
    auto stored = globals.set_owned_from_outside(name, word.value());
    if (!stored.ok()) return globals_proxy_raise_vm_error(stored.error());
    return {};
}

py::PyResult<py::Ref> globals_proxy_get_item(const GlobalsProxy& proxy, GlobalName key) {
    auto value = lookup(proxy.globals(), key.utf8);
    // An error passes through unchanged; only a successful but empty lookup becomes KeyError.
    if (value.ok() && !value.value()) {
        PyErr_SetObject(PyExc_KeyError, key.object);
        return py::error_already_set();
    }
    return value;
}

py::PyResult<void> globals_proxy_set_item(GlobalsProxy& proxy, GlobalName key, PyObject* value) {
    return store(proxy.globals(), key.utf8, value);
}

// The key is taken as a plain object and not looked at, so deleting a missing name or a key that
// is no str gives the same error.
py::PyResult<void> globals_proxy_refuse_delete(const GlobalsProxy&, PyObject*) {
    return py::raise(PyExc_NotImplementedError, "can't delete item");
}

// sq_contains by hand: the layer's own helper names its argument "item", the proxy's is "key".
int globals_proxy_contains(PyObject* self, PyObject* key) {
    return py::detail::guarded(
        [&]() -> int {
            auto* instance = py::instance_of<GlobalsProxy>(self);
            // As a raw slot this function makes the layer's checks itself: the thread first, then
            // the key, then the borrow, which lasts until the map has been searched. Each failure
            // returns -1 with its exception set, so a key that is no str raises instead of
            // answering False.
            if (!py::check_thread(instance->header, kTypePath)) return -1;
            py::Arg<GlobalName> name;
            if (!py::detail::load_named(name, key, "key")) return -1;
            py::SharedBorrow borrow;
            if (!borrow.acquire(instance->header.borrow)) return -1;
            return instance->value().globals().contains(name.get().utf8) ? 1 : 0;
        },
        -1);
}

std::size_t globals_proxy_length(const GlobalsProxy& proxy) { return proxy.globals().size(); }

// Iteration runs over a list made beforehand, so a loop may write to the proxy; names added
// meanwhile do not appear in it.
py::PyResult<py::Ref> globals_proxy_iterate(const GlobalsProxy& proxy) {
    auto names = names_list(proxy.globals());
    if (!names.ok()) return py::error_already_set();
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(names.value().get()));
    if (!iterator) return py::error_already_set();
    return iterator;
}

// The result is a separate list, not a live view as a dict's keys() would give.
py::PyResult<py::Ref> globals_proxy_keys(const GlobalsProxy& proxy) { return names_list(proxy.globals()); }

py::PyResult<py::Ref> globals_proxy_items(const GlobalsProxy& proxy) {
    const Globals& globals = proxy.globals();
    // Names and words are gathered in two passes over the same entries, before the result list is
    // begun, so index i means the same global in both.
    std::vector<std::string> names = names_in_order(globals);
    HeldWords held(globals.registry());
    // Every word is held before the first conversion. A finaliser run while an early value is
    // converted could otherwise replace a global whose word is still waiting in the list.
    for (const auto& entry : globals.entries().entries()) MORVEL_TRY(held.hold(entry.value));
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return py::error_already_set();
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto value = python_form(held.words()[i]);
        if (!value.ok()) return py::error_already_set();
        py::Ref name = py::Ref::steal(
            PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size())));
        if (!name) return py::error_already_set();
        // PyTuple_Pack takes references of its own, so the name and value locals release theirs at
        // the end of each round, while the list takes over the pair. Globals a = 1 and b = 2 give
        // [("a", 1), ("b", 2)].
        PyObject* pair = PyTuple_Pack(2, name.get(), value.value().get());
        if (pair == nullptr) return py::error_already_set();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list;
}

py::PyResult<py::Ref> globals_proxy_get(const GlobalsProxy& proxy, GlobalName key, PyObject* fallback) {
    auto value = lookup(proxy.globals(), key.utf8);
    // Returns for a failure as well as for a found value, so the default is used only when the
    // name is not stored.
    if (!value.ok() || value.value()) return value;
    return py::Ref::borrow(fallback != nullptr ? fallback : Py_None);
}

py::PyResult<void> globals_proxy_update(GlobalsProxy& proxy, PyObject* other) {
    // Anything but a dict is ignored without an error, and the globals stay as they are.
    if (!PyDict_Check(other)) return {};
    // A snapshot of the items: releasing replaced values may run code that changes `other`.
    py::Ref pairs = py::Ref::steal(PyDict_Items(other));
    if (!pairs) return py::error_already_set();
    Globals& globals = proxy.globals();
    // Works entry by entry and is not atomic. Keys that are no str, keys without a UTF-8 form and
    // values that cannot be converted are skipped, so {"a": 1, 2: "x", "b": 3} stores a and b. A
    // failure to store ends the loop with an exception, and the entries stored before it remain.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        if (!PyUnicode_Check(key)) continue;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (utf8 == nullptr) {
            // The skipped key must not leave its encoding error pending, or the update would
            // return successfully with an exception set.
            PyErr_Clear();
            continue;
        }
        auto word = vm::value_from_python(PyTuple_GET_ITEM(pair, 1));
        if (!word.ok()) continue;
        auto stored =
            globals.set_owned_from_outside(std::string_view(utf8, static_cast<std::size_t>(size)), word.value());
        if (!stored.ok()) return globals_proxy_raise_vm_error(stored.error());
    }
    return {};
}

}  // namespace

py::PyResult<py::Ref> make_globals_proxy(GlobalsRef globals) {
    py::Ref proxy = py::make_instance<GlobalsProxy>(std::move(globals));
    if (!proxy) return py::error_already_set();
    return proxy;
}

py::PyResult<GlobalsRef> globals_of_proxy(PyObject* object) {
    auto* instance = py::as_instance<GlobalsProxy>(object);
    if (instance == nullptr) return py::raise_not_instance(object, "GlobalsProxy");
    if (!py::check_thread(instance->header, kTypePath)) return py::error_already_set();
    py::SharedBorrow borrow;
    if (!borrow.acquire(instance->header.borrow)) return py::error_already_set();
    // The shared reference is copied while the borrow is held, so the caller's map stays alive
    // after the borrow ends and even after the proxy is gone.
    return instance->value().shared();
}

const py::ClassSpec& python_class(py::Tag<GlobalsProxy>) {
    static constexpr py::Method methods[] = {
        py::method<&globals_proxy_get>("get", "get($self, key, default=None)\n--\n\n"),
        py::method<&globals_proxy_keys>("keys", "keys($self)\n--\n\n"),
        py::method<&globals_proxy_items>("items", "items($self)\n--\n\n"),
        py::method<&globals_proxy_update>("update", "update($self, other)\n--\n\n"),
    };
    // Const rather than constexpr, since the reinterpret_cast of the contains function is not
    // allowed in a constant expression. The arrays are static because the spec, which lives as
    // long as the program, refers to them.
    static const py::Slot slots[] = {
        py::slot_getitem<&globals_proxy_get_item>(),
        py::slot_setitem<&globals_proxy_set_item, &globals_proxy_refuse_delete>(),
        py::raw_slot(Py_sq_contains, reinterpret_cast<void*>(&globals_proxy_contains)),
        py::slot_len<&globals_proxy_length>(),
        py::slot_iter<&globals_proxy_iterate>(),
    };
    static const py::ClassSpec spec{
        .name = "GlobalsProxy",
        .module = "morvel._zolt",
        .doc = "Exposes Globals to Python as a dict-like object.\nUsed by `_ImportWrapper` to write imported names into the standalone globals.",
        .methods = methods,
        .slots = slots,
        .unsendable = kTypePath,
    };
    return spec;
}

}  // namespace morvel::hosts
