// Block records inside a function frame: a block keeps the locals from its first slot up to the
// last bound one, an inner block's words above an outer one's on the frame's one stack, and each
// end puts back its own; a block whose locals are all unbound keeps nothing and its end clears
// them. The straight run and the stepped one (the profile) agree, and every count goes back.
#include "call_test_support.h"
#include "vm_test_support.h"

#include "exec/vm/vm.h"

#include <string>

namespace vm_test {
namespace {

using morvel::vm::VM;

class BlockRecordsTest : public CountedTest {};

// f(): a = 1, b = 2; an outer block from slot 0 sets a = 10, b = 20; an inner block from slot
// `inner` sets b = 30, c = 40; (a, b) is taken inside both blocks, after the inner one's end and
// after the outer one's, then c, which the outer block's end leaves unbound (read as None). Every value a big integer, so each
// copy a block keeps holds a count.
CodeRef nested_blocks(uint32_t inner) {
    Assembler f("f");
    f.local("a");
    f.local("b");
    f.local("c");
    auto snapshot = [&f] { f.load_local("a").load_local("b").op(OpCode::BuildTuple, 2); };
    f.load_const(big(1)).store_local("a").load_const(big(2)).store_local("b");
    f.op(OpCode::PushBlock, 0);
    f.load_const(big(10)).store_local("a").load_const(big(20)).store_local("b");
    f.op(OpCode::PushBlock, inner);
    f.load_const(big(30)).store_local("b").load_const(big(40)).store_local("c");
    snapshot();
    f.op(OpCode::PopBlock, 0);
    snapshot();
    f.op(OpCode::PopBlock, 0);
    snapshot();
    f.load_scope("c_or_nil").load_local("c").op(OpCode::Call, 1);
    f.op(OpCode::BuildTuple, 4).op(OpCode::Return);
    return f.build();
}

TEST_F(BlockRecordsTest, nested_blocks_put_back_their_own_words) {
    auto n = [](int64_t k) { return std::to_string((int64_t{1} << 50) + k); };
    struct Case {
        uint32_t inner;
        const char* what;
        std::string expected;
    };
    const Case cases[] = {
        {0, "the inner block keeps a and b", "((" + n(10) + ", " + n(30) + "), (" + n(10) + ", " + n(20) + "), (" +
                                                 n(1) + ", " + n(2) + "), None)"},
        {1, "the inner block keeps b", "((" + n(10) + ", " + n(30) + "), (" + n(10) + ", " + n(20) + "), (" + n(1) +
                                           ", " + n(2) + "), None)"},
        {2, "the inner block keeps nothing (c unbound)", "((" + n(10) + ", " + n(30) + "), (" + n(10) + ", " + n(30) +
                                                             "), (" + n(1) + ", " + n(2) + "), None)"},
        {3, "the inner block starts past the locals", "((" + n(10) + ", " + n(30) + "), (" + n(10) + ", " + n(30) +
                                                          "), (" + n(1) + ", " + n(2) + "), None)"},
    };
    for (const Case& c : cases) {
        for (bool stepped : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (stepped ? ", stepped" : ""));
            VM vm;
            vm.profile = stepped;
            TestHost host;
            // Unbound reads as nil through a call's argument.
            host.bind("c_or_nil", py_eval("lambda c: c"));
            Assembler m;
            make_function(m, nested_blocks(c.inner), "f");
            m.op(OpCode::Call, 0).op(OpCode::Return);
            auto result = run(vm, host, m.build());
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(text_of(*result), c.expected);
            release(vm, *result);
        }
    }
}

}  // namespace
}  // namespace vm_test
