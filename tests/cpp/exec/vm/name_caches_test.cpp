// The scope instructions' remembered positions: the short StoreScope of a host with a native
// map leaves what the full one leaves, and cached loads see every change of the maps they read.
#include "vm_test_support.h"

#include "exec/vm/dispatch_ops.h"
#include "host/globals.h"
#include "host/standalone_host.h"
#include "runtime/function_table.h"
#include "runtime/native_closure_scope.h"
#include "runtime/sibling_group.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm_test {
namespace {

using morvel::hosts::Globals;
using morvel::hosts::VMHost;
using morvel::vm::VM;

class NameCachesTest : public CountedTest {};

// A word of the sequence: made fresh for each run, so each run owns its own counts.
using Word = std::function<Value()>;

// The three views of x are kept as text, not as Values, so the words behind them can be released
// before the comparison and outcomes from two separate VMs can be compared field by field.
struct StoreOutcome {
    std::string slot;
    std::string named;
    std::string hosted;
    // The stores made during one run, taken as a difference of a running tally.
    uint64_t stores = 0;
};

// Borrows the word: it neither takes nor gives back a count, so a caller that owns the word
// describes it first and releases it afterwards. Floats go through std::to_string, which prints
// six decimals, so 0.5 reads "float 0.500000".
std::string describe(Value v) {
    if (v.is_nil()) return "nil";
    if (v.is_int()) return "int " + std::to_string(v.as_int());
    if (v.is_double()) return "float " + std::to_string(v.as_double());
    if (v.is_bool()) return v.as_bool() ? "true" : "false";
    // Big integers are recognised by trying 0 to 7 in turn. A test that used big(8) would get
    // "other", and two different words that both read "other" would compare as equal.
    for (int64_t n = 0; n < 8; ++n) {
        if (is_big(v, n)) return "big " + std::to_string(n);
    }
    return "other";
}

// Stores each word into x (slot 0) twice, through StoreScope, then reads the slot back.
CodeRef store_code(const std::vector<Word>& words) {
    Assembler code;
    code.local("x");
    for (const Word& word : words) {
        // word() is called here, at build time, so each code object gets constants of its own and
        // two VMs under comparison do not share a counted word.
        code.load_const(word()).store_scope("x");
        code.load_local("x").store_scope("x");  // the loop write-back: the slot already holds it
    }
    // The closing load makes the slot's word the result of the run, which is how run_stores gets
    // to see the local after the frame is gone.
    code.load_local("x").op(OpCode::Halt);
    return code.build();
}

// Runs the stores' code and says what the slot, the VM name map and the host hold after it.
StoreOutcome run_stores(morvel::vm::Host& host, VM& vm, const CodeRef& code,
                        const std::function<std::optional<Value>()>& hosted) {
    // The counter takes no VM argument, so its value before the run is subtracted from the one
    // after it; stores made by earlier runs then drop out of the outcome.
    const uint64_t before = morvel::vm::ops::scope_store_count();
    auto result = run(vm, host, code);
    EXPECT_TRUE(result.ok());
    StoreOutcome outcome;
    // A failed run leaves the strings empty and the count at zero. The expectation above has
    // already recorded the failure, and reading x from the maps would not be meaningful.
    if (!result.ok()) return outcome;
    outcome.slot = describe(*result);
    release(vm, *result);
    // The pointer from find is used without a check, so the code passed in must have stored x at
    // least once; store_code does so for any non-empty list of words.
    outcome.named = describe(*vm.vm_globals.find("x"));
    // The two kinds of host are read differently, TestHost through find and VMHost through its
    // globals, so the caller supplies the lookup. It is called after the run and reports an absent
    // name as "unbound".
    auto held = hosted();
    outcome.hosted = held ? describe(*held) : "unbound";
    outcome.stores = morvel::vm::ops::scope_store_count() - before;
    return outcome;
}

// Builds new code on each call, so the stores start without positions remembered from another VM.
// A test that wants warm code builds it once and calls run_stores itself.
StoreOutcome store_sequence(morvel::vm::Host& host, VM& vm, const std::vector<Word>& words,
                            const std::function<std::optional<Value>()>& hosted) {
    return run_stores(host, vm, store_code(words), hosted);
}

// Runs each word list on two fresh VMs, one per kind of host, and requires the same slot, name map
// entry, host entry and store count from both.
TEST_F(NameCachesTest, the_short_store_leaves_what_the_full_store_leaves) {
    const Word one = [] { return Value::small_int(1); };
    const Word two = [] { return Value::small_int(2); };
    const Word half = [] { return Value::from_double(0.5); };
    const Word nothing = [] { return Value::nil(); };
    const Word yes = [] { return Value::boolean(true); };
    const Word big1 = [] { return big(1); };
    const Word big2 = [] { return big(2); };
    // The lists differ in whether the old and the new word carry a count, since an overwrite has
    // to give back the old word's count and take one for the new. The base fixture's name suggests
    // counting, but the comparisons here look at the values and the number of stores.
    const struct {
        const char* what;
        std::vector<Word> words;
    } cases[] = {
        {"ints over ints", {one, two, one}},
        {"a float, nil and a bool", {half, nothing, yes}},
        {"a counted word between uncounted ones", {one, big1, two}},
        {"counted over counted, then uncounted", {big1, big2, one}},
        {"uncounted over counted", {big2, half}},
    };
    for (const auto& c : cases) {
        // TestHost has no native map: every store takes the full path.
        VM full_vm;
        TestHost full_host;
        StoreOutcome full = store_sequence(full_host, full_vm, c.words, [&] { return full_host.find("x"); });
        VM short_vm;
        VMHost short_host(std::make_shared<Globals>(short_vm.struct_registry));
        StoreOutcome fast = store_sequence(short_host, short_vm, c.words, [&] { return short_host.globals()->get("x"); });
        EXPECT_EQ(fast.slot, full.slot) << c.what;
        EXPECT_EQ(fast.named, full.named) << c.what;
        EXPECT_EQ(fast.hosted, full.hosted) << c.what;
        EXPECT_EQ(fast.stores, full.stores) << c.what << ": every store is counted";
        // Equal counts alone would also hold if both paths missed the same stores, so the total is
        // pinned too: store_code emits two StoreScope instructions per word, and three words must
        // give 6.
        EXPECT_EQ(fast.stores, 2 * c.words.size()) << c.what;
    }
}

// Between two runs of the same stores, the host or the VM name map is given a word of its own
// (a counted one, or new names that change the map's shape): the short store must then leave,
// and give back, exactly what the full store does.
TEST_F(NameCachesTest, the_short_store_after_the_maps_changed_between_runs_leaves_what_the_full_store_leaves) {
    using Change = std::function<void(morvel::vm::Host&, VM&)>;
    // set_global leaves the maker's count with the test, so it is released here and the host's own
    // count is what keeps the word alive.
    const Change counted_in_host = [](morvel::vm::Host& host, VM& vm) {
        Value w = big(3);
        EXPECT_TRUE(host.set_global("x", w).ok());
        release(vm, w);
    };
    // Writes the entry directly through the pointer. The map's entry takes over the count big(4)
    // was made with, so nothing is released here, unlike in the change above.
    const Change counted_in_vm_names = [](morvel::vm::Host&, VM& vm) {
        Value* named = vm.vm_globals.find("x");
        ASSERT_NE(named, nullptr);
        *named = big(4);  // over the float the first run left: nothing to give back
    };
    // Twenty extra names change the host map's shape while x stays bound, so a position or pointer
    // remembered for x by the first run may no longer lead to x.
    const Change names_added_to_host = [](morvel::vm::Host& host, VM& vm) {
        for (int i = 0; i < 20; ++i) {
            const std::string name = "filler_" + std::to_string(i);
            EXPECT_TRUE(host.set_global(name, Value::small_int(i)).ok());
        }
        (void)vm;
    };
    // before_x is set while x still exists, so the removal leaves another entry in the map and the
    // new x need not land where the old one was. The 2.5 is a marker that the second run must
    // replace.
    const Change name_removed_and_set_again = [](morvel::vm::Host& host, VM& vm) {
        EXPECT_TRUE(host.set_global("before_x", Value::small_int(1)).ok());
        EXPECT_TRUE(host.delete_global("x").ok());
        EXPECT_TRUE(host.set_global("x", Value::from_double(2.5)).ok());
        (void)vm;
    };
    const struct {
        const char* what;
        Change change;
        bool fillers = false;  // the change added filler_0 ... filler_19
    } cases[] = {
        {"a counted word set in the host", counted_in_host},
        {"a counted word in the VM name map", counted_in_vm_names},
        {"twenty names added to the host", names_added_to_host, true},
        {"the host's entry removed and made again behind another", name_removed_and_set_again},
    };
    // The same code runs before and after the change, so its remembered entries are the ones
    // the change must be seen through.
    const std::vector<Word> words = {[] { return Value::small_int(2); }, [] { return Value::from_double(0.5); }};
    // Both sides go through the same three steps: a first run that warms the code, the change, and
    // a second run of the same code object. Just the second outcome is compared.
    for (const auto& c : cases) {
        VM full_vm;
        TestHost full_host;
        auto full_held = [&] { return full_host.find("x"); };
        const CodeRef full_code = store_code(words);
        (void)run_stores(full_host, full_vm, full_code, full_held);
        c.change(full_host, full_vm);
        StoreOutcome full = run_stores(full_host, full_vm, full_code, full_held);

        VM short_vm;
        VMHost short_host(std::make_shared<Globals>(short_vm.struct_registry));
        auto short_held = [&] { return short_host.globals()->get("x"); };
        const CodeRef short_code = store_code(words);
        (void)run_stores(short_host, short_vm, short_code, short_held);
        c.change(short_host, short_vm);
        StoreOutcome fast = run_stores(short_host, short_vm, short_code, short_held);

        // The last word stored is 0.5, so the host must end with it whatever the change put there.
        // This fixed value also catches both paths going wrong in the same way.
        EXPECT_EQ(fast.hosted, "float 0.500000") << c.what;
        EXPECT_EQ(fast.slot, full.slot) << c.what;
        EXPECT_EQ(fast.named, full.named) << c.what;
        EXPECT_EQ(fast.hosted, full.hosted) << c.what;
        EXPECT_EQ(fast.stores, full.stores) << c.what;
        // Looks for damage beside x: a store through an outdated position could overwrite a
        // neighbour while x still looked right. Each filler must keep its own number, so filler_7
        // must still read "int 7".
        if (c.fillers) {
            for (int i = 0; i < 20; ++i) {
                auto filler = short_host.globals()->get("filler_" + std::to_string(i));
                ASSERT_TRUE(filler.has_value()) << c.what;
                EXPECT_EQ(describe(*filler), "int " + std::to_string(i)) << c.what << ": an entry the shape change moved";
            }
        }
    }
}

// Loads `name` with the instruction `op` from one code object run again and again.
class Reader {
public:
    // The instruction's operand is the index the assembler gives the name. Halt follows the load
    // directly, so the loaded word is the run's result.
    Reader(OpCode op, const char* name) {
        Assembler code;
        code.op(op, code.name(name)).op(OpCode::Halt);
        code_ = code.build();
    }
    // Errors come back as text too, so a missing name can be checked in the same way as a value.
    // The word is described before it is released because the release may end its life.
    std::string read(VM& vm, morvel::vm::Host& host) {
        auto result = run(vm, host, code_);
        if (!result.ok()) return morvel::vm::vm_error_display(result.error());
        std::string seen = describe(*result);
        release(vm, *result);
        return seen;
    }

private:
    CodeRef code_;
};

// Each instruction gets its own VM, host and reader, so LoadGlobal does not start from names or
// positions that LoadScope left. Within one pass the steps build on each other and their order
// matters.
TEST_F(NameCachesTest, cached_loads_see_names_set_removed_and_set_again_in_either_map) {
    for (OpCode op : {OpCode::LoadScope, OpCode::LoadGlobal}) {
        VM vm;
        VMHost host(std::make_shared<Globals>(vm.struct_registry));
        Reader reader(op, "g");
        // This first read happens before g exists anywhere, so the next one proves that a failed
        // lookup is not remembered as final.
        EXPECT_EQ(reader.read(vm, host), "NameError: name 'g' is not defined");
        ASSERT_TRUE(host.set_global("g", Value::small_int(1)).ok());
        EXPECT_EQ(reader.read(vm, host), "int 1") << "a name the host gained";
        ASSERT_TRUE(host.set_global("g", Value::small_int(2)).ok());
        EXPECT_EQ(reader.read(vm, host), "int 2") << "a word replaced in place";
        // Besides changing the map, pad stays behind when g is deleted, so g is later made again
        // in a map that already has another entry.
        ASSERT_TRUE(host.set_global("pad", Value::small_int(0)).ok());
        EXPECT_EQ(reader.read(vm, host), "int 2") << "another name added";
        ASSERT_TRUE(host.delete_global("g").ok());
        EXPECT_EQ(reader.read(vm, host), "NameError: name 'g' is not defined") << "a removed name";
        const Value third = big(3);
        ASSERT_TRUE(host.set_global("g", third).ok());
        release(vm, third);  // the host took its own count
        EXPECT_EQ(reader.read(vm, host), "big 3") << "the name again, at another position";
        vm.vm_globals.append("g", Value::small_int(4));
        EXPECT_EQ(reader.read(vm, host), "int 4") << "the VM name map comes first";
        *vm.vm_globals.find("g") = Value::small_int(5);
        EXPECT_EQ(reader.read(vm, host), "int 5");
        // The removed word is a small integer and carries no count, so it can be dropped without a
        // release.
        ASSERT_TRUE(vm.vm_globals.remove("g").has_value());
        EXPECT_EQ(reader.read(vm, host), "big 3") << "then the host again";
    }
}

// Alternates one code object between two VMs, so each read after the first meets whatever the run
// on the other VM remembered.
TEST_F(NameCachesTest, one_code_run_on_two_vms_reads_each_vms_own_names) {
    VM first;
    VM second;
    VMHost first_host(std::make_shared<Globals>(first.struct_registry));
    VMHost second_host(std::make_shared<Globals>(second.struct_registry));
    first.vm_globals.append("v", Value::small_int(1));
    // With w appended first, v sits at position 1 here but at position 0 in the first VM. A
    // position carried over from the first VM would read w and give 0 instead of 2.
    second.vm_globals.append("w", Value::small_int(0));
    second.vm_globals.append("v", Value::small_int(2));
    // Here both hosts hold h as their sole name, so the position cannot tell them apart; 10
    // against 20 shows whether the load went to the right host.
    ASSERT_TRUE(first_host.set_global("h", Value::small_int(10)).ok());
    ASSERT_TRUE(second_host.set_global("h", Value::small_int(20)).ok());
    Reader v(OpCode::LoadScope, "v");
    Reader h(OpCode::LoadScope, "h");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(v.read(first, first_host), "int 1");
        EXPECT_EQ(v.read(second, second_host), "int 2");
        EXPECT_EQ(h.read(first, first_host), "int 10");
        EXPECT_EQ(h.read(second, second_host), "int 20");
    }
}

