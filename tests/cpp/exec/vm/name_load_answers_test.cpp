// LoadScope's remembered answer in a closure's frame (NameLoadAnswer): every change that can
// move where a name is found moves the shape count, and a code read again and again answers
// what a code with empty caches answers after each change (a host name's answer included).
#include "vm_test_support.h"

#include "host/globals.h"
#include "host/standalone_host.h"
#include "runtime/function_table.h"
#include "runtime/name_map.h"
#include "runtime/native_closure_scope.h"
#include "runtime/sibling_group.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace name_load_answers_test {
namespace {

using morvel::hosts::Globals;
using morvel::hosts::VMHost;
using morvel::vm::NameMap;
using morvel::vm::NativeClosureScope;
using morvel::vm::SiblingGroup;
using morvel::vm::VM;
using vm_test::Assembler;
using vm_test::CodeRef;
using vm_test::OpCode;
using vm_test::Value;

class NameLoadAnswersTest : public vm_test::CountedTest {};

std::string seen_text(VM& vm, morvel::Result<Value, morvel::vm::VMError> result) {
    if (!result.ok()) return morvel::vm::vm_error_display(result.error());
    const Value v = *result;
    std::string text = v.is_nil() ? "nil" : v.is_int() ? "int " + std::to_string(v.as_int()) : "other";
    if (v.is_function()) text = "function " + std::to_string(v.index());
    vm_test::release(vm, v);
    return text;
}

// Loads the name `times` times in one run and keeps the last word.
CodeRef reader_code(int times) {
    Assembler code;
    for (int i = 1; i < times; ++i) code.load_scope("n").op(OpCode::PopTop);
    code.load_scope("n").op(OpCode::Halt);
    return code.build();
}

// One code read again and again through its remembered answer (read twice in a run, so even
// the first run's second load finds what the first remembered; each closure has a code of its
// own, so what one change left is what the next read meets) and a code with empty caches.
struct Roads {
    CodeRef cached = reader_code(2);
    std::string cached_read(VM& vm, morvel::vm::Host& host, const std::shared_ptr<NativeClosureScope>& closure) {
        return seen_text(vm, morvel::vm::vm_run_code(vm, cached, {}, host, closure));
    }
    static std::string fresh_read(VM& vm, morvel::vm::Host& host, const std::shared_ptr<NativeClosureScope>& closure) {
        return seen_text(vm, morvel::vm::vm_run_code(vm, reader_code(1), {}, host, closure));
    }
};

// Makes one change and checks that the count of shape changes moved exactly when it must.
void apply_and_check_count(const std::function<void()>& change, bool moves, const char* what) {
    const uint64_t before = morvel::vm::name_shape_epoch();
    change();
    if (moves) {
        EXPECT_NE(morvel::vm::name_shape_epoch(), before) << what;
    } else {
        EXPECT_EQ(morvel::vm::name_shape_epoch(), before) << what << ": an answer kept in place stays proved";
    }
}

TEST_F(NameLoadAnswersTest, every_change_of_where_a_name_is_found_moves_the_count_and_the_cached_road_agrees) {
    VM vm;
    VMHost host(std::make_shared<Globals>(vm.struct_registry));
    morvel::values::FunctionTable& table = vm.functions();
    const morvel::values::VmContextScope tables(vm.thread_tables());
    const Value first = table.add(morvel::values::FunctionEntry{});
    const Value second = table.add(morvel::values::FunctionEntry{});
    vm.vm_globals.append("pad", Value::small_int(0));
    vm.vm_globals.append("n", Value::small_int(1));
    auto group = std::make_shared<SiblingGroup>();
    auto closure = std::make_shared<NativeClosureScope>(nullptr, vm.struct_registry);
    auto other = std::make_shared<NativeClosureScope>(nullptr, vm.struct_registry);
    auto late = std::make_shared<NativeClosureScope>(nullptr, vm.struct_registry);
    other->capture("n", Value::small_int(50));
    closure->capture("m", Value::small_int(9));
    closure->join(group, group->now(), "self");
    NameMap spare;

    struct Step {
        const char* what;
        std::function<void()> change;
        bool moves;  // whether the change may move the answer, so must move the count
        const char* expected;
    };
    const Step steps[] = {
        {"the VM name map's entry", [] {}, false, "int 1"},
        {"a word stored over it in place", [&] { *vm.vm_globals.find("n") = Value::small_int(2); }, false, "int 2"},
        {"an unbound entry captured ahead of it", [&] { closure->capture("n", Value::unbound()); }, true, "int 2"},
        {"the unbound entry set in place", [&] { ASSERT_TRUE(closure->resolve("n", Value::small_int(3)).ok()); }, true,
         "int 3"},
        {"the captured word stored over in place", [&] { ASSERT_TRUE(closure->resolve("n", Value::small_int(4)).ok()); },
         false, "int 4"},
        {"the captured word made unbound in place", [&] { ASSERT_TRUE(closure->resolve("n", Value::unbound()).ok()); }, true,
         "int 2"},
        {"the block binds the name",
         [&] {
             (void)group->bind("n", first);
             late->join(group, group->now(), "late");  // sees only the bindings made after this
         },
         true, "function 0"},
        {"the block binds it again in place", [&] { (void)group->bind("n", second); }, true, "function 1"},
        {"a write through the closure hides the group's binding",
         [&] { ASSERT_TRUE(closure->resolve("n", Value::small_int(5)).ok()); }, true, "int 5"},
        {"the block binds it once more", [&] { (void)group->bind("n", first); }, true, "function 0"},
        {"the closure leaves its group", [&] { closure->leave_siblings(); }, true, "function 0"},
        {"the captured word cleared", [&] { ASSERT_TRUE(closure->resolve("n", Value::unbound()).ok()); }, true, "int 2"},
        {"the VM name map traded for another", [&] { vm.vm_globals.swap(spare); }, true,
         "NameError: name 'n' is not defined"},
        {"and traded back", [&] { vm.vm_globals.swap(spare); }, true, "int 2"},
        {"the VM's entry moved by a removal", [&] { (void)vm.vm_globals.remove("pad"); }, true, "int 2"},
        {"the VM's name removed", [&] { (void)vm.vm_globals.remove("n"); }, true,
         "NameError: name 'n' is not defined"},
        {"the host gains the name", [&] { ASSERT_TRUE(host.set_global("n", Value::small_int(6)).ok()); }, true, "int 6"},
        {"the VM name map gains it again", [&] { vm.vm_globals.append("n", Value::small_int(7)); }, true, "int 7"},
    };
    Roads roads;
    Roads other_roads;
    Roads late_roads;
    for (const Step& step : steps) {
        apply_and_check_count(step.change, step.moves, step.what);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(roads.cached_read(vm, host, closure), step.expected) << step.what << ", round " << round;
            EXPECT_EQ(Roads::fresh_read(vm, host, closure), step.expected) << step.what << ", empty caches";
            EXPECT_EQ(other_roads.cached_read(vm, host, other), "int 50") << step.what << ": another closure's own word";
            EXPECT_EQ(late_roads.cached_read(vm, host, late), Roads::fresh_read(vm, host, late))
                << step.what << ": a member that joined after the first binding, round " << round;
        }
    }
    EXPECT_EQ(table.slots[first.index()].count, 1u) << "the loads left no count behind";
    EXPECT_EQ(table.slots[second.index()].count, 1u);
    for (const NameMap::Entry& entry : vm.vm_globals.entries()) vm_test::release(vm, entry.value);
    vm.vm_globals.clear();
    closure.reset();
    late.reset();
    group.reset();
    vm_test::release(vm, first);
    vm_test::release(vm, second);
}

