// The Python classes Ref, Identifier and Lvalue: names, hashed by a fixed-key hash of their
// text. Identifier and Lvalue also equal a plain string of the same text.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>

#include "python/binding.h"

namespace morvel::ir {

class RefObject {
public:
    RefObject(std::string name, std::int64_t start_byte, std::int64_t end_byte) noexcept
        : name_(std::move(name)), start_byte_(start_byte), end_byte_(end_byte) {}

    static py::PyResult<RefObject> create(PyObject* ident, PyObject* start_byte, PyObject* end_byte);

    const std::string& ident() const noexcept { return name_; }
    std::int64_t start_byte() const noexcept { return start_byte_; }
    std::int64_t end_byte() const noexcept { return end_byte_; }

    py::PyResult<py::Ref> repr() const;
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    Py_hash_t hash() const noexcept;
    py::PyResult<py::Ref> getstate() const;
    py::PyResult<void> setstate(PyObject* state);

private:
    std::string name_;
    std::int64_t start_byte_;
    std::int64_t end_byte_;
};

// Identifier and Lvalue share everything but their class.
enum class NameRole : std::uint8_t { Identifier, Lvalue };

template <NameRole Role>
class NameNode {
public:
    explicit NameNode(std::string value) noexcept : value_(std::move(value)) {}
    static NameNode create(std::string value) { return NameNode(std::move(value)); }

    const std::string& value() const noexcept { return value_; }
    const std::string& text() const noexcept { return value_; }
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    Py_hash_t hash() const noexcept;
    py::Ref getnewargs() const;

private:
    std::string value_;
};

using IdentifierNode = NameNode<NameRole::Identifier>;
using LvalueNode = NameNode<NameRole::Lvalue>;

const py::ClassSpec& python_class(py::Tag<RefObject>);
const py::ClassSpec& python_class(py::Tag<IdentifierNode>);
const py::ClassSpec& python_class(py::Tag<LvalueNode>);

}  // namespace morvel::ir
