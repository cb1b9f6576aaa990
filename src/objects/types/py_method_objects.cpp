// The Python classes MorvelMethod, BoundMorvelMethod and SuperProxy.
#include "objects/types/py_method_objects.h"

#include "objects/types/struct_proxy_conversion.h"
#include "runtime/python_values.h"

#include <string>
#include <utility>

namespace morvel::types {
namespace {

// Shared by both handle_in methods. A handle is a bare slot index, so it means something only in
// the registry that issued it: handle 7 from one registry gives nothing while another is running,
// even if that one has a live slot 7.
std::optional<uint32_t> handle_named_in(const std::optional<uint32_t>& handle,
                                        const std::weak_ptr<values::StructRegistry>& registry,
                                        const values::StructRegistry* running) {
    if (!handle || running == nullptr) return std::nullopt;
    // Locking keeps the registry alive during the checks. An expired one gives null, which cannot
    // equal running, already known not to be null.
    std::shared_ptr<values::StructRegistry> issuing = registry.lock();
    // The order matters: the range is checked before the slot is indexed.
    if (issuing.get() != running || *handle >= running->slots.size() || !running->slots[*handle].live) return std::nullopt;
    return handle;
}

// ---- MorvelMethod ----

// tp_descr_get: read through an instance, the method binds to it; through the class, it is
// itself.
PyObject* method_get(PyObject* self, PyObject* instance, PyObject*) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            // Python passes a null instance for a read through the class; None is treated the same
            // way. The caller owns what it gets, hence the new reference.
            if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
            auto* method = py::instance_of<MorvelMethod>(self);
            py::SharedBorrow borrow;
            if (!borrow.acquire(method->header.borrow)) return nullptr;
            // No source, handle or registry is recorded, so handle_in gives nothing for this
            // method and the instance itself has to be used.
            auto bound = make_bound_method(method->value().func.clone(), py::Ref::borrow(instance), std::nullopt,
                                           std::nullopt, {});
            return bound ? std::move(bound).value().release() : nullptr;
        },
        nullptr);
}

py::Ref method_func(const MorvelMethod& method) { return method.func.clone(); }
std::string method_repr(const MorvelMethod&) { return "<MorvelMethod>"; }

// ---- BoundMorvelMethod ----

py::PyResult<py::Ref> bound_call(const BoundMorvelMethod& method, py::VarArgs args, py::VarKwargs kwargs) {
    // Builds a tuple one longer than the arguments, with the instance in front: a call with (1, 2)
    // on p has count 2 and passes the three items (p, 1, 2).
    const Py_ssize_t count = args.tuple != nullptr ? PyTuple_GET_SIZE(args.tuple) : 0;
    py::Ref arguments = py::Ref::steal(PyTuple_New(count + 1));
    if (!arguments) return py::error_already_set();
    // PyTuple_SET_ITEM takes over a reference, so each item gets a new one first. None stands in
    // for an instance that clear_references has dropped.
    PyTuple_SET_ITEM(arguments.get(), 0, Py_NewRef(method.instance ? method.instance.get() : Py_None));
    for (Py_ssize_t i = 0; i < count; ++i)
        PyTuple_SET_ITEM(arguments.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args.tuple, i)));
    // PyObject_Call takes a dictionary or null for the keywords, so None becomes null.
    PyObject* keywords = kwargs.dict != nullptr && kwargs.dict != Py_None ? kwargs.dict : nullptr;
    // The function is empty once the garbage collector has cleared this object; the call then
    // fails as a call of None would.
    if (!method.func) return py::raise(PyExc_TypeError, "'NoneType' object is not callable");
    py::Ref result = py::Ref::steal(PyObject_Call(method.func.get(), arguments.get(), keywords));
    if (!result) return py::error_already_set();
    return result;
}

// An empty reference would reach Python as null without an exception, so a cleared member reads as
// None.
py::Ref bound_func(const BoundMorvelMethod& method) { return method.func ? method.func.clone() : py::Ref::none(); }
py::Ref bound_instance(const BoundMorvelMethod& method) {
    return method.instance ? method.instance.clone() : py::Ref::none();
}
std::string bound_repr(const BoundMorvelMethod&) { return "<BoundMorvelMethod>"; }

