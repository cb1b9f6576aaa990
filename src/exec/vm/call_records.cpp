// Writing the call records that plain calls left in their frames.
#include "exec/vm/call_records.h"

namespace morvel::vm {

namespace {

// Where the frame's caller made the call: the caller waits at the instruction after it, which
// its plain call kept as its resume point (a pending record's caller waits in the chain).
uint32_t call_position(const Frame* caller) {
    if (caller == nullptr || !caller->code || caller->resume == nullptr) return 0;
    const auto resumes_at = static_cast<std::size_t>(caller->resume - caller->code->run_code());
    return resumes_at == 0 ? 0 : caller->code->position(resumes_at - 1);
}

}  // namespace

void CallRecords::write_pending_records(std::size_t pending) const {
    // Newest first from the arena's top; the records go in oldest first, after those written.
    const std::size_t first = records_.size();
    std::size_t slot = first + pending;
    records_.resize(slot);
    for (Frame* frame = arena_->top(); frame != nullptr && slot > first; frame = frame->below) {
        if (!frame->marks.record_pending) continue;
        frame->marks.record_pending = false;
        // After a tail call that gave the frame other code, the record names the code first called.
        const compiler::CodeObject* named = frame->marks.record_names_tail_code ? frame->tail_record_code : frame->code.get();
        records_[--slot] = CallStackEntry{CodeName(named), call_position(frame->below)};
    }
    // Only a broken mark leaves slots unfilled: they go, the others keep their order.
    if (slot > first) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(first),
                                     records_.begin() + static_cast<std::ptrdiff_t>(slot));
}

}  // namespace morvel::vm
