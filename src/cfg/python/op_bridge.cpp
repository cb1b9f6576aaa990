/*
 * Converts operations both ways between Python Op objects and graph instructions. Reading copies
 * the plain fields and takes a counted reference to args and kwargs; writing makes a new Op around
 * those same objects. PythonOpSource lets graph construction look inside operands, and
 * PythonOpFactory builds structured operations by calling the Python class, then reads the result
 * back as an instruction. Factory failures leave the Python exception set and travel as
 * ObjectError until raise_cfg_error hands them on. Copying an instruction changes Python reference
 * counts, so the GIL must be held.
 */
#include "cfg/python/op_bridge.h"

#include "ir/ir_enums.h"
#include "ir/python/py_op.h"

namespace morvel::cfg {
namespace {

void retain(void* object) noexcept { Py_INCREF(static_cast<PyObject*>(object)); }
void release(void* object) noexcept { py::decref_or_defer(static_cast<PyObject*>(object)); }

// Its address marks an operand as Python-counted; python_object_of compares against it before
// casting.
constexpr OperandCounting kPythonCounting{&retain, &release};

// Returns a new reference, or null with *failed set and the Python error pending.
PyObject* tuple_of(const std::vector<Instruction>& items, bool* failed) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (tuple == nullptr) {
        *failed = true;
        return nullptr;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto made = op_from_instruction(items[i]);
        if (!made) {
            // Slots not yet filled are null, which tuple deallocation accepts.
            Py_DECREF(tuple);
            *failed = true;
            return nullptr;
        }
        // SET_ITEM takes over the reference that release() gives up.
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), made.value().release());
    }
    return tuple;
}

}  // namespace

Operand python_operand(PyObject* object) { return Operand(object, &kPythonCounting); }

PyObject* python_object_of(const Operand& operand) {
    return operand.counting() == &kPythonCounting ? static_cast<PyObject*>(operand.get()) : nullptr;
}

// Borrowed, with None standing in for an empty operand. Unlike python_object_of it does not check
// the counting, so pass only operands made by python_operand.
PyObject* operand_object(const Operand& operand) {
    return operand ? static_cast<PyObject*>(operand.get()) : Py_None;
}

std::optional<Instruction> instruction_from_op(PyObject* object) {
    py::Instance<ir::Op>* instance = py::as_instance<ir::Op>(object);
    if (instance == nullptr || !instance->header.alive) return std::nullopt;
    // An Op being written to cannot be read now; construction skips it like any non-Op.
    if (instance->header.borrow.held_exclusively()) return std::nullopt;
    const ir::Op& op = instance->value();
    Instruction out;
    out.ident = op.ident();
    // The instruction takes its own count here, so the operands can outlive the Op object.
    out.args = python_operand(op.args().get());
    out.kwargs = python_operand(op.kwargs().get());
    out.start_byte = op.start_byte();
    out.end_byte = op.end_byte();
    out.tail = op.tail();
    return out;
}

py::PyResult<py::Ref> op_from_instruction(const Instruction& op) {
    ir::Op made(op.ident, py::Ref::borrow(operand_object(op.args)), py::Ref::borrow(operand_object(op.kwargs)),
                op.start_byte, op.end_byte);
    // The constructor call carries no tail flag, so it is set separately.
    made.set_tail(op.tail);
    py::Ref object = py::make_instance<ir::Op>(std::move(made));
    if (!object) return py::error_already_set();
    return object;
}

py::PyResult<py::Ref> ops_to_list(const std::vector<Instruction>& ops) {
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(ops.size())));
    if (!list) return py::error_already_set();
    for (std::size_t i = 0; i < ops.size(); ++i) {
        auto made = op_from_instruction(ops[i]);
        if (!made) return py::error_already_set();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made.value().release());
    }
    return list;
}

// An empty tuple gives an empty vector, while a non-tuple, including an empty operand read as
// None, gives nullopt.
std::optional<std::vector<Operand>> PythonOpSource::tuple_items(const Operand& operand) {
    PyObject* object = operand_object(operand);
    if (!PyTuple_Check(object)) return std::nullopt;
    std::vector<Operand> items;
    Py_ssize_t size = PyTuple_GET_SIZE(object);
    items.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) items.push_back(python_operand(PyTuple_GET_ITEM(object, i)));
    return items;
}

bool PythonOpSource::is_none(const Operand& operand) { return operand_object(operand) == Py_None; }

