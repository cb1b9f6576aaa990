/*
 * Decodes the constant tuples behind MakeStruct and MakeTrait into C++ declarations.
 * descriptor_tuple first checks that the constant is a tuple; the head readers then split it into
 * name, bases, traits and default count, and leave the field and method items as Python objects
 * for the two declaration readers to parse. Small typed readers do the element checks, and the
 * first bad element ends the decoding with a runtime error. Python exceptions are taken or cleared
 * on the way, so failures travel in the Result.
 */
#include "exec/vm/type_descriptors.h"

#include "python/errors.h"

#include <utility>

namespace morvel::vm {
namespace {

// A type mismatch found here is built directly as an error value, without setting a Python
// exception.
VMError not_instance(PyObject* object, std::string_view class_name) {
    return VMError::runtime_error(py::not_instance_text(object, class_name));
}

// The exception Python set, as the instruction's error text.
VMError python_failure() { return VMError::runtime_error(py::take_error_text()); }

// Compares with the two bool singletons, so truthiness plays no part: 1 or None is refused.
Result<bool, VMError> read_flag(PyObject* object) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    return err(not_instance(object, "bool"));
}

// Accepts any int from 0 to 2^64 - 1. Since bool is a subclass of int, True passes and reads as 1.
Result<uint64_t, VMError> read_count(PyObject* object) {
    if (!PyLong_Check(object)) return err(not_instance(object, "int"));
    const unsigned long long count = PyLong_AsUnsignedLongLong(object);
    // The all-ones value is both the error marker and a legal result, so only a pending exception
    // tells them apart: -1 raises OverflowError and is refused, while 2^64 - 1 is returned.
    if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // The failure is reported through the Result, and a Python exception left pending would
        // surface in some later, unrelated call.
        PyErr_Clear();
        return err(VMError::runtime_error("out of range integral type conversion attempted"));
    }
    return static_cast<uint64_t>(count);
}

// Every element of an iterable, as str.
Result<std::vector<std::string>, VMError> read_text_iterable(PyObject* object) {
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(object));
    if (!iterator) return err(python_failure());
    std::vector<std::string> names;
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
        auto name = read_text(item.get());
        if (!name) return err(std::move(name).error());
        names.push_back(std::move(*name));
    }
    // PyIter_Next returns null both at the end and on failure; without this test an iterator that
    // raised halfway would pass for a shorter list.
    if (PyErr_Occurred()) return err(python_failure());
    return names;
}

// Item 4 of the traits layout: None, a tuple of names, or one name (anything else: none).
Result<std::vector<std::string>, VMError> read_bases(PyObject* object) {
    if (object == Py_None) return std::vector<std::string>();
    if (PyTuple_Check(object)) return read_text_tuple(object);
    if (PyUnicode_Check(object)) {
        auto name = read_text(object);
        if (!name) return err(std::move(name).error());
        return std::vector<std::string>{std::move(*name)};
    }
    return std::vector<std::string>();
}

}  // namespace

// The UTF-8 buffer belongs to the str object, so the text is copied out. Copying by length keeps
// embedded null characters. A str that has no UTF-8 form, such as one with a lone surrogate, fails
// with Python's error text.
Result<std::string, VMError> read_text(PyObject* object) {
    if (!PyUnicode_Check(object)) return err(not_instance(object, "str"));
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &length);
    if (text == nullptr) return err(python_failure());
    return std::string(text, static_cast<size_t>(length));
}

// Stricter than the iterable reader: a plain str, which would otherwise be split into its
// characters, is refused here.
Result<std::vector<std::string>, VMError> read_text_tuple(PyObject* object) {
    if (!PyTuple_Check(object)) return err(not_instance(object, "tuple"));
    return read_text_iterable(object);
}

// Gives the caller a reference of its own to the constant, and puts the instruction's name in
// front of the error so the failing opcode is visible.
Result<py::Ref, VMError> descriptor_tuple(std::string_view instruction, const py::Ref& constant) {
    if (!PyTuple_Check(constant.get()))
        return err(VMError::runtime_error(std::string(instruction) + ": bad constant: " +
                                          py::not_instance_text(constant.get(), "tuple")));
    return constant.clone();
}

