// The hooks around instructions: the interrupt, pending-signal and memory test every 65,536
// instructions, the trace line, the profile count, and the debugger's pause decision and callback.
#include "bytecode/opcode.h"
#include "exec/vm/dispatch_ops.h"
#include "python/gil.h"
#include "python/ref.h"
#include "runtime/python_values.h"

#include <cstdio>
#include <string>

namespace morvel::vm::ops {

namespace {

// Python's signal handlers (SIGINT raising KeyboardInterrupt) run only where the interpreter
// looks at its pending signals, which a loop that never calls into Python does not do; a signal
// that arrived is served here. Without the GIL (or off the main thread) nothing is served.
Result<void, VMError> serve_pending_signals() {
    if (!py::holds_gil()) return {};
    if (PyErr_CheckSignals() < 0) return err(take_python_error());
    return {};
}

}  // namespace

Result<void, VMError> periodic_check(VM& vm) {
    if (vm.yield_gil_at_checks && py::holds_gil()) {
        // A thread waiting for the interpreter takes it here; an interrupt it sets is seen below.
        py::GilRelease yielded;
    }
    if (vm.interrupt->load(std::memory_order_relaxed)) {
        vm.interrupt->store(false, std::memory_order_relaxed);
        return err(VMError::interrupted());
    }
    MORVEL_TRY(serve_pending_signals());
    // Frames a deep recursion parked stay only as many as the pool would keep.
    vm.frame_pool.arena.trim_parked(vm.frame_pool.limit);
    if (vm.memory_limit_bytes != 0) {
        if (auto resident = resident_memory_bytes(); resident && *resident > vm.memory_limit_bytes) {
            return err(VMError::memory_limit(memory_limit_message(*resident, vm.memory_limit_bytes)));
        }
    }
    return {};
}

namespace {

// A binary operator carries the place of its whole expression, where its left operand's code
// began: no new place for a breakpoint to stop at.
bool shares_left_operand_place(compiler::OpCode op) {
    const compiler::OpcodeInfo& info = compiler::opcode_info(op);
    return info.operand == compiler::OperandKind::Unused && info.flow == compiler::FlowKind::Next &&
           info.pops == compiler::StackPops::Two && info.pushes == compiler::StackPushes::One;
}

bool pause_wanted(const VM& vm, compiler::OpCode op) {
    bool same = vm.last_paused_position && *vm.last_paused_position == vm.position;
    if (op == compiler::OpCode::Breakpoint) return !same;
    uint64_t depth = vm.call_stack.size();
    switch (vm.step_mode) {
        case StepMode::None:
        case StepMode::Continue:
            return !same && !vm.breakpoints.empty() && vm.breakpoints.contains(vm.position) &&
                   !shares_left_operand_place(op);
        case StepMode::StepInto:
            return true;
        case StepMode::StepOut:
            return depth < vm.step_depth;
        case StepMode::StepOver:
        default:
            return depth <= vm.step_depth;
    }
}

}  // namespace

bool before_instruction(VM& vm, const Frame& frame, compiler::OpCode op, uint32_t arg, uint64_t offset) {
    if (vm.trace) {
        std::string line = "[TRACE] ip=" + std::to_string(offset) + " " + std::string(compiler::opcode_name(op)) +
                           " arg=" + std::to_string(arg) + " stack_len=" + std::to_string(frame.stack.size()) + "\n";
        std::fputs(line.c_str(), stderr);
    }
    if (vm.profile) ++vm.profile_counts[compiler::opcode_byte(op)];
    if (!vm.debug_callback) return false;
    if (vm.last_paused_position && *vm.last_paused_position != vm.position) vm.last_paused_position.reset();
    return pause_wanted(vm, op);
}

Result<void, VMError> debug_pause(VM& vm, const Frame& frame) {
    vm.last_paused_position = vm.position;
    py::Ref locals = py::Ref::steal(PyDict_New());
    py::Ref stack = py::Ref::steal(PyList_New(0));
    if (!locals || !stack) return err(take_python_error());
    if (frame.code) {
        for (const auto& [name, slot] : frame.code->slotmap()) {
            if (slot >= frame.locals.size()) continue;
            auto value = value_to_python(frame.locals[slot]);
            if (!value) return err(std::move(value).error());
            // A failing insertion leaves that name out.
            if (PyDict_SetItemString(locals.get(), name.c_str(), value->get()) < 0) PyErr_Clear();
        }
    }
    const uint64_t depth = vm.call_stack.size();
    for (const CallStackEntry& entry : vm.call_stack) {
        py::Ref record = py::Ref::steal(Py_BuildValue("(s#I)", entry.name.data(),
                                                      static_cast<Py_ssize_t>(entry.name.size()), entry.start_byte));
        if (!record || PyList_Append(stack.get(), record.get()) < 0) return err(take_python_error());
    }
    vm.step_mode = StepMode::None;
    py::Ref position = py::Ref::steal(PyLong_FromUnsignedLong(vm.position));
    if (!position) return err(take_python_error());
    // Held for the call: the callback may replace itself while it runs.
    py::Ref callback = vm.debug_callback.clone();
    py::Ref answer = py::Ref::steal(
        PyObject_CallFunctionObjArgs(callback.get(), position.get(), locals.get(), stack.get(), nullptr));
    if (!answer) return err(take_python_error());
    // An interrupt set while the program was paused (the debugger quitting) stops it here
    // rather than up to 65,536 instructions later.
    if (vm.interrupt->load(std::memory_order_relaxed)) {
        vm.interrupt->store(false, std::memory_order_relaxed);
        return err(VMError::interrupted());
    }
    unsigned long mode = PyLong_Check(answer.get()) ? PyLong_AsUnsignedLong(answer.get()) : static_cast<unsigned long>(-1);
    if (mode == static_cast<unsigned long>(-1) || mode > UINT32_MAX) {
        PyErr_Clear();
        vm.step_mode = StepMode::Continue;
    } else {
        vm.step_mode = mode < 5 ? static_cast<StepMode>(mode) : StepMode::None;
    }
    if (vm.step_mode == StepMode::StepOver || vm.step_mode == StepMode::StepOut) vm.step_depth = depth;
    return {};
}

}  // namespace morvel::vm::ops
