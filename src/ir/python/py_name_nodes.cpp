// Ref, Identifier and Lvalue: construction, texts, equality, hashing and pickling.
#include "ir/python/py_name_nodes.h"

#include "ir/python/py_node_support.h"

namespace morvel::ir {

namespace {

// Implements three Python classes that hold a name. A Ref compares by name with other Refs only
// and hashes with nodes::name_hash, while Identifier and Lvalue, which share one template, also
// equal a plain str and so take the hash Python gives that str. Equal objects must have equal
// hashes, so a change to a compare needs a matching change to its hash. For pickling, a Ref is
// made empty and then filled by setstate, whereas the template classes are rebuilt through their
// constructor from getnewargs.
py::Ref name_node_text_object(const std::string& text) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

py::Ref name_node_truth(bool value) { return py::Ref::borrow(value ? Py_True : Py_False); }

// True when `other` is a str whose text is `name`; -1 with an exception when it cannot be read.
int equals_text(PyObject* other, const std::string& name) {
    if (!PyUnicode_Check(other)) return 0;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(other, &size);
    if (utf8 == nullptr) {
        // A str that is not valid text cannot equal a name.
        PyErr_Clear();
        return 0;
    }
    // Comparing with the size keeps a zero byte inside the text from cutting the comparison short.
    return std::string_view(utf8, static_cast<std::size_t>(size)) == name ? 1 : 0;
}

}  // namespace

// An argument left out arrives as a null pointer: the name is then empty and the offsets are -1.
// Unpickling relies on this, since RefObject has no getnewargs and the object is made before
// setstate fills it.
py::PyResult<RefObject> RefObject::create(PyObject* ident, PyObject* start_byte, PyObject* end_byte) {
    std::string name;
    if (ident != nullptr && !nodes::load_text(ident, name)) {
        py::name_argument_error("ident");
        return py::error_already_set();
    }
    std::int64_t start = -1;
    std::int64_t end = -1;
    if (start_byte != nullptr && !nodes::load_named_int64(start_byte, "start_byte", start))
        return py::error_already_set();
    if (end_byte != nullptr && !nodes::load_named_int64(end_byte, "end_byte", end)) return py::error_already_set();
    return RefObject(std::move(name), start, end);
}

py::PyResult<py::Ref> RefObject::repr() const {
    py::Ref text = name_node_text_object("<Ref " + name_ + ">");
    if (!text) return py::error_already_set();
    return text;
}

// Only the names count: Refs to x at bytes 3 to 4 and 10 to 11 are equal. An object of another
// type, or a Ref that is being written to, leaves `equal` false.
py::PyResult<py::Ref> RefObject::compare(PyObject* other, int op) const {
    if (op != Py_EQ && op != Py_NE) return py::Ref::borrow(Py_NotImplemented);
    bool equal = false;
    py::Instance<RefObject>* that = py::as_instance<RefObject>(other);
    if (that != nullptr && !that->header.borrow.held_exclusively()) {
        py::Borrow<false> shared;
        if (!shared.acquire(that->header.borrow)) return py::error_already_set();
        equal = that->value().name_ == name_;
    }
    // Serves both operators: for different names `equal` is false, so == gives false == true,
    // which is False, and != gives false == false, which is True.
    return name_node_truth(equal == (op == Py_EQ));
}

// The offsets stay out of the hash because compare ignores them, and equal Refs must hash alike.
Py_hash_t RefObject::hash() const noexcept { return nodes::name_hash(name_); }

py::PyResult<py::Ref> RefObject::getstate() const {
    // Py_BuildValue is variadic and converts nothing, so the casts are needed: s# must get a
    // Py_ssize_t and L a long long.
    py::Ref state = py::Ref::steal(Py_BuildValue("{s:s#,s:L,s:L}", "ident", name_.data(),
                                                 static_cast<Py_ssize_t>(name_.size()), "start_byte",
                                                 static_cast<long long>(start_byte_), "end_byte",
                                                 static_cast<long long>(end_byte_)));
    if (!state) return py::error_already_set();
    return state;
}

// Fields are read in order, and a failure returns at once with the later ones unchanged. A new
// name also changes the hash, so call this before the object becomes a key in a dict or set.
py::PyResult<void> RefObject::setstate(PyObject* state) {
    if (!nodes::check_state_dict(state)) return py::error_already_set();
    PyObject* item = nodes::state_item(state, "ident");
    if (item == nullptr || !nodes::load_text(item, name_)) return py::error_already_set();
    item = nodes::state_item(state, "start_byte");
    if (item == nullptr || !nodes::load_int64(item, start_byte_)) return py::error_already_set();
    item = nodes::state_item(state, "end_byte");
    if (item == nullptr || !nodes::load_int64(item, end_byte_)) return py::error_already_set();
    return {};
}

template <NameRole Role>
py::PyResult<py::Ref> NameNode<Role>::compare(PyObject* other, int op) const {
    if (op != Py_EQ && op != Py_NE) return py::Ref::borrow(Py_NotImplemented);
    // An object of the other role is neither an instance of this class nor a str, so
    // Identifier("x") == Lvalue("x") is False even though both equal the str "x".
    bool equal = false;
    if (py::Instance<NameNode>* that = py::as_instance<NameNode>(other)) {
        if (!that->header.borrow.held_exclusively()) {
            py::Borrow<false> shared;
            if (!shared.acquire(that->header.borrow)) return py::error_already_set();
            equal = that->value().value_ == value_;
        }
    } else {
        equal = equals_text(other, value_) == 1;
    }
    return name_node_truth(equal == (op == Py_EQ));
}

// Equal to a str of the same text, so it must hash as that str: a dict keyed by names must find
// the node under its text and the text under the node.
template <NameRole Role>
Py_hash_t NameNode<Role>::hash() const noexcept {
    py::Ref text = name_node_text_object(value_);
    // A hash of -1 tells Python that an exception is set, here the one from making the str.
    if (!text) return -1;
    return PyObject_Hash(text.get());
}

// A tuple of one, which pickle hands back to the constructor; the text is the whole state of the
// object.
template <NameRole Role>
py::Ref NameNode<Role>::getnewargs() const {
    return py::Ref::steal(Py_BuildValue("(s#)", value_.data(), static_cast<Py_ssize_t>(value_.size())));
}

// The header only declares some of the member functions, so these instantiations supply them to
// the rest of the program. A new NameRole needs its own line.
template class NameNode<NameRole::Identifier>;
template class NameNode<NameRole::Lvalue>;

const py::ClassSpec& python_class(py::Tag<RefObject>) {
    static constexpr py::Method methods[] = {
        py::method<&RefObject::getstate>("__getstate__", "__getstate__($self)\n--\n\n"),
        py::method<&RefObject::setstate>("__setstate__", "__setstate__($self, state)\n--\n\n"),
    };
    static constexpr py::Property properties[] = {
        py::getter<&RefObject::ident>("ident"),
        py::getter<&RefObject::start_byte>("start_byte"),
        py::getter<&RefObject::end_byte>("end_byte"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&RefObject::repr>(), py::slot_compare<&RefObject::compare>(),
                                         py::slot_hash<&RefObject::hash>()};
    static const py::ClassSpec spec{
        .name = "Ref",
        .module = "morvel._zolt",
        .doc = "Ref(ident=..., start_byte=..., end_byte=...)\n--\n\n"
               "Represents a reference to an identifier in the AST.",
        .constructor = py::constructor<&RefObject::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

namespace {

// Each Role gets its own static spec. `name` and `doc` are read only on the first call for a Role,
// so later calls cannot change them; pass string literals, which live as long as the spec.
template <NameRole Role>
const py::ClassSpec& name_class_spec(const char* name, const char* doc) {
    using Node = NameNode<Role>;
    static constexpr py::Method methods[] = {
        py::method<&Node::getnewargs>("__getnewargs__", "__getnewargs__($self)\n--\n\n"),
    };
    static constexpr py::Property properties[] = {py::getter<&Node::value>("value")};
    // repr() and str() both give the bare text: Identifier("x") shows as x, without quotes or
    // class name.
    static constexpr py::Slot slots[] = {py::slot_repr<&Node::text>(), py::slot_str<&Node::text>(),
                                         py::slot_compare<&Node::compare>(), py::slot_hash<&Node::hash>()};
    static const py::ClassSpec spec{
        .name = name,
        .module = "morvel._zolt",
        .doc = doc,
        .constructor = py::constructor<&Node::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace

const py::ClassSpec& python_class(py::Tag<IdentifierNode>) {
    return name_class_spec<NameRole::Identifier>(
        "Identifier", "Identifier(value)\n--\n\nIdentifier token (wrapper around string).");
}

const py::ClassSpec& python_class(py::Tag<LvalueNode>) {
    return name_class_spec<NameRole::Lvalue>("Lvalue",
                                             "Lvalue(value)\n--\n\nLeft-value in assignment (wrapper around string).");
}

}  // namespace morvel::ir