// Runs one code object under three closures. The second captures m before n, so n does not come
// first there as it does in the first closure, and the position found in one does not fit the
// other.
TEST_F(NameCachesTest, a_closures_own_names_are_remembered_per_closure) {
    VM vm;
    TestHost host;
    // The value 0 differs from both captures, so a result of 0 can come just from the fall through
    // to the name map.
    vm.vm_globals.append("n", Value::small_int(0));
    Assembler code;
    code.load_scope("n").op(OpCode::Halt);
    CodeRef reader = code.build();
    auto first = std::make_shared<TestClosure>();
    auto second = std::make_shared<TestClosure>();
    first->capture("n", Value::small_int(1));
    second->capture("m", Value::small_int(9));
    second->capture("n", Value::small_int(2));
    auto empty = std::make_shared<TestClosure>();
    // The second round starts after the run with the empty closure, so the first closure must be
    // found again after a lookup that had ended in the name map.
    for (int round = 0; round < 2; ++round) {
        auto a = morvel::vm::vm_run_code(vm, reader, {}, host, first);
        auto b = morvel::vm::vm_run_code(vm, reader, {}, host, second);
        auto c = morvel::vm::vm_run_code(vm, reader, {}, host, empty);
        ASSERT_TRUE(a.ok() && b.ok() && c.ok());
        EXPECT_EQ(*a, Value::small_int(1));
        EXPECT_EQ(*b, Value::small_int(2));
        EXPECT_EQ(*c, Value::small_int(0)) << "a closure without the name falls through to the name map";
    }
}

