// CallMember's type: construction, the params attribute, text form and pickling arguments.
#include "ir/python/py_call_member.h"

#include <cstddef>
#include <memory>
#include <string>

#include "ir/python/py_node_support.h"
#include "python/registration.h"

namespace morvel::ir {

namespace {

using Instance = py::Instance<CallMemberObject>;

// Member's methods read a CallMember through Member's layout.
static_assert(offsetof(py::Instance<CallMemberObject>, storage) == offsetof(py::Instance<MemberObject>, storage));

bool is_params(PyObject* object) { return py::as_instance<ParamsObject>(object) != nullptr; }

// Returns true when the object is refused, with a Python exception already set, so callers only
// return their own error value. None is refused too; call_member_new handles it before calling
// this.
bool refuse_non_params(PyObject* object) {
    if (is_params(object)) return false;
    py::raise_not_instance(object, "Params");
    py::name_argument_error("params");
    return true;
}

// Does everything that can fail on the arguments first and allocates last, so an error return
// never leaves a half-built object behind.
PyObject* call_member_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"ident", "params", nullptr};
    PyObject* ident = nullptr;
    PyObject* params = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:CallMember", const_cast<char**>(keywords), &ident, &params))
        return nullptr;
    py::Ref stored_params;
    // A missing or None params gets a Params of its own, made for this object, so changing it
    // through one CallMember does not show up in another. The two empty refs stand for omitted
    // args and kwargs.
    if (params == Py_None) {
        auto empty = ParamsObject::create(py::Ref(), py::Ref());
        if (!empty.ok()) return nullptr;
        stored_params = py::make_instance<ParamsObject>(std::move(empty).value());
        if (!stored_params) return nullptr;
    } else {
        if (refuse_non_params(params)) return nullptr;
        stored_params = py::Ref::borrow(params);
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* instance = reinterpret_cast<Instance*>(self);
    py::init_header(instance->header);
    // Builds the C++ value in the raw storage that tp_alloc provided. Both refs are owned by the
    // new object: ident gets a fresh reference, while stored_params gives its own away.
    std::construct_at(reinterpret_cast<CallMemberObject*>(instance->storage), py::Ref::borrow(ident),
                      std::move(stored_params));
    // Set only once the storage holds a constructed value, because traverse, clear and dealloc
    // touch the value only when this flag is set.
    instance->header.alive = true;
    return self;
}

void call_member_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes first so that the collector cannot visit the object while its fields are
    // being destroyed.
    PyObject_GC_UnTrack(self);
    // Dropping the fields can run arbitrary Python code, so an exception already in flight is put
    // aside here and restored afterwards.
    PyObject* pending = PyErr_GetRaisedException();
    auto* instance = reinterpret_cast<Instance*>(self);
    if (instance->header.alive) {
        // Lowered before the destructor runs, so that nothing reached from the destructor treats
        // the value as still usable.
        instance->header.alive = false;
        std::destroy_at(&instance->value());
    }
    PyErr_SetRaisedException(pending);
    type->tp_free(self);
    // An instance of a heap type owns a reference to its type. It is released last, since tp_free
    // is still read from the type, and through the saved pointer, since self is gone by then.
    Py_DECREF(type);
}

int call_member_traverse(PyObject* self, visitproc visit, void* arg) {
    // The type is visited as well because each instance holds a reference to it; otherwise cycles
    // through the type could not be collected.
    Py_VISIT(Py_TYPE(self));
    auto* instance = reinterpret_cast<Instance*>(self);
    // Under an exclusive borrow the fields may be changing, so they are not visited. The collector
    // then finds fewer internal references and treats what the fields hold as still in use.
    if (instance->header.alive && !instance->header.borrow.held_exclusively())
        return instance->value().traverse(visit, arg);
    return 0;
}

int call_member_clear(PyObject* self) {
    auto* instance = reinterpret_cast<Instance*>(self);
    // The fields are cleared only if nobody holds a borrow; otherwise the object is left as it is
    // and the call still reports success.
    if (instance->header.alive && instance->header.borrow.try_take_exclusive()) {
        instance->value().clear_references();
        instance->header.borrow.give_back_exclusive();
    }
    return 0;
}

