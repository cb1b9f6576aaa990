// Taking an error into a frame's except or finally handler.
#include "exec/vm/exception_unwind.h"

#include "exec/vm/dispatch_ops.h"
#include "runtime/value_counts.h"

#include <string>
#include <utility>

namespace morvel::vm {

namespace {

void cut_stacks(VM& vm, Frame& frame, const HandlerRecord& handler) {
    values::StructRegistry& registry = vm.structs();
    while (frame.stack.size() > handler.stack_depth) vm_value_discard(registry, frame.stack.pop_or_nil());
    if (handler.block_depth <= frame.block_stack.size()) {
        while (frame.block_stack.size() > handler.block_depth) frame_discard_innermost_block(frame, registry);
    }
}

VMError unbalanced_handler_error(const HandlerRecord& handler, size_t stack_length) {
    return VMError::internal_fault("handler at " + std::to_string(handler.target) + " expects " +
                                  std::to_string(handler.stack_depth) + " stack values, found " +
                                  std::to_string(stack_length));
}

}  // namespace

bool find_exception_handler(VM& vm, Frame& frame, VMError& error) {
    std::vector<HandlerRecord>& handlers = frame.handler_stack;
    for (;;) {
        if (handlers.empty()) return false;
        if (!error.catchable()) {
            while (!handlers.empty() && !handlers.back().is_finally) handlers.pop_back();
            if (handlers.empty()) return false;
        }
        HandlerRecord handler = handlers.back();
        handlers.pop_back();
        // A store the error cut short may have left a mirrored local and its entry apart.
        if (vm.frames.empty()) vm.module_scope_pairs.synced_frame = nullptr;
        if (handler.stack_depth > frame.stack.size()) {
            error = unbalanced_handler_error(handler, frame.stack.size());
            continue;
        }
        cut_stacks(vm, frame, handler);
        // A call the error left may have stored module names: the handler reads them as a
        // return into the module frame would.
        if (vm.frames.empty()) {
            auto refreshed = ops::refresh_outer_locals(vm, frame);
            if (!refreshed) {
                error = std::move(refreshed).error();
                continue;
            }
        }
        frame.marks.needs_full_return = true;
        if (!handler.is_finally) {
            if (auto record = vm_error_to_exception(error)) {
                frame.exception_stack.push_back(ActiveException{std::move(*record), error.origin()});
            }
        } else if (error.kind() == VMErrorKind::Return) {
            // The value waits on the operand stack for the end of the finally block.
            frame.stack.push(error.returned());
            frame.pending_unwind = VMError::return_value(values::Value::nil());
        } else {
            frame.pending_unwind = error;
        }
        frame.ip = handler.target;
        return true;
    }
}

}  // namespace morvel::vm
