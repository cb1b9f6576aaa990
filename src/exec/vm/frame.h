// Frame: one activation of a code object (operand stack, locals, instruction pointer and the
// records of blocks, handlers, caught exceptions and pattern bindings), and the frame pool
// through which finished frames are reused with their allocations.
//
// Every word a frame holds (stack, locals, saved block copies, pending pattern bindings) owns one
// count; frame_release gives them back against the running VM's struct registry. The frame
// itself never counts on destruction, so a frame is only ever let go through frame_release or
// after frame_release_values.
#pragma once

#include "bytecode/code_object.h"
#include "exec/vm/value_stack.h"
#include "runtime/closure_scope.h"
#include "runtime/exception_info.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace morvel::vm {

// The locals from `first_slot` to the end as they were when the block was entered.
struct BlockRecord {
    uint64_t first_slot = 0;
    std::vector<values::Value> saved;
};

struct HandlerRecord {
    uint64_t target = 0;       // instruction index of the handler code
    uint64_t stack_depth = 0;  // operand-stack length at set-up
    uint64_t block_depth = 0;  // block-stack length at set-up
    bool is_finally = false;
};

// An exception being handled: the record `except` clauses test, and where the error came from,
// for when the handler declines it and raises it again.
struct ActiveException {
    exceptions::ExceptionInfo record;
    ErrorOriginRef origin;
};

struct MatchBinding {
    uint64_t slot = 0;
    values::Value value;
};

// Operand stacks start with room for this many words.
inline constexpr std::size_t kInitialStackRoom = 32;

// The code a frame runs. A plain call of a function word borrows it: the function table entry
// named by the callee word, which the frame holds (Frame::function), keeps it alive while the
// frame runs, so a call costs no count traffic. Every other road hands the frame its own count.
class FrameCode {
public:
    FrameCode() = default;
    FrameCode(compiler::CodeRef owned) : owned_(std::move(owned)), code_(owned_.get()) {}
    FrameCode& operator=(compiler::CodeRef owned) {
        owned_ = std::move(owned);
        code_ = owned_.get();
        return *this;
    }
    void borrow(const compiler::CodeObject* code) {
        if (owned_) owned_ = compiler::CodeRef();
        code_ = code;
    }
    void reset() { borrow(nullptr); }

    const compiler::CodeObject* get() const { return code_; }
    const compiler::CodeObject& operator*() const { return *code_; }
    const compiler::CodeObject* operator->() const { return code_; }
    explicit operator bool() const { return code_ != nullptr; }
    // A counted reference for whoever keeps the code beyond the frame.
    compiler::CodeRef share() const { return compiler::CodeRef::share(code_); }

private:
    compiler::CodeRef owned_;
    const compiler::CodeObject* code_ = nullptr;
};

// The frame's closure, borrowed or owned on the same terms as its code. Code that keeps the
// closure beyond the frame (a new function's parent scope) takes a counted reference through
// the conversion.
class FrameClosure {
public:
    FrameClosure() = default;
    FrameClosure& operator=(ClosureRef owned) {
        owned_ = std::move(owned);
        scope_ = owned_.get();
        return *this;
    }
    void borrow(ClosureScope* scope) {
        if (owned_) owned_.reset();
        scope_ = scope;
    }
    void reset() { borrow(nullptr); }

    ClosureScope* get() const { return scope_; }
    ClosureScope* operator->() const { return scope_; }
    explicit operator bool() const { return scope_ != nullptr; }
    operator ClosureRef() const {
        if (owned_ || scope_ == nullptr) return owned_;
        return scope_->shared_from_this();
    }

private:
    ClosureRef owned_;
    ClosureScope* scope_ = nullptr;
};

struct Frame {
    ValueStack stack;
    std::vector<values::Value> locals;
    uint64_t ip = 0;
    FrameCode code;
    std::vector<BlockRecord> block_stack;
    FrameClosure closure;
    // The callee word of a plain call, moved off the caller's stack with its count: it keeps the
    // function table entry the frame borrows its code and closure from. Nil otherwise.
    values::Value function = values::Value::nil();
    std::optional<std::vector<MatchBinding>> match_bindings;
    PyObject* super_proxy = nullptr;  // owned reference
    std::vector<HandlerRecord> handler_stack;
    std::vector<ActiveException> exception_stack;
    // What the end of the running finally block resumes: Return (its value waits on the operand
    // stack), Break, Continue, or the error to raise again.
    std::optional<VMError> pending_unwind;
    bool discard_result = false;
    // The caller receives the truth of the result negated (`!=` served by `op ==`).
    bool negate_result = false;

    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame();
};

using FramePtr = std::unique_ptr<Frame>;

// Idle frames in their reset state (empty arrays that keep their room, no code, nothing
// pending), reused last released first.
struct FramePool {
    std::vector<FramePtr> frames;
    uint64_t limit = 64;

    FramePool() { frames.reserve(64); }
};

// A frame for `code`: nlocals nil locals, an empty stack with room for 32 words, ip 0.
FramePtr frame_new(compiler::CodeRef code);

// The same, reusing the most recently pooled frame when there is one.
FramePtr frame_from_pool(FramePool& pool, compiler::CodeRef code);

// Gives back the counts of the frame's stack, locals, saved blocks and pattern bindings and
// empties them. A broken word is skipped (the rest are still given back).
void frame_release_values(Frame& frame, values::StructRegistry& registry);

// frame_release_values, then the frame goes back to the pool in its reset state, or is freed
// when the pool already holds `limit` frames.
void frame_release(FramePool& pool, FramePtr frame, values::StructRegistry& registry);
// The same for a frame held by raw pointer (taken from a FramePtr or frame_take_pooled).
void frame_recycle(FramePool& pool, Frame* frame, values::StructRegistry& registry);

// The pooled frame for a call that fills its locals itself: its locals, stack and records
// empty, no code (a new frame when the pool is empty). Owned by the caller.
inline Frame* frame_take_pooled(FramePool& pool) {
    if (pool.frames.empty()) [[unlikely]] return frame_new(compiler::CodeRef()).release();
    Frame* frame = pool.frames.back().release();
    pool.frames.pop_back();
    return frame;
}

}  // namespace morvel::vm