// A call site's one look proves its callee by the count alone (NameLoadAnswer::proves_call):
// every move of a function table's stamp must move it too. The entries' array growing, an entry
// a site remembered ending, and a table the VM takes.
TEST_F(NameLoadAnswersTest, every_move_of_a_function_tables_stamp_moves_the_count) {
    VM vm;
    morvel::values::FunctionTable& table = vm.functions();
    const morvel::values::VmContextScope tables(vm.thread_tables());
    std::vector<Value> made;
    int moves = 0;
    for (int i = 0; i < 64; ++i) {
        const uint64_t stamp = table.entries_stamp();
        const uint64_t count = morvel::vm::name_shape_epoch();
        made.push_back(table.add(morvel::values::FunctionEntry{}));
        const bool stamp_moved = table.entries_stamp() != stamp;
        moves += stamp_moved ? 1 : 0;
        if (stamp_moved) {
            EXPECT_NE(morvel::vm::name_shape_epoch(), count) << "entry " << i;
        }
    }
    EXPECT_GT(moves, 0) << "the array grew in place every time";
    table.entries[made.back().index()].site_remembered = true;
    apply_and_check_count([&] { vm_test::release(vm, made.back()); }, true, "a remembered entry ending");
    made.pop_back();
    for (Value word : made) vm_test::release(vm, word);
    apply_and_check_count([&] { vm.use_function_table(std::make_shared<morvel::values::FunctionTable>()); }, true,
                          "a table the VM takes");
}

