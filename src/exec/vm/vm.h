// VM: the whole state of one bytecode virtual machine: its frame stack and frame pool, the VM
// name map, the tables that give struct and symbol words their meaning, the flags and counters
// the dispatch loop consults, the debugger's state, and the explanation of the last failed run.
//
// A VM is used by one thread at a time. Only the interrupt flag is touched from outside during a
// run; it is shared by counted reference with whoever may stop the VM.
#pragma once

#include "exec/vm/call_records.h"
#include "exec/vm/frame.h"
#include "exec/vm/frame_stack.h"
#include "exec/vm/module_scope_pairs.h"
#include "exec/vm/type_object_map.h"
#include "objects/types/trait_table.h"
#include "python/ref.h"
#include "runtime/enum_table.h"
#include "exec/vm/capture_slots.h"
#include "runtime/function_table.h"
#include "runtime/name_map.h"
#include "values/struct_registry.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"
#include "values/value.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvel::vm {

// Why the last run failed: kept until the next run starts.
struct LastErrorContext {
    std::string error_type;
    std::string message;
    std::vector<std::pair<std::string, uint32_t>> call_stack;
    uint32_t start_byte = 0;
    // Raised by a function's frame rather than by the run's own code.
    bool raised_in_function = false;
    // The places in other programs the error came through, innermost first.
    std::vector<ReportLocation> elsewhere;
};

// An NDVmRecur call whose body frame has not returned yet.
struct PendingNdCall {
    bool memoize = false;  // `key` was computed: the body's result goes into the handle's memo
    int64_t key = 0;
    py::Ref handle;            // the NDVmRecur object
    size_t frames_length = 0;  // length of `frames` when the call was made
    py::Ref value;             // the Python form of the first argument, when memoizing
};

enum class StepMode : uint8_t { None = 0, Continue = 1, StepInto = 2, StepOver = 3, StepOut = 4 };

inline constexpr uint64_t kDefaultMemoryLimitBytes = uint64_t{1} << 31;
// The interrupt flag, Python's pending signals and the memory limit are tested when the low 16
// bits of the instruction counter become zero.
inline constexpr uint64_t kCheckIntervalMask = 0xFFFF;
// Deeper call chains fail with FrameOverflow instead of growing until memory runs out.
inline constexpr uint64_t kDefaultFrameDepthLimit = 100'000;

struct VM {
    VM();
    ~VM();
    VM(const VM&) = delete;
    VM& operator=(const VM&) = delete;