// ---- SuperProxy ----

PyObject* super_get_attribute(PyObject* self, PyObject* name) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            // The ordinary lookup goes first, so names the class itself has, such as __class__,
            // win over an ancestor's method of that name. Only an AttributeError leads on to the
            // method table; other errors are passed up as they are.
            PyObject* ordinary = PyObject_GenericGetAttr(self, name);
            if (ordinary != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return ordinary;
            // The pending AttributeError has to go before further Python calls are made; a miss
            // below raises its own message.
            PyErr_Clear();
            Py_ssize_t length = 0;
            const char* text = PyUnicode_AsUTF8AndSize(name, &length);
            // A name with a lone surrogate has no UTF-8 form; the exception is already set then.
            if (text == nullptr) return nullptr;
            const std::string_view key(text, static_cast<size_t>(length));
            auto* instance = py::instance_of<SuperProxy>(self);
            py::SharedBorrow borrow;
            if (!borrow.acquire(instance->header.borrow)) return nullptr;
            const SuperProxy& proxy = instance->value();
            const py::Ref* method = proxy.methods.find(key);
            if (method == nullptr) {
                return py::raise(PyExc_AttributeError, py::concat({"super has no method '", key, "'"}));
            }
            std::optional<std::string> source;
            // A method without a recorded source is still bound, with no source struct.
            if (auto at = proxy.method_sources.find(std::string(key)); at != proxy.method_sources.end()) source = at->second;
            // The handle and its registry travel on to the bound method, so that a call in the
            // same running registry can use the slot without converting the instance.
            auto bound = make_bound_method(method->clone(), proxy.instance.clone(), std::move(source), proxy.handle,
                                           proxy.registry);
            return bound ? std::move(bound).value().release() : nullptr;
        },
        nullptr);
}

std::string super_repr(const SuperProxy& proxy) {
    return "<SuperProxy (" + std::to_string(proxy.methods.size()) + " methods)>";
}

}  // namespace

int MorvelMethod::traverse(visitproc visit, void* arg) const {
    // Py_VISIT relies on the parameter names visit and arg, skips null and returns from this
    // function at once when the visitor gives a nonzero result.
    Py_VISIT(func.get());
    return 0;
}

std::optional<uint32_t> BoundMorvelMethod::handle_in(const values::StructRegistry* running) const {
    return handle_named_in(handle, registry, running);
}

int BoundMorvelMethod::traverse(visitproc visit, void* arg) const {
    Py_VISIT(func.get());
    Py_VISIT(instance.get());
    return 0;
}

// Breaks reference cycles for the garbage collector. The object may still be reached afterwards,
// which is why bound_call and the two getters cope with empty members.
void BoundMorvelMethod::clear_references() {
    func.reset();
    instance.reset();
}

std::optional<uint32_t> SuperProxy::handle_in(const values::StructRegistry* running) const {
    return handle_named_in(handle, registry, running);
}

int SuperProxy::traverse(visitproc visit, void* arg) const {
    // Every reference held in the table is reported, since a cycle through one that is left out
    // could not be found by the collector.
    for (const auto& entry : methods) Py_VISIT(entry.value.get());
    Py_VISIT(instance.get());
    return 0;
}

// The handle, the weak registry pointer and the source names stay, as they own no Python objects
// and so cannot be part of a cycle.
void SuperProxy::clear_references() {
    methods.clear();
    instance.reset();
}

