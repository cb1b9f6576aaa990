// Calls that leave parameters to their defaults, and keyword calls, on the road that starts the
// callee where its arguments lie, against the general binding of the same call: the same
// locals, errors and counts for every shape, and the site's keyword answer kept for the shapes
// that road covers.
#include "call_test_support.h"

#include "bytecode/keyword_call_answer.h"

#include <string>
#include <vector>

namespace vm_test {
namespace {

using morvel::compiler::KeywordCallAnswer;
using morvel::vm::VM;

class FilledCallsTest : public CountedTest {};

// f(a, b = big(2), c = 3) with one further local d, returning (a, b, c, d).
CodeRef defaulted_callee() {
    Assembler f("f");
    for (const char* local : {"a", "b", "c", "d"}) f.local(local);
    f.params(3).defaults({big(2), Value::small_int(3)});
    for (const char* local : {"a", "b", "c", "d"}) f.load_local(local);
    f.op(OpCode::BuildTuple, 4).op(OpCode::Return);
    return f.build();
}

std::string outcome_text(VM& vm, morvel::Result<Value, VMError> result) {
    return outcome_of(vm, std::move(result)).result;
}

struct Shape {
    const char* what;
    uint32_t positional;                            // big(1), big(2), ... in order
    std::vector<std::pair<const char*, int64_t>> keywords;  // each value big(n)
    bool answered;                                  // the site's answer places it
};

// How a keyword call is run: its names' load and the CallKw as one step, the two stepped one
// by one (the profile on), or with a Nop between them, so the site has no answer and the call
// binds by name.
enum class Road { Grouped, Stepped, General };

// Runs `callee(positional..., keywords...)` by CallKw on `road`; `answered` tells whether the
// site's answer then places the call.
std::string keyword_call(const Shape& s, const CodeRef& callee, Road road, bool& answered) {
    VM vm;
    vm.profile = road == Road::Stepped;
    TestHost host;
    Assembler m;
    make_function(m, callee, "f");
    for (uint32_t i = 0; i < s.positional; ++i) m.load_const(big(i + 1));
    std::string names = "(";
    for (const auto& [name, value] : s.keywords) {
        m.load_const(big(value));
        names += std::string("'") + name + "',";
    }
    names += ")";
    const uint32_t names_index = m.constant(py_eval(names.c_str()));
    m.op(OpCode::LoadConst, names_index);
    if (road == Road::General) m.op(OpCode::Nop);
    m.op(OpCode::CallKw, (s.positional << 8) | static_cast<uint32_t>(s.keywords.size())).op(OpCode::Return);
    CodeRef code = m.build();
    std::string text = outcome_text(vm, run(vm, host, code));
    EXPECT_TRUE(vm.call_stack.empty());
    const KeywordCallAnswer* answer = code->keyword_call_answer(names_index);
    answered = answer != nullptr && answer->callee_serial.load() == callee->serial() &&
               answer->slots.load() != KeywordCallAnswer::kDeclined;
    return text;
}

TEST_F(FilledCallsTest, keyword_calls_bind_as_the_general_road_binds) {
    const Shape shapes[] = {
        {"one keyword after one positional", 1, {{"b", 5}}, true},
        {"the last parameter by keyword, the middle one left to its default", 1, {{"c", 6}}, true},
        {"keywords in the other order", 1, {{"c", 6}, {"b", 5}}, true},
        {"keywords only", 0, {{"c", 6}, {"a", 4}}, true},
        {"every parameter positional, no keyword", 3, {}, true},
        {"a required parameter left out", 0, {{"b", 5}}, false},
        {"a keyword over a positional value", 2, {{"b", 7}}, false},
        {"a repeated keyword", 1, {{"c", 8}, {"c", 9}}, false},
        {"an unknown keyword", 1, {{"zz", 8}}, false},
        {"a keyword naming a local that is no parameter", 1, {{"d", 4}}, false},
        {"a surplus positional", 4, {{"d", 4}}, false},
    };
    const CodeRef callee = defaulted_callee();
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        bool answered = true;
        const std::string general = keyword_call(s, callee, Road::General, answered);
        EXPECT_FALSE(answered);
        for (const Road road : {Road::Grouped, Road::Stepped}) {
            SCOPED_TRACE(road == Road::Grouped ? "grouped" : "stepped");
            EXPECT_EQ(keyword_call(s, callee, road, answered), general);
            EXPECT_EQ(answered, s.answered);
        }
    }
}

// Runs `callee(big(1), ..., big(given))` by Call, or, `general`, by a CallKw of no keyword
// whose names' load a Nop keeps apart from it.
std::string positional_call(uint32_t given, const CodeRef& callee, bool general) {
    VM vm;
    TestHost host;
    Assembler m;
    make_function(m, callee, "f");
    for (uint32_t i = 0; i < given; ++i) m.load_const(big(i + 1));
    if (general) {
        m.load_const(py_eval("()")).op(OpCode::Nop).op(OpCode::CallKw, given << 8);
    } else {
        m.op(OpCode::Call, given);
    }
    m.op(OpCode::Return);
    std::string text = outcome_text(vm, run(vm, host, m.build()));
    EXPECT_TRUE(vm.call_stack.empty());
    return text;
}

TEST_F(FilledCallsTest, calls_leaving_parameters_to_their_defaults_bind_as_the_general_road_binds) {
    const CodeRef callee = defaulted_callee();
    std::vector<std::string> seen;
    for (uint32_t given = 0; given <= 4; ++given) {
        SCOPED_TRACE(given);
        const std::string fast = positional_call(given, callee, false);
        EXPECT_EQ(fast, positional_call(given, callee, true));
        seen.push_back(fast);
    }
    EXPECT_EQ(seen[0], "TypeError: Missing required argument: 'a'");
    // The counted default is the code's own block, given a count by each call that takes it.
    EXPECT_EQ(seen[1], "(1125899906842625, 1125899906842626, 3, None)");
    EXPECT_EQ(seen[2], "(1125899906842625, 1125899906842626, 3, None)");
    EXPECT_EQ(seen[3], "(1125899906842625, 1125899906842626, 1125899906842627, None)");
}

// A recursion that fills its default, or gives it by keyword, at every level: within the
// frame stack's limit and past it, each road ends as the general one does, with the same
// result or error, records and frames left.
TEST_F(FilledCallsTest, recursions_filling_defaults_end_as_the_general_road_ends) {
    enum class Road { Filled, Keyword, FilledGeneral, KeywordGeneral };
    // down(n, step = 1): 0 at n == 0, else down(n - step [, step = step]) + 1.
    auto down = [](Road road) {
        Assembler f("down");
        f.local("n");
        f.local("step");
        f.params(2).defaults({Value::small_int(1)});
        f.load_local("n").load_int(0).op(OpCode::Eq);
        const uint32_t to_base = f.jump(OpCode::JumpIfTrue);
        f.load_scope("down").load_local("n").load_local("step").op(OpCode::Sub);
        const bool keyword = road == Road::Keyword || road == Road::KeywordGeneral;
        if (keyword) f.load_local("step");
        f.load_const(py_eval(keyword ? "('step',)" : "()"));
        if (road == Road::FilledGeneral || road == Road::KeywordGeneral) f.op(OpCode::Nop);
        if (road == Road::Filled) {
            f.op(OpCode::PopTop).op(OpCode::Call, 1);
        } else {
            f.op(OpCode::CallKw, keyword ? 0x0101 : 0x0100);
        }
        f.load_int(1).op(OpCode::Add).op(OpCode::Return);
        f.patch(to_base, f.here());
        f.load_int(0).op(OpCode::Return);
        return f.build();
    };
    for (const int64_t n : {30, 80}) {
        std::vector<Outcome> ends;
        for (const Road road : {Road::Filled, Road::Keyword, Road::FilledGeneral, Road::KeywordGeneral}) {
            VM vm;
            vm.frame_depth_limit = 50;
            TestHost host;
            Assembler m;
            make_function(m, down(road), "down");
            m.load_int(n).op(OpCode::Call, 1).op(OpCode::Return);
            ends.push_back(outcome_of(vm, run(vm, host, m.build())));
        }
        SCOPED_TRACE(n);
        if (n == 30) {
            EXPECT_EQ(ends[0].result, "30");
        } else {
            EXPECT_NE(ends[0].result.find("FrameOverflow"), std::string::npos) << ends[0].result;
        }
        for (const Outcome& end : ends) {
            EXPECT_EQ(end.result, ends[2].result);
            EXPECT_EQ(end.position, ends[2].position);
            EXPECT_EQ(end.records, ends[2].records);
            EXPECT_EQ(end.frames, ends[2].frames);
        }
    }
}

}  // namespace
}  // namespace vm_test
