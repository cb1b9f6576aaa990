// The Python class MorvelStruct: attribute reads (fields, then instance methods bound to a copy
// of the proxy, then static methods), field writes, dir(), the text form and the release of the
// slot count.
#include "objects/types/py_struct_proxy.h"

#include "base/suggest.h"
#include "objects/types/py_method_objects.h"
#include "objects/types/struct_proxy_operators.h"
#include "values/value_fault.h"

#include <utility>
#include <vector>

namespace morvel::types {
namespace {

using Instance = py::Instance<MorvelStruct>;

// Null until the lookup is installed; attribute reads skip that step while it is.
StructTypeStaticMethodLookup g_static_lookup = nullptr;

// Field objects of dying proxies are let go from one loop per thread: a chain of proxies, each
// holding the only reference to the next, then frees itself link by link instead of through one
// nested deallocation per link.
thread_local std::vector<PyObject*> t_pending_releases;
// Set while the loop below runs on this thread, so that nested calls only add to the queue.
thread_local bool t_releasing = false;

// For a chain A, B, C, the death of A queues B. The loop lets B go, whose destructor queues C and
// returns because the flag is set, and the same loop then lets C go. The native stack stays
// equally deep however long the chain is.
void release_objects(std::vector<py::Ref>& objects) {
    for (py::Ref& object : objects)
        if (PyObject* held = object.release()) t_pending_releases.push_back(held);
    objects.clear();
    if (t_releasing) return;
    t_releasing = true;
    while (!t_pending_releases.empty()) {
        // Taken off the queue before it is let go: the release may queue more objects, which can
        // move the vector's storage.
        PyObject* next = t_pending_releases.back();
        t_pending_releases.pop_back();
        py::decref_or_defer(next);
    }
    t_releasing = false;
}

py::Raised raise_fault(values::ValueFault fault) {
    return py::raise_internal_fault(values::value_fault_text(fault));
}

// When ok comes back false a Python exception is set. Otherwise the view points into the string
// object's own UTF-8 buffer and lasts as long as that object.
std::string_view name_text(PyObject* name, bool& ok) {
    Py_ssize_t length = 0;
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &length) : nullptr;
    ok = text != nullptr;
    if (!ok) {
        // A string that cannot be encoded has already set its exception; only a name that is no
        // string needs one made here.
        if (!PyErr_Occurred()) py::raise_format(PyExc_TypeError, "attribute name must be string, not '%.200s'",
                                                Py_TYPE(name)->tp_name);
        return {};
    }
    return std::string_view(text, static_cast<size_t>(length));
}

// The message of a miss, with the suggestion among the candidates appended.
py::Raised raise_missing(std::string message, std::string_view name, const std::vector<std::string_view>& candidates) {
    if (auto hint = suggest::did_you_mean(name, candidates)) {
        message += ". ";
        message += *hint;
    }
    return py::raise(PyExc_AttributeError, message);
}

// Binds to a copy that holds its own count on the slot, so the method stays usable after the proxy
// it was read from is gone. An empty result means that an exception is set.
py::Ref bound_method(const MorvelStruct& proxy, const py::Ref& func) {
    auto copy = copy_for_bound_method(proxy);
    if (!copy) return {};
    // Read before the move below, which empties the copy's handle.
    std::optional<uint32_t> handle = copy->handle;
    std::weak_ptr<values::StructRegistry> registry = copy->registry;
    auto instance = make_struct_proxy(std::move(copy).value());
    if (!instance) return {};
    auto method = make_bound_method(func.clone(), std::move(instance).value(), std::nullopt, handle, std::move(registry));
    return method ? std::move(method).value() : py::Ref();
}

PyObject* proxy_get_attribute(PyObject* self, PyObject* name) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            // The class's own attributes win, so a field called __class__ would not be reached by
            // this path. Errors other than AttributeError are passed up unchanged.
            PyObject* ordinary = PyObject_GenericGetAttr(self, name);
            if (ordinary != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return ordinary;
            PyErr_Clear();
            bool ok = false;
            std::string_view key = name_text(name, ok);
            if (!ok) return nullptr;
            Instance* instance = py::instance_of<MorvelStruct>(self);
            py::SharedBorrow borrow;
            if (!borrow.acquire(instance->header.borrow)) return nullptr;
            const MorvelStruct& proxy = instance->value();
            // Names and values are matched by position. A declared field without a value, because
            // the list is shorter or the reference empty, reads as None and not as a miss.
            for (size_t i = 0; i < proxy.field_names.size(); ++i) {
                if (proxy.field_names[i] != key) continue;
                if (i < proxy.field_values.size() && proxy.field_values[i]) return Py_NewRef(proxy.field_values[i].get());
                Py_RETURN_NONE;
            }
            if (const py::Ref* method = proxy.methods.find(key)) return bound_method(proxy, *method).release();
            // A static method is handed out as it is, with no instance bound.
            if (const py::Ref* method = proxy.static_methods.find(key)) return Py_NewRef(method->get());
            if (proxy.struct_type && g_static_lookup != nullptr) {
                // Null has two meanings: with an exception set the lookup failed, without one the
                // name is not there and the search ends in the error below.
                if (PyObject* found = g_static_lookup(proxy.struct_type.get(), key)) return found;
                if (PyErr_Occurred()) return nullptr;
            }
            // The candidates are views into the proxy's names, which the borrow still held here
            // keeps in place.
            std::vector<std::string_view> candidates;
            candidates.reserve(proxy.field_names.size() + proxy.methods.size() + proxy.static_methods.size());
            for (const std::string& field : proxy.field_names) candidates.push_back(field);
            for (const auto& entry : proxy.methods) candidates.push_back(entry.key);
            for (const auto& entry : proxy.static_methods) candidates.push_back(entry.key);
            return raise_missing(py::concat({"'", proxy.type_name, "' has no attribute '", key, "'"}), key, candidates);
        },
        nullptr);
}

