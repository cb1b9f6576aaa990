// LoadScope's remembered answer for a name found in the host's globals (a builtin read by a
// closure made at top level): every write that can shadow it, hide it or turn it nil moves the
// shape count, a word stored over it in place does not and is read through the entry, and a code
// read again and again answers what a code with empty caches answers after each change, with
// the hooks' loop too, and with the function table's counts back where they were.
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

namespace host_name_answers_test {
namespace {

using morvel::hosts::Globals;
using morvel::hosts::VMHost;
using morvel::vm::NativeClosureScope;
using morvel::vm::SiblingGroup;
using morvel::vm::VM;
using vm_test::Assembler;
using vm_test::CodeRef;
using vm_test::OpCode;
using vm_test::Value;

class HostNameAnswersTest : public vm_test::CountedTest {};

std::string seen_text(VM& vm, morvel::Result<Value, morvel::vm::VMError> result) {
    if (!result.ok()) return morvel::vm::vm_error_display(result.error());
    const Value v = *result;
    std::string text = v.is_nil() ? "nil" : v.is_int() ? "int " + std::to_string(v.as_int()) : "other";
    if (v.is_function()) text = "function " + std::to_string(v.index());
    vm_test::release(vm, v);
    return text;
}

// Loads the name twice in one run (the second load meets what the first remembered) and keeps
// the last word.
CodeRef reader_code(int times) {
    Assembler code;
    for (int i = 1; i < times; ++i) code.load_scope("n").op(OpCode::PopTop);
    code.load_scope("n").op(OpCode::Halt);
    return code.build();
}

std::string read(VM& vm, VMHost& host, const CodeRef& code, const std::shared_ptr<NativeClosureScope>& closure) {
    return seen_text(vm, morvel::vm::vm_run_code(vm, code, {}, host, closure));
}

TEST_F(HostNameAnswersTest, every_write_that_can_shadow_a_host_name_moves_the_count_and_the_cached_road_agrees) {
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
    const CodeRef cached = reader_code(2);
    for (const Step& step : steps) {
        const uint64_t before = morvel::vm::name_shape_epoch();
        step.change();
        if (step.moves) {
            EXPECT_NE(morvel::vm::name_shape_epoch(), before) << step.what;
        } else {
            EXPECT_EQ(morvel::vm::name_shape_epoch(), before) << step.what << ": an answer kept in place stays proved";
        }
        // The second round runs the hooks' loop (profiling), which answers from the same words.
        for (int round = 0; round < 2; ++round) {
            vm.profile = round == 1;
            EXPECT_EQ(read(vm, host, cached, closure), step.expected) << step.what << ", round " << round;
            EXPECT_EQ(read(vm, host, reader_code(1), closure), step.expected) << step.what << ", empty caches";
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
TEST_F(HostNameAnswersTest, another_host_running_the_closure_reads_what_the_full_road_reads) {
    VM vm;
    VMHost maker(std::make_shared<Globals>(vm.struct_registry));
    VMHost runner(std::make_shared<Globals>(vm.struct_registry));
    const morvel::values::VmContextScope tables(vm.thread_tables());
    ASSERT_TRUE(maker.set_global("n", Value::small_int(1)).ok());
    ASSERT_TRUE(runner.set_global("n", Value::small_int(2)).ok());
    auto closure = std::make_shared<NativeClosureScope>(maker.globals_ref(nullptr), vm.struct_registry);
    const CodeRef cached = reader_code(2);
    EXPECT_EQ(read(vm, maker, cached, closure), "int 1");
    EXPECT_EQ(read(vm, runner, cached, closure), "int 1");
    EXPECT_EQ(read(vm, runner, reader_code(1), closure), "int 1");
    ASSERT_TRUE(maker.set_global("n", Value::nil()).ok());
    EXPECT_EQ(read(vm, runner, cached, closure), "int 2") << "a nil of the maker's goes on to the running host";
    EXPECT_EQ(read(vm, runner, reader_code(1), closure), "int 2");
    EXPECT_EQ(read(vm, maker, cached, closure), "nil");
    ASSERT_TRUE(maker.set_global("n", Value::small_int(3)).ok());
    EXPECT_EQ(read(vm, runner, cached, closure), "int 3");
    EXPECT_EQ(read(vm, maker, cached, closure), "int 3");
}

}  // namespace
}  // namespace host_name_answers_test
