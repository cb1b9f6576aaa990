// The VM record: creation, teardown, the resident-size reading behind the memory limit, and the
// explanation a failed run leaves.
#include "exec/vm/vm.h"

#include "runtime/value_counts.h"
#include "values/thread_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <string_view>
#include <utility>

namespace morvel::vm {

VM::VM()
    : struct_registry(std::make_shared<values::StructRegistry>()),
      interrupt(std::make_shared<std::atomic<bool>>(false)),
      trait_table(std::make_shared<types::TraitTable>()),
      function_table(std::make_shared<values::FunctionTable>()) {
    // Ties the frames to the call stack in both directions: settling frames writes their records
    // there, and the call stack counts its pending records by these frames.
    frames.reserve(64);
    frames.write_records_on_settle(call_stack, frame_pool.arena);
    call_stack.count_pending_by(frames);
    function_table->add_borrowers(frame_borrowers());
}

// The arena's address doubles as the key under which the borrowers are later removed from a
// function table.
values::FrameBorrowers VM::frame_borrowers() const { return {&frame_pool.arena, &frame_claim_borrowed}; }

// Moves this VM's borrower registration from the old table to the new one. The old table is left
// before the assignment, which may drop its last reference. Table pointers obtained earlier from
// thread_tables() still name the old table afterwards.
void VM::use_function_table(std::shared_ptr<values::FunctionTable> table) {
    if (table == function_table) return;
    function_table->remove_borrowers(&frame_pool.arena);
    function_table = std::move(table);
    function_table->add_borrowers(frame_borrowers());
    // A call site proves its callee by the shape count alone (NameLoadAnswer::proves_call).
    advance_name_shape_epoch();
}

namespace {
// One per thread, null while no run is active on it; RunningVmScope sets and restores it.
constinit thread_local VM* t_running_vm = nullptr;
std::atomic<RunEndHook> g_run_end_hook{nullptr};
}  // namespace

VM* running_vm() { return t_running_vm; }

// The release store pairs with the acquire load in ~RunningVmScope, so a thread that sees the hook
// also sees what was written before it was installed.
void install_run_end_hook(RunEndHook hook) { g_run_end_hook.store(hook, std::memory_order_release); }

// Remembers the VM that was running before, so scopes nest like a stack and must end in reverse
// order.
RunningVmScope::RunningVmScope(VM& vm) : vm_(&vm), saved_(t_running_vm) { t_running_vm = &vm; }

RunningVmScope::~RunningVmScope() {
    t_running_vm = saved_;
    // A run nested in another run of the same VM ends nothing.
    if (saved_ == vm_ || !vm_->callbacks_bound) return;
    // Cleared before the hook is called, so one binding of callbacks leads to one call. By then
    // running_vm() already answers with the outer VM, or null.
    vm_->callbacks_bound = false;
    if (RunEndHook hook = g_run_end_hook.load(std::memory_order_acquire)) hook(*vm_);
}

VM::~VM() {
    // Frames and names hold counts in the struct registry, so they go first; their function
    // words count in this VM's table, whichever VM runs on this thread now.
    values::StructRegistry& registry = *struct_registry;
    // Swaps this VM's function table into the thread context for the releases below; the previous
    // one is put back once frames and globals are gone.
    values::FunctionCounts* const running_functions =
        std::exchange(values::vm_thread_context().functions, function_table.get());
    // Clearing the frames gives back no counts for the words on their stacks, so the values are
    // released explicitly first. The globals below follow the same order.
    for (FramePtr& frame : frames) frame_release_values(*frame, registry);
    frames.clear();
    frame_pool.frames.clear();
    for (const NameMap::Entry& entry : vm_globals.entries()) vm_value_discard(registry, entry.value);
    vm_globals.clear();
    values::vm_thread_context().functions = running_functions;
    // The last VM to let go of the trait table gives back its defaults' counts.
    if (trait_table.use_count() == 1) {
        // With a use count above one, another holder still needs the defaults, so they are left
        // alone.
        for (auto& entry : *trait_table)
            for (values::FieldSpec& field : entry.value.fields)
                (void)values::field_spec_release_struct_default(registry, field);
    }
    function_table->remove_borrowers(&frame_pool.arena);
    // Runs while the tables still exist: members are destroyed only after this body, so the
    // pointers passed here are still valid.
    values::vm_context_forget(thread_tables());
}

// Keeps a frame's code object alive past the frame while the call stack has records. Pending
// records are written before the emptiness test, so the frame's own record counts in it. With no
// records left, nothing needs keeping.
void retire_frame_code(VM& vm, const Frame& frame) {
    const compiler::CodeObject* code = frame.code.get();
    // The frame's own record may still be pending: written now, it stays with the others.
    vm.call_stack.write_pending();
    if (code == nullptr || vm.call_stack.empty()) return;
    // Newest first: an unwound recursion retires the same code again and again.
    for (auto it = vm.retired_code.rbegin(); it != vm.retired_code.rend(); ++it) {
        if (it->get() == code) return;
    }
    // Takes a further reference, leaving the frame's own untouched. The search above keeps each
    // code object in the list once.
    vm.retired_code.push_back(frame.code.share());
}

// The same bookkeeping for a record not yet written: it neither writes pending records nor tests
// the call stack for emptiness, since the record it serves is not there yet.
void retire_code_of_pending_record(VM& vm, const compiler::CodeObject& code) {
    for (auto it = vm.retired_code.rbegin(); it != vm.retired_code.rend(); ++it) {
        if (it->get() == &code) return;
    }
    vm.retired_code.push_back(compiler::CodeRef::share(&code));
}

// The pointers are borrowed from this VM, so the result must not outlive it.
values::VmThreadContext VM::thread_tables() {
    values::VmThreadContext tables;
    tables.symbols = &symbols;
    tables.enums = &enums;
    tables.structs = struct_registry.get();
    tables.functions = function_table.get();
    return tables;
}

// Reads the second field of statm, the resident page count. For "5000 1200 ..." the first number
// is skipped and 1200 * 4096 = 4915200 is returned. Any failure to open, read or parse gives
// nullopt rather than zero.
std::optional<uint64_t> resident_memory_bytes() {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[128];
    ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length <= 0) return std::nullopt;
    // read() adds no terminating null, so the view is bounded by the length returned.
    std::string_view text(buffer, static_cast<size_t>(length));
    auto skip_blanks = [&text] {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
    };
    skip_blanks();
    while (!text.empty() && text.front() != ' ' && text.front() != '\t' && text.front() != '\n') text.remove_prefix(1);
    skip_blanks();
    // std::from_chars accepts no leading plus sign, so one is stepped over here.
    if (text.starts_with('+')) text.remove_prefix(1);
    uint64_t pages = 0;
    auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), pages);
    if (fault != std::errc() || end == text.data()) return std::nullopt;
    // The number must end at a blank or at the end of the text; "12x" is refused instead of being
    // read as 12.
    if (end != text.data() + text.size() && *end != ' ' && *end != '\t' && *end != '\n') return std::nullopt;
    if (pages > UINT64_MAX / 4096) return std::nullopt;
    return pages * 4096;
}

