// ND recursion handles called from VM code: inline frames of the lambda's code with depth guard
// and memo, completion and abandonment of pending calls, and the thread binding of handles.
#include "nd_recur_test_support.h"

#include "exec/vm/nd_calls.h"
#include "objects/nd/nd_depth.h"
#include "objects/nd/nd_vm_recur.h"
#include "python/instance.h"
#include "runtime/python_values.h"
#include "runtime/vm_error.h"

#include <thread>

namespace vm_test {
namespace nd_recur_test {

using morvel::nd::NDVmRecur;
using morvel::py::Ref;
using morvel::vm::VM;

// These tests call ND recursion handles from VM code and check what each call leaves behind in
// three places: the handle's depth, its memo and the VM's list of pending ND calls. A Handle wraps
// assembled lambda code, the calling program receives it as an argument, and a Probe bound on the
// host records every body run. Some tests set depth or memo by hand before the run, and two drive
// the pending-call functions directly without running code. The depth-exceeded flag is shared
// between tests, so the fixture clears it before each one.
class NdRecurCallTest : public CountedTest {
protected:
    void SetUp() override {
        CountedTest::SetUp();
        morvel::nd::clear_nd_depth_exceeded();
    }
};

// A handle for a lambda made from `body`, and its C++ side.
struct Handle {
    Ref function;
    Ref object;
    // Points into the object held by object above and owns nothing, so it is valid only as long as
    // this Handle keeps that reference.
    NDVmRecur* recur = nullptr;

    // The body becomes a function object first, the handle is made from it, and recur then reaches
    // the C++ state inside that handle. The check is an EXPECT because gtest's fatal assertions
    // return from the function and cannot be used in a constructor.
    Handle(CodeRef body, bool memoize) : function(vm_function_of(std::move(body))) {
        object = morvel::nd::make_nd_vm_recur(function.get(), memoize);
        EXPECT_TRUE(object);
        recur = &morvel::py::instance_of<NDVmRecur>(object.get())->value();
    }
    // Gives the handle in the form a VM program takes as an argument. A failed conversion is
    // recorded as a test failure and yields nil, so the caller still has a value to pass.
    Value word() const {
        auto made = morvel::vm::value_from_python(object.get());
        EXPECT_TRUE(made.ok());
        return made.ok() ? *made : Value::nil();
    }
    // The memo entry under the hash of the int n, as an int (-1: none).
    long long memo_int(long long n) const {
        Ref key = Ref::steal(PyLong_FromLongLong(n));
        auto found = recur->memo.find(morvel::nd::nd_memo_key(key.get()).value(), key.get());
        // There are two ways to have no answer: the lookup itself failed, or it worked and found
        // no entry. Both give -1, which stays unambiguous because the counting bodies only return
        // values from 0 up.
        if (!found || !*found) return -1;
        return PyLong_AsLongLong(found->get());
    }
};

// The global `probe`: records n and the handle's depth at each body run.
struct Probe {
    std::vector<long long> values;
    std::vector<uint64_t> depths;

