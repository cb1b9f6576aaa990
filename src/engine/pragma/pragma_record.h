// The Python class Pragma: one pragma as a program wrote it. Its kind is what a pragma context
// acts on; the directive text is only shown. Value and options are any objects, checked only
// when the pragma is applied.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/pragma/pragma_type.h"
#include "python/binding.h"

namespace morvel::engine::pragma {

class Pragma {
public:
    static Pragma create(PragmaType type, std::string directive, PyObject* value, PyObject* options,
                         std::optional<std::int32_t> line);

    PragmaType type() const { return type_; }
    void set_type(PragmaType type) { type_ = type; }
    std::string_view directive() const { return directive_; }
    void set_directive(std::string directive) { directive_ = std::move(directive); }
    // The stored objects themselves, not copies.
    py::Ref value() const { return value_ ? value_.clone() : py::Ref::none(); }
    void set_value(PyObject* value) { value_ = py::Ref::borrow(value); }
    py::Ref options() const { return options_ ? options_.clone() : py::Ref::none(); }
    PyObject* raw_value() const { return value_ ? value_.get() : Py_None; }
    PyObject* raw_options() const { return options_ ? options_.get() : Py_None; }
    void set_options(PyObject* options) { options_ = py::Ref::borrow(options); }
    std::optional<std::int32_t> line() const { return line_; }
    void set_line(std::optional<std::int32_t> line) { line_ = line; }

    // "<Pragma optimize=2>": the directive and repr() of the value.
    py::PyResult<std::string> repr() const;

    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    PragmaType type_ = PragmaType::Unknown;
    std::string directive_;
    py::Ref value_;
    py::Ref options_;
    std::optional<std::int32_t> line_;
};

const py::ClassSpec& python_class(py::Tag<Pragma>);

}  // namespace morvel::engine::pragma
