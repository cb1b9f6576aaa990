// Python node objects to code: check the Op objects, convert with ir_from_python, compile.
#include "compiler/python_input.h"

#include <string>
#include <utility>
#include <vector>

#include "ir/ir.h"
#include "ir/ir_from_python.h"
#include "ir/py_op.h"
#include "python/binding.h"

namespace morvel::compiler {

namespace {

Result<void, CompileFailure> check_sequence(PyObject* sequence, size_t depth);

// The conversion would read an Op with a bad opcode as no Op at all and drop keyword operands
// that are not a dict; the compiler reports both instead. Depth is bounded like the conversion.
Result<void, CompileFailure> check_op_objects(PyObject* obj, size_t depth) {
    if (depth >= ir::kMaxIrDepth) return {};  // the conversion reports the depth
    if (auto* op = py::as_instance<ir::Op>(obj)) {
        const ir::Op& node = op->value();
        py::Ref kwargs = node.kwargs();
        if (!PyDict_Check(kwargs.get())) {
            return err(CompileFailure::of(FailureClass::TypeError, py::not_instance_text(kwargs.get(), "dict")));
        }
        if (node.ident() < 1 || node.ident() > static_cast<int32_t>(ir::kIrOpcodeCount)) {
            return err(CompileFailure::of(FailureClass::ValueError, "Invalid IR opcode: " + std::to_string(node.ident())));
        }
        py::Ref args = node.args();
        if (!PyTuple_Check(args.get()) && !PyList_Check(args.get())) return {};
        return check_sequence(args.get(), depth);
    }
    if (PyTuple_Check(obj) || PyList_Check(obj)) return check_sequence(obj, depth);
    return {};
}

Result<void, CompileFailure> check_sequence(PyObject* sequence, size_t depth) {
    py::Ref items = py::Ref::steal(PySequence_Tuple(sequence));
    if (!items) return err(CompileFailure::take_python_exception());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        MORVEL_TRY(check_op_objects(PyTuple_GET_ITEM(items.get(), i), depth + 1));
    }
    return {};
}

Result<ir::IR, CompileFailure> convert(PyObject* obj) {
    auto tree = ir::ir_from_python(obj);
    if (!tree.ok()) return err(CompileFailure::take_python_exception());
    return std::move(tree).value();
}

}  // namespace

Result<CodeRef, CompileFailure> compile_python_object(UnifiedCompiler& engine, PyObject* obj) {
    MORVEL_TRY(check_op_objects(obj, 0));
    auto tree = convert(obj);
    if (!tree.ok()) return err(std::move(tree).error());
    ir::IR root = std::move(tree).value();
    // A list at the root holds statements, not a list literal.
    if (PyList_Check(obj)) root = ir::IR::make_program(std::move(root.items()));
    return engine.compile_module(root);
}

}  // namespace morvel::compiler