std::string memory_limit_message(uint64_t resident_bytes, uint64_t limit_bytes) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    uint64_t limit_mb = limit_bytes / kMegabyte;
    // The suggested limit doubles the bytes before dividing, so fractions count: a limit of
    // 1572864 bytes is shown as 1 MB and 3 is suggested.
    return "memory limit exceeded (" + std::to_string(resident_bytes / kMegabyte) + " MB / " +
           std::to_string(limit_mb) + " MB)\nIncrease: morvel -o memory:" + std::to_string(limit_bytes * 2 / kMegabyte) +
           "\nDisable:  morvel -o memory:0";
}

// Fills vm.last_error from an error that ended a run. Errors without a case of their own use their
// kind's name as the type.
void record_error_context(VM& vm, const VMError& error) {
    std::string type;
    std::string message;
    switch (error.kind()) {
        case VMErrorKind::StackUnderflow:
        case VMErrorKind::FrameOverflow:
            type = "RuntimeError";
            message = vm_error_display(error);
            break;
        case VMErrorKind::MemoryLimitExceeded:
            type = "MemoryError";
            message = error.message();
            break;
        case VMErrorKind::UserException:
            type = error.exception().type_name;
            message = error.exception().message;
            break;
        case VMErrorKind::Interrupted:
            type = "KeyboardInterrupt";
            message = "execution interrupted";
            break;
        case VMErrorKind::Exit:
        case VMErrorKind::Return:
        case VMErrorKind::Break:
        case VMErrorKind::Continue:
            // These kinds are control flow rather than failures, so the context recorded earlier
            // stays as it was.
            return;
        default:
            type = std::string(vm_error_kind_name(error.kind()));
            message = error.message();
    }
    // Starts from the VM's current position; if the origin recorded where the error was raised,
    // that position replaces it below.
    LastErrorContext context{std::move(type), std::move(message), {}, vm.position, false, {}};
    if (const ErrorOriginRef& origin = error.origin()) {
        if (origin->raised) {
            context.start_byte = origin->raised->position;
            context.raised_in_function = origin->raised->in_function;
        }
        context.elsewhere = origin->elsewhere;
    }
    context.call_stack.reserve(vm.call_stack.size());
    for (const CallStackEntry& entry : vm.call_stack) context.call_stack.emplace_back(entry.name, entry.start_byte);
    vm.last_error = std::move(context);
}

}  // namespace morvel::vm