int proxy_set_attribute(PyObject* self, PyObject* name, PyObject* value) {
    return py::detail::guarded(
        [&]() -> int {
            // Python signals del p.x by calling the setter with a null value.
            if (value == nullptr) {
                py::raise(PyExc_AttributeError, "can't delete attribute");
                return -1;
            }
            bool ok = false;
            std::string_view key = name_text(name, ok);
            if (!ok) return -1;
            Instance* instance = py::instance_of<MorvelStruct>(self);
            // Declared outside the inner block so that it outlives the borrow taken there.
            py::Ref replaced;
            {
                py::ExclusiveBorrow borrow;
                if (!borrow.acquire(instance->header.borrow)) return -1;
                MorvelStruct& proxy = instance->value();
                // A changed field could change the hash of an instance already used as a key, and
                // its entry would then no longer be found. Writes are therefore refused from that
                // point on.
                if (proxy.counts_as_hashed()) {
                    py::raise(PyExc_TypeError, values::hashed_instance_mutation_text(proxy.type_name));
                    return -1;
                }
                // A position equal to the number of fields means not found.
                size_t position = proxy.field_names.size();
                for (size_t i = 0; i < proxy.field_names.size(); ++i) {
                    if (proxy.field_names[i] == key) {
                        position = i;
                        break;
                    }
                }
                // Writes never add fields, and a method's name is refused as well, so the
                // suggestions come from the field names alone.
                if (position == proxy.field_names.size()) {
                    std::vector<std::string_view> candidates(proxy.field_names.begin(), proxy.field_names.end());
                    raise_missing(py::concat({"'", proxy.type_name, "' has no field '", key, "'"}), key, candidates);
                    return -1;
                }
                // With three names and one value, a write to the third field grows the list to
                // three; the second stays an empty reference and reads as None.
                if (position >= proxy.field_values.size()) proxy.field_values.resize(position + 1);
                replaced = std::exchange(proxy.field_values[position], py::Ref::borrow(value));
            }
            // The old value goes only after the borrow: its finaliser may read this proxy again.
            replaced.reset();
            return 0;
        },
        -1);
}

