// Params, Member, CallMember, Call and SetAttrTarget: construction, texts, pickling and the
// registration of the node classes that follow IRNode in the module.
#include "ir/python/py_call_nodes.h"

#include <initializer_list>
#include <string>

#include "ir/python/py_call_member.h"
#include "ir/python/py_name_nodes.h"
#include "ir/python/py_node_support.h"
#include "python/registration.h"

namespace morvel::ir {

namespace {

// "<Label repr(a) repr(b) ...>"
py::PyResult<py::Ref> labelled_repr(const char* label, std::initializer_list<PyObject*> parts) {
    // Args (1,) and kwargs {} with the label Params give "<Params (1,) {}>". The first part whose
    // repr fails ends the work, and its exception is passed on.
    std::string text = "<";
    text += label;
    for (PyObject* part : parts) {
        text += ' ';
        if (!nodes::append_repr(text, part)) return py::error_already_set();
    }
    text += '>';
    py::Ref made = py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!made) return py::error_already_set();
    return made;
}

// Returns an empty ref with the Python exception set if the tuple cannot be allocated. The items
// must not be null.
py::Ref tuple_of(std::initializer_list<PyObject*> items) {
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) return {};
    Py_ssize_t index = 0;
    // PyTuple_SET_ITEM takes over the reference it is given without adding one, so each item needs
    // a new reference; the caller's pointers remain borrowed.
    for (PyObject* item : items) PyTuple_SET_ITEM(tuple.get(), index++, Py_NewRef(item));
    return tuple;
}

// Python splits such a text at the "--" line: the part before it becomes the signature shown by
// inspection tools, and the rest, empty here, is the documentation.
constexpr const char* kGetNewArgsDoc = "__getnewargs__($self)\n--\n\n";

}  // namespace

// Accepts empty refs for omitted arguments, as call_member_new passes them. Both values are
// settled before the object is built, so a failure in either returns the exception and no object.
py::PyResult<ParamsObject> ParamsObject::create(py::Ref args, py::Ref kwargs) {
    auto stored_args_made = nodes::wrapped_args(args);
    if (!stored_args_made.ok()) return py::error_already_set();
    py::Ref stored_args = std::move(stored_args_made).value();
    auto stored_kwargs_made = nodes::given_or_empty_dict(kwargs);
    if (!stored_kwargs_made.ok()) return py::error_already_set();
    py::Ref stored_kwargs = std::move(stored_kwargs_made).value();
    return ParamsObject(std::move(stored_args), std::move(stored_kwargs));
}

py::PyResult<py::Ref> ParamsObject::repr() const { return labelled_repr("Params", {args_object(), kwargs_object()}); }

// Same order as the parameters of create, so the tuple can be passed straight back to the
// constructor.
py::Ref ParamsObject::getnewargs() const { return tuple_of({args_object(), kwargs_object()}); }

py::PyResult<py::Ref> ParamsObject::getstate() const {
    // The "O" codes add a reference to each value, so the dict shares the stored objects with this
    // node and does not copy them. Its keys are the ones setstate looks up.
    py::Ref state = py::Ref::steal(Py_BuildValue("{s:O,s:O}", "args", args_object(), "kwargs", kwargs_object()));
    if (!state) return py::error_already_set();
    return state;
}

// Reverses getstate. The values go in through the plain setters, without the argument handling
// that create applies, since getstate already saved them in stored form.
py::PyResult<void> ParamsObject::setstate(PyObject* state) {
    if (!nodes::check_state_dict(state)) return py::error_already_set();
    PyObject* item = nodes::state_item(state, "args");
    if (item == nullptr) return py::error_already_set();
    // The item pointer is borrowed from the dict, so the field takes a reference of its own and
    // does not depend on the dict staying alive.
    set_args(py::Ref::borrow(item));
    if ((item = nodes::state_item(state, "kwargs")) == nullptr) return py::error_already_set();
    set_kwargs(py::Ref::borrow(item));
    return {};
}

py::PyResult<py::Ref> MemberObject::repr() const { return labelled_repr("Member", {held_.refs[0].get()}); }

// One item for the single parameter of MemberObject::create. CallMember defines its own version,
// because its constructor also takes params.
py::Ref MemberObject::getnewargs() const { return tuple_of({held_.refs[0].get()}); }

// Treats args and kwargs exactly as ParamsObject::create does, while func is stored as given. The
// byte positions are no parameters here and start at -1.
py::PyResult<CallObject> CallObject::create(py::Ref func, py::Ref args, py::Ref kwargs) {
    auto stored_args_made = nodes::wrapped_args(args);
    if (!stored_args_made.ok()) return py::error_already_set();
    py::Ref stored_args = std::move(stored_args_made).value();
    auto stored_kwargs_made = nodes::given_or_empty_dict(kwargs);
    if (!stored_kwargs_made.ok()) return py::error_already_set();
    py::Ref stored_kwargs = std::move(stored_kwargs_made).value();
    return CallObject(std::move(func), std::move(stored_args), std::move(stored_kwargs));
}

// Shows func, args and kwargs in constructor order; the byte positions do not appear in the text.
py::PyResult<py::Ref> CallObject::repr() const {
    return labelled_repr("Call", {held_.refs[0].get(), held_.refs[1].get(), held_.refs[2].get()});
}