// Shows the args and kwargs of the Params directly instead of nesting its own text: ident "run"
// with args (1,) and kwargs {} gives <CallMember 'run' (1,) {}>. The shared borrow lasts until
// return, so set_params cannot replace the fields while their repr code runs.
PyObject* call_member_repr(PyObject* self) {
    auto* instance = reinterpret_cast<Instance*>(self);
    py::Borrow<false> shared;
    if (!shared.acquire(instance->header.borrow)) return nullptr;
    const CallMemberObject& member = instance->value();
    std::string text = "<CallMember ";
    if (!nodes::append_repr(text, member.ident_object())) return nullptr;
    py::Instance<ParamsObject>* params = py::as_instance<ParamsObject>(member.params_object());
    if (params == nullptr) {
        // Only after the garbage collector cleared the object: show what is left.
        text += ' ';
        if (!nodes::append_repr(text, member.params_object())) return nullptr;
        text += '>';
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }
    // The Params is a separate Python object with its own borrow state, so holding this member's
    // borrow does not keep its fields in place.
    py::Borrow<false> params_shared;
    if (!params_shared.acquire(params->header.borrow)) return nullptr;
    text += ' ';
    if (!nodes::append_repr(text, params->value().args_object())) return nullptr;
    text += ' ';
    if (!nodes::append_repr(text, params->value().kwargs_object())) return nullptr;
    text += '>';
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* get_params(PyObject* self, void*) {
    auto* instance = reinterpret_cast<Instance*>(self);
    py::Borrow<false> shared;
    if (!shared.acquire(instance->header.borrow)) return nullptr;
    // Hands out the stored object itself with a new reference, not a copy, so changes made to it
    // are seen through this member.
    return Py_NewRef(instance->value().params_object());
}

int set_params(PyObject* self, PyObject* value, void*) {
    // Python calls a setter with a null value for "del member.params"; the field must always hold
    // an object, so this is refused.
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    if (refuse_non_params(value)) return -1;
    auto* instance = reinterpret_cast<Instance*>(self);
    py::Borrow<true> exclusive;
    if (!exclusive.acquire(instance->header.borrow)) return -1;
    instance->value().set_params(py::Ref::borrow(value));
    return 0;
}

PyObject* call_member_getnewargs(PyObject* self, PyObject*) {
    auto* instance = reinterpret_cast<Instance*>(self);
    py::Borrow<false> shared;
    if (!shared.acquire(instance->header.borrow)) return nullptr;
    // The order matches the keywords of call_member_new, which receives this pair when a copy or
    // unpickled object is made. It replaces the one-item tuple inherited from Member, which would
    // lose params.
    return PyTuple_Pack(2, instance->value().ident_object(), instance->value().params_object());
}

// ident is not listed because it is inherited from Member. The descriptors Python makes keep
// pointers to these entries, so the array must outlive the type.
PyGetSetDef getset[] = {
    {"params", &get_params, &set_params, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"__getnewargs__", &call_member_getnewargs, METH_NOARGS, "__getnewargs__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* make_type() {
    PyTypeObject* base = py::get_or_create_type<MemberObject>();
    if (base == nullptr) return nullptr;
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&call_member_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&call_member_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(&call_member_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(&call_member_clear)},
        {Py_tp_repr, reinterpret_cast<void*>(&call_member_repr)},
        {Py_tp_getset, getset},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>("CallMember(ident, params=None)\n--\n\nMethod call member: .method(args)")},
        {0, nullptr},
    };
    // Without the base type flag Python code cannot subclass CallMember, and as an immutable type
    // its attributes cannot be reassigned. The size covers the whole instance, including the
    // params field that follows the Member part.
    static PyType_Spec spec = {
        "morvel._zolt.CallMember",
        static_cast<int>(sizeof(Instance)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&spec, reinterpret_cast<PyObject*>(base)));
}

}  // namespace

int CallMemberObject::traverse(visitproc visit, void* arg) const {
    // The base visits ident. A nonzero result is the visitor's request to stop and must be passed
    // on at once.
    if (int rc = MemberObject::traverse(visit, arg)) return rc;
    Py_VISIT(params_.get());
    return 0;
}

void CallMemberObject::clear_references() noexcept {
    MemberObject::clear_references();
    // None instead of null keeps the field a valid object for get_params and
    // call_member_getnewargs, and is the case call_member_repr handles separately.
    params_ = py::Ref::none();
}

int add_call_member_class(PyObject* module) {
    // Made once under the interpreter lock and kept for the life of the process.
    static PyTypeObject* type = nullptr;
    // A failed attempt leaves the pointer null, so a later call tries again.
    if (type == nullptr) type = make_type();
    if (type == nullptr) return -1;
    // The static pointer keeps its own reference, and the module is given a new one.
    return py::module_add(module, "CallMember", Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

}  // namespace morvel::ir