std::vector<std::string> proxy_dir(const MorvelStruct& proxy) {
    // Starts from a copy of the field names and appends both method tables. Names that only the
    // struct type's static lookup knows are not listed.
    std::vector<std::string> names = proxy.field_names;
    names.reserve(names.size() + proxy.methods.size() + proxy.static_methods.size());
    for (const auto& entry : proxy.methods) names.push_back(entry.key);
    for (const auto& entry : proxy.static_methods) names.push_back(entry.key);
    return names;
}

// Proxies nested deeper than this (a long chain) are shown as "Name(...)", as are proxies that
// reach themselves, so that the text stays finite and the native stack shallow.
constexpr int kReprDepthLimit = 200;
// Counts the proxies being written out on this thread, across nested repr calls.
thread_local int t_repr_depth = 0;

// A field whose repr raises is shown as a question mark and its exception dropped, so that one bad
// value does not cost the whole text.
std::string value_repr(PyObject* value) {
    py::Ref text = py::Ref::steal(PyObject_Repr(value));
    if (!text) {
        PyErr_Clear();
        return "?";
    }
    Py_ssize_t length = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (bytes == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return std::string(bytes, static_cast<size_t>(length));
}

PyObject* proxy_repr(PyObject* self) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            Instance* instance = py::instance_of<MorvelStruct>(self);
            py::SharedBorrow borrow;
            if (!borrow.acquire(instance->header.borrow)) return nullptr;
            const MorvelStruct& proxy = instance->value();
            std::string text = proxy.type_name;
            // Py_ReprEnter gives 0 on first entry, 1 when this object is already being shown and
            // -1 on error. At the depth limit 1 is used without calling it: 200 nested proxies are
            // written out and the next one is shortened.
            const int entered = t_repr_depth < kReprDepthLimit ? Py_ReprEnter(self) : 1;
            if (entered != 0) {
                // An error from Py_ReprEnter must not stay set beside a valid result; the short
                // form is used instead.
                if (entered < 0) PyErr_Clear();
                text += "(...)";
            } else {
                ++t_repr_depth;
                text += '(';
                // Names beyond the end of the value list are left out, while an empty reference
                // within it is shown as None, as in P(x=1, y=None).
                const size_t pairs = std::min(proxy.field_names.size(), proxy.field_values.size());
                for (size_t i = 0; i < pairs; ++i) {
                    if (i > 0) text += ", ";
                    text += proxy.field_names[i];
                    text += '=';
                    text += proxy.field_values[i] ? value_repr(proxy.field_values[i].get()) : "None";
                }
                text += ')';
                --t_repr_depth;
                // Leaving belongs to this branch alone, as the short form never entered.
                Py_ReprLeave(self);
            }
            return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        },
        nullptr);
}

// Gives the count back early and can report a refusal as an exception, which the destructor
// cannot. The fields stay readable, and the destructor later finds no handle to release.
py::PyResult<void> proxy_del(MorvelStruct& proxy) {
    if (auto released = proxy.release_handle(); !released) return raise_fault(released.error());
    return {};
}

}  // namespace

// The handle is exchanged, not just moved: a moved-from optional still holds its value, and both
// proxies would then give back the one count they share.
MorvelStruct::MorvelStruct(MorvelStruct&& other) noexcept
    : type_name(std::move(other.type_name)),
      field_names(std::move(other.field_names)),
      field_values(std::move(other.field_values)),
      methods(std::move(other.methods)),
      static_methods(std::move(other.static_methods)),
      handle(std::exchange(other.handle, std::nullopt)),
      registry(std::move(other.registry)),
      struct_type(std::move(other.struct_type)),
      hashed(other.hashed) {}

