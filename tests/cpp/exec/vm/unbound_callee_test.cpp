// A call whose callee is a function's local that no store reached fails with the NameError of
// that local, at its load, when the callee's load is found back over the call's operands; any
// other word that reads as None, or operands the search cannot follow, keep the call of None.
#include "call_test_support.h"

#include "runtime/error_origin.h"

#include <functional>
#include <string>

namespace vm_test {
namespace unbound_callee_test {

using morvel::vm::VM;

class UnboundCalleeTest : public CountedTest {};

// Instruction k of the body sits at source byte 100 + k.
constexpr uint32_t kBase = 100;

struct Case {
    const char* what;
    std::function<void(Assembler&)> body;  // leaves the call's result for the Return
    const char* kind;
    const char* message;
    uint32_t load_at = 0;  // the callee load's index, for a NameError
};

TEST_F(UnboundCalleeTest, the_callee_load_decides_the_error) {
    const Case cases[] = {
        {"no operands", [](Assembler& f) { f.load_local("g").op(OpCode::Call, 0); }, "NameError", "g", 0},
        {"operands of their own calls",
         [](Assembler& f) {
             f.load_local("g").load_local("h").load_int(1).op(OpCode::Call, 1).load_int(2).op(OpCode::Call, 2);
         },
         "NameError", "h", 1},
        {"an operand that branches",
         [](Assembler& f) {
             f.load_local("g").load_int(1);
             uint32_t jump = f.jump(OpCode::JumpIfFalse);
             f.load_int(2);
             uint32_t over = f.jump(OpCode::Jump);
             f.patch(jump, f.here());
             f.load_int(3);
             f.patch(over, f.here());
             f.op(OpCode::Call, 1);
         },
         "NameError", "g", 0},
        {"a tail call", [](Assembler& f) { f.load_local("g").load_int(1).op(OpCode::TailCall, 1); }, "NameError", "g",
         0},
        {"a local that holds a stored None",
         [](Assembler& f) { f.load_const(Value::nil()).store_local("g").load_local("g").op(OpCode::Call, 0); },
         "TypeError", "'NoneType' object is not callable"},
        {"a None that is no local's", [](Assembler& f) { f.load_const(Value::nil()).op(OpCode::Call, 0); }, "TypeError",
         "'NoneType' object is not callable"},
        // A jump from before the load into the operands: the word under them may come from elsewhere.
        {"operands entered from outside",
         [](Assembler& f) {
             f.load_local("h").load_int(0);
             uint32_t skip = f.jump(OpCode::JumpIfFalse);
             f.op(OpCode::PopTop).load_local("g");
             f.patch(skip, f.here());
             f.op(OpCode::Call, 0);
         },
         "TypeError", "'NoneType' object is not callable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembler f("f");
        f.local("g");
        f.local("h");
        c.body(f);
        f.op(OpCode::Return);
        std::vector<uint32_t> positions(f.here());
        for (uint32_t k = 0; k < positions.size(); ++k) positions[k] = kBase + k;
        f.positions(std::move(positions));
        Assembler m;
        make_function(m, f.build(), "f");
        m.op(OpCode::Call, 0).op(OpCode::Return);
        VM vm;
        TestHost host;
        auto result = run(vm, host, m.build());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(morvel::vm::vm_error_kind_name(result.error().kind()), c.kind);
        EXPECT_EQ(result.error().message(), c.message);
        if (std::string_view(c.kind) == "NameError") {
            ASSERT_TRUE(result.error().origin() && result.error().origin()->raised);
            EXPECT_EQ(result.error().origin()->raised->position, kBase + c.load_at);
        }
    }
}

}  // namespace unbound_callee_test
}  // namespace vm_test