// Carries only what create accepts, so start_byte and end_byte are not part of the tuple.
py::Ref CallObject::getnewargs() const { return tuple_of({held_.refs[0].get(), held_.refs[1].get(), held_.refs[2].get()}); }

py::PyResult<py::Ref> SetAttrTargetObject::repr() const {
    return labelled_repr("SetAttrTarget", {held_.refs[0].get(), held_.refs[1].get()});
}

// Base comes first and members second, as SetAttrTargetObject::create expects them.
py::Ref SetAttrTargetObject::getnewargs() const { return tuple_of({held_.refs[0].get(), held_.refs[1].get()}); }

// The tag argument only selects the overload for the class. The tables and the spec are static
// because the spec is returned by reference and must outlive the call.
const py::ClassSpec& python_class(py::Tag<ParamsObject>) {
    static constexpr py::Method methods[] = {
        py::method<&ParamsObject::getstate>("__getstate__", "__getstate__($self)\n--\n\n"),
        py::method<&ParamsObject::setstate>("__setstate__", "__setstate__($self, state)\n--\n\n"),
        py::method<&ParamsObject::getnewargs>("__getnewargs__", kGetNewArgsDoc),
    };
    // The setters replace the whole value and store it as given; the argument handling in create
    // applies only at construction.
    static constexpr py::Property properties[] = {
        nodes::node_property<&ParamsObject::args, &ParamsObject::set_args>("args"),
        nodes::node_property<&ParamsObject::kwargs, &ParamsObject::set_kwargs>("kwargs"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&ParamsObject::repr>()};
    // Params is the only one of the four descriptions here with __getstate__ and __setstate__; the
    // other three offer just __getnewargs__ for pickling.
    static const py::ClassSpec spec{
        .name = "Params",
        .module = "morvel._zolt",
        .doc = "Params(args=None, kwargs=None)\n--\n\nParameter container for function/method calls.",
        .constructor = py::constructor<&ParamsObject::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<MemberObject>) {
    static constexpr py::Method methods[] = {py::method<&MemberObject::getnewargs>("__getnewargs__", kGetNewArgsDoc)};
    static constexpr py::Property properties[] = {
        nodes::node_property<&MemberObject::ident, &MemberObject::set_ident>("ident"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&MemberObject::repr>()};
    // Member must stay subclassable: make_type uses its type as the base of CallMember, and Python
    // refuses to derive from a type that does not allow it.
    static const py::ClassSpec spec{
        .name = "Member",
        .module = "morvel._zolt",
        .doc = "Member(ident)\n--\n\nAttribute access member: .attr",
        .constructor = py::constructor<&MemberObject::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
        .subclassable = true,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<CallObject>) {
    static constexpr py::Method methods[] = {py::method<&CallObject::getnewargs>("__getnewargs__", kGetNewArgsDoc)};
    // start_byte and end_byte can be set only through these properties, because the constructor
    // takes just func, args and kwargs.
    static constexpr py::Property properties[] = {
        nodes::node_property<&CallObject::func, &CallObject::set_func>("func"),
        nodes::node_property<&CallObject::args, &CallObject::set_args>("args"),
        nodes::node_property<&CallObject::kwargs, &CallObject::set_kwargs>("kwargs"),
        nodes::node_property<&CallObject::start_byte, &CallObject::set_start_byte>("start_byte"),
        nodes::node_property<&CallObject::end_byte, &CallObject::set_end_byte>("end_byte"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&CallObject::repr>()};
    static const py::ClassSpec spec{
        .name = "Call",
        .module = "morvel._zolt",
        .doc = "Call(func, args=None, kwargs=None)\n--\n\nFunction call: func(args, kwargs)",
        .constructor = py::constructor<&CallObject::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<SetAttrTargetObject>) {
    static constexpr py::Method methods[] = {
        py::method<&SetAttrTargetObject::getnewargs>("__getnewargs__", kGetNewArgsDoc),
    };
    static constexpr py::Property properties[] = {
        nodes::node_property<&SetAttrTargetObject::base, &SetAttrTargetObject::set_base>("base"),
        nodes::node_property<&SetAttrTargetObject::members, &SetAttrTargetObject::set_members>("members"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&SetAttrTargetObject::repr>()};
    // Unlike Params and Call, this constructor has no omitted-argument handling: both values are
    // stored as they arrive.
    static const py::ClassSpec spec{
        .name = "SetAttrTarget",
        .module = "morvel._zolt",
        .doc = "SetAttrTarget(base, members)\n--\n\nTarget for attribute assignment: obj.attr = value",
        .constructor = py::constructor<&SetAttrTargetObject::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

int register_node_classes(PyObject* module) {
    using py::module_add_type;
    // The chain stops at the first class that fails and returns -1 with the classes before it
    // already added. CallMember goes through its own function because its type is not built from a
    // ClassSpec.
    if (module_add_type<ParamsObject>(module) < 0 || module_add_type<LvalueNode>(module) < 0 ||
        module_add_type<IdentifierNode>(module) < 0 || module_add_type<MemberObject>(module) < 0 ||
        add_call_member_class(module) < 0 || module_add_type<CallObject>(module) < 0 ||
        module_add_type<SetAttrTargetObject>(module) < 0)
        return -1;
    return 0;
}

}  // namespace morvel::ir