MorvelStruct& MorvelStruct::operator=(MorvelStruct&& other) noexcept {
    // Without this check a self-assignment would release the proxy's own handle. For any other
    // source the old count is given back before the handle is overwritten.
    if (this == &other) return *this;
    (void)release_handle();
    type_name = std::move(other.type_name);
    field_names = std::move(other.field_names);
    field_values = std::move(other.field_values);
    methods = std::move(other.methods);
    static_methods = std::move(other.static_methods);
    handle = std::exchange(other.handle, std::nullopt);
    registry = std::move(other.registry);
    struct_type = std::move(other.struct_type);
    hashed = other.hashed;
    return *this;
}

MorvelStruct::~MorvelStruct() {
    // Nothing to report to from here: a registry that refuses the count is already broken.
    (void)release_handle();
    // Left to the vector's own destructor, a long chain of proxies would nest one deallocation per
    // link.
    release_objects(field_values);
}

// Null when there is no handle or the registry is gone, so a caller that gets a registry may read
// the handle. The shared pointer keeps the registry alive while it is in use.
std::shared_ptr<values::StructRegistry> MorvelStruct::live_registry() const {
    if (!handle) return nullptr;
    return registry.lock();
}

// Without a handle this succeeds and does nothing, so it can be called again. If the registry has
// expired there is no count left to return and the handle is simply forgotten.
Result<void, values::ValueFault> MorvelStruct::release_handle() {
    if (!handle) return {};
    if (std::shared_ptr<values::StructRegistry> issuing = registry.lock()) {
        auto released = values::struct_registry_decref(*issuing, *handle);
        // A refused decrement changed nothing, so the proxy keeps what it had. Any other fault
        // came from freeing the slot's fields: the count is given back all the same.
        if (!released && (released.error() == values::ValueFault::StructDeadHandleDecref ||
                          released.error() == values::ValueFault::StructHandleOutOfRange)) {
            return released;
        }
    }
    // Clearing the handle makes sure that __del__ followed by the destructor returns the count
    // once, not twice.
    handle.reset();
    registry.reset();
    return {};
}

// Answers from the slot, which proxies of the same instance share, and not from this proxy's own
// flag.
bool MorvelStruct::slot_hashed() const {
    auto issuing = live_registry();
    if (!issuing || *handle >= issuing->slots.size()) return false;
    const values::StructSlot& slot = issuing->slots[*handle];
    return slot.live && slot.hashed != 0;
}

// Marks the slot, so that other proxies of the same instance can see it through slot_hashed, and
// this proxy, so that the mark holds even with no live registry.
void MorvelStruct::mark_hashed() {
    if (auto issuing = live_registry(); issuing && *handle < issuing->slots.size()) {
        values::StructSlot& slot = issuing->slots[*handle];
        if (slot.live) slot.hashed = 1;
    }
    hashed = true;
}

// Each member that owns Python references is visited here and emptied in clear_references; a new
// member of that kind belongs in both. The registry pointer owns none.
int MorvelStruct::traverse(visitproc visit, void* arg) const {
    for (const py::Ref& value : field_values) Py_VISIT(value.get());
    for (const auto& entry : methods) Py_VISIT(entry.value.get());
    for (const auto& entry : static_methods) Py_VISIT(entry.value.get());
    Py_VISIT(struct_type.get());
    return 0;
}

void MorvelStruct::clear_references() {
    // The values are moved out before any is let go, since a release can run Python code that
    // reads this proxy again. It then finds a list of the old length with empty references, so the
    // positions still match the names and the fields read as None.
    std::vector<py::Ref> values = std::move(field_values);
    field_values.clear();
    field_values.resize(values.size());
    release_objects(values);
    // The slot handle is not touched here: its count is returned by __del__ or the destructor.
    methods.clear();
    static_methods.clear();
    struct_type.reset();
}

