// The function identity text of code objects.
#include "vm_test_support.h"

#include "exec/vm/code_identity.h"

namespace vm_test {
namespace {

TEST(CodeIdentityTest, identity_covers_instructions_name_and_parameter_count) {
    auto make = [](const char* name, uint64_t nargs, uint32_t arg) {
        Assembler code(name);
        code.op(OpCode::LoadConst, arg).op(OpCode::Halt);
        code.params(nargs);
        return code.build();
    };
    // Checked against a reference SipHash-1-3 over the same bytes.
    EXPECT_EQ(morvel::vm::code_identity_hash(*make("f", 2, 0)), "fn_59dcdc5a6a9b6dd1");
    std::string base = morvel::vm::code_identity_hash(*make("f", 2, 0));
    EXPECT_NE(morvel::vm::code_identity_hash(*make("g", 2, 0)), base);
    EXPECT_NE(morvel::vm::code_identity_hash(*make("f", 3, 0)), base);
    EXPECT_NE(morvel::vm::code_identity_hash(*make("f", 2, 1)), base);
}

}  // namespace
}  // namespace vm_test