std::optional<Instruction> PythonOpSource::as_instruction(const Operand& operand) {
    return instruction_from_op(operand_object(operand));
}

Result<Instruction, CfgError> PythonOpFactory::make(int ident, py::Ref args) {
    // Callers pass a freshly made tuple unchecked; null means making it failed and Python has
    // already recorded the error.
    if (!args) return err(CfgError::ObjectError);
    // Looked up on first use and kept for this factory's life, so one rebuild uses one class
    // throughout.
    if (!op_class_) {
        py::Ref core = py::Ref::steal(PyImport_ImportModule("morvel._zolt"));
        if (!core) return err(CfgError::ObjectError);
        op_class_ = py::Ref::steal(PyObject_GetAttrString(core.get(), "Op"));
        if (!op_class_) return err(CfgError::ObjectError);
    }
    py::Ref kwargs = py::Ref::steal(PyDict_New());
    if (!kwargs) return err(CfgError::ObjectError);
    py::Ref made = py::Ref::steal(PyObject_CallFunction(op_class_.get(), "iOO", ident, args.get(), kwargs.get()));
    if (!made) return err(CfgError::ObjectError);
    // Only the copy is kept; the Python object goes away at return unless something else refers to
    // it.
    auto op = instruction_from_op(made.get());
    // A replaced Op may return something else, which becomes a Python error here.
    if (!op) {
        py::raise_not_instance(made.get(), "Op");
        return err(CfgError::ObjectError);
    }
    return std::move(*op);
}

Result<Instruction, CfgError> PythonOpFactory::block(const std::vector<Instruction>& items) {
    bool failed = false;
    py::Ref tuple = py::Ref::steal(tuple_of(items, &failed));
    if (failed) return err(CfgError::ObjectError);
    return make(static_cast<int>(ir::IROpCode::OpBlock), std::move(tuple));
}

Result<Instruction, CfgError> PythonOpFactory::true_condition() {
    return make(static_cast<int>(ir::IROpCode::Nop), py::Ref::steal(PyTuple_Pack(1, Py_True)));
}

// The new args are (condition, body); PyTuple_Pack takes its own references, so both Refs can
// expire afterwards.
Result<Instruction, CfgError> PythonOpFactory::while_loop(const Instruction& condition, const Instruction& body) {
    auto cond = op_from_instruction(condition);
    if (!cond) return err(CfgError::ObjectError);
    auto block_op = op_from_instruction(body);
    if (!block_op) return err(CfgError::ObjectError);
    return make(static_cast<int>(ir::IROpCode::OpWhile), py::Ref::steal(PyTuple_Pack(2, cond.value().get(),
                                                                                        block_op.value().get())));
}

// The new args are ([(condition, then)],) without an else block and ([(condition, then)], else)
// with one; the list holds a single pair.
Result<Instruction, CfgError> PythonOpFactory::if_op(const Instruction& condition, const Instruction& then_block,
                                                     const std::optional<Instruction>& else_block) {
    auto cond = op_from_instruction(condition);
    if (!cond) return err(CfgError::ObjectError);
    auto then_op = op_from_instruction(then_block);
    if (!then_op) return err(CfgError::ObjectError);
    py::Ref pair = py::Ref::steal(PyTuple_Pack(2, cond.value().get(), then_op.value().get()));
    if (!pair) return err(CfgError::ObjectError);
    py::Ref branches = py::Ref::steal(PyList_New(1));
    if (!branches) return err(CfgError::ObjectError);
    PyList_SET_ITEM(branches.get(), 0, pair.release());
    if (!else_block) return make(static_cast<int>(ir::IROpCode::OpIf), py::Ref::steal(PyTuple_Pack(1, branches.get())));
    auto else_op = op_from_instruction(*else_block);
    if (!else_op) return err(CfgError::ObjectError);
    return make(static_cast<int>(ir::IROpCode::OpIf),
                py::Ref::steal(PyTuple_Pack(2, branches.get(), else_op.value().get())));
}

// ObjectError passes the pending exception on, since raising anew would hide its cause;
// NestingTooDeep becomes RecursionError.
py::Raised raise_cfg_error(CfgError error) {
    if (error == CfgError::ObjectError) return py::error_already_set();
    std::string text(cfg_error_text(error));
    return py::raise(PyExc_RecursionError, text);
}

}  // namespace morvel::cfg
