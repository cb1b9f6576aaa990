// Op: construction with opcode-name resolution, texts, equality, pickling.
#include "ir/python/py_op.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "ir/python/py_node_support.h"

namespace morvel::ir {

namespace {

// Implements the Python class Op, a mutable node with an opcode number, positional and keyword
// operands, a tail mark and byte offsets. An opcode comes in as an integer or a name; names are
// looked up on the Python class OpCode, and only the number is stored. repr() goes the opposite
// way, from number to name. Operands are held as Python objects, so comparing or printing them can
// run Python code and raise, and the garbage collector must be able to follow and drop them.
// Pickling makes an object with a placeholder opcode, and setstate then overwrites its fields.
constexpr const char* kIdentError = "ident must be either an integer opcode or a string opcode name";

struct Alias {
    std::string_view text;
    const char* attribute;
};

// Texts are in lower case because the lookup compares lowercased input. A row such as inv to BNOT
// is needed since plain upper-casing would look for INV. Keep the array size equal to the number
// of rows: a spare row would have an empty text and a null attribute.
constexpr std::array<Alias, 11> kAliases{{
    {"or", "OR"},
    {"bool_or", "OR"},
    {"and", "AND"},
    {"bool_and", "AND"},
    {"not", "NOT"},
    {"bool_not", "NOT"},
    {"inv", "BNOT"},
    {"bit_or", "BOR"},
    {"bit_and", "BAND"},
    {"bit_xor", "BXOR"},
    {"set_local", "SET_LOCALS"},
}};

py::PyResult<py::Ref> opcode_class() {
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.semantic.opcode"));
    if (!module) return py::error_already_set();
    py::Ref cls = py::Ref::steal(PyObject_GetAttrString(module.get(), "OpCode"));
    if (!cls) return py::error_already_set();
    return cls;
}

// The attribute of OpCode a name text stands for; empty Ref with an exception on failure.
py::Ref attribute_name(PyObject* text) {
    py::Ref lower = py::Ref::steal(PyObject_CallMethod(text, "lower", nullptr));
    if (!lower) return {};
    const char* utf8 = PyUnicode_AsUTF8(lower.get());
    if (utf8 == nullptr) return {};
    for (const Alias& alias : kAliases) {
        if (alias.text == utf8) return py::Ref::steal(PyUnicode_FromString(alias.attribute));
    }
    // Without an alias the original text is upper-cased, so "add" asks for ADD, while "Bool_Or"
    // was lowered to bool_or above and gave OR.
    return py::Ref::steal(PyObject_CallMethod(text, "upper", nullptr));
}

py::PyResult<std::int32_t> resolve_name(PyObject* text) {
    // A str with a lone surrogate has no UTF-8 form and gives the same TypeError as an ident of a
    // wrong type. An unknown name instead keeps the AttributeError of the lookup below.
    if (PyUnicode_AsUTF8(text) == nullptr) {
        PyErr_Clear();
        return py::raise(PyExc_TypeError, kIdentError);
    }
    py::Ref name = attribute_name(text);
    if (!name) return py::error_already_set();
    auto cls_made = opcode_class();
    if (!cls_made.ok()) return py::error_already_set();
    py::Ref cls = std::move(cls_made).value();
    py::Ref member = py::Ref::steal(PyObject_GetAttr(cls.get(), name.get()));
    if (!member) return py::error_already_set();
    std::int32_t number = 0;
    if (!nodes::load_int32(member.get(), number)) return py::error_already_set();
    return number;
}

// OpCode(ident).name, or the number in decimal when anything on the way fails.
std::string opcode_display_name(std::int32_t ident) {
    std::string fallback = std::to_string(ident);
    // Sets aside an exception that may already be pending, as Python code must not run with one
    // set. It is put back at the end, after PyErr_Clear drops errors of the lookup; putting back
    // null leaves none set.
    PyObject* pending = PyErr_GetRaisedException();
    std::string result = fallback;
    auto cls = opcode_class();
    if (cls.ok()) {
        py::Ref member = py::Ref::steal(PyObject_CallFunction(cls.value().get(), "i", ident));
        py::Ref name = member ? py::Ref::steal(PyObject_GetAttrString(member.get(), "name")) : py::Ref();
        if (name && PyUnicode_Check(name.get())) {
            Py_ssize_t size = 0;
            if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size)) result.assign(utf8, size);
        }
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    return result;
}

int truth_of_equal(PyObject* left, PyObject* right) {
    // PyObject_RichCompareBool would call identical objects equal without asking them; here their
    // own __eq__ decides. The result is 1, 0, or -1 with an exception set.
    py::Ref answer = py::Ref::steal(PyObject_RichCompare(left, right, Py_EQ));
    if (!answer) return -1;
    return PyObject_IsTrue(answer.get());
}

}  // namespace