const py::ClassSpec& python_class(py::Tag<MorvelMethod>) {
    static constexpr py::Property properties[] = {py::getter<&method_func>("func")};
    static const py::Slot slots[] = {
        py::raw_slot(Py_tp_descr_get, reinterpret_cast<void*>(&method_get)),
        py::slot_repr<&method_repr>(),
    };
    // CPython reads the signature shown by inspect from the start of the text: the class name, the
    // parameters, then the line with two hyphens. That form has to be kept when the text is
    // edited.
    static const py::ClassSpec spec{
        .name = "MorvelMethod",
        .module = "morvel._zolt",
        .doc = "MorvelMethod(func)\n--\n\nUnbound method descriptor: wraps a function and implements __get__.",
        .constructor = py::constructor<&MorvelMethod::create>(),
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<BoundMorvelMethod>) {
    static constexpr py::Property properties[] = {
        py::getter<&bound_func>("func"),
        py::getter<&bound_instance>("instance"),
    };
    static constexpr py::Slot slots[] = {
        py::slot_call<&bound_call>("__call__($self, *args, **kwargs)"),
        py::slot_repr<&bound_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "BoundMorvelMethod",
        .module = "morvel._zolt",
        .doc = "Bound method: prepends instance as first argument on call.",
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<SuperProxy>) {
    static const py::Slot slots[] = {
        py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&super_get_attribute)),
        py::slot_repr<&super_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "SuperProxy",
        .module = "morvel._zolt",
        .doc = "Proxy for `super` keyword: provides access to parent methods bound to the current instance.",
        .slots = slots,
    };
    return spec;
}

PyTypeObject* bound_morvel_method_type_object() { return py::type_object<BoundMorvelMethod>(); }
PyTypeObject* super_proxy_type_object() { return py::type_object<SuperProxy>(); }
PyTypeObject* morvel_method_type_object() { return py::type_object<MorvelMethod>(); }

const BoundMorvelMethod* as_bound_method(PyObject* object) {
    auto* instance = py::as_instance<BoundMorvelMethod>(object);
    return instance != nullptr ? &instance->value() : nullptr;
}

const SuperProxy* as_super_proxy(PyObject* object) {
    auto* instance = py::as_instance<SuperProxy>(object);
    return instance != nullptr ? &instance->value() : nullptr;
}

const MorvelMethod* as_morvel_method(PyObject* object) {
    auto* instance = py::as_instance<MorvelMethod>(object);
    return instance != nullptr ? &instance->value() : nullptr;
}

py::PyResult<py::Ref> make_bound_method(py::Ref func, py::Ref instance, std::optional<std::string> source_struct,
                                        std::optional<uint32_t> handle,
                                        std::weak_ptr<values::StructRegistry> registry) {
    BoundMorvelMethod method;
    method.source_struct = std::move(source_struct);
    // Handle and registry are recorded together or not at all. With handle 3 and an expired
    // registry both stay unset, and the method still works through its instance.
    if (handle && !registry.expired()) {
        method.handle = handle;
        method.registry = std::move(registry);
    }
    method.func = std::move(func);
    method.instance = std::move(instance);
    py::Ref made = py::make_instance<BoundMorvelMethod>(std::move(method));
    if (!made) return py::error_already_set();
    return made;
}

Result<py::Ref, vm::VMError> make_bound_method_for_slot(py::Ref func, values::StructRegistry& registry,
                                                        uint32_t handle, std::optional<std::string> source_struct) {
    // Errors leave here as VMError: the conversion already gives one, while a failed creation sets
    // a Python exception that take_python_error turns into one.
    auto instance = struct_to_pyobject(registry, handle);
    if (!instance) return err(instance.error());
    // weak_from_this gives an empty pointer when no shared_ptr owns the registry;
    // make_bound_method then drops the handle and keeps just the instance.
    auto made = make_bound_method(std::move(func), std::move(instance).value(), std::move(source_struct), handle,
                                  registry.weak_from_this());
    if (!made) return err(vm::take_python_error());
    return std::move(made).value();
}

py::PyResult<py::Ref> make_super_proxy(py::Ref instance, PyMethodTable methods,
                                       std::unordered_map<std::string, std::string> method_sources,
                                       std::optional<uint32_t> handle,
                                       std::weak_ptr<values::StructRegistry> registry) {
    SuperProxy proxy;
    proxy.methods = std::move(methods);
    // The same pairing rule as in make_bound_method. Methods later read from this proxy inherit
    // the pair, so without a live registry they too carry no handle.
    if (handle && !registry.expired()) {
        proxy.handle = handle;
        proxy.registry = std::move(registry);
    }
    proxy.instance = std::move(instance);
    proxy.method_sources = std::move(method_sources);
    py::Ref made = py::make_instance<SuperProxy>(std::move(proxy));
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace morvel::types
