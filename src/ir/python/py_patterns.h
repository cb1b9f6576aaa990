// The seven Python pattern classes of `match` (PatternWildcard, PatternLiteral, PatternVar,
// PatternOr, PatternTuple, PatternStruct, PatternEnum) and `pattern_kind_of`, with which the
// compiler and the tree-walking executor tell them apart. They hold data only: read-only
// attributes, texts, equality within one class, fixed-key hashes of names, pickling.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ir/python/py_call_nodes.h"
#include "python/binding.h"

namespace morvel::ir {

// The kind number of a pattern object; also what pattern_tag() returns.
enum class PatternKind : std::uint8_t { Wildcard = 0, Literal = 1, Var = 2, Or = 3, Tuple = 4, Struct = 5, Enum = 6 };

// The kind of a pattern object, testing the classes in kind order; nothing for other objects.
std::optional<PatternKind> pattern_kind_of(PyObject* object) noexcept;

// Has no state at all, so any two instances are interchangeable. It holds no Python references and
// therefore needs no traverse or clear_references.
class PatternWildcardObject {
public:
    static PatternWildcardObject create() { return {}; }
    int pattern_tag() const noexcept { return static_cast<int>(PatternKind::Wildcard); }
    py::PyResult<py::Ref> repr() const;
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    // All wildcards are equal, so they must share one hash; any constant other than -1, Python's
    // error value, would keep that rule.
    Py_hash_t hash() const noexcept { return 0x12345678; }
    py::Ref getstate() const { return py::Ref::none(); }
    // There is nothing to restore, so any state is accepted without being looked at, not only the
    // None from getstate.
    py::PyResult<void> setstate(PyObject*) { return {}; }
};

// Holds one Python object of any type. That object may lead back to the pattern, for instance a
// list that contains it, so traverse and clear_references expose the reference to Python's cycle
// collector.
class PatternLiteralObject {
public:
    // Stores the reference as given; create is the entry that turns an absent value into None.
    explicit PatternLiteralObject(py::Ref value) noexcept : held_{{std::move(value)}} {}
    static PatternLiteralObject create(py::Ref value);

    int pattern_tag() const noexcept { return static_cast<int>(PatternKind::Literal); }
    // Hands out a reference of its own, so the result stays valid whatever happens to the pattern
    // afterwards.
    py::Ref value() const noexcept { return held_.refs[0].clone(); }
    // Borrowed: valid only while this pattern keeps the object, so setstate or clear_references
    // may end its life. Take a reference to keep it longer.
    PyObject* value_object() const noexcept { return held_.refs[0].get(); }

    py::PyResult<py::Ref> repr() const;
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    py::PyResult<Py_hash_t> hash() const;
    py::PyResult<py::Ref> getstate() const;
    py::PyResult<void> setstate(PyObject* state);
    int traverse(visitproc visit, void* arg) const { return held_.traverse(visit, arg); }
    void clear_references() noexcept { held_.clear_references(); }

private:
    HeldObjects<1> held_;
};

// Holds only a C++ string, so it takes no part in garbage collection.
class PatternVarObject {
public:
    explicit PatternVarObject(std::string name) noexcept : name_(std::move(name)) {}
    static py::PyResult<PatternVarObject> create(PyObject* name);

    int pattern_tag() const noexcept { return static_cast<int>(PatternKind::Var); }
    // Refers to the string inside the object, whose contents setstate replaces; copy it to keep
    // it.
    const std::string& name() const noexcept { return name_; }

    py::PyResult<py::Ref> repr() const;
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    Py_hash_t hash() const noexcept;
    py::PyResult<py::Ref> getstate() const;
    // The one method here that changes the name. It changes the hash too, so it must not be called
    // on a pattern already used as a dict key.
    py::PyResult<void> setstate(PyObject* state);

private:
    std::string name_;
};

// PatternOr and PatternTuple share everything but their class.
enum class PatternListRole : std::uint8_t { Or, Tuple };

// The role makes two distinct types, so each gets its own Python class, tag and equality. The
// longer members are defined in the source file, which instantiates them for both roles.
template <PatternListRole Role>
class PatternListObject {
public:
    explicit PatternListObject(py::Ref patterns) noexcept : held_{{std::move(patterns)}} {}
    static PatternListObject create(py::Ref patterns);