TEST_F(NameLoadAnswersTest, a_record_made_where_another_was_freed_is_not_taken_for_it) {
    VM vm;
    VMHost host(std::make_shared<Globals>(vm.struct_registry));
    vm.vm_globals.append("n", Value::small_int(1));
    Roads roads;
    for (int round = 0; round < 20; ++round) {
        auto closure = std::make_shared<NativeClosureScope>(nullptr, vm.struct_registry);
        if (round % 2 == 1) closure->capture("n", Value::small_int(100 + round));
        const std::string expected = round % 2 == 1 ? "int " + std::to_string(100 + round) : "int 1";
        EXPECT_EQ(roads.cached_read(vm, host, closure), expected) << "round " << round;
    }
    vm.vm_globals.clear();
}

// One closure's code read on two VMs in turn, each with its own name map: the answer
// remembered on one VM names that VM's entry and must not serve the other.
TEST_F(NameLoadAnswersTest, an_answer_remembered_on_one_vm_does_not_serve_another) {
    VM first;
    VM second;
    VMHost first_host(std::make_shared<Globals>(first.struct_registry));
    VMHost second_host(std::make_shared<Globals>(second.struct_registry));
    first.vm_globals.append("n", Value::small_int(1));
    second.vm_globals.append("n", Value::small_int(2));
    auto closure = std::make_shared<NativeClosureScope>(nullptr, first.struct_registry);
    Roads roads;
    for (int round = 0; round < 6; ++round) {
        EXPECT_EQ(roads.cached_read(first, first_host, closure), "int 1") << "round " << round;
        EXPECT_EQ(roads.cached_read(second, second_host, closure), "int 2") << "round " << round;
    }
    first.vm_globals.clear();
    second.vm_globals.clear();
}

// Records as MakeFunction chains them: `top` of a function made at module level, `mid` of one
// made in top's frame (holding top's locals), `inner` made in mid's frame, `innermost` in
// inner's. A load in inner or innermost looks at the enclosing records made in functions ahead of
// the VM name map, and at top's names only after it.
TEST_F(NameLoadAnswersTest, enclosing_functions_records_come_before_the_vm_name_map_on_both_roads) {
    VM vm;
    VMHost host(std::make_shared<Globals>(vm.struct_registry));
    vm.vm_globals.append("n", Value::small_int(1));
    auto top = std::make_shared<NativeClosureScope>(nullptr, vm.struct_registry);
    auto mid = std::make_shared<NativeClosureScope>(top, vm.struct_registry);
    auto inner = std::make_shared<NativeClosureScope>(mid, vm.struct_registry);
    auto innermost = std::make_shared<NativeClosureScope>(inner, vm.struct_registry);
    top->capture("n", Value::small_int(70));
    innermost->capture("m", Value::small_int(9));
    EXPECT_FALSE(mid->has_enclosing_locals()) << "top's names are module-level";
    EXPECT_TRUE(inner->has_enclosing_locals());
    EXPECT_TRUE(innermost->has_enclosing_locals());

    struct Step {
        const char* what;
        std::function<void()> change;
        bool moves;
        const char* in_inner;
        const char* in_innermost;
    };
    const Step steps[] = {
        {"only the module-level record and the VM name map hold it", [] {}, false, "int 1", "int 1"},
        {"mid captures it", [&] { mid->capture("n", Value::small_int(20)); }, true, "int 20", "int 20"},
        {"mid's word stored over in place", [&] { ASSERT_TRUE(mid->resolve("n", Value::small_int(21)).ok()); }, false,
         "int 21", "int 21"},
        {"the VM's word stored over in place", [&] { *vm.vm_globals.find("n") = Value::small_int(2); }, false, "int 21",
         "int 21"},
        {"inner captures an unbound entry", [&] { inner->capture("n", Value::unbound()); }, true, "int 21", "int 21"},
        {"inner's unbound entry set in place", [&] { ASSERT_TRUE(inner->resolve("n", Value::small_int(30)).ok()); }, true,
         "int 30", "int 30"},
        {"innermost binds it", [&] { ASSERT_TRUE(innermost->set("n", Value::small_int(40)).ok()); }, true, "int 30",
         "int 40"},
        {"innermost's word made unbound", [&] { ASSERT_TRUE(innermost->resolve("n", Value::unbound()).ok()); }, true,
         "int 30", "int 30"},
        {"inner's word made unbound", [&] { ASSERT_TRUE(inner->resolve("n", Value::unbound()).ok()); }, true, "int 21",
         "int 21"},
        {"mid's word made unbound", [&] { ASSERT_TRUE(mid->resolve("n", Value::unbound()).ok()); }, true, "int 2", "int 2"},
        {"the VM's name removed: top's names follow", [&] { (void)vm.vm_globals.remove("n"); }, true, "int 70",
         "int 70"},
        {"top's word made unbound: the host is asked", [&] { ASSERT_TRUE(top->resolve("n", Value::unbound()).ok()); }, true,
         "NameError: name 'n' is not defined", "NameError: name 'n' is not defined"},
        {"the host gains the name", [&] { ASSERT_TRUE(host.set_global("n", Value::small_int(6)).ok()); }, true, "int 6",
         "int 6"},
        {"the VM name map gains it again", [&] { vm.vm_globals.append("n", Value::small_int(7)); }, true, "int 7",
         "int 7"},
        {"mid's nil set again", [&] { ASSERT_TRUE(mid->resolve("n", Value::small_int(22)).ok()); }, true, "int 22",
         "int 22"},
    };
    Roads inner_roads;
    Roads innermost_roads;
    Roads mid_roads;
    for (const Step& step : steps) {
        apply_and_check_count(step.change, step.moves, step.what);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(inner_roads.cached_read(vm, host, inner), step.in_inner) << step.what << ", round " << round;
            EXPECT_EQ(Roads::fresh_read(vm, host, inner), step.in_inner) << step.what << ", empty caches";
            EXPECT_EQ(innermost_roads.cached_read(vm, host, innermost), step.in_innermost)
                << step.what << ", round " << round;
            EXPECT_EQ(Roads::fresh_read(vm, host, innermost), step.in_innermost) << step.what << ", empty caches";
            EXPECT_EQ(mid_roads.cached_read(vm, host, mid), Roads::fresh_read(vm, host, mid))
                << step.what << ": a record under a module-level one, round " << round;
        }
    }
    vm.vm_globals.clear();
}

