// Running function words of the program to completion from inside one of its instructions, on
// the same VM: what `sorted`, `min` and `max` need when the program hands them one of its own
// functions as `key`. The waiting frames are set aside and a frame without code stands below the
// called one, so the dispatch loop stops when the function returns into it, errors unwind no
// further than it, and nothing mistakes the called frame for the program's outermost one. Each
// call shares the frame arena, the name map and the tables of the running program, as a call
// made by the program itself would.
#pragma once

#include "base/result.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvel::vm {

// A thread's nesting of runs (nested_run.cpp).
struct NestedRunDepths;

class [[nodiscard]] NestedRuns {
public:
    // Whether runs can nest on `vm` now: no hooks (tracing, profiling, a debugger) that a
    // callback machine would not have run either, no ND call waiting for a frame, room in the
    // frame stack, and a bounded native depth of nested runs.
    static bool possible(const VM& vm);

    // Sets the waiting frames aside for the object's lifetime (possible() must hold).
    NestedRuns(VM& vm, Host& host);
    ~NestedRuns();
    NestedRuns(const NestedRuns&) = delete;
    NestedRuns& operator=(const NestedRuns&) = delete;

    // Calls the function word (borrowed; the caller keeps it alive) with the arguments (owned,
    // handed over), bound as a call from Python binds them. The result is owned by the caller.
    Result<values::Value, VMError> call(values::Value function, std::span<const values::Value> args);

    // One function word called with one argument many times in a row (the keys of one `sorted`,
    // `min` or `max`): its entry is found and its binding shape decided once. An entry's code and
    // closure never change while it lives, and the caller holds the word for every call, so they
    // stay valid; the entry itself may move when a call adds functions, so it is not kept.
    struct RepeatedCallee {
        const compiler::CodeObject* code = nullptr;  // the entry's, borrowed like its closure
        ClosureScope* closure = nullptr;
        bool binds_in_place = false;  // one parameter, no default, no *args: stored as it is
    };
    // None when the word names no entry of the running table (call reports that).
    std::optional<RepeatedCallee> prepare(values::Value function) const;
    // call(function, {argument}) for a prepared word: the same frame, binding, record and run.
    // Inline (nested_run_start.h), in the loop over the items.
    inline Result<values::Value, VMError> call_prepared(const RepeatedCallee& callee, values::Value argument);

    // A whole run of the function word on a VM that runs nothing now (a callback machine): what
    // vm_run_code does for the word's code and closure with positional arguments (owned, handed
    // over), without a Return crossing the loop as an error at the end. The VM is the running
    // one for the call. possible() must hold and vm.frames be empty.
    static Result<values::Value, VMError> run_on_idle(VM& vm, Host& host, values::Value function,
                                                      std::span<const values::Value> args);

private:
    // A frame of `code` with `closure` over `args` (bound where they lie when `in_place`, else as
    // a call from Python binds them), with its call record, run to its end (nested_run_start.h).
    inline Result<values::Value, VMError> start(const compiler::CodeObject& code, ClosureScope* closure,
                                         std::span<const values::Value> args, bool in_place);
    // What a run goes on with after the dispatch loop stopped with `result` short of the usual
    // return into the base: handlers searched and frames unwound down to the base.
    Result<values::Value, VMError> finish(FramePtr current, Result<values::Value, VMError> result);
    void release_down_to_base(FramePtr current, bool failed);

    VM& vm_;
    Host& host_;
    std::vector<FramePtr> waiting_;
    NestedRunDepths& nesting_;  // this thread's, looked up once
    Frame* base_ = nullptr;  // in vm_.frames[0] while the object lives
    size_t call_records_ = 0;
    uint32_t position_ = 0;
    uint64_t depth_limit_ = 0;
};

}  // namespace morvel::vm