py::PyResult<std::int32_t> resolve_opcode(PyObject* ident) {
    // The test is for __index__, so int subclasses and bools count: True becomes 1. The value must
    // fit 32 bits, and 2147483648 gives the TypeError too. Whether the number is a known opcode is
    // not checked.
    if (PyIndex_Check(ident)) {
        py::Ref index = py::Ref::steal(PyNumber_Index(ident));
        if (index) {
            int overflow = 0;
            long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
            // On overflow the call returns -1 and sets the flag but no exception, so both tests
            // are needed to tell a real -1 from a failure.
            if (overflow == 0 && !PyErr_Occurred() && value >= INT32_MIN && value <= INT32_MAX)
                return static_cast<std::int32_t>(value);
        }
        PyErr_Clear();
        return py::raise(PyExc_TypeError, kIdentError);
    }
    if (PyUnicode_Check(ident)) return resolve_name(ident);
    return py::raise(PyExc_TypeError, kIdentError);
}

py::PyResult<bool> op_fields_equal(PyObject* self_args, PyObject* self_kwargs, PyObject* other_args,
                                   PyObject* other_kwargs) {
    // Args come first, and a difference there ends the comparison before any __eq__ of the kwargs
    // runs.
    int args_equal = truth_of_equal(self_args, other_args);
    if (args_equal < 0) return py::error_already_set();
    if (args_equal == 0) return false;
    int kwargs_equal = truth_of_equal(self_kwargs, other_kwargs);
    if (kwargs_equal < 0) return py::error_already_set();
    return kwargs_equal == 1;
}

// An omitted offset becomes -1. The tail mark has no parameter and is set afterwards, through its
// property or setstate. Args are not checked to be a tuple: an object other than None is stored as
// given.
py::PyResult<Op> Op::create(PyObject* ident, py::Ref args, py::Ref kwargs, std::optional<std::int64_t> start_byte,
                            std::optional<std::int64_t> end_byte) {
    auto number_made = resolve_opcode(ident);
    if (!number_made.ok()) return py::error_already_set();
    std::int32_t number = std::move(number_made).value();
    auto stored_args_made = nodes::given_or_empty_tuple(args);
    if (!stored_args_made.ok()) return py::error_already_set();
    py::Ref stored_args = std::move(stored_args_made).value();
    auto stored_kwargs_made = nodes::given_or_empty_dict(kwargs);
    if (!stored_kwargs_made.ok()) return py::error_already_set();
    py::Ref stored_kwargs = std::move(stored_kwargs_made).value();
    return Op(number, std::move(stored_args), std::move(stored_kwargs), start_byte.value_or(-1), end_byte.value_or(-1));
}

py::PyResult<py::Ref> Op::repr() const {
    // With opcode name OR, args (1, 2) and empty kwargs the text is <Op OR (1, 2) {}>. A failed
    // name lookup only puts the number there, while a failing repr of an operand raises.
    std::string text = "<Op " + opcode_display_name(ident_) + ' ';
    if (!nodes::append_repr(text, args_.get())) return py::error_already_set();
    text += ' ';
    if (!nodes::append_repr(text, kwargs_.get())) return py::error_already_set();
    text += '>';
    py::Ref made = py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!made) return py::error_already_set();
    return made;
}

