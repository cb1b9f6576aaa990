// Which locals MakeFunction looks at in a frame without a closure: every one except those the
// code mirrors into the scope right after storing them, which are in the VM name map once set.
#include "call_test_support.h"

#include "bytecode/operand_layout.h"
#include "exec/vm/capture_slots.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vm_test {
namespace {

using morvel::vm::VM;

std::set<std::string> listed(const CodeRef& code) {
    std::set<std::string> names;
    for (const auto& [name, slot] : morvel::vm::unmirrored_slots(*code)) names.insert(*name);
    return names;
}

TEST(CaptureSlots, only_locals_stored_and_mirrored_at_once_are_left_out) {
    struct Row {
        const char* what;
        std::function<void(Assembler&)> body;
        std::set<std::string> expected;
    };
    const Row rows[] = {
        {"stored then mirrored",
         [](Assembler& m) { m.load_int(1).op(OpCode::DupTop).store_local("a").store_scope("a"); }, {}},
        {"stored alone", [](Assembler& m) { m.load_int(1).store_local("b"); }, {"b"}},
        {"mirrored once, stored alone elsewhere",
         [](Assembler& m) {
             m.load_int(1).op(OpCode::DupTop).store_local("c").store_scope("c");
             m.load_int(2).store_local("c");
         },
         {"c"}},
        {"followed by the scope store of another name",
         [](Assembler& m) { m.load_int(1).op(OpCode::DupTop).store_local("d").store_scope("other"); }, {"d"}},
        {"never stored", [](Assembler& m) { m.local("e"); }, {}},
        {"a range loop's counter and end",
         [](Assembler& m) {
             const uint32_t counter = m.local("i");
             const uint32_t end = m.local("end");
             m.op(OpCode::ForRangeInt, morvel::compiler::encode_range_loop({counter, end, false, 1}));
         },
         {"i", "end"}},
        {"a pattern anywhere: every local",
         [](Assembler& m) {
             m.load_int(1).op(OpCode::DupTop).store_local("a").store_scope("a");
             m.op(OpCode::BindMatch, 0);
         },
         {"a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Assembler m;
        row.body(m);
        m.op(OpCode::Return);
        EXPECT_EQ(listed(m.build()), row.expected);
    }
    Assembler f("f");
    f.local("p");
    f.params(1);
    f.load_int(1).op(OpCode::DupTop).store_local("p").store_scope("p");
    f.op(OpCode::Return);
    EXPECT_EQ(listed(f.build()), std::set<std::string>{"p"}) << "parameters are set at entry";
}

// The cache answers a repeated code from its last list; the answer is still that code's list
// after other codes were asked for, after clear(), and after the cache started over because too
// many codes were asked for.
TEST(CaptureSlots, the_cache_answers_each_code_with_its_own_list) {
    std::vector<CodeRef> codes;
    for (int i = 0; i < 70; ++i) {
        Assembler m;
        m.load_int(i).store_local("v" + std::to_string(i));
        m.op(OpCode::Return);
        codes.push_back(m.build());
    }
    morvel::vm::CaptureSlotCache cache;
    auto answers_with_its_own = [&](const CodeRef& code) {
        const morvel::vm::CaptureSlotList& list = cache.of(*code);
        return list.code.get() == code.get() && list.unmirrored.size() == 1 &&
               *list.unmirrored.front().first == code->varnames().front();
    };
    struct Step {
        const char* what;
        std::function<void()> before;
    };
    const Step steps[] = {
        {"asked first", [] {}},
        {"asked again", [] {}},
        {"after another code", [&] { EXPECT_TRUE(answers_with_its_own(codes[1])); }},
        {"after clear", [&] { cache.clear(); }},
        {"after the cache started over",
         [&] {
             for (const CodeRef& code : codes) EXPECT_TRUE(answers_with_its_own(code));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        EXPECT_TRUE(answers_with_its_own(codes[0]));
    }
}

class CaptureSlotsRun : public CountedTest {};

// A module-level function made after a loop counter, a mirrored name and an unmirrored local
// captures the two that are not module names, as a full look at every local would.
TEST_F(CaptureSlotsRun, a_closure_less_frame_captures_what_the_full_scan_captures) {
    VM vm;
    TestHost host;
    Assembler m;
    m.load_int(1).op(OpCode::DupTop).store_local("named").store_scope("named");
    m.load_int(2).store_local("temp");
    Assembler body("f");
    body.load_scope("temp").op(OpCode::Return);
    make_function(m, body.build());
    m.op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    auto* closure = closure_of(vm, result->index());
    ASSERT_NE(closure, nullptr);
    EXPECT_EQ(closure->captured().size(), 1u);
    ASSERT_NE(closure->captured().find("temp"), nullptr);
    EXPECT_EQ(*closure->captured().find("temp"), Value::small_int(2));
    EXPECT_FALSE(closure->captured().contains("named")) << "read from the scope when called";
}

// Closures made at one site that capture the same names take one captured-map version, so the
// name loads their code remembered hold for each from its first call; made elsewhere, or once a
// closure's own map changes shape, they part.
TEST_F(CaptureSlotsRun, closures_made_at_one_site_with_the_same_names_share_their_captured_version) {
    VM vm;
    TestHost host;
    Assembler body("f");
    body.load_scope("temp").op(OpCode::Return);
    const CodeRef body_code = body.build();
    Assembler m;
    m.load_int(2).store_local("temp");
    make_function(m, body_code);
    m.op(OpCode::Return);
    const CodeRef module = m.build();
    auto first = run(vm, host, module);
    auto second = run(vm, host, module);
    ASSERT_TRUE(first.ok() && second.ok());
    auto* a = closure_of(vm, first->index());
    auto* b = closure_of(vm, second->index());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    EXPECT_EQ(a->captured().version(), b->captured().version());
    EXPECT_EQ(*b->captured().find("temp"), Value::small_int(2));

    Assembler other;
    other.load_int(3).store_local("temp");
    make_function(other, body_code);
    other.op(OpCode::Return);
    auto third = run(vm, host, other.build());
    ASSERT_TRUE(third.ok());
    auto* c = closure_of(vm, third->index());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->captured().version(), a->captured().version()) << "another site";

    const uint64_t shared = a->captured().version();
    ASSERT_TRUE(b->set("extra", Value::small_int(1)).ok());
    EXPECT_NE(b->captured().version(), shared);
    EXPECT_EQ(a->captured().version(), shared) << "the other keeps it";
    release(vm, *first);
    release(vm, *second);
    release(vm, *third);
}

}  // namespace
}  // namespace vm_test
