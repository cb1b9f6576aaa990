// The short StoreScope's remembered answer (NameStoreAnswer): a module-level write-back reads
// both entries it writes from the answer while no name map changed shape, and after every change
// that moves, removes or trades either map's entries it writes the name's own entries and no
// other: every name of both maps holds what it should after each store.
#include "vm_test_support.h"

#include "exec/vm/run_loop.h"
#include "host/globals.h"
#include "host/standalone_host.h"
#include "runtime/name_map.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace name_store_answers_test {
namespace {

using morvel::hosts::Globals;
using morvel::hosts::VMHost;
using morvel::vm::NameMap;
using morvel::vm::VM;
using vm_test::Assembler;
using vm_test::CodeRef;
using vm_test::OpCode;
using vm_test::Value;

class NameStoreAnswersTest : public vm_test::CountedTest {};

// x = v (the parameter), written back to the scope name as module code writes it back.
CodeRef write_back_code() {
    Assembler code;
    code.local("v");
    code.params(1);
    code.load_local("v").store_local("x").load_local("x").store_scope("x");
    code.load_local("x").op(OpCode::Halt);
    return code.build();
}

std::string int_text(const NameMap& map, const std::string& name) {
    const Value* held = map.find(name);
    if (held == nullptr) return "absent";
    return held->is_int() ? std::to_string(held->as_int()) : "other";
}

void release_all(VM& vm, NameMap& map) {
    for (const NameMap::Entry& entry : map.entries()) vm_test::release(vm, entry.value);
    map.clear();
}

TEST_F(NameStoreAnswersTest, stores_land_in_the_names_own_entries_after_every_change_of_shape) {
    VM vm;
    auto globals = std::make_shared<Globals>(vm.struct_registry);
    auto other_globals = std::make_shared<Globals>(vm.struct_registry);
    VMHost host(globals);
    // The VM's x last, so removing an earlier name moves it; the host's x in the middle.
    vm.vm_globals.append("pad", Value::small_int(-1));
    vm.vm_globals.append("tail", Value::small_int(-2));
    vm.vm_globals.append("x", Value::small_int(0));
    ASSERT_TRUE(globals->set("hpad", Value::small_int(-3)).ok());
    ASSERT_TRUE(globals->set("x", Value::small_int(0)).ok());
    ASSERT_TRUE(globals->set("htail", Value::small_int(-4)).ok());
    ASSERT_TRUE(other_globals->set("o1", Value::small_int(-5)).ok());
    ASSERT_TRUE(other_globals->set("o2", Value::small_int(-6)).ok());
    ASSERT_TRUE(other_globals->set("x", Value::small_int(0)).ok());
    NameMap spare;
    spare.append("s1", Value::small_int(-7));
    spare.append("x", Value::small_int(0));

    const CodeRef code = write_back_code();
    const uint32_t x_name = static_cast<uint32_t>(
        std::find(code->names().begin(), code->names().end(), "x") - code->names().begin());
    // What the names other than x must still hold, per map.
    std::map<std::string, std::string> vm_others = {{"pad", "-1"}, {"tail", "-2"}, {"s1", "absent"}};
    std::map<std::string, std::string> host_others = {{"hpad", "-3"}, {"htail", "-4"}};
    std::map<std::string, std::string> other_host_others = {{"o1", "-5"}, {"o2", "-6"}};

    struct Step {
        const char* what;
        std::function<void()> change;
        bool proved_after;  // the answer holds after the store (the short store found or filled it)
    };
    const Step steps[] = {
        {"the first store", [] {}, false},
        {"a store through the cache words", [] {}, true},
        {"a store through the answer", [] {}, true},
        {"the VM's x moved by a removal",
         [&] {
             (void)vm.vm_globals.remove("pad");
             vm_others["pad"] = "absent";
         },
         false},
        {"the store after it", [] {}, true},
        {"the host's x moved by a removal",
         [&] {
             ASSERT_TRUE(globals->remove("hpad").ok());
             host_others["hpad"] = "absent";
         },
         false},
        {"the VM map gains names (its entries may move in memory)",
         [&] {
             for (int k = 0; k < 40; ++k) vm.vm_globals.append("more" + std::to_string(k), Value::small_int(k));
         },
         false},
        {"the host handed other globals", [&] { (void)host.exchange_globals(other_globals); }, false},
        {"the store after it", [] {}, true},
        {"and handed its own back", [&] { (void)host.exchange_globals(globals); }, false},
        {"the VM map traded for another",
         [&] {
             vm.vm_globals.swap(spare);
             vm_others = {{"s1", "-7"}, {"pad", "absent"}, {"tail", "absent"}};
         },
         false},
        {"and traded back",
         [&] {
             vm.vm_globals.swap(spare);
             vm_others = {{"s1", "absent"}, {"pad", "absent"}, {"tail", "-2"}};
         },
         false},
        {"the store after it", [] {}, true},
        {"the VM's x removed", [&] { (void)vm.vm_globals.remove("x"); }, false},
        {"the host's x removed", [&] { ASSERT_TRUE(globals->remove("x").ok()); }, false},
        {"the store after it", [] {}, true},
    };
    int64_t stored = 100;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ++stored;
        const Value argument = Value::small_int(stored);
        auto result = morvel::vm::vm_run_code(vm, code, std::span<const Value>(&argument, 1), host);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->as_int(), stored);
        const NameMap& hosted = *host.native_globals();
        EXPECT_EQ(int_text(vm.vm_globals, "x"), std::to_string(stored));
        EXPECT_EQ(int_text(hosted, "x"), std::to_string(stored));
        for (const auto& [name, held] : vm_others) EXPECT_EQ(int_text(vm.vm_globals, name), held) << name;
        const auto& others = host.globals() == globals ? host_others : other_host_others;
        for (const auto& [name, held] : others) EXPECT_EQ(int_text(hosted, name), held) << name;
        Value* named = nullptr;
        Value* held = nullptr;
        uint32_t position = 0;
        const bool proved = code->name_store_answer(x_name).proved(morvel::vm::name_shape_epoch(), &vm.vm_globals,
                                                                   &hosted, named, held, position);
        EXPECT_EQ(proved, step.proved_after) << "a change of shape leaves the next store to the full way";
        if (proved) {
            EXPECT_EQ(named, vm.vm_globals.find("x")) << "the answer names the VM's entry of x";
            EXPECT_EQ(held, hosted.find("x")) << "and the host's";
            EXPECT_EQ(&vm.vm_globals.entries()[position].value, named);
        }
    }
    release_all(vm, vm.vm_globals);
    release_all(vm, spare);
}

