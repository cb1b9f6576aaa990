// Call records name the code of their call instead of holding a copy of its name: these check
// that the names a failed run reports stay readable after the frames that ran the code are gone,
// also when the frame held the last reference to its code.
#include "call_test_support.h"

#include "runtime/python_values.h"

#include <string>
#include <utility>
#include <vector>

namespace vm_test {
namespace {

using morvel::vm::VM;
using Records = std::vector<std::pair<std::string, uint32_t>>;

class CallRecordsTest : public CountedTest {};

// A Python holder whose `vm_code` attribute carries `body`; the holder is a new handle.
Value holder_carrying(CodeRef body) {
    Value code = code_constant(std::move(body));
    Value holder = py_exec("class Holder:\n    pass\nresult = Holder()\n");
    auto code_object = morvel::vm::value_to_python(code);
    auto holder_object = morvel::vm::value_to_python(holder);
    EXPECT_TRUE(code_object.ok() && holder_object.ok());
    EXPECT_EQ(PyObject_SetAttrString(holder_object->get(), "vm_code", code_object->get()), 0);
    morvel::vm::VM scratch;
    release(scratch, code);
    return holder;
}

TEST_F(CallRecordsTest, a_failed_run_names_code_whose_last_holder_let_go_during_the_call) {
    // The callee drops the only other reference to its own code, then fails; its frame is
    // unwound before the report is made, through a plain call and through a tail call.
    struct Case {
        const char* what;
        OpCode call;
    };
    const Case cases[] = {{"plain call", OpCode::Call}, {"tail call", OpCode::TailCall}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        TestHost host;
        Assembler body("carried");
        body.load_scope("drop").op(OpCode::Call, 0).op(OpCode::PopTop).load_scope("missing").op(OpCode::Return);
        body.positions({30, 31, 32, 33, 34});
        Value holder = holder_carrying(body.build());
        auto holder_object = morvel::vm::value_to_python(holder);
        ASSERT_TRUE(holder_object.ok());
        PyObject* held = holder_object->get();
        host.bind("drop", native_callable([held](PyObject*) -> PyObject* {
            if (PyObject_DelAttrString(held, "vm_code") < 0) return nullptr;
            Py_RETURN_NONE;
        }));

        Assembler outer("outer");
        outer.load_const(holder).op(c.call, 0).op(OpCode::Return);
        outer.positions({10, 11, 12});
        Assembler m;
        make_function(m, outer.build(), "outer");
        m.op(OpCode::Call, 0).op(OpCode::Return);
        m.positions({20, 21, 22, 23});
        auto result = run(vm, host, m.build());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), VMErrorKind::NameError);
        ASSERT_TRUE(vm.last_error.has_value());
        const Records expected = c.call == OpCode::Call ? Records{{"outer", 22}, {"carried", 11}}
                                                        : Records{{"outer", 22}};
        EXPECT_EQ(vm.last_error->call_stack, expected);
        EXPECT_FALSE(PyObject_HasAttrString(held, "vm_code")) << "the code had no holder but the frame";
    }
}

TEST_F(CallRecordsTest, records_show_each_function_by_name_while_it_runs_and_after_it_failed) {
    // Deep recursion through the plain call path: every frame's record names its function.
    VM vm;
    TestHost host;
    std::vector<size_t> depths;
    Value probe = native_callable([&vm, &depths](PyObject*) -> PyObject* {
        for (const auto& entry : vm.call_stack) {
            if (entry.name != "down") return PyErr_Format(PyExc_AssertionError, "record %s", entry.name.data());
        }
        depths.push_back(vm.call_stack.size());
        Py_RETURN_NONE;
    });
    host.bind("probe", probe);
    // down(n): probe() when n is 0 and fail, else down(n - 1).
    Assembler down("down");
    down.local("n");
    down.params(1);
    down.load_local("n").load_int(0).op(OpCode::Eq);
    const uint32_t deeper = down.jump(OpCode::JumpIfFalse);
    down.load_scope("probe").op(OpCode::Call, 0).op(OpCode::PopTop).load_scope("missing").op(OpCode::Return);
    down.patch(deeper, down.here());
    down.load_scope("down").load_local("n").load_int(1).op(OpCode::Sub).op(OpCode::Call, 1).op(OpCode::Return);
    Assembler m;
    make_function(m, down.build(), "down");
    m.load_int(1000).op(OpCode::Call, 1).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::NameError);
    EXPECT_EQ(depths, std::vector<size_t>{1001});
    ASSERT_TRUE(vm.last_error.has_value());
    ASSERT_EQ(vm.last_error->call_stack.size(), 1001u);
    for (const auto& [name, start] : vm.last_error->call_stack) EXPECT_EQ(name, "down");
    EXPECT_TRUE(vm.frames.empty());
}

}  // namespace
}  // namespace vm_test