// Expects a tuple already checked by descriptor_tuple, since the PyTuple_GET macros test nothing.
// The field and method items are borrowed from the descriptor without taking a count here, so the
// descriptor must outlive their use.
Result<TypeDescriptorHead, VMError> read_struct_head(PyObject* descriptor) {
    const Py_ssize_t size = PyTuple_GET_SIZE(descriptor);
    if (size < 3) return err(VMError::runtime_error("MakeStruct: expected (name, fields, default count) tuple"));
    TypeDescriptorHead head;
    auto name = read_text(PyTuple_GET_ITEM(descriptor, 0));
    if (!name) return err(std::move(name).error());
    head.name = std::move(*name);
    head.fields = PyTuple_GET_ITEM(descriptor, 1);
    auto count = read_count(PyTuple_GET_ITEM(descriptor, 2));
    if (!count) return err(std::move(count).error());
    head.default_count = *count;
    if (size == 3) return head;

    // The type of item 3 selects the layout. A str is a single base, with methods in item 4; a
    // tuple is a list of traits, with bases in item 4 and methods in item 5; anything else is the
    // methods object itself. For example, ("P", fields, 0, ("T",), "B") gives trait T, base B and
    // no methods item.
    PyObject* third = PyTuple_GET_ITEM(descriptor, 3);
    if (PyUnicode_Check(third)) {
        auto base = read_text(third);
        if (!base) return err(std::move(base).error());
        head.bases.push_back(std::move(*base));
        if (size >= 5) head.methods = PyTuple_GET_ITEM(descriptor, 4);
    } else if (PyTuple_Check(third)) {
        auto traits = read_text_tuple(third);
        if (!traits) return err(std::move(traits).error());
        head.implements = std::move(*traits);
        if (size >= 5) {
            auto bases = read_bases(PyTuple_GET_ITEM(descriptor, 4));
            if (!bases) return err(std::move(bases).error());
            head.bases = std::move(*bases);
        }
        if (size >= 6) head.methods = PyTuple_GET_ITEM(descriptor, 5);
    } else {
        head.methods = third;
    }
    return head;
}

// A trait has one layout, with the parents ahead of the fields, so fields and count sit one place
// later than in a struct descriptor. The same precondition holds: the argument must already be
// known to be a tuple.
Result<TypeDescriptorHead, VMError> read_trait_head(PyObject* descriptor) {
    const Py_ssize_t size = PyTuple_GET_SIZE(descriptor);
    if (size < 4)
        return err(VMError::runtime_error("MakeTrait: expected (name, extends, fields, default count) tuple"));
    TypeDescriptorHead head;
    auto name = read_text(PyTuple_GET_ITEM(descriptor, 0));
    if (!name) return err(std::move(name).error());
    head.name = std::move(*name);
    auto parents = read_text_iterable(PyTuple_GET_ITEM(descriptor, 1));
    if (!parents) return err(std::move(parents).error());
    // A trait's parents go into the same member as the traits a struct implements; `bases` is not
    // filled for a trait.
    head.implements = std::move(*parents);
    head.fields = PyTuple_GET_ITEM(descriptor, 2);
    auto count = read_count(PyTuple_GET_ITEM(descriptor, 3));
    if (!count) return err(std::move(count).error());
    head.default_count = *count;
    if (size >= 5) head.methods = PyTuple_GET_ITEM(descriptor, 4);
    return head;
}

// Keeps the declaration order, so (("x", False), ("y", True)) gives x without a default, then y
// with one. Items of a spec beyond the second are ignored, and an empty tuple gives an empty list.
Result<std::vector<FieldDeclaration>, VMError> read_field_declarations(PyObject* fields) {
    if (!PyTuple_Check(fields)) return err(not_instance(fields, "tuple"));
    std::vector<FieldDeclaration> declared;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(fields); ++i) {
        PyObject* spec = PyTuple_GET_ITEM(fields, i);
        if (!PyTuple_Check(spec)) return err(not_instance(spec, "tuple"));
        if (PyTuple_GET_SIZE(spec) < 2) return err(VMError::runtime_error("field spec must be (name, has_default)"));
        auto name = read_text(PyTuple_GET_ITEM(spec, 0));
        if (!name) return err(std::move(name).error());
        auto flag = read_flag(PyTuple_GET_ITEM(spec, 1));
        if (!flag) return err(std::move(flag).error());
        declared.push_back(FieldDeclaration{std::move(*name), *flag});
    }
    return declared;
}

// Takes any iterable of specs, unlike the fields, which must come as a tuple. Only the shape of a
// spec and its name are checked; the body is passed on as it is.
Result<std::vector<MethodDeclaration>, VMError> read_method_declarations(PyObject* methods) {
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(methods));
    if (!iterator) return err(python_failure());
    std::vector<MethodDeclaration> declared;
    while (py::Ref spec = py::Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyTuple_Check(spec.get())) return err(not_instance(spec.get(), "tuple"));
        const Py_ssize_t size = PyTuple_GET_SIZE(spec.get());
        if (size < 2) return err(VMError::runtime_error("method spec must be (name, body, static)"));
        auto name = read_text(PyTuple_GET_ITEM(spec.get(), 0));
        if (!name) return err(std::move(name).error());
        MethodDeclaration method;
        method.name = std::move(*name);
        // The spec's reference is dropped at the end of each turn and may be the last one, so the
        // body gets a reference of its own instead of a bare pointer into the tuple.
        method.body = py::Ref::borrow(PyTuple_GET_ITEM(spec.get(), 1));
        // A static flag that is no bool counts as false.
        method.is_static = size >= 3 && PyTuple_GET_ITEM(spec.get(), 2) == Py_True;
        declared.push_back(std::move(method));
    }
    // Tells an iterator that failed from one that ended, so a partial method list is not returned
    // as complete.
    if (PyErr_Occurred()) return err(python_failure());
    return declared;
}

}  // namespace morvel::vm
