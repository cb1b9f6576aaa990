// The refresh of the outermost frame's locals on a return into it: a slot takes its name map
// entry only when another holder wrote (or made) the entry since the frame last synced, or, on a
// run's first return, when the slot is still unset.
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/frame.h"
#include "vm_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace module_scope_refresh_test {
namespace {

using morvel::values::Value;
using morvel::vm::VM;

class ModuleScopeRefresh : public vm_test::CountedTest {};

// A module code with the slots a, b, c, d, e (in that order).
morvel::compiler::CodeRef module_code() {
    vm_test::Assembler code;
    for (const char* name : {"a", "b", "c", "d", "e"}) code.local(name);
    code.load_int(0).op(morvel::compiler::OpCode::Return);
    return code.build();
}

uint32_t slot_of(const morvel::vm::Frame& frame, const std::string& name) {
    return static_cast<uint32_t>(frame.code->slotmap().find(name)->second);
}

std::size_t position(VM& vm, const std::string& name) { return *vm.vm_globals.position_of(name); }

// Another holder's write of an entry, noted as the VM notes it.
void write_elsewhere(VM& vm, const std::string& name, int64_t n) {
    const std::size_t at = position(vm, name);
    vm.vm_globals.entries()[at].value = Value::small_int(n);
    vm.vm_globals.note_write(at);
}

// What the slots hold, as "a b c d e" with "-" for an unset slot.
std::string slots(const morvel::vm::Frame& frame) {
    std::string text;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        const Value v = frame.locals[slot_of(frame, name)];
        if (!text.empty()) text += ' ';
        text += v.is_unset() ? std::string("-") : std::to_string(v.as_int());
    }
    return text;
}

void refresh(VM& vm, morvel::vm::Frame& frame) { ASSERT_TRUE(morvel::vm::ops::refresh_outer_locals(vm, frame).ok()); }

// A run's start as vm_run_loop makes it.
void start_run(VM& vm) {
    vm.module_scope_pairs.synced_frame = nullptr;
    vm.module_scope_pairs.synced_writes = vm.vm_globals.writes();
}

TEST_F(ModuleScopeRefresh, OnlyEntriesOthersWroteSinceTheSyncReachTheSlots) {
    VM vm;
    morvel::vm::FramePtr frame = morvel::vm::frame_from_pool(vm.frame_pool, module_code());
    auto set = [&](const std::string& name, int64_t n) { frame->locals[slot_of(*frame, name)] = Value::small_int(n); };

    // An earlier run left a and b; one entry was written after its last sync.
    vm.vm_globals.append("a", Value::small_int(1));
    vm.vm_globals.append("b", Value::small_int(2));
    write_elsewhere(vm, "b", 3);
    start_run(vm);
    set("b", 7);  // the run's own store before its first return, without the entry (a loop variable)
    refresh(vm, *frame);
    EXPECT_EQ(slots(*frame), "1 7 - - -") << "a run's first return fills unset slots and leaves the set ones";
    EXPECT_TRUE(morvel::vm::ops::outer_locals_current(vm, *frame));

    struct Step {
        const char* label;
        void (*change)(VM&, std::function<void(const std::string&, int64_t)>&);
        const char* expected;
    };
    std::function<void(const std::string&, int64_t)> set_slot = set;
    const std::vector<Step> steps = {
        {"a slot the code wrote without its entry stays through a return",
         [](VM&, std::function<void(const std::string&, int64_t)>& s) { s("a", 10); }, "10 7 - - -"},
        {"an entry another holder wrote reaches its slot, the others stay",
         [](VM& v, std::function<void(const std::string&, int64_t)>&) { write_elsewhere(v, "b", 20); }, "10 20 - - -"},
        {"the module's own new entry (its slot written with it) is no news",
         [](VM& v, std::function<void(const std::string&, int64_t)>& s) {
             v.vm_globals.append("c", Value::small_int(30));
             s("c", 30);
             s("c", 31);  // then written again without the entry
         },
         "10 20 31 - -"},
        {"an entry another holder made reaches a slot the code had set",
         [](VM& v, std::function<void(const std::string&, int64_t)>& s) {
             s("d", 41);
             v.vm_globals.append("d", Value::small_int(40));
             v.vm_globals.note_write(v.vm_globals.size() - 1);
         },
         "10 20 31 40 -"},
        {"a removed entry leaves its slot; the entry moved into its place keeps its stamp",
         [](VM& v, std::function<void(const std::string&, int64_t)>& s) {
             s("d", 42);  // d's entry, written by another holder before, moves into b's place
             s("b", 21);
             (void)v.vm_globals.remove("b");
         },
         "10 21 31 42 -"},
        {"a write to the moved entry reaches its slot through the new position",
         [](VM& v, std::function<void(const std::string&, int64_t)>&) { write_elsewhere(v, "d", 43); }, "10 21 31 43 -"},
    };
    for (const Step& step : steps) {
        step.change(vm, set_slot);
        refresh(vm, *frame);
        EXPECT_EQ(slots(*frame), step.expected) << step.label;
        EXPECT_TRUE(morvel::vm::ops::outer_locals_current(vm, *frame)) << step.label;
    }

    // Written since the sync: the return is not current until it brought the slot up.
    write_elsewhere(vm, "a", 11);
    EXPECT_FALSE(morvel::vm::ops::outer_locals_current(vm, *frame));
    refresh(vm, *frame);
    EXPECT_EQ(slots(*frame), "11 21 31 43 -");

    // The next run's frame: its unset slots take the entries, stamps older than its start do not
    // overwrite what it set.
    frame->locals[slot_of(*frame, "a")] = Value::nil();
    frame->locals[slot_of(*frame, "e")] = Value::nil();
    vm.vm_globals.append("e", Value::small_int(50));
    vm.vm_globals.note_write(vm.vm_globals.size() - 1);
    start_run(vm);
    set("c", 32);
    EXPECT_FALSE(morvel::vm::ops::outer_locals_current(vm, *frame));
    refresh(vm, *frame);
    EXPECT_EQ(slots(*frame), "11 21 32 43 50");

    morvel::vm::frame_release(vm.frame_pool, std::move(frame), vm.structs());
}

}  // namespace
}  // namespace module_scope_refresh_test