// A builtin read by a closure made at top level, found in the host's globals its chain ends in:
// every write that can shadow it, hide it or turn it nil moves the count, a word stored over it in
// place does not and is read through the entry, on the hooks' loop too, with the function table's
// counts back where they were.
TEST_F(NameLoadAnswersTest, every_write_that_can_shadow_a_host_name_moves_the_count_and_the_cached_road_agrees) {
    VM vm;
    VMHost host(std::make_shared<Globals>(vm.struct_registry));
    morvel::values::FunctionTable& table = vm.functions();
    const morvel::values::VmContextScope tables(vm.thread_tables());
    const Value first = table.add(morvel::values::FunctionEntry{});
    const Value second = table.add(morvel::values::FunctionEntry{});
    ASSERT_TRUE(host.set_global("pad", Value::small_int(0)).ok());
    ASSERT_TRUE(host.set_global("n", Value::small_int(1)).ok());
    // Made at top level: its chain ends in the host's globals.
    auto group = std::make_shared<SiblingGroup>();
    auto closure = std::make_shared<NativeClosureScope>(host.globals_ref(nullptr), vm.struct_registry);
    closure->join(group, group->now(), "self");
    auto others = std::make_shared<Globals>(vm.struct_registry);
    ASSERT_TRUE(others->set("n", Value::small_int(90)).ok());
    morvel::hosts::GlobalsRef kept;

    struct Step {
        const char* what;
        std::function<void()> change;
        bool moves;  // whether the change may move the answer, so must move the count
        const char* expected;
    };
    const Step steps[] = {
        {"the host's entry", [] {}, false, "int 1"},
        {"a word stored over it in place", [&] { ASSERT_TRUE(host.set_global("n", Value::small_int(2)).ok()); }, false,
         "int 2"},
        {"a function word stored over it in place", [&] { ASSERT_TRUE(host.set_global("n", first).ok()); }, false,
         "function 0"},
        {"set to nil in place", [&] { ASSERT_TRUE(host.set_global("n", Value::nil()).ok()); }, true, "nil"},
        {"set again from nil", [&] { ASSERT_TRUE(host.set_global("n", Value::small_int(3)).ok()); }, true, "int 3"},
        {"the VM name map gains the name", [&] { vm.vm_globals.append("n", Value::small_int(4)); }, true, "int 4"},
        {"the VM's name removed", [&] { (void)vm.vm_globals.remove("n"); }, true, "int 3"},
        {"a word captured ahead of it", [&] { closure->capture("n", Value::small_int(5)); }, true, "int 5"},
        {"the captured word made unbound", [&] { ASSERT_TRUE(closure->resolve("n", Value::unbound()).ok()); }, true,
         "int 3"},
        {"the block binds the name", [&] { (void)group->bind("n", second); }, true, "function 1"},
        {"the closure leaves its group", [&] { closure->leave_siblings(); }, true, "function 1"},
        {"what it kept made unbound", [&] { ASSERT_TRUE(closure->resolve("n", Value::unbound()).ok()); }, true,
         "int 3"},
        {"the host's entry moved by a removal", [&] { ASSERT_TRUE(host.delete_global("pad").ok()); }, true, "int 3"},
        {"the host's name removed", [&] { ASSERT_TRUE(host.delete_global("n").ok()); }, true,
         "NameError: name 'n' is not defined"},
        {"the host gains it again", [&] { ASSERT_TRUE(host.set_global("n", Value::small_int(8)).ok()); }, true, "int 8"},
        // The closure's chain still ends in the globals it was made under, which the full road
        // reads first: the host's new globals do not answer it.
        {"the host handed other globals", [&] { kept = host.exchange_globals(others); }, false, "int 8"},
        {"and its own back", [&] { (void)host.exchange_globals(kept); }, false, "int 8"},
        {"stored over in place again", [&] { ASSERT_TRUE(kept->set("n", Value::small_int(9)).ok()); }, false, "int 9"},
    };
    Roads roads;
    for (const Step& step : steps) {
        apply_and_check_count(step.change, step.moves, step.what);
        // The second round runs the hooks' loop (profiling), which answers from the same words.
        for (int round = 0; round < 2; ++round) {
            vm.profile = round == 1;
            EXPECT_EQ(roads.cached_read(vm, host, closure), step.expected) << step.what << ", round " << round;
            EXPECT_EQ(Roads::fresh_read(vm, host, closure), step.expected) << step.what << ", empty caches";
        }
        vm.profile = false;
    }
    EXPECT_EQ(table.slots[first.index()].count, 1u) << "the loads left no count behind";
    EXPECT_EQ(table.slots[second.index()].count, 1u);
    closure.reset();
    group.reset();
    vm_test::release(vm, first);
    vm_test::release(vm, second);
}