// Loads the name twice in one run, so the second load finds the words the first one filled.
Value read_twice(VM& vm, morvel::vm::Host& host, const CodeRef& code, std::shared_ptr<morvel::vm::ClosureScope> closure) {
    // The double load is in the code the caller passes; this function runs it once. The caller
    // owns the returned word and releases it. A failed run is recorded and yields nil, so the
    // caller can carry on.
    auto result = morvel::vm::vm_run_code(vm, code, {}, host, std::move(closure));
    EXPECT_TRUE(result.ok());
    return result.ok() ? *result : Value::nil();
}

TEST_F(NameCachesTest, loads_through_a_closure_and_its_group_see_every_rebinding_and_keep_counts) {
    VM vm;
    TestHost host;
    morvel::values::FunctionTable& table = vm.functions();
    const morvel::values::VmContextScope tables(vm.thread_tables());
    // add hands back a word with one count, owned by the test until it is passed on or released.
    auto entry = [&] { return table.add(morvel::values::FunctionEntry{}); };
    const Value global_fn = entry();
    const Value first = entry();
    const Value second = entry();
    // The map takes over the count of global_fn, so the test does not release that word itself;
    // the count comes back when h is removed at the end.
    vm.vm_globals.append("h", global_fn);
    Assembler code;
    code.load_scope("h").op(OpCode::PopTop).load_scope("h").op(OpCode::Halt);
    CodeRef reader = code.build();
    auto group = std::make_shared<morvel::vm::SiblingGroup>();
    auto closure = std::make_shared<morvel::vm::NativeClosureScope>(nullptr, vm.struct_registry);
    // The closure joins while the group has no binding for h, which lets the first step fall
    // through to the name map.
    closure->join(group, group->now(), "user");
    // Reads the table slot directly and is meaningful for function words alone, hence the
    // is_function check before it is used in the loop.
    auto count = [&](Value word) { return table.slots[word.index()].count; };

    struct Step {
        const char* what;
        std::function<void()> change;
        Value expected;
    };
    // The steps are cumulative, each change acting on what the one before left: the expected words
    // run global_fn, first, second, 7, first. The last step shows that a later binding of the
    // block replaces even a write made through the closure.
    const Step steps[] = {
        {"the name map's word", [] {}, global_fn},
        {"a binding of the block", [&] { group->bind("h", first); }, first},
        {"bound again in place", [&] { group->bind("h", second); }, second},
        {"a write through the closure wins",
         [&] { ASSERT_TRUE(closure->resolve("h", Value::small_int(7)).ok()); }, Value::small_int(7)},
        {"the block binds it again", [&] { group->bind("h", first); }, first},
    };
    for (const Step& step : steps) {
        step.change();
        for (int round = 0; round < 2; ++round) {
            const Value seen = read_twice(vm, host, reader, closure);
            EXPECT_EQ(seen, step.expected) << step.what << ", round " << round;
            if (seen.is_function()) {
                // One count is the lasting one, held by the name map for global_fn and by the test
                // for first and second; the other belongs to the result. A bind adds none, and a
                // count kept by a cached load would make this 3.
                EXPECT_EQ(count(seen), 2u) << step.what << ": one count per holder";
            }
            // Brings the count back to 1, so the next round's check starts from the same state.
            release(vm, seen);
        }
    }
    EXPECT_EQ(count(global_fn), 1u) << "the name map's count, nothing left behind by the loads";
    EXPECT_EQ(count(first), 1u);
    EXPECT_EQ(count(second), 1u);
    // remove hands the map's count to the test. It is the last one, so the release frees the table
    // entry and the lookup below finds nothing.
    release(vm, *vm.vm_globals.remove("h"));
    EXPECT_EQ(table.find(global_fn), nullptr);
    // The group still has first bound to h at this point, yet this release brings the count from 1
    // to 0, and the table must end up empty.
    release(vm, first);
    release(vm, second);
    EXPECT_EQ(table.live(), 0u);
}