    // The callers of the running frame; the top is resumed on return. Plain calls keep theirs
    // in a chain of the frames that reading the stack settles (FrameStack).
    FrameStack frames;
    FramePool frame_pool;
    // The program's scope names; each entry owns one count of its word.
    NameMap vm_globals;
    // Which slots of the outermost code mirror vm_globals entries (refresh_outer_locals).
    ModuleScopePairs module_scope_pairs;
    // Whether the outermost frame is a program's module, whose locals mirror vm_globals. A VM
    // that runs a single function for a Python caller says no: that frame's locals are the
    // function's own, as in a direct call, and the names it shares are its caller's.
    bool outer_frame_mirrors_names = true;
    // Set while idle callback machines of this thread hold this VM's tables for its run's
    // callbacks: the end of its run lets them go (the run-end hook).
    bool callbacks_bound = false;
    // Executions per opcode byte while `profile` is set (0: never executed).
    std::array<uint64_t, 256> profile_counts{};
    // Newest last; plain calls leave theirs in their frames until something reads the list.
    CallRecords call_stack{frame_pool.arena};
    // Counted references to the code of frames that went while call records may still name it;
    // emptied with the call stack when a run starts.
    std::vector<compiler::CodeRef> retired_code;
    std::optional<std::string> source_text;
    std::string source_name = "<input>";
    std::optional<LastErrorContext> last_error;
    py::Ref debug_callback;
    // The instruction count at which the dispatch loop next leaves its straight path: the next
    // periodic check, or 0 while a debug callback is set. Whatever sets the callback during a
    // run sets this to 0, so the callback takes effect at the next instruction.
    uint64_t attention_at = 0;
    std::unordered_set<uint32_t> breakpoints;
    // Shared with nested VMs that run against this VM's instances.
    std::shared_ptr<values::StructRegistry> struct_registry;
    values::SymbolTable symbols;
    std::shared_ptr<std::atomic<bool>> interrupt;
    // Innermost last; completed when the body's frame returns to the frame-stack length noted.
    std::vector<PendingNdCall> pending_nd_calls;
    uint64_t memory_limit_bytes = kDefaultMemoryLimitBytes;  // 0: no check
    uint64_t instruction_count = 0;                          // never reset
    uint32_t position = 0;                                   // source byte of the running instruction
    // Operand-stack values left under the result when the last Halt ended its frame, so that a
    // caller can check a code object's stack balance without the trace.
    uint64_t halt_stack_depth = 0;
    bool trace = false;
    bool profile = false;
    // Give other Python threads the interpreter at every periodic check, so one of them can
    // interrupt the run (the VM class's runs; a pipeline's keep it).
    bool yield_gil_at_checks = false;
    bool jit_enabled = false;
    bool recording = false;
    StepMode step_mode = StepMode::None;
    uint64_t step_depth = 0;
    std::optional<uint32_t> last_paused_position;
    // Names already bound when a scoped block began, one list per open scoped block.
    std::vector<std::vector<std::string>> scope_name_saves;
    uint64_t frame_depth_limit = kDefaultFrameDepthLimit;
    // The Python objects that stand for user struct types (to their index in the struct
    // registry's type table) and for user enum types (to their index in `enums`).
    TypeObjectMap struct_type_objects;
    TypeObjectMap enum_type_objects;
    EnumTable enums;
    // The traits MakeTrait recorded, for the structs that implement them; their struct-word
    // defaults count in the struct registry. Shared with the nested VMs of callbacks, which
    // share the registry too.
    std::shared_ptr<types::TraitTable> trait_table;
    // Functions made by MakeFunction, shared with the nested VMs of callbacks so that function
    // words keep their meaning across them. The table knows the VM's arena, whose frames may
    // borrow its words (FrameBorrowers): another table is given through use_function_table.
    std::shared_ptr<values::FunctionTable> function_table;
    // The locals MakeFunction looks at, per code object that makes functions.
    CaptureSlotCache capture_slots;

    values::StructRegistry& structs() { return *struct_registry; }
    values::FunctionTable& functions() { return *function_table; }
    // Runs on `table` from now on (no frame of the VM runs).
    void use_function_table(std::shared_ptr<values::FunctionTable> table);
    // What the VM's table asks for the frames that borrow its words.
    values::FrameBorrowers frame_borrowers() const;
    types::TraitTable& traits() { return *trait_table; }
    // The tables a run installs as the thread's context.
    values::VmThreadContext thread_tables();
};

// The VM whose run loop is innermost on this thread, or null outside any run. Callbacks from
// Python read it to run against the caller's tables.
VM* running_vm();

// Makes `vm` the running VM for the scope's lifetime.
class [[nodiscard]] RunningVmScope {
public:
    explicit RunningVmScope(VM& vm);
    ~RunningVmScope();
    RunningVmScope(const RunningVmScope&) = delete;
    RunningVmScope& operator=(const RunningVmScope&) = delete;

private:
    VM* vm_;
    VM* saved_;
};

// Called on the thread when a run of `vm` ends and `vm` is no longer the running VM there: what
// was kept bound to the VM's tables for the callbacks of its run (host/callback_machines.h) lets
// them go, so a finished program's tables live no longer than before. It runs only for a VM
// whose `callbacks_bound` is set. One hook for the process, installed by the callback machines
// when the first is made.
using RunEndHook = void (*)(VM& vm);
void install_run_end_hook(RunEndHook hook);

// Keeps the code of a frame that is going while the call stack may still name it.
void retire_frame_code(VM& vm, const Frame& frame);
// Keeps `code`, which a pending record names while no frame runs it (a plain tail call left it):
// the records stay pending.
void retire_code_of_pending_record(VM& vm, const compiler::CodeObject& code);

// The process's resident size from "/proc/self/statm" (resident pages times 4096), or none when
// the file cannot be read or parsed.
std::optional<uint64_t> resident_memory_bytes();

// The MemoryLimitExceeded message for a resident size over the limit (both in bytes).
std::string memory_limit_message(uint64_t resident_bytes, uint64_t limit_bytes);

// Fills `last_error` from the error that ended a run; signals (Exit, Return, Break, Continue)
// leave it as it is.
void record_error_context(VM& vm, const VMError& error);

}  // namespace morvel::vm
