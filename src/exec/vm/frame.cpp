// Making, reusing and releasing frames.
#include "exec/vm/frame.h"

#include "python/deferred_decref.h"
#include "runtime/value_counts.h"

#include <utility>

namespace morvel::vm {

Frame::~Frame() {
    if (super_proxy != nullptr) py::decref_or_defer(super_proxy);
}

namespace {

void fill_locals(Frame& frame, uint64_t count) {
    frame.locals.clear();
    frame.locals.reserve(count);
    frame.locals.assign(count, values::Value::nil());
}

// The reset state of the pool: only the arrays' room survives.
void reset_frame(Frame& frame) {
    frame.stack.clear();
    frame.locals.clear();
    frame.ip = 0;
    frame.code.reset();
    frame.block_stack.clear();
    if (frame.super_proxy != nullptr) [[unlikely]] py::decref_or_defer(std::exchange(frame.super_proxy, nullptr));
    frame.closure.reset();
    frame.function = values::Value::nil();
    frame.discard_result = false;
    frame.negate_result = false;
    frame.handler_stack.clear();
    if (!frame.exception_stack.empty()) [[unlikely]] frame.exception_stack.clear();
    if (frame.pending_unwind) [[unlikely]] frame.pending_unwind.reset();
}

}  // namespace

FramePtr frame_new(compiler::CodeRef code) {
    auto frame = std::make_unique<Frame>();
    uint64_t count = code ? code->nlocals() : 0;
    if (count > 0) fill_locals(*frame, count);
    frame->stack.reserve(kInitialStackRoom);
    frame->code = std::move(code);
    return frame;
}

FramePtr frame_from_pool(FramePool& pool, compiler::CodeRef code) {
    if (pool.frames.empty()) return frame_new(std::move(code));
    FramePtr frame = std::move(pool.frames.back());
    pool.frames.pop_back();
    fill_locals(*frame, code ? code->nlocals() : 0);
    frame->code = std::move(code);
    return frame;
}

void frame_release_values(Frame& frame, values::StructRegistry& registry) {
    for (values::Value v : frame.stack) vm_value_discard(registry, v);
    frame.stack.clear();
    for (values::Value v : frame.locals) vm_value_discard(registry, v);
    frame.locals.clear();
    for (BlockRecord& block : frame.block_stack) {
        for (values::Value v : block.saved) vm_value_discard(registry, v);
    }
    frame.block_stack.clear();
    if (frame.match_bindings) [[unlikely]] {
        for (const MatchBinding& binding : *frame.match_bindings) vm_value_discard(registry, binding.value);
        frame.match_bindings.reset();
    }
    vm_value_discard(registry, std::exchange(frame.function, values::Value::nil()));
}

void frame_recycle(FramePool& pool, Frame* frame, values::StructRegistry& registry) {
    // One pass over what a plain call leaves (stack, locals, plain block records, the callee
    // word); the rarer records go through the general reset.
    for (values::Value v : frame->stack) vm_value_discard(registry, v);
    frame->stack.clear();
    for (values::Value v : frame->locals) vm_value_discard(registry, v);
    frame->locals.clear();
    for (BlockRecord& block : frame->block_stack) {
        for (values::Value v : block.saved) vm_value_discard(registry, v);
    }
    frame->block_stack.clear();
    vm_value_discard(registry, std::exchange(frame->function, values::Value::nil()));
    if (frame->match_bindings || frame->super_proxy != nullptr || !frame->handler_stack.empty() ||
        !frame->exception_stack.empty() || frame->pending_unwind) [[unlikely]] {
        frame_release_values(*frame, registry);
        reset_frame(*frame);
    } else {
        frame->ip = 0;
        frame->code.reset();
        frame->closure.reset();
        frame->discard_result = false;
        frame->negate_result = false;
    }
    if (pool.frames.size() >= pool.limit) [[unlikely]] {
        delete frame;
        return;
    }
    pool.frames.emplace_back(frame);
}

void frame_release(FramePool& pool, FramePtr frame, values::StructRegistry& registry) {
    if (frame) frame_recycle(pool, frame.release(), registry);
}

}  // namespace morvel::vm