// A closure read on a VM under a host other than the one whose globals its chain ends in: the
// answer remembered under one host is the answer under the other, since both roads read the
// closure's own globals first, and a nil there (which the full road asks the running host for)
// is never remembered.
TEST_F(NameLoadAnswersTest, another_host_running_the_closure_reads_what_the_full_road_reads) {
    VM vm;
    VMHost maker(std::make_shared<Globals>(vm.struct_registry));
    VMHost runner(std::make_shared<Globals>(vm.struct_registry));
    const morvel::values::VmContextScope tables(vm.thread_tables());
    ASSERT_TRUE(maker.set_global("n", Value::small_int(1)).ok());
    ASSERT_TRUE(runner.set_global("n", Value::small_int(2)).ok());
    auto closure = std::make_shared<NativeClosureScope>(maker.globals_ref(nullptr), vm.struct_registry);
    Roads roads;
    EXPECT_EQ(roads.cached_read(vm, maker, closure), "int 1");
    EXPECT_EQ(roads.cached_read(vm, runner, closure), "int 1");
    EXPECT_EQ(Roads::fresh_read(vm, runner, closure), "int 1");
    ASSERT_TRUE(maker.set_global("n", Value::nil()).ok());
    EXPECT_EQ(roads.cached_read(vm, runner, closure), "int 2") << "a nil of the maker's goes on to the running host";
    EXPECT_EQ(Roads::fresh_read(vm, runner, closure), "int 2");
    EXPECT_EQ(roads.cached_read(vm, maker, closure), "nil");
    ASSERT_TRUE(maker.set_global("n", Value::small_int(3)).ok());
    EXPECT_EQ(roads.cached_read(vm, runner, closure), "int 3");
    EXPECT_EQ(roads.cached_read(vm, maker, closure), "int 3");
}

}  // namespace
}  // namespace name_load_answers_test
