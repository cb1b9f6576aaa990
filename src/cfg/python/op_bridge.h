// Between Python Op objects and the graph's instructions: reading an Op into an instruction
// (the operands keep counted references to the Python objects), making Op objects back, and
// the two adapters through which the graph code reads operands and makes new operations.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "cfg/builder.h"
#include "cfg/reconstruct.h"
#include "python/binding.h"

namespace morvel::cfg {

Operand python_operand(PyObject* object);
// The Python object an operand made by python_operand holds a reference to; null for an empty
// operand or one counted another way.
PyObject* python_object_of(const Operand& operand);
PyObject* operand_object(const Operand& operand);

// A copy of `object` when it is an Op (or a subclass) that is not being written to.
std::optional<Instruction> instruction_from_op(PyObject* object);

// A new Op object with the instruction's fields.
py::PyResult<py::Ref> op_from_instruction(const Instruction& op);
py::PyResult<py::Ref> ops_to_list(const std::vector<Instruction>& ops);

class PythonOpSource final : public OpSource {
public:
    std::optional<std::vector<Operand>> tuple_items(const Operand& operand) override;
    bool is_none(const Operand& operand) override;
    std::optional<Instruction> as_instruction(const Operand& operand) override;
};

// Makes operations by calling the Op class the core module exposes now, so a replaced
// morvel._zolt.Op is honoured (and its failures end the rebuild with its Python error).
class PythonOpFactory final : public OpFactory {
public:
    Result<Instruction, CfgError> block(const std::vector<Instruction>& items) override;
    Result<Instruction, CfgError> true_condition() override;
    Result<Instruction, CfgError> while_loop(const Instruction& condition, const Instruction& body) override;
    Result<Instruction, CfgError> if_op(const Instruction& condition, const Instruction& then_block,
                                        const std::optional<Instruction>& else_block) override;

private:
    Result<Instruction, CfgError> make(int ident, py::Ref args);
    py::Ref op_class_;
};

// Sets the Python exception a graph error stands for (ObjectError: already set).
py::Raised raise_cfg_error(CfgError error);

}  // namespace morvel::cfg