    int pattern_tag() const noexcept {
        // Settled at compile time: 3 for Or, 4 for Tuple.
        return static_cast<int>(Role == PatternListRole::Or ? PatternKind::Or : PatternKind::Tuple);
    }
    py::Ref patterns() const noexcept { return held_.refs[0].clone(); }
    // Borrowed like value_object: the pattern keeps ownership, and the pointer lasts only as long
    // as its hold.
    PyObject* patterns_object() const noexcept { return held_.refs[0].get(); }

    py::PyResult<py::Ref> repr() const;
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    py::PyResult<Py_hash_t> hash() const;
    py::PyResult<py::Ref> getstate() const;
    py::PyResult<void> setstate(PyObject* state);
    int traverse(visitproc visit, void* arg) const { return held_.traverse(visit, arg); }
    void clear_references() noexcept { held_.clear_references(); }

private:
    HeldObjects<1> held_;
};

using PatternOrObject = PatternListObject<PatternListRole::Or>;
using PatternTupleObject = PatternListObject<PatternListRole::Tuple>;

// Combines two C++ texts with one held Python object. Only the held fields object matters to the
// garbage collector.
class PatternStructObject {
public:
    PatternStructObject(std::string name, py::Ref fields, std::optional<std::string> variant) noexcept
        : name_(std::move(name)), held_{{std::move(fields)}}, variant_(std::move(variant)) {}
    static py::PyResult<PatternStructObject> create(PyObject* name, py::Ref fields, PyObject* variant);

    int pattern_tag() const noexcept { return static_cast<int>(PatternKind::Struct); }
    const std::string& name() const noexcept { return name_; }
    py::Ref fields() const noexcept { return held_.refs[0].clone(); }
    PyObject* fields_object() const noexcept { return held_.refs[0].get(); }
    // Returns a copy, so the result is independent of later changes to the pattern.
    std::optional<std::string> variant() const { return variant_; }

    py::PyResult<py::Ref> repr() const;
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    // Leaves the fields out, so a pattern whose fields are an unhashable list can still be hashed;
    // compare then tells apart those that share a hash.
    Py_hash_t hash() const noexcept;
    py::PyResult<py::Ref> getstate() const;
    py::PyResult<void> setstate(PyObject* state);
    int traverse(visitproc visit, void* arg) const { return held_.traverse(visit, arg); }
    void clear_references() noexcept { held_.clear_references(); }

private:
    std::string name_;
    HeldObjects<1> held_;
    // Empty for a plain struct pattern. An empty optional and an empty string are different values
    // to both compare and hash.
    std::optional<std::string> variant_;
};

// Two texts and no Python references, so there is nothing to traverse. Both texts take part in
// equality and in the hash.
class PatternEnumObject {
public:
    PatternEnumObject(std::string enum_name, std::string variant_name) noexcept
        : enum_name_(std::move(enum_name)), variant_name_(std::move(variant_name)) {}
    static py::PyResult<PatternEnumObject> create(PyObject* enum_name, PyObject* variant_name);

    int pattern_tag() const noexcept { return static_cast<int>(PatternKind::Enum); }
    const std::string& enum_name() const noexcept { return enum_name_; }
    const std::string& variant_name() const noexcept { return variant_name_; }

    py::PyResult<py::Ref> repr() const;
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    Py_hash_t hash() const noexcept;
    py::PyResult<py::Ref> getstate() const;
    py::PyResult<void> setstate(PyObject* state);

private:
    std::string enum_name_;
    std::string variant_name_;
};

// One overload for each class, chosen by the Tag type. Each returns a reference to a single
// description that is built on first use.
const py::ClassSpec& python_class(py::Tag<PatternWildcardObject>);
const py::ClassSpec& python_class(py::Tag<PatternLiteralObject>);
const py::ClassSpec& python_class(py::Tag<PatternVarObject>);
const py::ClassSpec& python_class(py::Tag<PatternOrObject>);
const py::ClassSpec& python_class(py::Tag<PatternTupleObject>);
const py::ClassSpec& python_class(py::Tag<PatternStructObject>);
const py::ClassSpec& python_class(py::Tag<PatternEnumObject>);

// Adds the seven classes in the module's order: Literal, Var, Wildcard, Or, Tuple, Struct, Enum.
int register_pattern_classes(PyObject* module);

}  // namespace morvel::ir
