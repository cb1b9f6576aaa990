// The Python class Op: one operation of a program tree, identified by its opcode number, with
// positional and keyword operands. Python subclasses are allowed; equality compares the opcode
// and the operands, never the positions or the tail mark.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "python/binding.h"

namespace morvel::ir {

class Op {
public:
    Op(std::int32_t ident, py::Ref args, py::Ref kwargs, std::int64_t start_byte, std::int64_t end_byte) noexcept
        : ident_(ident), args_(std::move(args)), kwargs_(std::move(kwargs)), start_byte_(start_byte),
          end_byte_(end_byte) {}

    static py::PyResult<Op> create(PyObject* ident, py::Ref args, py::Ref kwargs, std::optional<std::int64_t> start_byte,
                                   std::optional<std::int64_t> end_byte);

    std::int32_t ident() const noexcept { return ident_; }
    void set_ident(std::int32_t ident) noexcept { ident_ = ident; }
    py::Ref args() const noexcept { return args_.clone(); }
    void set_args(py::Ref args) noexcept { args_ = std::move(args); }
    py::Ref kwargs() const noexcept { return kwargs_.clone(); }
    void set_kwargs(py::Ref kwargs) noexcept { kwargs_ = std::move(kwargs); }
    bool tail() const noexcept { return tail_; }
    void set_tail(bool tail) noexcept { tail_ = tail; }
    std::int64_t start_byte() const noexcept { return start_byte_; }
    void set_start_byte(std::int64_t value) noexcept { start_byte_ = value; }
    std::int64_t end_byte() const noexcept { return end_byte_; }
    void set_end_byte(std::int64_t value) noexcept { end_byte_ = value; }

    py::PyResult<py::Ref> repr() const;
    py::PyResult<py::Ref> compare(PyObject* other, int op) const;
    py::Ref getnewargs() const;
    py::PyResult<py::Ref> getstate() const;
    py::PyResult<void> setstate(PyObject* state);

    int traverse(visitproc visit, void* arg) const;
    void clear_references() noexcept;

private:
    std::int32_t ident_;
    py::Ref args_;
    py::Ref kwargs_;
    bool tail_ = false;
    std::int64_t start_byte_;
    std::int64_t end_byte_;
};

const py::ClassSpec& python_class(py::Tag<Op>);

// The opcode number behind `ident`: an integer index, or an opcode name looked up in
// morvel.semantic.opcode.OpCode (with the operator aliases).
py::PyResult<std::int32_t> resolve_opcode(PyObject* ident);

// The comparison behind Op equality: args, then kwargs only when the args were equal.
py::PyResult<bool> op_fields_equal(PyObject* self_args, PyObject* self_kwargs, PyObject* other_args,
                                   PyObject* other_kwargs);

}  // namespace morvel::ir