    // The callable keeps references to this probe and to the handle's state, so both must outlive
    // every run on the host it is bound to.
    void install(TestHost& host, const NDVmRecur& handle) {
        host.bind("probe", native_callable([this, &handle](PyObject* args) -> PyObject* {
                      values.push_back(PyLong_AsLongLong(PyTuple_GET_ITEM(args, 0)));
                      // Read while the body is running, so the call in progress is already
                      // counted: the first body run of a fresh handle records 1, not 0.
                      depths.push_back(handle.depth);
                      Py_RETURN_NONE;
                  }));
    }
};

std::string error_text(const morvel::Result<Value, VMError>& result) {
    return result.ok() ? "no error" : morvel::vm::vm_error_display(result.error());
}

// Starting from 5 the bodies run for 5, 4, 3, 2, 1, 0, each one level deeper, so the depths are 1
// to 6. On the way back each return lowers the depth and, with the memo on, stores its value,
// which leaves depth 0 and six entries mapping n to n. With the memo off the runs are the same and
// the memo stays empty.
TEST_F(NdRecurCallTest, recur_calls_run_inline_counting_depth_and_memoizing_each_return) {
    for (bool memoize : {false, true}) {
        SCOPED_TRACE(memoize ? "memoize on" : "memoize off");
        Handle handle(count_body({.probe = true}), memoize);
        VM vm;
        TestHost host;
        Probe probe;
        probe.install(host, *handle.recur);
        auto result = run(vm, host, call_handle_once(), {handle.word(), Value::small_int(5)});
        ASSERT_TRUE(result.ok()) << error_text(result);
        EXPECT_EQ(result->as_int(), 5);
        // The probe is a global of this host only: the bodies ran as frames of this VM.
        EXPECT_EQ(probe.values, (std::vector<long long>{5, 4, 3, 2, 1, 0}));
        EXPECT_EQ(probe.depths, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(handle.recur->depth, 0u);
        EXPECT_TRUE(vm.pending_nd_calls.empty());
        EXPECT_EQ(handle.recur->memo.size(), memoize ? 6u : 0u);
        for (long long n = 0; n <= 5; ++n) EXPECT_EQ(handle.memo_int(n), memoize ? n : -1) << n;
    }
}

// (n, recur) => n > 0 ? recur(n - 1) : 0, with the call in tail position.
CodeRef tail_count_body() {
    Assembler a("tail_count");
    a.params(2);
    a.local("n");
    a.local("recur");
    a.load_scope("probe").load_local("n").op(OpCode::Call, 1).op(OpCode::PopTop);
    a.load_local("n").load_int(0).op(OpCode::Gt);
    // The target is not known yet, so the jump is emitted open and patched below once the position
    // of the zero case is reached.
    uint32_t at_zero = a.jump(OpCode::JumpIfFalse);
    a.load_local("recur").load_local("n").load_int(1).op(OpCode::Sub).op(OpCode::TailCall, 1).op(OpCode::Return);
    a.patch(at_zero, a.here());
    a.load_int(0).op(OpCode::Return);
    return a.build();
}

// From 4 the depths still climb from 1 to 5: a recur call in tail position counts a level like any
// other and does not reuse its caller's. All levels are given back by the end, and with the memo
// on every one of the five values is stored, not just the last.
TEST_F(NdRecurCallTest, recur_calls_in_tail_position_run_inline_too) {
    for (bool memoize : {false, true}) {
        SCOPED_TRACE(memoize ? "memoize on" : "memoize off");
        Handle handle(tail_count_body(), memoize);
        VM vm;
        TestHost host;
        Probe probe;
        probe.install(host, *handle.recur);
        auto result = run(vm, host, call_handle_once(), {handle.word(), Value::small_int(4)});
        ASSERT_TRUE(result.ok()) << error_text(result);
        EXPECT_EQ(result->as_int(), 0);
        // The probe is a global of this host only: the bodies ran as frames of this VM.
        EXPECT_EQ(probe.values, (std::vector<long long>{4, 3, 2, 1, 0}));
        EXPECT_EQ(probe.depths, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(handle.recur->depth, 0u);
        EXPECT_TRUE(vm.pending_nd_calls.empty());
        EXPECT_EQ(handle.recur->memo.size(), memoize ? 5u : 0u);
    }
}

TEST_F(NdRecurCallTest, a_call_at_depth_199_proceeds_and_one_at_200_fails_setting_the_flag) {
    struct Case {
        uint64_t depth;
        bool refused;
    };
    // The guard looks at the depth before the call: at 199 the call goes ahead and its body sees
    // 200, at 200 it is refused. The argument is 0 so that the body makes no further call and
    // exactly one guard check decides each row.
    for (const Case& c : {Case{0, false}, Case{199, false}, Case{200, true}, Case{250, true}}) {
        SCOPED_TRACE(c.depth);
        morvel::nd::clear_nd_depth_exceeded();
        Handle handle(count_body({.probe = true}), true);
        // Setting the depth by hand puts the handle at the limit without nesting that many calls
        // first.
        handle.recur->depth = c.depth;
        VM vm;
        TestHost host;
        Probe probe;
        probe.install(host, *handle.recur);
        auto result = run(vm, host, call_handle_once(), {handle.word(), Value::small_int(0)});
        if (c.refused) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind(), VMErrorKind::RuntimeError);
            EXPECT_EQ(result.error().message(), "maximum ND recursion depth exceeded");
            EXPECT_TRUE(probe.values.empty());
            EXPECT_EQ(handle.recur->memo.size(), 0u);
        } else {
            ASSERT_TRUE(result.ok()) << error_text(result);
            EXPECT_EQ(result->as_int(), 0);
            EXPECT_EQ(probe.depths, std::vector<uint64_t>{c.depth + 1});
        }
        EXPECT_EQ(morvel::nd::nd_depth_exceeded(), c.refused);
        // The depth ends where it started in both cases: an accepted call gives its level back,
        // and a refused one must not have taken any.
        EXPECT_EQ(handle.recur->depth, c.depth);
    }
    morvel::nd::clear_nd_depth_exceeded();
}

TEST_F(NdRecurCallTest, a_memo_hit_gives_the_stored_object_without_a_frame_or_depth) {
    struct Case {
        bool memoize;
        uint64_t depth;
        long long result;
        size_t body_runs;
    };
    // The memo holds 99 under the hash of 7; the body would compute 7 in 8 runs.
    for (const Case& c : {Case{true, 199, 99, 0}, Case{true, 0, 99, 0}, Case{false, 0, 7, 8}}) {
        SCOPED_TRACE(testing::Message() << "memoize " << c.memoize << " depth " << c.depth);
        Handle handle(count_body({.probe = true}), c.memoize);
        Ref seven = Ref::steal(PyLong_FromLong(7));
        // The stored 99 is deliberately not what the body would return for 7, so the result alone
        // tells a memo hit from a computed value. The entry is there in the row with the memo off
        // too, which shows that such a handle does not read it.
        ASSERT_TRUE(handle.recur->memo.store(morvel::nd::nd_memo_key(seven.get()).value(), seven.get(),
                                             Ref::steal(PyLong_FromLong(99))));
        handle.recur->depth = c.depth;
        VM vm;
        TestHost host;
        Probe probe;
        probe.install(host, *handle.recur);
        auto result = run(vm, host, call_handle_once(), {handle.word(), Value::small_int(7)});
        ASSERT_TRUE(result.ok()) << error_text(result);
        EXPECT_EQ(result->as_int(), c.result);
        EXPECT_EQ(probe.values.size(), c.body_runs);
        // Neither a hit nor a full computation may change the depth the handle had before the
        // call.
        EXPECT_EQ(handle.recur->depth, c.depth);
    }
}

TEST_F(NdRecurCallTest, fib_through_recur_runs_each_value_once_with_the_memo) {
    struct Case {
        bool memoize;
        size_t body_runs;
    };
    // fib(15) = 610; without the memo the body runs 2 * fib(16) - 1 times.
    for (const Case& c : {Case{true, 16}, Case{false, 1973}}) {
        SCOPED_TRACE(c.memoize);
        Handle handle(fib_body({.probe = true}), c.memoize);
        VM vm;
        TestHost host;
        Probe probe;
        probe.install(host, *handle.recur);
        auto result = run(vm, host, call_handle_once(), {handle.word(), Value::small_int(15)});
        ASSERT_TRUE(result.ok()) << error_text(result);
        EXPECT_EQ(result->as_int(), 610);
        // With the memo only the 16 distinct values 0 to 15 reach the body, since every repeated
        // request is answered from the stored result.
        EXPECT_EQ(probe.values.size(), c.body_runs);
        EXPECT_EQ(handle.recur->depth, 0u);
    }
}

TEST_F(NdRecurCallTest, a_raising_body_gives_its_depth_back_and_stores_nothing) {
    struct Case {
        const char* what;
        CodeRef main;
        bool caught;
    };
    const Case cases[] = {
        {"caught by the caller", call_handle_catching(), true},
        {"ending the run", call_handle_once(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The body raises at n = 0, so with argument 3 four calls are open at that moment, for 3,
        // 2, 1 and 0, and none of them has returned a value to store.
        Handle handle(count_body({.fail_at_zero = true}), true);
        VM vm;
        TestHost host;
        // Depth, memo size and pending ND calls as the catching caller sees them.
        const NDVmRecur& recur = *handle.recur;
        // Looks at the state from inside the run, right after the catch, because checks made after
        // the run could not tell whether the cleanup happened at the catch or only at the end. The
        // casts must match the format letters, as Py_BuildValue takes its arguments unchecked.
        host.bind("after_catch", native_callable([&recur, &vm](PyObject*) {
                      return Py_BuildValue("(Knn)", static_cast<unsigned long long>(recur.depth),
                                           static_cast<Py_ssize_t>(recur.memo.size()),
                                           static_cast<Py_ssize_t>(vm.pending_nd_calls.size()));
                  }));
        auto result = run(vm, host, c.main, {handle.word(), Value::small_int(3)});
        if (c.caught) {
            ASSERT_TRUE(result.ok()) << error_text(result);
            EXPECT_EQ(text_of(*result), "(0, 0, 0)");
            release(vm, *result);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message(), "boom");
        }
        EXPECT_EQ(handle.recur->depth, 0u);
        EXPECT_EQ(handle.recur->memo.size(), 0u);
        EXPECT_TRUE(vm.pending_nd_calls.empty());
    }
}

TEST_F(NdRecurCallTest, a_pending_call_completes_only_at_the_frame_stack_length_it_noted) {
    struct Case {
        size_t noted_length;
        uint64_t depth_before;
        bool completes;
        uint64_t depth_after;
    };
    // No code runs on this VM, so its frame stack has length 0. A call that noted 0 completes:
    // depth 3 becomes 2, and depth 0 stays 0 where an unsigned subtraction would wrap. A call that
    // noted 1 belongs to another frame and must stay pending with its depth untouched.
    const Case cases[] = {
        {0, 3, true, 2},
        {0, 0, true, 0},  // never below zero
        {1, 3, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noted_length);
        Handle handle(count_body(), true);
        handle.recur->depth = c.depth_before;
        VM vm;
        Ref seed = Ref::steal(PyLong_FromLong(41));
        vm.pending_nd_calls.push_back(morvel::vm::PendingNdCall{true, 41, handle.object.clone(), c.noted_length, seed.clone()});
        // Plays the part of a body returning 9. On completion that value goes into the memo under
        // hash 41 with the seed as key, which the lookup below uses.
        morvel::vm::pending_nd_recursion(vm, Value::small_int(9));
        EXPECT_EQ(vm.pending_nd_calls.empty(), c.completes);
        EXPECT_EQ(handle.recur->depth, c.depth_after);
        auto stored = handle.recur->memo.find(41, seed.get());
        ASSERT_TRUE(stored);
        // The memo gets an entry exactly when the call completes, so a call left pending has
        // stored nothing yet.
        EXPECT_EQ(bool(*stored), c.completes);
        if (*stored) {
            EXPECT_EQ(PyLong_AsLong(stored->get()), 9);
        }
    }
}

TEST_F(NdRecurCallTest, abandoned_calls_give_their_depth_back_without_memoizing) {
    Handle handle(count_body(), true);
    handle.recur->depth = 3;
    VM vm;
    // The three calls are pushed in rising order of noted length, as nested calls would be, and
    // match the depth of 3 set above.
    for (size_t length : {0u, 1u, 2u})
        vm.pending_nd_calls.push_back(morvel::vm::PendingNdCall{true, 7, handle.object.clone(), length, Ref()});
    // Drops the calls that noted a length of 1 or more. Two of the three go, so the depth falls
    // from 3 to 1 and the call noted at 0 remains; the second round with 0 takes that one as well.
    morvel::vm::abandon_nd_calls(vm, 1);
    ASSERT_EQ(vm.pending_nd_calls.size(), 1u);
    EXPECT_EQ(vm.pending_nd_calls[0].frames_length, 0u);
    EXPECT_EQ(handle.recur->depth, 1u);
    EXPECT_EQ(handle.recur->memo.size(), 0u);
    morvel::vm::abandon_nd_calls(vm, 0);
    EXPECT_TRUE(vm.pending_nd_calls.empty());
    EXPECT_EQ(handle.recur->depth, 0u);
}

TEST_F(NdRecurCallTest, inline_calls_need_the_function_table_the_lambda_came_from) {
    auto own = std::make_shared<morvel::values::FunctionTable>();
    auto other = std::make_shared<morvel::values::FunctionTable>();
    auto gone = std::make_shared<morvel::values::FunctionTable>();
    Handle handle(count_body(), true);
    EXPECT_TRUE(handle.recur->runs_on(own.get())) << "code made outside a table runs anywhere";
    EXPECT_TRUE(handle.recur->runs_on(nullptr));
    // From here on the handle is tied to one table, and only that table may run its code inline.
    handle.recur->table_bound = true;
    handle.recur->table = own;
    EXPECT_TRUE(handle.recur->runs_on(own.get()));
    EXPECT_FALSE(handle.recur->runs_on(other.get()));
    handle.recur->table = gone;
    // Once the table is gone, a caller that has no table must not pass as its match: null against
    // a vanished table is still a refusal.
    gone.reset();
    EXPECT_FALSE(handle.recur->runs_on(nullptr)) << "a table that is gone matches none";
}

// Runs `work` on a new thread holding the GIL while this thread lets it go.
void on_another_thread(const std::function<void()>& work) {
    // The GIL has to be let go before joining: the worker waits for it in PyGILState_Ensure, and a
    // join that kept it would leave both threads waiting for each other. These macros open and
    // close a block, so they must stay paired in this function.
    Py_BEGIN_ALLOW_THREADS;
    std::thread other([&work] {
        PyGILState_STATE state = PyGILState_Ensure();
        work();
        PyGILState_Release(state);
    });
    // The worker uses work by reference, so it must have finished before this function returns.
    other.join();
    Py_END_ALLOW_THREADS;
}

TEST_F(NdRecurCallTest, another_thread_gets_the_unsendable_error_from_every_use) {
    const std::string expected = "_zolt::nd::vm_decl::NDVmRecur is unsendable, but sent to another thread";
    Handle handle(count_body(), true);
    // The worker only collects texts and a flag into these variables; the expectations are checked
    // on the test's own thread after the join.
    std::string from_call, from_repr, from_vm;
    bool call_is_panic = false;
    on_another_thread([&] {
        Ref one = Ref::steal(PyLong_FromLong(1));
        Ref called = Ref::steal(PyObject_CallOneArg(handle.object.get(), one.get()));
        if (!called) {
            // The exception must be the panic type and must not derive from Exception, so that a
            // Python except Exception clause does not swallow it. The type is tested before the
            // text is taken, while the error is still pending.
            call_is_panic = PyErr_ExceptionMatches(morvel::py::panic_exception_type()) &&
                            !PyErr_ExceptionMatches(PyExc_Exception);
            from_call = morvel::py::take_error_text();
        }
        Ref shown = Ref::steal(PyObject_Repr(handle.object.get()));
        if (!shown) from_repr = morvel::py::take_error_text();
        // VM code on this thread calls the handle through Python, which refuses it.
        VM vm;
        TestHost host;
        auto result = run(vm, host, call_handle_once(), {handle.word(), Value::small_int(2)});
        from_vm = error_text(result);
    });
    EXPECT_TRUE(call_is_panic);
    EXPECT_NE(from_call.find(expected), std::string::npos) << from_call;
    EXPECT_NE(from_repr.find(expected), std::string::npos) << from_repr;
    EXPECT_NE(from_vm.find(expected), std::string::npos) << from_vm;
    // All three refused uses must leave the handle as it was, with no level taken and nothing
    // stored.
    EXPECT_EQ(handle.recur->depth, 0u);
    EXPECT_EQ(handle.recur->memo.size(), 0u);
}

}  // namespace nd_recur_test
}  // namespace vm_test