// Takes away one source of n after another, first the closure's capture and then the name map's
// entry, and checks that the same code object moves on to the next source each time.
TEST_F(NameCachesTest, a_nil_capture_and_a_removed_name_fall_through_in_order) {
    VM vm;
    TestHost host;
    // pad goes in first, so n starts at position 1 and drops to position 0 when pad is removed.
    vm.vm_globals.append("pad", Value::small_int(0));
    vm.vm_globals.append("n", big(1));
    Assembler code;
    code.load_scope("n").op(OpCode::PopTop).load_scope("n").op(OpCode::Halt);
    CodeRef reader = code.build();
    auto closure = std::make_shared<morvel::vm::NativeClosureScope>(nullptr, vm.struct_registry);
    closure->capture("n", Value::small_int(3));
    // One string per stage, with two rounds joined in it, so a stage where just the second round
    // went wrong would show as two different halves, such as "int 3;big 1;".
    std::string seen[4];
    for (int round = 0; round < 2; ++round) {
        Value v = read_twice(vm, host, reader, closure);
        seen[0] += describe(v) + ";";
        release(vm, v);
    }
    closure->capture("n", Value::unbound());  // an unbound entry is no binding
    for (int round = 0; round < 2; ++round) {
        Value v = read_twice(vm, host, reader, closure);
        seen[1] += describe(v) + ";";
        release(vm, v);
    }
    (void)vm.vm_globals.remove("pad");  // the entry moves: the remembered position is stale
    for (int round = 0; round < 2; ++round) {
        Value v = read_twice(vm, host, reader, closure);
        seen[2] += describe(v) + ";";
        release(vm, v);
    }
    // The map owned the count of big(1), so the removed word is released here. The host is given
    // its n after this, so the earlier stages could not have been answered by it.
    release(vm, *vm.vm_globals.remove("n"));
    ASSERT_TRUE(host.set_global("n", Value::small_int(8)).ok());
    for (int round = 0; round < 2; ++round) {
        Value v = read_twice(vm, host, reader, closure);
        seen[3] += describe(v) + ";";
        release(vm, v);
    }
    EXPECT_EQ(seen[0], "int 3;int 3;");
    EXPECT_EQ(seen[1], "big 1;big 1;");
    EXPECT_EQ(seen[2], "big 1;big 1;");
    EXPECT_EQ(seen[3], "int 8;int 8;") << "the host, once the name map has no word";
}

}  // namespace
}  // namespace vm_test