// A word with a count in either entry sends the store the full way, which gives its count back;
// an answer proved before the word came is read again, not trusted for the old word.
TEST_F(NameStoreAnswersTest, a_counted_word_in_an_entry_takes_the_full_store) {
    VM vm;
    auto globals = std::make_shared<Globals>(vm.struct_registry);
    VMHost host(globals);
    vm.vm_globals.append("x", Value::small_int(0));
    ASSERT_TRUE(globals->set("x", Value::small_int(0)).ok());
    const CodeRef code = write_back_code();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // A counted word written in place keeps every map's shape: the answer stays proved.
        if (round == 3) {
            Value* named = vm.vm_globals.find("x");
            vm_test::release(vm, *named);
            *named = vm_test::py_eval("'counted'");
        }
        if (round == 4) {
            const Value block = vm_test::big(3);
            ASSERT_TRUE(globals->set("x", block).ok());
            vm_test::release(vm, block);
        }
        const Value argument = Value::small_int(round);
        auto result = morvel::vm::vm_run_code(vm, code, std::span<const Value>(&argument, 1), host);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(int_text(vm.vm_globals, "x"), std::to_string(round));
        EXPECT_EQ(int_text(*host.native_globals(), "x"), std::to_string(round));
    }
    release_all(vm, vm.vm_globals);
}

}  // namespace
}  // namespace name_store_answers_test