py::PyResult<py::Ref> Op::compare(PyObject* other, int op) const {
    // Raising, rather than returning NotImplemented, ends an ordering test at once without asking
    // the other operand.
    if (op != Py_EQ && op != Py_NE) return py::raise(PyExc_TypeError, "Not implemented");
    py::Instance<Op>* that = py::as_instance<Op>(other);
    if (that == nullptr) return py::Ref::borrow(Py_NotImplemented);
    // An operand being written to cannot be compared; it is not an error of this comparison.
    if (that->header.borrow.held_exclusively()) return py::Ref::borrow(Py_NotImplemented);
    py::Borrow<false> shared;
    if (!shared.acquire(that->header.borrow)) return py::error_already_set();
    const Op& rhs = that->value();
    bool equal = false;
    // The tail mark and the offsets take no part, so the same operation at two places in the
    // source is equal. Different opcodes skip the operands.
    if (ident_ == rhs.ident_) {
        auto fields = op_fields_equal(args_.get(), kwargs_.get(), rhs.args_.get(), rhs.kwargs_.get());
        if (!fields.ok()) return py::error_already_set();
        equal = fields.value();
    }
    return py::Ref::borrow((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

// create() requires an ident, so unpickling passes 0. An integer needs no OpCode import, and
// setstate then puts in the real number.
py::Ref Op::getnewargs() const { return py::Ref::steal(Py_BuildValue("(i)", 0)); }

py::PyResult<py::Ref> Op::getstate() const {
    // A field added to Op has to go into both getstate and setstate; states pickled without the
    // new key then fail to load with KeyError.
    py::Ref state = py::Ref::steal(Py_BuildValue("{s:i,s:O,s:O,s:O,s:L,s:L}", "ident", ident_, "args", args_.get(),
                                                 "kwargs", kwargs_.get(), "tail", tail_ ? Py_True : Py_False,
                                                 "start_byte", static_cast<long long>(start_byte_), "end_byte",
                                                 static_cast<long long>(end_byte_)));
    if (!state) return py::error_already_set();
    return state;
}

py::PyResult<void> Op::setstate(PyObject* state) {
    if (!nodes::check_state_dict(state)) return py::error_already_set();
    PyObject* item = nodes::state_item(state, "ident");
    if (item == nullptr || !nodes::load_int32(item, ident_)) return py::error_already_set();
    if ((item = nodes::state_item(state, "args")) == nullptr) return py::error_already_set();
    args_ = py::Ref::borrow(item);
    if ((item = nodes::state_item(state, "kwargs")) == nullptr) return py::error_already_set();
    kwargs_ = py::Ref::borrow(item);
    item = nodes::state_item(state, "tail");
    if (item == nullptr || !nodes::load_bool(item, tail_)) return py::error_already_set();
    item = nodes::state_item(state, "start_byte");
    if (item == nullptr || !nodes::load_int64(item, start_byte_)) return py::error_already_set();
    item = nodes::state_item(state, "end_byte");
    if (item == nullptr || !nodes::load_int64(item, end_byte_)) return py::error_already_set();
    return {};
}

// An operand can refer back to this Op, for instance through a list, so the collector needs both
// fields to find the cycle. A new field that holds a Python object belongs here and in
// clear_references().
int Op::traverse(visitproc visit, void* arg) const {
    Py_VISIT(args_.get());
    Py_VISIT(kwargs_.get());
    return 0;
}

// None replaces the operands instead of null, so code that still reaches the Op during collection
// finds a real object.
void Op::clear_references() noexcept {
    args_ = py::Ref::none();
    kwargs_ = py::Ref::none();
}

const py::ClassSpec& python_class(py::Tag<Op>) {
    static constexpr py::Method methods[] = {
        py::method<&Op::getstate>("__getstate__", "__getstate__($self)\n--\n\n"),
        py::method<&Op::setstate>("__setstate__", "__setstate__($self, state)\n--\n\n"),
        py::method<&Op::getnewargs>("__getnewargs__", "__getnewargs__($self)\n--\n\n"),
        py::method<&Op::ident>("get_ident", "get_ident($self)\n--\n\n"),
        py::method<&Op::args>("get_args", "get_args($self)\n--\n\n"),
        py::method<&Op::kwargs>("get_kwargs", "get_kwargs($self)\n--\n\n"),
        py::method<&Op::tail>("is_tail", "is_tail($self)\n--\n\n"),
    };
    static constexpr py::Property properties[] = {
        nodes::node_property<&Op::ident, &Op::set_ident>("ident"),
        nodes::node_property<&Op::args, &Op::set_args>("args"),
        nodes::node_property<&Op::kwargs, &Op::set_kwargs>("kwargs"),
        nodes::node_property<&Op::tail, &Op::set_tail>("tail"),
        nodes::node_property<&Op::start_byte, &Op::set_start_byte>("start_byte"),
        nodes::node_property<&Op::end_byte, &Op::set_end_byte>("end_byte"),
    };
    // With a compare slot but no hash slot, Python treats Op as unhashable, so an Op cannot be a
    // dict key or a set member.
    static constexpr py::Slot slots[] = {py::slot_repr<&Op::repr>(), py::slot_compare<&Op::compare>()};
    static const py::ClassSpec spec{
        .name = "Op",
        .module = "morvel._zolt",
        .doc = "Op(ident, args=None, kwargs=None, start_byte=None, end_byte=None)\n--\n\n",
        .constructor = py::constructor<&Op::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
        .subclassable = true,
    };
    return spec;
}

}  // namespace morvel::ir
