// CallRecords: the VM's call records (where each running call was made, and the records an error
// left behind), newest last. A plain call does not write its record: it marks its frame
// (FrameMarks::record_pending) and leaves its caller waiting right below it, counted by the
// frame stack (FrameStack), and its plain return takes both back. Every reader and writer of the list goes
// through the members below, which first write the pending records in order, so the list anyone
// sees is the one an eager record per call would give.
//
// The records are not counted: one pending record per waiting caller. Writing them settles the
// waiting callers, and settling them writes the records, so the waiting callers' count is
// theirs and none waiting means none is pending.
//
// The pending frames are the newest frames of the VM's arena that carry the mark: a plain call
// is made from the arena's top frame and places its callee right above it, and anything that
// writes or reads a record writes the pending ones first, so no written record is newer than a
// pending one. A pending record names its frame's code (after a plain tail call gave the frame
// other code, the code first called there, noted in the frame: FrameMarks::record_names_tail_code)
// and the position of the call its caller (the frame right below, waiting at the instruction
// after the call) made. Whatever else may change that (the general tail call reusing the frame,
// an error leaving the dispatch loop) writes them first.
#pragma once

#include "bytecode/code_object.h"
#include "exec/vm/frame.h"
#include "exec/vm/frame_stack.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::vm {

// The name of a called code object, read from the code only when a report or the debugger asks:
// a call records a pointer, never a copy of the text. A record made by a host or a test may name
// a literal text instead.
class CodeName {
public:
    CodeName() = default;
    explicit CodeName(const compiler::CodeObject* code) : code_(code) {}
    CodeName(const char* literal) : literal_(literal) {}
    std::string_view view() const { return code_ != nullptr ? std::string_view(code_->name()) : literal_; }
    operator std::string() const { return std::string(view()); }
    const char* data() const { return view().data(); }
    size_t size() const { return view().size(); }
    const compiler::CodeObject* code() const { return code_; }
    friend bool operator==(const CodeName& name, std::string_view text) { return name.view() == text; }

private:
    const compiler::CodeObject* code_ = nullptr;
    std::string_view literal_;
};

// A call record names the callee's code, which stays alive while the record does: its frame
// holds it, or, once the frame is gone while the record stays (an error unwound it, or it ended
// without its Return), VM::retired_code does.
struct CallStackEntry {
    CodeName name;
    uint32_t start_byte = 0;
};

class CallRecords {
public:
    using Entries = std::vector<CallStackEntry>;

    explicit CallRecords(const FrameArena& arena) : arena_(&arena) {}
    CallRecords(const CallRecords&) = delete;
    CallRecords& operator=(const CallRecords&) = delete;

    // The list as an eager record per call would have it.
    std::size_t size() const { return written().size(); }
    bool empty() const { return !frames_->has_waiting() && records_.empty(); }
    CallStackEntry& back() { return written().back(); }
    CallStackEntry& operator[](std::size_t i) { return written()[i]; }
    const CallStackEntry& operator[](std::size_t i) const { return written()[i]; }
    Entries::iterator begin() { return written().begin(); }
    Entries::iterator end() { return written().end(); }
    Entries::const_iterator begin() const { return written().begin(); }
    Entries::const_iterator end() const { return written().end(); }
    Entries::reverse_iterator rbegin() { return written().rbegin(); }
    Entries::reverse_iterator rend() { return written().rend(); }
    void push_back(const CallStackEntry& entry) { written().push_back(entry); }
    void pop_back() { written().pop_back(); }
    void resize(std::size_t length) { written().resize(length); }
    void clear() {
        write_pending();
        records_.clear();
    }

    // Writes the pending records (their frames lose the mark), settling the waiting callers.
    void write_pending() const {
        if (frames_->has_waiting()) [[unlikely]] frames_->settle_chain();
    }
    // The VM's frame stack, whose count of waiting callers is the count of pending records.
    void count_pending_by(FrameStack& frames) { frames_ = &frames; }
    // For FrameStack's settle: writes the `pending` records the waiting callers stand for.
    void write_pending_records(std::size_t pending) const;

    // For the plain call only: the callee's marks become a plain call's (kPlainCallMarks, the
    // record pending among them) in one store, whatever its last use left; its caller waits,
    // which counts the record. Its plain return leaves the mark (the pooled frame
    // keeps it, stale, for its next taker to overwrite: FramePool).
    // `marks`: kPlainCallMarks, or kQuietCallMarks for a frame that owns no count.
    MORVEL_FRAME_INLINE void add_pending(Frame& callee, uint64_t marks = kPlainCallMarks.word()) {
        callee.marks.set_word(marks);
    }
    // The plain returns of a frame whose record was written: with none pending, the newest
    // written record must be the frame's, naming its `code` (a caught error leaves a callee's
    // record above it, a tail call's names the code it left), and is dropped. False otherwise,
    // with nothing changed: the general return sorts those records out. `frames` is the VM's
    // stack, the one that counts the records, named by the caller so that the test is one load
    // from the VM.
    MORVEL_FRAME_INLINE bool drop_newest_written_of(const FrameStack& frames, const compiler::CodeObject* code) {
        if (frames.has_waiting() || records_.empty() || records_.back().name.code() != code) return false;
        records_.pop_back();
        return true;
    }
    std::size_t pending() const { return frames_->waiting_count(); }  // for tests

private:
    Entries& written() const {
        write_pending();
        return records_;
    }
    const FrameArena* arena_;
    FrameStack* frames_ = nullptr;  // set by the VM before any use
    mutable Entries records_;
};

}  // namespace morvel::vm