const py::ClassSpec& python_class(py::Tag<MorvelStruct>) {
    static constexpr py::Method methods[] = {
        py::method<&proxy_dir>("__dir__", "__dir__($self)\n--\n\n"),
        py::method<&proxy_del>("__del__", "__del__($self)\n--\n\n"),
    };
    // Built once, on the first call, because the operator rows are fetched from another function
    // at run time. It is static so that the rows live as long as the spec that uses them.
    static const std::vector<py::Slot> slots = [] {
        std::vector<py::Slot> rows = {
            py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&proxy_get_attribute)),
            py::raw_slot(Py_tp_setattro, reinterpret_cast<void*>(&proxy_set_attribute)),
            py::raw_slot(Py_tp_repr, reinterpret_cast<void*>(&proxy_repr)),
            py::raw_slot(Py_tp_str, reinterpret_cast<void*>(&proxy_repr)),
        };
        std::span<const py::Slot> operators = struct_proxy_operator_slots();
        rows.insert(rows.end(), operators.begin(), operators.end());
        return rows;
    }();
    static const py::ClassSpec spec{
        .name = "MorvelStruct",
        .module = "morvel._zolt",
        .doc = "Python-visible proxy for struct instances returned by to_pyobject.",
        .methods = methods,
        .slots = slots,
    };
    return spec;
}

PyTypeObject* morvel_struct_type_object() { return py::type_object<MorvelStruct>(); }

py::Instance<MorvelStruct>* as_struct_proxy(PyObject* object) { return py::as_instance<MorvelStruct>(object); }

// A refused borrow gives nothing, just as an object of another class does.
std::optional<std::string> struct_proxy_type_name(PyObject* object) {
    Instance* instance = as_struct_proxy(object);
    if (instance == nullptr) return std::nullopt;
    py::SharedBorrow borrow;
    if (!borrow.acquire(instance->header.borrow)) return std::nullopt;
    return instance->value().type_name;
}

// The slot count travels with the data. If no object can be made, the destructor of the data gives
// the count back.
py::PyResult<py::Ref> make_struct_proxy(MorvelStruct data) {
    py::Ref made = py::make_instance<MorvelStruct>(std::move(data));
    if (!made) return py::error_already_set();
    return made;
}

py::PyResult<py::Ref> make_struct_proxy(std::string type_name, std::vector<std::string> field_names,
                                        std::vector<py::Ref> field_values, PyMethodTable methods,
                                        PyMethodTable static_methods, py::Ref struct_type) {
    // This form sets no handle or registry, so the proxy stands for no slot and has no count to
    // release.
    MorvelStruct data;
    data.type_name = std::move(type_name);
    data.field_names = std::move(field_names);
    data.field_values = std::move(field_values);
    data.methods = std::move(methods);
    data.static_methods = std::move(static_methods);
    data.struct_type = std::move(struct_type);
    return make_struct_proxy(std::move(data));
}

py::PyResult<MorvelStruct> copy_for_bound_method(const MorvelStruct& proxy) {
    MorvelStruct copy;
    // Without a handle or a live registry the copy simply carries none; a registry returned here
    // also proves that the handle may be read.
    if (auto issuing = proxy.live_registry()) {
        // The count is taken before the handle is recorded. If it is refused, the copy has no
        // handle and returns nothing; once recorded, the copy's destructor gives the count back on
        // every way out.
        if (auto taken = values::struct_registry_incref(*issuing, *proxy.handle); !taken) return raise_fault(taken.error());
        copy.handle = proxy.handle;
        copy.registry = issuing;
    }
    copy.type_name = proxy.type_name;
    copy.field_names = proxy.field_names;
    copy.field_values.reserve(proxy.field_values.size());
    // The copy shares the field objects but has its own list: a change inside a shared object
    // shows in both, while assigning a field on one leaves the other as it was.
    for (const py::Ref& value : proxy.field_values) copy.field_values.push_back(value.clone());
    for (const auto& entry : proxy.methods) copy.methods.insert_or_assign(entry.key, entry.value.clone());
    for (const auto& entry : proxy.static_methods) copy.static_methods.insert_or_assign(entry.key, entry.value.clone());
    copy.struct_type = proxy.struct_type.clone();
    return copy;
}

// A later call replaces the earlier lookup, and null turns that step of the attribute read off.
void install_struct_type_static_method_lookup(StructTypeStaticMethodLookup lookup) { g_static_lookup = lookup; }

}  // namespace morvel::types
